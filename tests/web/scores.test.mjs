// The page served by the score server: after a game over it offers "Submit this game", asks for a
// name once and remembers it, and shows the rank; the server's table then lists the game with
// the score the page played.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { at, openGame, scoreADotThenLose, startBrowser, startScoreServer, waitForScreen } from './browser.mjs';

let browser;
let server;
let base;
before(async () => {
  server = await startScoreServer('dunvik-scores-page-');
  base = server.base;
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  server?.close();
});

// From the skill prompt to a game over with some points: a step onto a dot, then the stop loop,
// in which only the enemies move.
async function playToGameOver(page) {
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL',
    'the skill prompt');
  await page.keyboard.press('1');
  await waitForScreen(page, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)), 'the clock of play');
  return scoreADotThenLose(page);
}

async function submit(page) {
  await page.waitForSelector('#submit-game:not([hidden])');
  await page.evaluate(() => document.getElementById('submit-game').click());
  await page.waitForFunction(() => /Ranked/.test(document.getElementById('panel-text').textContent));
  return page.textContent('#panel-text');
}

test('a game over is offered to the tables, ranked under the name asked once', async () => {
  const page = await openGame(browser, `${base}/play`, 'seed=33&mute=1');
  const asked = [];
  page.on('dialog', (dialog) => {
    asked.push(dialog.message());
    dialog.accept('Page <Player>');
  });
  assert.equal(await page.isHidden('#submit-game'), true);
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
    'the colour question');
  await page.keyboard.press('y');
  const first = await playToGameOver(page);
  assert.match(await submit(page), /^Ranked 1 of the Beginner tables/);
  assert.equal(asked.length, 1);

  // The next game is submitted under the same name, without asking again.
  await page.getByRole('button', { name: 'OK' }).click();
  await page.keyboard.press('Enter');
  const second = await playToGameOver(page);
  await submit(page);
  assert.equal(asked.length, 1);

  const table = await (await fetch(`${base}/api/scores?skill=1`)).json();
  const scores = table.games.map((g) => [g.name, g.score]);
  assert.deepEqual(scores.sort((a, b) => b[1] - a[1]),
    [['Page <Player>', first], ['Page <Player>', second]].sort((a, b) => b[1] - a[1]));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a game played at another speed ranks on that speed\'s table, and says so', async () => {
  const page = await openGame(browser, `${base}/play`, 'seed=34&mute=1&speed=200');
  page.on('dialog', (dialog) => dialog.accept('Quick'));
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
    'the colour question');
  await page.keyboard.press('y');
  const score = await playToGameOver(page);
  assert.match(await submit(page), /^Ranked 1 of the Beginner tables at 200 % with/);
  const fast = await (await fetch(`${base}/api/scores?skill=1&speed=200`)).json();
  assert.deepEqual(fast.games.map((g) => [g.name, g.score, g.speed]), [['Quick', score, 200]]);
  const normal = await (await fetch(`${base}/api/scores?skill=1`)).json();
  assert.equal(normal.games.some((g) => g.name === 'Quick'), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});
