// Watching a live run in the page: at every skill the watcher shows the run at most a third of a
// second of play behind what its stream has told it, and a stream cut mid-run (the server killed
// and started again on the same port and database) is found again: the watch goes on where it
// stood, with no line twice, to the player's own last screen; a server gone for good is told.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { at, liveMark as mark, openGame, parseReport, pause, player as findPlayer, polls, report,
  scoreADotThenLose, screenText, startBrowser, startScoreServer, waitForScreen } from './browser.mjs';

let browser;
let server;
let base;
before(async () => {
  server = await startScoreServer('dunvik-watch-page-');
  base = server.base;
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  server?.close();
});

// A tick of play at score 0: the tick's own work and the pacing passes of its skill.
const TICK_MS = { 1: 80 + 1667 * 0.05, 3: 80 + 200 * 0.05 };
const SKILL_NAMES = { 1: 'Beginner', 3: 'Advanced' };

// A ranked run played in a page of its own, from its first tick of play at `skill`.
async function playRanked(name, skill) {
  const player = await openGame(browser, `${base}/play`, 'mute=1');
  player.on('dialog', (dialog) => dialog.accept(name));
  await player.waitForSelector('#play-ranked:not([hidden])');
  await player.evaluate(() => document.getElementById('play-ranked').click());
  await player.waitForURL(/[?&]seed=\d+/);
  await player.waitForFunction(() => window.dunvik?.ready === true);
  const run = await player.evaluate(() => window.dunvik.rankedRun().run);
  await waitForScreen(player, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
    'the colour question');
  await player.keyboard.press('y');
  await waitForScreen(player, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL',
    'the skill prompt');
  await player.keyboard.press(String(skill));
  await waitForScreen(player, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)), 'the clock of play');
  return { player, run };
}

// A page of its own watching the run, once its game runs.
async function watch(run) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const watcher = await context.newPage();
  watcher.on('close', () => context.close().catch(() => {}));
  watcher.errors = [];
  watcher.on('pageerror', (error) => watcher.errors.push(error));
  await watcher.goto(`${base}/watch/${run}`);
  await watcher.waitForFunction(() => window.dunvik?.ready === true);
  return watcher;
}

// How far the watcher's polls stay behind the furthest its stream has told of, sampled.
async function lagBehindStream(watcher, ms) {
  return watcher.evaluate(async (lasting) => {
    const seen = [];
    for (const end = performance.now() + lasting; performance.now() < end;) {
      await new Promise((frame) => requestAnimationFrame(frame));
      seen.push(window.dunvik.watchedReached() - window.dunvik.polls());
    }
    return seen;
  }, ms);
}

for (const skill of [1, 3]) {
  test(`a watcher at ${SKILL_NAMES[skill]} sees the present at once and stays within a third of a ` +
    'second of play of it', async () => {
    const { player, run } = await playRanked(`Pace ${skill}`, skill);
    await pause(4000);
    const joinedAt = await polls(player);
    const watcher = await watch(run);
    const started = Date.now();
    await watcher.waitForFunction((reached) => window.dunvik.polls() >= reached, joinedAt,
      { timeout: 5000, polling: 'raf' });
    const caughtUp = Date.now() - started;
    assert.ok(caughtUp < 1000, `the watcher took ${caughtUp} ms to catch up`);
    const behind = await lagBehindStream(watcher, 4000);
    const most = Math.max(...behind);
    const meanMs = (behind.reduce((a, b) => a + b, 0) / behind.length) * TICK_MS[skill];
    console.log(`${SKILL_NAMES[skill]}: caught up ${caughtUp} ms after the page ran; ` +
      `behind the stream at most ${most} polls (${Math.round(most * TICK_MS[skill])} ms), ` +
      `${Math.round(meanMs)} ms on average`);
    // A batch of play comes a quarter second at a time: the watcher may be up to a batch more
    // behind than the bound, for the moment it takes the page to take it.
    assert.ok(most * TICK_MS[skill] <= 300 + 250,
      `the watcher fell ${most} polls (${most * TICK_MS[skill]} ms) behind the stream`);
    assert.ok(meanMs <= 300, `the watcher was ${meanMs} ms behind the stream on average`);
    assert.equal(await mark(watcher), `WATCHING Pace ${skill}`);
    assert.deepEqual(watcher.errors, []);
    await watcher.close();
    await player.close();
  });
}

test('a watcher whose stream is cut mid-run finds it again and sees the run to its end', async () => {
  const { player, run } = await playRanked('Cut Short', 1);
  await pause(2000);
  const watcher = await watch(run);
  await watcher.waitForFunction(() => window.dunvik.polls() > 0 && window.dunvik.liveMark() !== '');
  const marks = [];
  await watcher.exposeFunction('markShown', (text) => marks.push(text));
  await watcher.evaluate(() => new MutationObserver(() => window.markShown(window.dunvik.liveMark()))
    .observe(document.getElementById('live-mark'), { childList: true, subtree: true, attributes: true }));
  await pause(1000);

  // The server is killed and started again; the player's page sends again what was not taken,
  // and the watcher asks for its stream again.
  const cutAt = await polls(watcher);
  await server.restart();
  await watcher.waitForFunction((cut) => window.dunvik.polls() > cut + 10 &&
    !window.dunvik.liveMark().includes('reconnecting'), cutAt, { timeout: 20_000 });
  assert.ok(marks.includes('WATCHING Cut Short (reconnecting)'), `the marks shown: ${marks}`);

  // To the game over, which the watcher sees as the player does.
  for (const end = Date.now() + 20_000; findPlayer(parseReport(await report(player))) === undefined;) {
    assert.ok(Date.now() < end, 'the player\'s face never came back');
    await pause(50);
  }
  await scoreADotThenLose(player);
  const over = await waitForScreen(watcher, (rows) => at(rows, 17, 12, 17) === 'GAME OVER - PRESS',
    'the game over');
  assert.deepEqual(over, await screenText(player));
  await player.keyboard.press('x');
  await player.waitForFunction(() => typeof window.dunvik.rankedResult === 'string',
    null, { timeout: 30_000 });
  await watcher.waitForFunction(() => /run has ended/.test(
    document.getElementById('panel-text').textContent), null, { timeout: 30_000 });
  assert.deepEqual(await screenText(watcher), await screenText(player));

  // What the watcher took is the run's lines as the server keeps them, each once, in order.
  const stream = await (await fetch(`${base}/api/runs/${run}/stream`)).text();
  const kept = [...stream.matchAll(/^event: lines\n((?:data: .*\n)+)/gm)]
    .flatMap((m) => m[1].trimEnd().split('\n').map((line) => line.slice('data: '.length)));
  const watched = await watcher.evaluate(() => window.dunvik.watchedText());
  assert.deepEqual(watched.trimEnd().split('\n'), kept);
  assert.deepEqual(watcher.errors, []);
  await watcher.close();
  await player.close();
});

test('a watcher whose server is gone for good says the stream was lost, not that the run ended',
  async () => {
    const { player, run } = await playRanked('Gone', 3);
    const watcher = await watch(run);
    await watcher.waitForFunction(() => window.dunvik.polls() > 0);
    await server.kill();
    await watcher.waitForFunction(() => window.dunvik.liveMark() === 'WATCHING Gone (reconnecting)');
    await watcher.waitForFunction(() => window.dunvik.finished, null, { timeout: 60_000 });
    await watcher.waitForSelector('#panel-text');
    assert.equal(await watcher.textContent('#panel-text'),
      "The stream of Gone's run was lost: the server did not answer.");
    assert.equal(await mark(watcher), '');
    assert.deepEqual(watcher.errors, []);
    await watcher.close();
    await player.close();
  });
