// The page's safety: it plays under its own security policy, sent as a header (by the tests' server
// and make web-run's) or stated only in its meta tag; the policy refuses scripts and fetches from
// elsewhere; an address's demo is taken only from the page's own site, up to its largest size.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
  at, headerPolicy, openGame, paths, serve, startBrowser, waitForScreen,
} from './browser.mjs';

const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));

const MAX_DEMO_BYTES = 4 * 1024 * 1024;
const demoFile = 'big-by-one.demo';
const capFile = 'at-the-cap.demo';

let browser;
let page;       // the page's site, with its policy as a header
let metaOnly;   // the same page from a static host that sends no policy header
let elsewhere;  // another site, which lets any page read its demos
let folder;
before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'dunvik-demos-'));
  writeFileSync(join(folder, demoFile), Buffer.alloc(MAX_DEMO_BYTES + 1, 'x'));
  writeFileSync(join(folder, capFile), Buffer.alloc(MAX_DEMO_BYTES, 'x'));
  page = await serve({ '/': paths.web, '/demos/': paths.demos, '/big/': folder });
  metaOnly = await serve({ '/': paths.web }, { policyHeader: false });
  elsewhere = await serve({ '/': paths.demos }, { headers: { 'Access-Control-Allow-Origin': '*' } });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await Promise.all([page, metaOnly, elsewhere].map((s) => s?.close()));
  if (folder) rmSync(folder, { recursive: true, force: true });
});

// The page at an address that it refuses: it says why and plays nothing.
async function refused(query) {
  const context = await browser.newContext();
  const tab = await context.newPage();
  try {
    await tab.goto(`${page.url}/index.html?${query}`);
    await tab.waitForFunction(() => window.dunvik?.error !== '', null, { timeout: 20_000 });
    return await tab.evaluate(() => ({ error: window.dunvik.error, ready: window.dunvik.ready }));
  } finally {
    await context.close();
  }
}

describe('the page under its security policy', () => {
  for (const [how, site] of [['as a header', () => page], ['in its meta tag alone', () => metaOnly]]) {
    test(`plays with the policy ${how}, and the policy refuses what is not the page's`, async () => {
      const tab = await openGame(browser, site().url, 'seed=7&mute=1');
      const header = await tab.evaluate(async () =>
        (await fetch(location.href)).headers.get('Content-Security-Policy'));
      assert.equal(header?.includes("script-src 'self' 'wasm-unsafe-eval'") ?? false,
        site() === page, `the policy header: ${header}`);
      await waitForScreen(tab, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR', 'the question');
      await tab.keyboard.press('y');
      await waitForScreen(tab, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL', 'the skill');
      await tab.keyboard.press('1');
      await waitForScreen(tab, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)), 'play');
      await tab.keyboard.press('ArrowRight');
      await new Promise((wait) => setTimeout(wait, 500));
      assert.deepEqual(tab.errors, [], 'the page broke its own policy');
      // What the policy is for: no script written into the page runs, no other site is asked.
      const tried = await tab.evaluate(async (other) => {
        const script = document.createElement('script');
        script.textContent = 'window.injected = true;';
        document.head.append(script);
        const fetched = await fetch(`${other}/demos.json`).then(() => true, () => false);
        return { injected: window.injected === true, fetched };
      }, elsewhere.url);
      assert.deepEqual(tried, { injected: false, fetched: false });
      await tab.close();
    });
  }
});

describe('a demo from an address', () => {
  test('is taken only from the page\'s own site', async () => {
    const other = new URL(elsewhere.url);
    const addresses = [
      `${elsewhere.url}/demos.json`,
      `//${other.host}/demos.json`,
      `http://localhost:${new URL(page.url).port}/demos/demos.json`,
      'data:text/plain,DUNVIK-DEMO%201',
    ];
    for (const address of addresses) {
      const { error, ready } = await refused(`replay=${encodeURIComponent(address)}&mute=1`);
      assert.match(error, /plays demos from its own site \(http:\/\/127\.0\.0\.1:\d+\) only/,
        address);
      assert.equal(ready, false, `${address}: the game started`);
    }
    assert.deepEqual(elsewhere.requests, [], 'the page asked another site for a demo');
  });

  test('is refused past its largest size, with the address and the size named', async () => {
    const over = await refused(`replay=/big/${demoFile}&mute=1`);
    assert.equal(over.error,
      `The demo at ${page.url}/big/${demoFile} is larger than 4 MB, more than the page takes.`);
    // A demo of exactly the largest size is read, and judged by what it holds.
    const atCap = await refused(`replay=/big/${capFile}&mute=1`);
    assert.doesNotMatch(atCap.error, /larger than/);
  });
});

test('make web-run\'s server sends the page\'s policy as a header', async () => {
  const server = spawn('python3', [join(repo, 'scripts', 'serve_page.py'), paths.web, '0'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const [line] = await once(createInterface({ input: server.stdout }), 'line');
    const address = /http:\/\/127\.0\.0\.1:\d+\//.exec(line)?.[0];
    assert.ok(address, `the server printed: ${line}`);
    const answer = await fetch(`${address}index.html`);
    assert.equal(answer.headers.get('Content-Security-Policy'), headerPolicy(await answer.text()));
    assert.match(answer.headers.get('Content-Security-Policy'), /frame-ancestors 'none'$/);
    const wasm = await fetch(`${address}dunvik.wasm`);
    assert.equal(wasm.headers.get('Content-Type'), 'application/wasm');
  } finally {
    server.kill();
  }
});
