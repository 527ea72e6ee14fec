// The files a player hands the page or takes from it: score files are taken only as the game
// writes them, and never lower a best score unasked or without a way back; Save scores and Save
// demo say so when there is nothing to save, and a replay saves the demo it replays.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { at, pageUnderTest, paths, record, waitForScreen } from './browser.mjs';

const openPage = pageUnderTest({ '/': paths.web, '/demos/': paths.demos });
const sleep = (ms) => new Promise((wait) => setTimeout(wait, ms));

const scoresHex = (page) => page.evaluate(() => localStorage.getItem('dunvik.hiscore'));
const panelText = (page) => page.textContent('#panel-text');
const choose = (page, name, buffer) =>
  page.setInputFiles('#load-scores', { name, mimeType: 'application/octet-stream', buffer });
async function answer(page, label, reloads) {
  const button = page.locator('#panel button', { hasText: label });
  if (!reloads) return button.click();
  await Promise.all([page.waitForEvent('load'), button.click()]);
  return page.waitForFunction(() => window.dunvik?.ready === true);
}
// The best score the status line shows for skill 1.
async function shownBest(page) {
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR', 'the question');
  await page.keyboard.press('y');
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL', 'the skill prompt');
  await page.keyboard.press('1');
  const rows = await waitForScreen(page, (r) => /^\d\d:\d\d$/.test(at(r, 25, 33, 5)), 'play');
  return at(rows, 24, 26, 12).trim();
}

test('Save scores with none yet says so instead of saving an empty file', async () => {
  const page = await openPage('mute=1');
  let downloads = 0;
  page.on('download', () => ++downloads);
  await page.click('#save-scores');
  await sleep(500);
  assert.equal(downloads, 0);
  assert.match(await panelText(page), /no best scores to save yet/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Load scores refuses what the game does not write, and asks before it lowers a best',
  async () => {
    const page = await openPage('mute=1');
    // A player whose best score at skill 1 is 22.
    const mine = Buffer.concat([Buffer.from(record(22)), Buffer.alloc(118)]);
    await page.evaluate((hex) => localStorage.setItem('dunvik.hiscore', hex), mine.toString('hex'));
    await page.reload();
    await page.waitForFunction(() => window.dunvik?.ready === true);
    const text = Buffer.from('best 22\n'.repeat(20));
    const negative = Buffer.concat([Buffer.from(record(5)), Buffer.alloc(118)]);
    negative[2] |= 0x80;  // the sign bit: -5
    const fraction = Buffer.concat([Buffer.from(record(8.806442)), Buffer.alloc(118)]);
    const refused = [
      { name: 'notes.txt', file: text, reason: /record for skill 1 is not followed by the six spaces/ },
      { name: 'noise.bin', file: randomBytes(1 << 20), reason: /record for skill \d/ },
      { name: 'minus.dvk', file: negative, reason: /skill 1 holds a score below 0/ },
      { name: 'eight.dvk', file: fraction, reason: /skill 1 holds no whole score/ },
      { name: 'cut.dvk', file: mine.subarray(0, 12), reason: /12 bytes long/ },
    ];
    for (const { name, file, reason } of refused) {
      await choose(page, name, file);
      const said = await panelText(page);
      assert.ok(said.startsWith(`${name} is not a score file of this game: `), said);
      assert.match(said, reason);
      assert.equal(await scoresHex(page), mine.toString('hex'), `${name} changed the scores`);
      await answer(page, 'OK');
    }

    // An empty file is one the game writes, but it would lower the 22: the page asks first.
    await choose(page, 'HISCORE.dvk', Buffer.alloc(0));
    assert.match(await panelText(page), /lower the best score of skill 1 from 22 to 0/);
    await answer(page, 'Keep mine');
    assert.equal(await scoresHex(page), mine.toString('hex'));
    await choose(page, 'HISCORE.dvk', Buffer.alloc(0));
    await answer(page, 'Take them', true);
    assert.equal(await panelText(page),
      'The best scores of HISCORE.dvk: 0, 0 and 0 for skills 1, 2 and 3.');
    assert.equal(await scoresHex(page), '');
    // And back: the scores it replaced were kept.
    await answer(page, 'Put back the earlier ones', true);
    assert.match(await panelText(page), /earlier best scores are back: 22, 0 and 0/);
    assert.equal(await scoresHex(page), mine.toString('hex'));
    assert.equal(await shownBest(page), 'HIGH   22');
    // The bar's Earlier scores goes back and forth between the two, asking first.
    await page.click('#earlier-scores');
    assert.match(await panelText(page), /Put back the best scores from before .* \(0, 0 and 0/);
    await answer(page, 'Put them back', true);
    assert.equal(await scoresHex(page), '');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

test('Save demo during a replay saves the demo being replayed', async () => {
  const [demo] = JSON.parse(readFileSync(join(paths.demos, 'demos.json'), 'utf8'));
  const page = await openPage(`replay=/demos/${encodeURIComponent(demo.file)}&mute=1`);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-demo')]);
  assert.equal(download.suggestedFilename(), demo.file);
  assert.equal(readFileSync(await download.path(), 'utf8'),
    readFileSync(join(paths.demos, demo.file), 'utf8'));
  assert.deepEqual(page.errors, []);
  await page.close();
});
