// Keeps the page's files, by version, so that after one visit the game loads and plays with
// the network off. A new version is fetched whole into a cache of its own while the old one goes
// on serving; the page offers to switch, and only then does the new version answer.
'use strict';

// Both filled in by the page's build: a hash of every file below, and the files themselves.
const VERSION = '@VERSION@';
const FILES = [@FILES@];
const CACHE = `dunvik-${VERSION}`;

self.addEventListener('install', (event) => {
  // Straight from the network: a file the browser's own cache kept from the old version would
  // mix the two.
  event.waitUntil(caches.open(CACHE).then((cache) =>
    cache.addAll(FILES.map((file) => new Request(file, { cache: 'reload' })))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names
      .filter((name) => name.startsWith('dunvik-') && name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// The page asks for the switch when the player says so.
self.addEventListener('message', (event) => {
  if (event.data === 'take-over') self.skipWaiting();
});

const scope = new URL(self.registration.scope);
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  // The score server's answers, demos and streams always come from the network.
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname) ||
      url.pathname.includes('/api/') ||
      (request.headers.get('Accept') || '').includes('text/event-stream')) {
    return;
  }
  const path = url.pathname.slice(scope.pathname.length);
  const file = path === '' ? 'index.html' : path;
  if (!FILES.includes(file)) return;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(file))
    .then((kept) => kept || fetch(request)));
});
