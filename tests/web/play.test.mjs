// Playing in the page with real keyboard events: the prompts at rest, moving and scoring, the
// pause, the tones of a board build, the capture's sparks, a game recorded in the page and
// replayed by the native game, and the best scores in the browser's storage and in HISCORE.dvk
// files.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  DOT, at, cellColours, drawsGlyph, pageFont, pageUnderTest, parseReport, paths, player, record,
  report, screenText, waitForScreen,
} from './browser.mjs';

const font = pageFont();
const openPage = pageUnderTest({ '/': paths.web });

const sleep = (ms) => new Promise((wait) => setTimeout(wait, ms));

// Answers the colour question with Y, picks a skill level and waits for the first tick of play.
async function startGame(page, skill = '1') {
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
    'the colour question');
  await page.keyboard.press('y');
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL',
    'the skill prompt');
  await page.keyboard.press(skill);
  return waitForScreen(page, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)),
    'the clock of play');
}

const steps = [
  { key: 'ArrowRight', row: 0, column: 1 },
  { key: 'ArrowLeft', row: 0, column: -1 },
  { key: 'ArrowUp', row: -1, column: 0 },
  { key: 'ArrowDown', row: 1, column: 0 },
];

// The arrow key towards a dot next to the player.
function stepToADot(state) {
  const from = player(state);
  assert.ok(from, 'no player on the board');
  const step = steps.find((s) =>
    at(state.rows, from.row + s.row, from.column + s.column, 1) === DOT);
  assert.ok(step, 'no dot next to the player');
  return { from, step };
}

test('waiting at the prompts, the page neither polls the keyboard nor draws', async () => {
  const page = await openPage('mute=1');
  const still = async (what) => {
    await sleep(300);
    const before = await page.evaluate(() => [window.dunvik.polls(), window.dunvik.frames]);
    await sleep(1500);
    const after = await page.evaluate(() => [window.dunvik.polls(), window.dunvik.frames]);
    assert.deepEqual(after, before, `polls and frames went on at ${what}`);
  };
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
    'the colour question');
  await still('the colour question');
  await page.keyboard.press('y');
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL',
    'the skill prompt');
  await still('the skill prompt');
  await page.close();
});

test('arrow keys steer the player and the dots it eats raise the score', async () => {
  const page = await openPage('seed=7&mute=1');
  await startGame(page);
  const start = parseReport(await report(page));
  assert.equal(start.score, 0);
  const { from, step } = stepToADot(start);
  await page.keyboard.press(step.key);
  let now;
  for (const end = Date.now() + 5000; Date.now() < end; await sleep(20)) {
    now = parseReport(await report(page));
    if (now.score > 0) break;
  }
  assert.ok(now.score > 0, `the score stayed ${now.score}`);
  const to = player(now);
  assert.ok(to, 'the player left the board');
  // It went the way of the key, and only that way.
  const moved = { row: to.row - from.row, column: to.column - from.column };
  assert.ok(moved.row * step.row + moved.column * step.column > 0,
    `${step.key} moved the player by ${JSON.stringify(moved)}`);
  assert.equal(moved.row * step.column - moved.column * step.row, 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The tab hidden, as the browser tells the page when the player switches to another one.
const setHidden = (page, hidden) => page.evaluate((hidden) => {
  if (hidden) {
    Object.defineProperty(document, 'hidden', { value: true, configurable: true });
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
  } else {
    delete document.hidden;
    delete document.visibilityState;
  }
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

const pauses = [
  { how: 'the Pause key', pause: (page) => page.keyboard.press('Pause'), back: async () => {} },
  {
    how: 'hiding the tab',
    pause: (page) => setHidden(page, true),
    back: (page) => setHidden(page, false),
  },
  {
    how: 'the window losing the focus',
    pause: (page) => page.evaluate(() => window.dispatchEvent(new Event('blur'))),
    back: (page) => page.evaluate(() => window.dispatchEvent(new Event('focus'))),
  },
];

for (const { how, pause, back } of pauses) {
  test(`${how} stops the game and its clock until the Pause key`, async () => {
    const page = await openPage('seed=11&mute=1');
    await startGame(page);
    const clock = () => page.evaluate(() => window.dunvik.clockText());
    await pause(page);
    await sleep(300);
    const paused = await clock();
    const pausedScreen = await screenText(page);
    // Keys that only change other keys do not end the pause.
    for (const key of ['Shift', 'Control', 'Alt']) await page.keyboard.press(key);
    await sleep(2500);
    assert.equal(await clock(), paused, 'the clock ran on while paused');
    assert.deepEqual(await screenText(page), pausedScreen, 'the game went on while paused');
    await back(page);
    await page.keyboard.press('Pause');
    await sleep(2500);
    // On from where it stood, the time paused not counted: 2.5 s later it reads 2 or 3 s more.
    const seconds = (text) => text.split(':').reduce((total, part) => total * 60 + Number(part), 0);
    const gone = seconds(await clock()) - seconds(paused);
    assert.ok(gone >= 1 && gone <= 4, `the clock went from ${paused} to ${await clock()}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// The keys of the game as the page has recorded them so far.
const recordedKeys = (page) => page.evaluate(() =>
  [...Module.UTF8ToString(Module._dunvik_recording()).matchAll(/^k \d+ (\w+)$/gm)].map((m) => m[1]));

// The pause's legend on the canvas: the soft brick light blue and the solid one blue, in the note's
// box on the 80-column grid (the first cells of its third and fourth rows of pieces); Q then ends the
// game, as X at the skill prompt does.
test('the pause in play explains the board in its colours, and Q there ends the game', async () => {
  const page = await openPage('seed=11&mute=1');
  await startGame(page);
  await page.keyboard.press('Pause');
  await sleep(300);
  const [soft, solid] = await cellColours(page, 80,
    [{ row: 12, column: 6 }, { row: 13, column: 42 }]);
  // A full block: every pixel of the cell in the brick's colour.
  assert.ok(soft.flat().every((c) => c === '5555ff'), `soft brick: ${soft.flat()}`);
  assert.ok(solid.flat().every((c) => c === '0000aa'), `solid brick: ${solid.flat()}`);
  await page.keyboard.press('q');
  await page.waitForFunction(() => window.dunvik.finished === true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the browser keeps its zoom keys, and Esc in full screen only leaves it', async () => {
  const page = await openPage('mute=1');
  await startGame(page);
  const before = await recordedKeys(page);
  await page.evaluate(() => {
    window.kept = [];
    window.addEventListener('keydown', (e) => window.kept.push([e.key, e.defaultPrevented]));
  });
  for (const key of ['Control+Equal', 'Control+Minus', 'Control+0']) await page.keyboard.press(key);
  assert.deepEqual(await page.evaluate(() => window.kept.filter(([key]) => key !== 'Control')),
    [['=', false], ['-', false], ['0', false]], 'the page took the zoom keys');
  await page.click('#full');
  await page.waitForFunction(() => document.fullscreenElement !== null);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.fullscreenElement === null);
  assert.deepEqual(await recordedKeys(page), before, 'the game was given keys');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a board build starts with 20 tones of 200 Hz, 3/32 tick each', async () => {
  const page = await openPage('seed=3');
  await startGame(page);
  const tones = await page.evaluate(() => window.dunvik.tones());
  const tick = 1000 / 18.2;
  const nanosecond = 1e-6;
  assert.ok(tones.length > 20, `only ${tones.length} tones`);
  tones.slice(0, 20).forEach((tone, i) => {
    assert.equal(tone.hz, 200, `tone ${i + 1}`);
    assert.ok(Math.abs(tone.endMs - tone.startMs - (3 / 32) * tick) <= nanosecond,
      `tone ${i + 1} lasts ${tone.endMs - tone.startMs} ms`);
  });
  assert.notEqual(tones[20].hz, 200, 'more than 20 row tones');
  await page.close();
});

test('with the sound off no audio runs, and the page keeps only the first tones', async () => {
  const page = await openPage('seed=9&mute=1');
  // Every tone the game gives, and every audio clock the page starts.
  await page.evaluate(() => {
    window.given = [];
    window.audioClocks = 0;
    const tone = Module.page.tone;
    Module.page.tone = (startMs, endMs, hz, nowMs) => {
      window.given.push({ startMs, endMs, hz });
      return tone(startMs, endMs, hz, nowMs);
    };
    const Audio = window.AudioContext;
    window.AudioContext = function (...args) {
      ++window.audioClocks;
      return new Audio(...args);
    };
  });
  await startGame(page);
  await page.keyboard.press('*');
  await waitForScreen(page, (rows) => at(rows, 17, 12, 17) === 'GAME OVER - PRESS', 'game over',
    90_000);
  const { given, kept, audioClocks } = await page.evaluate(() => ({
    given: window.given, kept: window.dunvik.tones(), audioClocks: window.audioClocks,
  }));
  assert.equal(audioClocks, 0, 'an audio clock started with the sound off');
  assert.ok(kept.length < given.length, `the page kept all ${given.length} tones`);
  assert.ok(kept.length >= 21, `the page kept ${kept.length} tones`);
  assert.deepEqual(kept, given.slice(0, kept.length));
  await page.click('#sound');
  assert.equal(await page.evaluate(() => window.audioClocks), 1, 'Sound: on started no audio');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Sparks: the line-drawing glyphs 179..218 in their Unicode forms (219, the block, is a brick
// too).
const SPARKS = '│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌';
const sparkCodes = [...SPARKS].map((_, i) => 179 + i);

test('a capture flashes changing sparks on the player\'s cell, on the canvas too', async () => {
  const page = await openPage('seed=5&mute=1');
  await startGame(page);
  const { row, column } = player(parseReport(await report(page)));
  // The stop loop: the enemies run at the player back to back.
  await page.keyboard.press('*');
  const seen = new Set();
  let drawn = false;
  for (const end = Date.now() + 15_000; Date.now() < end && !(drawn && seen.size >= 2);) {
    const cell = at(await screenText(page), row, column, 1);
    if (!SPARKS.includes(cell)) continue;
    seen.add(cell);
    const [colours] = await cellColours(page, 40, [{ row, column }]);
    drawn ||= sparkCodes.some((code) => drawsGlyph(colours, font, code));
  }
  assert.ok(seen.size >= 2, `the player's cell showed ${seen.size} sparks on the text screen`);
  assert.ok(drawn, 'no spark was seen on the canvas');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a new best score is still there after the page is loaded again', async () => {
  const page = await openPage('seed=9&mute=1');
  const first = await startGame(page);
  assert.equal(at(first, 24, 26, 9), 'HIGH   0 ');
  await page.keyboard.press(stepToADot(parseReport(await report(page))).step.key);
  await sleep(500);
  // Standing still in the stop loop, the enemies take every life.
  await page.keyboard.press('*');
  await waitForScreen(page, (rows) => at(rows, 1, 13, 15) === 'CONGRATULATIONS',
    'a new best score', 90_000);
  const over = await waitForScreen(page, (rows) => at(rows, 17, 12, 17) === 'GAME OVER - PRESS',
    'game over');
  const { score } = parseReport(await report(page));
  assert.ok(score > 0);
  assert.equal(at(over, 7, 17, String(score).length + 2), ` ${score} `);
  // The file image kept is the game's: a 128-byte file with the score in record 1.
  const saved = await savedScores(page);
  assert.deepEqual([...saved], [...record(score), ...Buffer.alloc(118)]);
  await page.reload();
  await page.waitForFunction(() => window.dunvik?.ready === true);
  const again = await startGame(page);
  assert.equal(at(again, 24, 26, 8 + String(score).length), `HIGH   ${score} `);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a game recorded in the page replays in the native game to the same end', async () => {
  const page = await openPage('seed=13&mute=1');
  await startGame(page);
  await page.keyboard.press(stepToADot(parseReport(await report(page))).step.key);
  await sleep(400);
  await page.keyboard.press(' ');
  await sleep(400);
  await page.keyboard.press('*');
  await waitForScreen(page, (rows) => at(rows, 17, 12, 17) === 'GAME OVER - PRESS', 'game over',
    90_000);
  // Paused, the game polls no more, so the demo and the report speak of the same moment.
  await page.keyboard.press('Pause');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-demo')]);
  assert.equal(download.suggestedFilename(), 'dunvik.demo');
  const native = execFileSync(paths.dunvik,
    ['--replay', await download.path(), '--headless', '--dump-attributes'], { encoding: 'utf8' });
  assert.equal(await report(page), native);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// What the Save scores button downloads.
async function savedScores(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-scores')]);
  assert.equal(download.suggestedFilename(), 'HISCORE.dvk');
  return readFileSync(await download.path());
}

test('a loaded HISCORE.dvk gives the best scores and is saved back byte for byte', async () => {
  // 1000 for skill 1, 5000 for skill 2, none for skill 3; the bytes after the records are kept
  // as they were read.
  const file = Buffer.alloc(128, 0x5a);
  file.set(record(1000), 0);
  file.set(record(5000), 10);
  file.set(record(0), 20);
  assert.deepEqual([...file.subarray(0, 4)], [0x00, 0x00, 0x7a, 0x8a]);
  assert.deepEqual([...file.subarray(10, 14)], [0x00, 0x40, 0x1c, 0x8d]);
  const page = await openPage('mute=1');
  await Promise.all([
    page.waitForEvent('load'),
    page.setInputFiles('#load-scores',
      { name: 'HISCORE.dvk', mimeType: 'application/octet-stream', buffer: file }),
  ]);
  await page.waitForFunction(() => window.dunvik?.ready === true);
  const rows = await startGame(page, '2');
  assert.equal(at(rows, 24, 26, 12), 'HIGH   5000 ');
  assert.deepEqual([...await savedScores(page)], [...file]);
  assert.deepEqual(page.errors, []);
  await page.close();
});
