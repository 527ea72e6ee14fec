// Playing on a phone: the touch controls of each prompt and of play, swipes on the picture, the
// picture as large as the screen allows with the controls below or beside it, and the bar folded
// into a menu; a whole game by touch, from the colour question to game over and the next game.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  DOT, at, pageUnderTest, parseReport, paths, player, report, waitForScreen,
} from './browser.mjs';

const openPage = pageUnderTest({ '/': paths.web });
const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true,
  isMobile: true };
const sleep = (ms) => new Promise((wait) => setTimeout(wait, ms));

// The keys the touch controls offer now (the labels of the buttons shown).
const offered = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#touch button')].filter((b) => b.offsetParent !== null)
    .map((b) => b.textContent));
async function waitForOffer(page, labels, what) {
  for (const end = Date.now() + 10_000; ; await sleep(50)) {
    const now = await offered(page);
    if (JSON.stringify(now) === JSON.stringify(labels)) return;
    if (Date.now() > end) assert.fail(`at ${what} the controls offer ${JSON.stringify(now)}`);
  }
}
const box = (page, selector) => page.locator(selector).first().boundingBox();

// A finger drawn across the picture, as the browser's touch input gives it, through the points
// (from the middle of the picture) of each leg.
async function swipe(page, dx, dy, ...more) {
  const canvas = await box(page, '#screen');
  let x = canvas.x + canvas.width / 2;
  let y = canvas.y + canvas.height / 2;
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, points) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  await touch('touchStart', [{ x, y }]);
  for (const [legX, legY] of [[dx, dy], ...more]) {
    for (let step = 1; step <= 5; ++step) {
      await touch('touchMove', [{ x: x + (legX * step) / 5, y: y + (legY * step) / 5 }]);
    }
    x += legX;
    y += legY;
  }
  await touch('touchEnd', []);
  await cdp.detach();
}
// The keys of the game as the page has recorded them so far.
const recordedKeys = (page) => page.evaluate(() =>
  [...Module.UTF8ToString(Module._dunvik_recording()).matchAll(/^k \d+ (\w+)$/gm)].map((m) => m[1]));
const swipes = [
  { key: 'ArrowRight', row: 0, column: 1, dx: 80, dy: 10 },
  { key: 'ArrowLeft', row: 0, column: -1, dx: -80, dy: -10 },
  { key: 'ArrowUp', row: -1, column: 0, dx: 10, dy: -80 },
  { key: 'ArrowDown', row: 1, column: 0, dx: -10, dy: 80 },
];

test('a whole game played by touch on a phone, and the next one', async () => {
  const page = await openPage('seed=7&mute=1', phone);
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR', 'the question');
  await waitForOffer(page, ['Y', 'N'], 'the colour question');

  // Portrait: the picture across the whole width, the controls below it, the bar in a menu.
  const canvas = await box(page, '#screen');
  assert.ok(Math.abs(canvas.width - 390) < 1 && canvas.x >= 0, `picture ${JSON.stringify(canvas)}`);
  const yes = await box(page, '#answers button');
  assert.ok(yes.y >= canvas.y + canvas.height, 'the controls overlap the picture');
  assert.equal(await page.isVisible('#save-scores'), false, 'the bar did not fold');
  await page.tap('#menu');
  const saves = await box(page, '#save-scores');
  assert.ok(saves.x >= 0 && saves.x + saves.width <= 390, `the menu runs off: ${JSON.stringify(saves)}`);
  await page.tap('#menu');

  await page.tap('#answers [data-key=y]');
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL', 'the skill prompt');
  await waitForOffer(page, ['1', '2', '3', 'X'], 'the skill prompt');
  await page.tap('#answers [data-key="1"]');
  await waitForScreen(page, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)), 'play');
  await waitForOffer(page, ['▲', '◀', 'Stand', '▶', '▼', 'Blast', 'Stop loop', 'Pause'], 'play');

  // A swipe towards a dot steers there, and eating it scores.
  const start = parseReport(await report(page));
  const from = player(start);
  const way = swipes.find((s) => at(start.rows, from.row + s.row, from.column + s.column, 1) === DOT);
  await swipe(page, way.dx, way.dy);
  let now;
  for (const end = Date.now() + 5000; Date.now() < end; await sleep(20)) {
    now = parseReport(await report(page));
    if (now.score > 0) break;
  }
  assert.ok(now.score > 0, `swiping ${way.key} scored nothing`);
  const to = player(now);
  assert.ok((to.row - from.row) * way.row + (to.column - from.column) * way.column > 0,
    `a swipe for ${way.key} moved the player from ${JSON.stringify(from)} to ${JSON.stringify(to)}`);

  // The pad's button stands still; the pause holds the clock until the next touch.
  await page.tap('#pad [data-key="/"]');
  await sleep(300);  // the pause drops keys the game has not read yet
  await page.tap('#actions [data-action=pause]');
  await sleep(300);
  const paused = await page.evaluate(() => window.dunvik.clockText());
  await sleep(1500);
  assert.equal(await page.evaluate(() => window.dunvik.clockText()), paused);
  await page.tap('#actions [data-action=pause]');

  // The stop loop, and the enemies take every life.
  await page.tap('#actions [data-key="*"]');
  await waitForScreen(page, (rows) => at(rows, 17, 12, 17) === 'GAME OVER - PRESS', 'game over',
    90_000);
  await waitForOffer(page, ['Enter', 'X'], 'game over');

  // What the touches sent is what the keys send: the native game replays it to the same end.
  await page.tap('#menu');
  const [download] = await Promise.all([page.waitForEvent('download'), page.tap('#save-demo')]);
  const demo = readFileSync(await download.path(), 'utf8');
  const keys = [...demo.matchAll(/^k \d+ ([0-9a-f]+)$/gm)].map((m) => m[1]);
  const codes = { ArrowRight: '004d', ArrowLeft: '004b', ArrowUp: '0048', ArrowDown: '0050' };
  assert.deepEqual(keys, ['79', '31', codes[way.key], '2f', '2a']);
  const native = execFileSync(paths.dunvik, ['--replay', await download.path(), '--headless'],
    { encoding: 'utf8' });
  const ended = parseReport(native);
  assert.equal(ended.score, parseReport(await report(page)).score);

  // Enter plays again; X at the next skill prompt ends, and the page offers a new game.
  await page.tap('#answers [data-key=Enter]');
  await waitForOffer(page, ['1', '2', '3', 'X'], 'the next skill prompt');
  await page.tap('#answers [data-key=x]');
  await page.waitForFunction(() => window.dunvik.finished === true);
  assert.equal(await page.textContent('#panel-text'), 'The game has ended.');
  await Promise.all([page.waitForEvent('load'), page.tap('#panel button')]);
  await page.waitForFunction(() => window.dunvik?.ready === true);
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR', 'a new game');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('each swipe sends its arrow key, a turn within a swipe another, a short one none', async () => {
  const page = await openPage('mute=1', phone);
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR', 'the question');
  // The question reads and ignores them, and the recording keeps them in order.
  for (const { dx, dy } of swipes) await swipe(page, dx, dy);
  await swipe(page, 10, -12);
  await swipe(page, 60, 0, [0, 60], [0, 60]);
  const expected = ['004d', '004b', '0048', '0050', '004d', '0050'];
  for (const end = Date.now() + 5000; Date.now() < end; await sleep(50)) {
    if ((await recordedKeys(page)).length >= expected.length) break;
  }
  await sleep(300);
  assert.deepEqual(await recordedKeys(page), expected);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A mouse dragged across the picture, button held, from its middle.
async function drag(page, dx, dy) {
  const canvas = await box(page, '#screen');
  const x = canvas.x + canvas.width / 2;
  const y = canvas.y + canvas.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 5 });
  await page.mouse.up();
}

test('a mouse dragged across the picture steers nothing, on a touch device or not', async () => {
  for (const [what, device, touched] of [['phone', phone, true], ['desktop', {}, false]]) {
    const page = await openPage('mute=1', device);
    await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
      `the question (${what})`);
    for (const { dx, dy } of swipes) await drag(page, dx, dy);
    // Only a finger's swipe steers: on the phone, one after the drags is taken alone.
    if (touched) await swipe(page, 80, 10);
    const expected = touched ? ['004d'] : [];
    await sleep(500);
    assert.deepEqual(await recordedKeys(page), expected, `the drags on the ${what} sent keys`);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});
