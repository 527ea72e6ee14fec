// The page as an app: after one visit it loads and plays with the network off; a new version is
// offered, and taken only when the player says so, never half; served by a score server, a game
// that ends offline is kept and offered for ranking once the network is back.
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { at, openGame, paths, scoreADotThenLose, serve, startBrowser, startScoreServer, waitForScreen } from
  './browser.mjs';

let browser;
const folders = [];
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});
const scratch = (name) => {
  const folder = mkdtempSync(join(tmpdir(), name));
  folders.push(folder);
  return folder;
};

// Until the page's worker has kept its files and answers for the page.
const keptOffline = (page) => page.waitForFunction(() => navigator.serviceWorker.controller !== null,
  null, { timeout: 20_000 });
const reloaded = async (page) => {
  await page.reload();
  await page.waitForFunction(() => window.dunvik?.ready === true, null, { timeout: 20_000 });
};

async function playToGameOver(page) {
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR', 'the question');
  await page.keyboard.press('y');
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL', 'the skill prompt');
  await page.keyboard.press('1');
  await waitForScreen(page, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)), 'the clock of play');
  return scoreADotThenLose(page);
}

test('after one visit the page starts and plays a game to its end with the network off',
  async () => {
    const server = await serve({ '/': paths.web });
    const page = await openGame(browser, server.url, 'seed=21&mute=1');
    await keptOffline(page);
    // No network at all: the browser offline, and the server gone too.
    await page.context().setOffline(true);
    await server.close();
    await reloaded(page);
    const score = await playToGameOver(page);
    assert.ok(score > 0, `the game over shows ${score} points`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

test('a new version is offered with a button and taken only then, whole', async () => {
  const site = scratch('dunvik-page-');
  cpSync(paths.web, site, { recursive: true });
  const server = await serve({ '/': site });
  const page = await openGame(browser, server.url, 'mute=1');
  await keptOffline(page);
  assert.equal(await page.evaluate(() => window.dunvik.update), 'none');

  // The next version: another page and another worker.
  const html = readFileSync(join(site, 'index.html'), 'utf8');
  writeFileSync(join(site, 'index.html'), html.replace('<title>', '<!-- version 2 --><title>'));
  const worker = readFileSync(join(site, 'sw.js'), 'utf8');
  writeFileSync(join(site, 'sw.js'), worker.replace(/const VERSION = '[^']*'/,
    "const VERSION = 'version-2'"));
  await page.evaluate(() => window.dunvik.checkForUpdate());
  await page.waitForFunction(() => window.dunvik.update === 'ready', null, { timeout: 20_000 });
  assert.match(await page.textContent('#panel-text'), /^A new version is ready\.$/);

  // Until the player says so, the page stays the version it was, files and all.
  await reloaded(page);
  assert.doesNotMatch(await page.content(), /version 2/);
  await page.waitForFunction(() => window.dunvik.update === 'ready');
  await Promise.all([page.waitForEvent('load'),
    page.getByRole('button', { name: 'Use it now' }).click()]);
  await page.waitForFunction(() => window.dunvik?.ready === true);
  assert.match(await page.content(), /version 2/);
  assert.deepEqual(await page.evaluate(() => caches.keys()), ['dunvik-version-2']);
  assert.deepEqual(page.errors, []);
  await page.close();
  await server.close();
});

test('the worker leaves the score server\'s answers to the network', async () => {
  const server = await serve({ '/': paths.web, '/api/': paths.demos });
  const page = await openGame(browser, server.url, 'mute=1');
  await keptOffline(page);
  const before = server.requests.length;
  const answers = await page.evaluate(async () => [
    (await fetch('/api/nothing-here')).status, (await fetch('index.html')).status]);
  assert.deepEqual(answers, [404, 200]);
  // The table's request reached the server; the page's own file came from the cache.
  assert.deepEqual(server.requests.slice(before), ['/api/nothing-here']);
  await page.close();
  await server.close();
});

test('served by a score server, a game ended offline is kept and ranked when the player says',
  async () => {
    const scores = await startScoreServer('dunvik-kept-');
    try {
      const { base } = scores;
      const page = await openGame(browser, `${base}/play`, 'seed=33&mute=1');
      page.on('dialog', (dialog) => dialog.accept('Offline Ann'));
      await keptOffline(page);
      await page.context().setOffline(true);
      await reloaded(page);
      const score = await playToGameOver(page);
      await page.waitForFunction(() => /kept in this browser/.test(
        document.getElementById('panel-text').textContent));
      assert.equal(await page.isHidden('#submit-game'), true);
      let table = await (await fetch(`${base}/api/scores?skill=1`)).json();
      assert.deepEqual(table.games, [], 'nothing is sent while offline');

      await page.context().setOffline(false);
      await page.waitForSelector('#kept-games:not([hidden])', { state: 'attached' });
      // With all of a score server's buttons the bar may fold them into its menu.
      if (await page.evaluate(() => document.getElementById('bar').classList.contains('folded'))) {
        await page.click('#menu');
      }
      await page.waitForSelector('#kept-games:not([hidden])');
      table = await (await fetch(`${base}/api/scores?skill=1`)).json();
      assert.deepEqual(table.games, [], 'nothing is sent without the player\'s word');
      await page.evaluate(() => document.getElementById('kept-games').click());
      await page.waitForFunction(() => /ranked 1 with/.test(
        document.getElementById('panel-text').textContent));
      table = await (await fetch(`${base}/api/scores?skill=1`)).json();
      assert.deepEqual(table.games.map((g) => [g.name, g.score]), [['Offline Ann', score]]);
      assert.equal(await page.evaluate(() => window.dunvik.keptGames), 0);
      await page.close();
    } finally {
      scores.close();
    }
  });
