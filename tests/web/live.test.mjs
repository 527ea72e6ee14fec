// Live runs in the page served by the score server: "Play ranked" plays a run the server follows
// as it is played and ranks it on Played live; /watch/ID shows that run in a second page, at
// once up to the present, then as it goes, to the same screens.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { at, liveMark as mark, openGame, parseReport, pause, player as findPlayer, polls, report,
  scoreADotThenLose, screenText, startBrowser, startScoreServer, waitForScreen } from './browser.mjs';

let browser;
let server;
let base;
before(async () => {
  server = await startScoreServer('dunvik-live-page-');
  base = server.base;
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  server?.close();
});


// A page of its own at an address of the server, once its game runs.
async function openAt(address) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on('close', () => context.close().catch(() => {}));
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  await page.goto(address);
  return page;
}

test('a ranked run played in the page ranks live, and a watcher follows it to its end', async () => {
  const player = await openGame(browser, `${base}/play`, 'mute=1&speed=200');
  const asked = [];
  player.on('dialog', (dialog) => {
    asked.push(dialog.message());
    dialog.accept('Live Page');
  });
  // Two batches go astray: one never reaches the server, the answer to another never comes back.
  // The page sends both again, and the run goes on as if nothing had happened.
  let batches = 0;
  await player.route('**/api/runs/*/lines?*', async (route) => {
    batches += 1;
    if (batches === 3) return route.abort();
    if (batches === 6) {
      await route.fetch();
      return route.abort();
    }
    return route.continue();
  });
  await player.waitForSelector('#play-ranked:not([hidden])');
  await player.evaluate(() => document.getElementById('play-ranked').click());
  // The page starts afresh with the server's seed, at the usual speed, the token out of sight.
  await player.waitForURL(/[?&]seed=\d+/);
  await player.waitForFunction(() => window.dunvik?.ready === true);
  assert.equal(asked.length, 1);
  assert.doesNotMatch(player.url(), /token|speed|ranked/);
  const run = await player.evaluate(() => window.dunvik.rankedRun().run);
  assert.equal(await mark(player), 'LIVE');
  await waitForScreen(player, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
    'the colour question');
  await player.keyboard.press('y');
  await waitForScreen(player, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL',
    'the skill prompt');
  await player.keyboard.press('1');
  await waitForScreen(player, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)), 'the clock of play');
  await pause(3000);

  // Joining late, the watcher is at the present at once, then goes on with the run.
  const joinedAt = await polls(player);
  const watcher = await openAt(`${base}/watch/${run}`);
  await watcher.waitForFunction(() => window.dunvik?.ready === true);
  const started = Date.now();
  await watcher.waitForFunction((reached) => window.dunvik.polls() >= reached, joinedAt,
    { timeout: 5000 });
  assert.ok(Date.now() - started < 2000, `the watcher took ${Date.now() - started} ms to catch up`);
  assert.equal(await mark(watcher), 'WATCHING Live Page');
  // Then it keeps within a few polls of the run (a batch goes four times a second), never ahead.
  let most = 0;
  for (let i = 0; i < 20; ++i) {
    await pause(100);
    const [watched, played] = [await polls(watcher), await polls(player)];
    assert.ok(watched <= played, 'the watcher ran ahead of the run');
    most = Math.max(most, played - watched);
  }
  assert.ok(most <= 15, `the watcher fell ${most} polls behind the run`);

  // The player pauses (for longer than the pace check lets the clocks part): the server hears
  // that the clock stands still, and the watcher stops at the poll the player stopped at.
  await player.keyboard.press('Pause');
  await pause(2500);
  const stoppedAt = await polls(player);
  await watcher.waitForFunction((reached) => window.dunvik.polls() >= reached, stoppedAt);
  await pause(300);
  assert.equal(await polls(watcher), stoppedAt);
  await player.keyboard.press('Pause');

  // To a game over, which the watcher sees as the player does; then out: the ranks the server
  // gave, and the run on the live table.
  // (The run's seed is the server's: the enemies may have caught the idle player meanwhile.)
  await player.waitForFunction(() => window.dunvik.report() !== '');
  for (const end = Date.now() + 20_000; findPlayer(parseReport(await report(player))) === undefined;) {
    assert.ok(Date.now() < end, 'the player\'s face never came back');
    await pause(50);
  }
  const score = await scoreADotThenLose(player);
  const over = await waitForScreen(watcher, (rows) => at(rows, 17, 12, 17) === 'GAME OVER - PRESS',
    'the game over');
  assert.deepEqual(over, await screenText(player));
  await player.keyboard.press('x');
  await player.waitForFunction(() => typeof window.dunvik.rankedResult === 'string',
    null, { timeout: 30_000 });
  assert.equal(await player.evaluate(() => window.dunvik.rankedResult),
    `Beginner, ${score} points: rank 1 on Played live.`);
  assert.equal(await mark(player), '');
  assert.ok(batches > 6, `only ${batches} batches went`);
  const live = await (await fetch(`${base}/api/scores?skill=1&board=live`)).json();
  assert.deepEqual(live.games.map((g) => [g.name, g.score]), [['Live Page', score]]);
  const uploaded = await (await fetch(`${base}/api/scores?skill=1`)).json();
  assert.equal(uploaded.games.length, 0);

  // The watcher saw it all, to the same last screen.
  await watcher.waitForFunction(() => /ranks on Played live/.test(
    document.getElementById('panel-text').textContent), null, { timeout: 30_000 });
  assert.equal(await watcher.textContent('#panel-text'),
    "Live Page's run has ended; it ranks on Played live.");
  assert.deepEqual(await screenText(watcher), await screenText(player));
  assert.equal(await mark(watcher), '');
  // Save demo keeps the run watched, whole.
  const [saved] = await Promise.all([watcher.waitForEvent('download'),
    watcher.evaluate(() => document.getElementById('save-demo').click())]);
  const demo = readFileSync(await saved.path(), 'utf8');
  assert.match(demo, /^DUNVIK-DEMO 1\nseed \d+\n[^]*\nend \d+ exit\n$/);
  assert.deepEqual(player.errors, []);
  assert.deepEqual(watcher.errors, []);
  await watcher.close();
  await player.close();
});

test('a run that cannot be watched says why', async () => {
  const page = await openAt(`${base}/play/?live=424242&mute=1`);
  await page.waitForFunction(() => window.dunvik?.error !== '');
  assert.match(await page.evaluate(() => window.dunvik.error),
    /^The run 424242 cannot be watched: .+\.$/);
  await page.close();
});
