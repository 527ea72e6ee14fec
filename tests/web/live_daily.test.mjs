// Today's live board played ranked from the page: the server's seed, one run a name a day, its
// stream closed to watchers until the day is over; and a ranked run whose server goes away for
// good, which the page says is lost.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { at, liveMark as mark, openGame, pause, scoreADotThenLose, startBrowser, startScoreServer,
  waitForScreen } from './browser.mjs';

// The server's calendar is set, so that no midnight falls inside a test.
const DAY = '2040-06-15';
const NEXT_DAY = '2040-06-16';

let browser;
const servers = [];
const folders = [];
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  for (const server of servers) server.close();
  for (const folder of folders) rmSync(folder, { recursive: true, force: true });
});
async function serverAt(clock, folder) {
  const server = await startScoreServer('dunvik-live-daily-', { clock, folder });
  servers.push(server);
  return server;
}

const panelText = (page) => page.evaluate(() => {
  const panel = document.getElementById('panel');
  return panel.hidden ? '' : document.getElementById('panel-text').textContent;
});
const json = async (address) => (await fetch(address)).json();

// The page of the server (at the query), its name prompt answered with `name`.
async function openPlayer(base, query, name) {
  const page = await openGame(browser, `${base}/play`, query);
  page.asked = [];
  page.on('dialog', (dialog) => {
    page.asked.push(dialog.message());
    dialog.accept(name);
  });
  return page;
}

// From the first question to play at Beginner, once the page runs its run.
async function playBeginner(page) {
  await page.waitForFunction(() => window.dunvik?.ready === true);
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
    'the colour question');
  await page.keyboard.press('y');
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL',
    'the skill prompt');
  await page.keyboard.press('1');
  await waitForScreen(page, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)), 'the clock of play');
}

// A watcher's page at /watch/ID, once it has said why it cannot watch, or runs.
async function openWatcher(base, run) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on('close', () => context.close().catch(() => {}));
  await page.goto(`${base}/watch/${run}`);
  await page.waitForFunction(() => window.dunvik?.error !== '' || window.dunvik?.ready === true);
  return page;
}
const refusedWatch = (run) =>
  `The run ${run} cannot be watched: a run of the live daily board can be watched once its day ` +
  'is over.';

test("today's board played ranked ranks on the live daily board, once a name a day, and is " +
  'watched once the day is over', async () => {
  // The database outlives the day's server, for the next day's.
  const folder = mkdtempSync(join(tmpdir(), 'dunvik-live-daily-'));
  folders.push(folder);
  const server = await serverAt(`@${DAY} 12:00:00`, folder);
  const player = await openPlayer(server.base, 'daily=1&mute=1', 'Daily Page');
  // Offered on the practice board only, beside its button, in place of a run of the usual tables.
  await player.waitForSelector('#play-daily-ranked:not([hidden])');
  assert.equal(await player.textContent('#play-daily-ranked'), "Today's board, ranked");
  assert.equal(await player.evaluate(() =>
    document.getElementById('play-daily-ranked').previousElementSibling.id), 'daily');
  assert.equal(await player.isHidden('#play-ranked'), true);
  const plain = await openGame(browser, `${server.base}/play`, 'mute=1');
  await plain.waitForSelector('#play-ranked:not([hidden])');
  assert.equal(await plain.isHidden('#play-daily-ranked'), true);
  await plain.close();

  await player.evaluate(() => document.getElementById('play-daily-ranked').click());
  await player.waitForURL(/[?&]ranked=\d+/);
  await playBeginner(player);
  assert.equal(player.asked.length, 1);
  const { run, daily } = await player.evaluate(() => window.dunvik.rankedRun());
  assert.equal(daily, DAY);
  assert.equal(await mark(player), 'LIVE');
  // Nothing in the address tells the board: a shared link plays the practice board.
  const address = new URL(player.url());
  assert.equal(address.searchParams.get('daily'), '1');
  assert.deepEqual([...address.searchParams.keys()].filter((k) => k !== 'mute' && k !== 'daily'),
    []);

  // While its day lasts the run cannot be watched, neither in play nor after its end.
  const early = await openWatcher(server.base, run);
  assert.equal(await early.evaluate(() => window.dunvik.error), refusedWatch(run));
  assert.equal(await panelText(early), refusedWatch(run));
  await early.close();

  const score = await scoreADotThenLose(player);
  await player.keyboard.press('x');
  await player.waitForFunction(() => typeof window.dunvik.rankedResult === 'string',
    null, { timeout: 30_000 });
  const ranks = `Beginner, ${score} points: rank 1 on Played live, and 1 on today's live board.`;
  assert.equal(await player.evaluate(() => window.dunvik.rankedResult), ranks);
  assert.equal(await panelText(player), ranks);
  assert.equal(await mark(player), '');
  const board = await json(`${server.base}/api/scores?skill=1&board=live&date=${DAY}`);
  assert.deepEqual(board.games.map((g) => [g.name, g.score, g.daily]), [['Daily Page', score, DAY]]);
  // No table tells the board's seed while its day lasts.
  assert.equal(board.games[0].seed, null);
  const other = await (await fetch(`${server.base}/api/runs?name=Other&daily=1`,
    { method: 'POST' })).json();
  const ended = await openWatcher(server.base, run);
  assert.equal(await ended.evaluate(() => window.dunvik.error), refusedWatch(run));
  await ended.close();

  // A second run of the day for the same name: the server's reason, and no run.
  await player.evaluate(() => [...document.querySelectorAll('#panel-actions button')]
    .find((b) => b.textContent === 'Play again').click());
  await player.waitForFunction(() => window.dunvik?.ready === true);
  assert.equal(new URL(player.url()).searchParams.get('ranked'), null);
  await player.waitForSelector('#play-daily-ranked:not([hidden])');
  await player.evaluate(() => document.getElementById('play-daily-ranked').click());
  await player.waitForFunction(() => !document.getElementById('panel').hidden);
  assert.equal(await panelText(player), "The server would not start a run of today's board: the " +
    "name Daily Page has played today's live daily board already. Tomorrow's board opens at " +
    '00:00 UTC.');
  assert.equal(player.asked.length, 1, 'the name was asked again');
  assert.equal(await player.evaluate(() => window.dunvik.rankedRun()), null);
  assert.equal(await mark(player), '');
  assert.deepEqual(player.errors, []);
  await player.close();

  // The next day (a server of the same database), the run's stream opens, to its end.
  const gone = new Promise((done) => server.process.once('exit', done));
  server.close();
  await gone;
  const nextDay = await serverAt(`@${NEXT_DAY} 12:00:00`, folder);
  // Once the day is over, the board's seed is told: the server's, the same for every name.
  const told = await json(`${nextDay.base}/api/scores?skill=1&board=live&date=${DAY}`);
  assert.equal(told.games[0].seed, other.seed);
  const watcher = await openWatcher(nextDay.base, run);
  assert.equal(await watcher.evaluate(() => window.dunvik.error), '');
  await watcher.waitForFunction(() => /ranks on Played live/.test(
    document.getElementById('panel-text').textContent), null, { timeout: 30_000 });
  assert.equal(await panelText(watcher), "Daily Page's run has ended; it ranks on Played live.");
  await watcher.close();
});

test('a ranked run whose server is gone for good is lost, and claims no rank', async () => {
  const server = await serverAt();
  const player = await openPlayer(server.base, 'mute=1', 'Lost Page');
  await player.waitForSelector('#play-ranked:not([hidden])');
  await player.evaluate(() => document.getElementById('play-ranked').click());
  await player.waitForURL(/[?&]seed=\d+/);
  await playBeginner(player);
  await player.waitForFunction(() => window.dunvik.rankedRun().acked > 0);
  server.process.kill('SIGKILL');

  // The game goes on without it, to its end; the page keeps trying a while before it says so.
  await scoreADotThenLose(player);
  await player.keyboard.press('x');
  await player.waitForFunction(() => window.dunvik.finished === true);
  const ended = Date.now();
  await pause(3000);
  assert.equal(await player.evaluate(() => window.dunvik.rankedResult), undefined);
  assert.equal(await panelText(player), '');
  await player.waitForFunction(() => typeof window.dunvik.rankedResult === 'string',
    null, { timeout: 40_000 });
  assert.ok(Date.now() - ended > 15_000, 'the page gave up on the server at once');
  const lost = 'The score server could not be reached; the run is lost.';
  assert.equal(await player.evaluate(() => window.dunvik.rankedResult), lost);
  assert.equal(await panelText(player), lost);
  assert.equal(await mark(player), '');
  assert.equal(await player.isHidden('#submit-game'), true);
  const { acked, lines, problem } = await player.evaluate(() => window.dunvik.rankedRun());
  assert.ok(acked < lines, 'every line was taken');
  assert.equal(problem, '');
  assert.deepEqual(player.errors, []);
  await player.close();
});
