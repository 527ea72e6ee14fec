// The page's record runs and today's board: the run that made a best score is kept, to watch and
// download, and replays in the native game to that score; today's board plays the day's seed and
// its demo says which day it was.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { at, pageUnderTest, paths, scoreADotThenLose, waitForScreen } from './browser.mjs';

const openPage = pageUnderTest({ '/': paths.web });

async function startGame(page) {
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
    'the colour question');
  await page.keyboard.press('y');
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL',
    'the skill prompt');
  await page.keyboard.press('1');
  return waitForScreen(page, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)),
    'the clock of play');
}

// A bar button, folded into the menu or not.
const press = (page, id) => page.evaluate((which) => document.getElementById(which).click(), id);

async function downloaded(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  const path = await download.path();
  return { name: download.suggestedFilename(), path, text: readFileSync(path, 'utf8') };
}

test('the run that made a new best score is kept, and replays natively to that score', async () => {
  const page = await openPage('seed=21&mute=1');
  await page.waitForFunction(() => window.dunvik?.ready === true);
  await press(page, 'records');
  assert.match(await page.textContent('#panel-text'), /No record run yet/);
  await page.getByRole('button', { name: 'OK' }).click();

  await startGame(page);
  // A step onto a dot scores, so that the game beats the empty table.
  const score = await scoreADotThenLose(page);
  assert.ok(score > 0, 'the game should beat the empty table');

  await press(page, 'records');
  const record = await downloaded(page,
    () => page.getByRole('button', { name: 'Download Beginner' }).click());
  assert.equal(record.name, 'HISCORE-1.demo');
  assert.match(record.text, /\nend \d+ gameover\n$/);
  const native = execFileSync(paths.dunvik, ['--replay', record.path, '--headless'],
    { encoding: 'utf8' });
  assert.match(native, new RegExp(`^score: ${score}$`, 'm'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("today's board plays the seed of the UTC date, and its demo says so", async () => {
  const page = await openPage('mute=1');
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR',
    'the colour question');
  await Promise.all([page.waitForURL(/[?&]daily=1/), press(page, 'daily')]);
  await page.waitForFunction(() => window.dunvik?.ready === true);
  await startGame(page);
  const demo = await downloaded(page, () => press(page, 'save-demo'));
  const today = new Date().toISOString().slice(0, 10);
  const day = Math.floor(Date.now() / 86_400_000);
  assert.match(demo.text, new RegExp(`\ndaily ${today}\n`));
  assert.match(demo.text, new RegExp(`^seed ${(day * 40503) % 65536}$`, 'm'));
  assert.deepEqual(page.errors, []);
  await page.close();
});
