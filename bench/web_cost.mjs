// What the page costs a player: the time to its first screen, the CPU it uses while it waits at
// a prompt, while it plays and at the game-over prompt (each beside a floor page that draws the
// same changes), and the size of its download. Run by make web-cost after make web.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { openGame, paths, serve, startBrowser } from '../tests/web/browser.mjs';

const loads = Number(process.env.LOADS ?? 7);
const idleSeconds = Number(process.env.IDLE_SECONDS ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// CPU seconds (user + system) of each kind of process (browser, renderer, gpu-process, utility:
// the audio service among them) below this script, that is of the browser it started; from /proc.
function browserCpuSeconds() {
  const parent = new Map();
  const cpu = new Map();
  const kind = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(entry), Number(fields[1]));
      cpu.set(Number(entry), Number(fields[11]) + Number(fields[12]));
      // Chromium rewrites its command lines into one line parted by spaces.
      const command = readFileSync(`/proc/${entry}/cmdline`, 'latin1');
      const type = /--type=([^\s\0]+)/.exec(command);
      const service = /--utility-sub-type=([^\s\0]+)/.exec(command);
      kind.set(Number(entry), service ? service[1] : type ? type[1] : 'browser');
    } catch {
      // the process ended meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p > 1; p = parent.get(p)) if (p === process.pid) return true;
    return false;
  };
  const seconds = {};
  for (const [pid, used] of cpu) {
    if (below(pid)) seconds[kind.get(pid)] = (seconds[kind.get(pid)] ?? 0) + used / 100; // USER_HZ
  }
  return seconds;
}

const server = await serve({
  '/': paths.web,
  '/floor/': join(dirname(fileURLToPath(import.meta.url)), 'web_floor'),
});
const browser = await startBrowser();
const waitForQuestion = (page) => page.waitForFunction(
  () => window.dunvik?.screenText?.()[24]?.includes('DO YOU WANT COLOR'), null,
  { timeout: 20_000 });

// First screen: from the start of navigation to the first animation frame after the colour
// question stands on the text screen (the frame that shows it), and the first contentful paint;
// for a first visit, a second visit (the page's files from its service worker's cache) and a
// start with the network off.
const firstScreen = [];
const secondScreen = [];
const offlineScreen = [];
const firstPaint = [];
for (let i = 0; i < loads; ++i) {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    const look = () => {
      if (window.dunvik?.screenText?.()[24]?.includes('DO YOU WANT COLOR')) {
        requestAnimationFrame(() => { window.firstScreenMs = performance.now(); });
      } else {
        requestAnimationFrame(look);
      }
    };
    requestAnimationFrame(look);
  });
  const page = await context.newPage();
  const shown = async (into) => {
    await page.waitForFunction(() => window.firstScreenMs !== undefined, null, { timeout: 20_000 });
    into.push(await page.evaluate(() => window.firstScreenMs));
  };
  await page.goto(`${server.url}/index.html?mute=1`);
  await shown(firstScreen);
  firstPaint.push(await page.evaluate(() =>
    performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN));
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null,
    { timeout: 20_000 });
  await page.reload();
  await shown(secondScreen);
  await context.setOffline(true);
  await page.reload();
  await shown(offlineScreen);
  await context.close();
}

// The page's main-thread task time (DevTools) and the CPU of all the browser's processes (/proc)
// over a window of some seconds, while `during` runs (it is given the window's length in ms).
async function measure(page, seconds, during = () => new Promise((wait) =>
  setTimeout(wait, seconds * 1000))) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const task = async () => (await cdp.send('Performance.getMetrics')).metrics
    .find((m) => m.name === 'TaskDuration').value;
  const cpuBefore = browserCpuSeconds();
  const taskBefore = await task();
  await during(seconds * 1000);
  const main = (await task()) - taskBefore;
  const cpuAfter = browserCpuSeconds();
  await cdp.detach();
  const kinds = Object.keys(cpuAfter).map((k) => [k, cpuAfter[k] - (cpuBefore[k] ?? 0)])
    .filter(([, used]) => used > 0);
  return { seconds, main, cpu: kinds.reduce((sum, [, used]) => sum + used, 0), kinds };
}

const ms = (seconds) => `${(seconds * 1000).toFixed(seconds < 0.1 ? 1 : 0)} ms`;
const ofACore = (m) => `${((100 * m.cpu) / m.seconds).toFixed(2)} % of a core`;
const describe = (m) => `main thread ${ms(m.main)}; all the browser's processes ${ms(m.cpu)} ` +
  `(${ofACore(m)}${m.kinds.length ? ': ' : ''}` +
  `${m.kinds.map(([k, used]) => `${k} ${ms(used)}`).join(', ')})`;

// Idle: a few seconds at rest, with a blank page in the same browser as the floor.
async function idle(page, what) {
  await new Promise((wait) => setTimeout(wait, 1000));
  console.log(`idle at ${what} for ${idleSeconds} s: ${describe(await measure(page, idleSeconds))}`);
}
for (const [what, times] of [['first visit', firstScreen], ['second visit, from the cache',
  secondScreen], ['offline start', offlineScreen]]) {
  console.log(`first screen (colour question shown), ${what}: median ` +
    `${median(times).toFixed(0)} ms, worst ${Math.max(...times).toFixed(0)} ms over ${loads} loads`);
}
console.log(`first contentful paint: median ${median(firstPaint).toFixed(0)} ms`);
const blank = await (await browser.newContext()).newPage();
await idle(blank, 'a blank page');
await blank.context().close();
const page = await openGame(browser, server.url);
await waitForQuestion(page);
await idle(page, 'the colour question');
await page.keyboard.press('y');
await page.waitForFunction(() => window.dunvik.screenText()[22].includes('ENTER SKILL LEVEL'));
await idle(page, 'the skill prompt (sound started)');
await page.close();

// Play and the game-over prompt, each beside its floor: a page that puts the same rectangles on
// a canvas of the same size at the same moments (bench/web_floor), and is typed the same keys.
// The game's page records what it puts on its canvas while it is measured.
async function openTraced(query) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (image, dx, dy, x, y, w, h) {
      window.trace?.push([performance.now(), x, y, w, h]);
      return put.apply(this, arguments);
    };
  });
  const traced = await context.newPage();
  await traced.goto(`${server.url}/index.html?${query}`);
  await traced.waitForFunction(() => window.dunvik?.ready === true, null, { timeout: 20_000 });
  return traced;
}
const startTrace = (traced) => traced.evaluate(() => {
  window.trace = [];
  window.traceBegan = performance.now();
});
const takeTrace = (traced) => traced.evaluate(() => {
  const trace = window.trace.map(([t, ...rect]) => [Math.round(t - window.traceBegan), ...rect]);
  window.trace = undefined;
  const box = document.querySelector('canvas').getBoundingClientRect();
  return { left: box.left, top: box.top, width: box.width, height: box.height, trace };
});
const waitForRow = (traced, row, text, timeout = 20_000) => traced.waitForFunction(
  ([row, text]) => window.dunvik.screenText()[row - 1].includes(text), [row, text], { timeout });

// Each window of the game beside its floor, and the sums over the windows (a single 10 s window
// moves with whatever else the machine runs).
async function beside(what, windows) {
  const floorPage = await (await browser.newContext({ viewport: { width: 1280, height: 800 } }))
    .newPage();
  await floorPage.goto(`${server.url}/floor/index.html`);
  await new Promise((wait) => setTimeout(wait, 1000));
  const sum = (list, key) => list.reduce((total, m) => total + m[key], 0);
  const games = [];
  const floors = [];
  console.log(`${what}, ${windows.length} windows of ${windows[0].game.seconds} s:`);
  for (const { game, traced, keys: pressed } of windows) {
    // The floor is given the same keys as the game, which it leaves alone.
    const floor = await measure(floorPage, game.seconds, (length) => Promise.all([
      floorPage.evaluate((t) => window.replayTrace(t), traced),
      pressed ? pressKeys(floorPage, length) : undefined,
    ]));
    const pixels = traced.trace.reduce((total, [, , , w, h]) => total + w * h, 0);
    const moments = new Set(traced.trace.map(([t]) => t)).size;
    console.log(`  ${traced.trace.length} rectangles of ${(pixels / 1000).toFixed(1)} kpixels ` +
      `at ${moments} moments; the game: ${describe(game)}`);
    console.log(`    its floor: ${describe(floor)}`);
    games.push(game);
    floors.push(floor);
  }
  await floorPage.context().close();
  const mains = games.map((m) => m.main).sort((a, b) => a - b);
  console.log(`  in all: the game ${ms(sum(games, 'cpu'))} of CPU in all processes, the floor ` +
    `${ms(sum(floors, 'cpu'))}: ${(sum(games, 'cpu') / sum(floors, 'cpu')).toFixed(2)} times ` +
    `the floor's (the goal: 1.5 at most); main thread ${ms(median(mains))} a window (median), ` +
    `the floor's ${ms(median(floors.map((m) => m.main)))}`);
}

const windowSeconds = Number(process.env.PLAY_SECONDS ?? 10);
const rounds = Number(process.env.ROUNDS ?? 3);
const player = await openTraced('seed=7&mute=1');
await waitForRow(player, 25, 'DO YOU WANT COLOR');
await player.keyboard.press('y');
await waitForRow(player, 23, 'ENTER SKILL LEVEL');
await player.keyboard.press('1');
await player.waitForFunction(() => /\d\d:\d\d/.test(window.dunvik.screenText()[24]));
await new Promise((wait) => setTimeout(wait, 1000));
// A key every 400 ms, two presses each way round the four directions.
const keys = ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp'];
async function pressKeys(tab, length) {
  const begin = Date.now();
  for (let i = 0; Date.now() - begin < length; ++i) {
    await tab.keyboard.press(keys[Math.floor(i / 2) % keys.length]);
    await new Promise((wait) => setTimeout(wait, begin + 400 * (i + 1) - Date.now()));
  }
}
const playing = [];
for (let round = 0; round < rounds; ++round) {
  await startTrace(player);
  const game = await measure(player, windowSeconds, (length) => pressKeys(player, length));
  playing.push({ game, traced: await takeTrace(player), keys: true });
}
if ((await player.evaluate(() => window.dunvik.screenText()[16])).includes('GAME OVER')) {
  console.log('(the game ended while it was measured as play: choose another seed)');
}
// The stop loop: the enemies take every life, and the game-over prompt blinks.
await player.keyboard.press('*');
await waitForRow(player, 17, 'GAME OVER - PRESS', 180_000);
await new Promise((wait) => setTimeout(wait, 1000));
const over = [];
for (let round = 0; round < rounds; ++round) {
  await startTrace(player);
  const game = await measure(player, windowSeconds);
  over.push({ game, traced: await takeTrace(player) });
}
await player.context().close();
await beside('playing, a key every 400 ms', playing);
await beside('at the game-over prompt', over);

let total = 0;
for (const name of readdirSync(paths.web).filter((n) => /\.(wasm|m?js)$/.test(n))) {
  const size = gzipSync(readFileSync(join(paths.web, name)), { level: 9 }).length;
  console.log(`${name}: ${readFileSync(join(paths.web, name)).length} bytes, ${size} compressed`);
  total += size;
}
console.log(`.wasm and script compressed (gzip -9): ${total} bytes`);
await browser.close();
await server.close();
