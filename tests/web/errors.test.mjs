// What goes wrong, told on the page in the player's words with a game offered: a demo that
// cannot be had or read, settings of the address the game cannot take (it plays with its own),
// a demo too large for the browser to hand on, and the end of a run.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { at, pageUnderTest, paths, screenText, waitForScreen } from './browser.mjs';

const openPage = pageUnderTest({ '/': paths.web });

const panelText = (page) => page.textContent('#panel-text');
const question = (page) => waitForScreen(page,
  (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR', 'the colour question');
// The message stays on the screen: no wider than the window, nor is the bar.
async function fitsTheWindow(page) {
  const width = await page.evaluate(() => window.innerWidth);
  const sizes = await page.evaluate(() => ['#panel', '#bar'].map((s) => {
    const element = document.querySelector(s);
    return [s, element.getBoundingClientRect().right, element.scrollWidth];
  }));
  for (const [which, right, scroll] of sizes) {
    assert.ok(right <= width && scroll <= width, `${which} runs to ${right} (${scroll}) of ${width}`);
  }
  // Wrapped, not to be scrolled sideways.
  const text = await page.evaluate(() => {
    const element = document.getElementById('panel-text');
    return [element.scrollWidth, element.clientWidth];
  });
  assert.ok(text[0] <= text[1], `the message is ${text[0]} wide in ${text[1]}`);
}
// The page's offer to play: a fresh game at the colour question, from an address that replays
// nothing.
async function playOffered(page, label = 'Play') {
  await Promise.all([page.waitForEvent('load'),
    page.locator('#panel button', { hasText: label }).click()]);
  await page.waitForFunction(() => window.dunvik?.ready === true);
  assert.doesNotMatch(page.url(), /replay=|dropped=/);
  await question(page);
  assert.equal(await page.evaluate(() => window.dunvik.error), '');
}

const unreadable = [
  {
    what: 'an address with no demo',
    query: 'replay=/nothing-here.demo',
    says: (base) => `The demo at ${base}/nothing-here.demo cannot be read: the server answered ` +
      '404 Not Found.',
  },
  {
    what: 'an address that does not answer',
    query: 'replay=/gone.demo',
    before: (page) => page.route('**/gone.demo', (route) => route.abort('connectionrefused')),
    says: (base) => `The demo at ${base}/gone.demo cannot be fetched: the server did not ` +
      'answer, or does not let this page read it.',
  },
];

for (const { what, query, before, says } of unreadable) {
  test(`${what} is named on the page, and a game offered`, async () => {
    const page = await openPage(`${query}&mute=1`, {}, { ready: false, before });
    await page.waitForFunction(() => window.dunvik.error !== '');
    assert.equal(await panelText(page), says(page.base));
    await playOffered(page);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('a bad demo file names the player\'s file, the message wraps, and a reload plays', async () => {
  const page = await openPage('mute=1');
  const long = 'x'.repeat(3000);
  await Promise.all([page.waitForEvent('load'), page.setInputFiles('#load-demo', {
    name: 'my run.demo',
    mimeType: 'text/plain',
    buffer: Buffer.from(`DUNVIK-DEMO 1\nseed 5\n${long}\n`),
  })]);
  await page.waitForFunction(() => window.dunvik.error !== '');
  // The line is quoted only as far as a reader needs, with its length.
  assert.equal(await panelText(page),
    `my run.demo cannot be watched: line 3: unknown line "${'x'.repeat(32)}... (3000 bytes)".`);
  await fitsTheWindow(page);
  // The address no longer asks for the demo, so a reload plays a game.
  assert.doesNotMatch(page.url(), /dropped/);
  await page.reload();
  await page.waitForFunction(() => window.dunvik?.ready === true);
  await question(page);
  assert.equal(await page.evaluate(() => window.dunvik.error), '');
  assert.deepEqual(page.errors, []);
  await page.close();
});

const settings = [
  { query: 'speed=0', says: 'speed=0 in the address is not a whole number from 25 to 400, so ' +
    'the game plays at its usual speed, 100.' },
  { query: 'volume=101', says: 'volume=101 in the address is not a whole number from 0 to 100, ' +
    'so the sound plays at its usual volume.' },
  { query: 'seed=seven', says: 'seed=seven in the address is not a whole number from 0 to ' +
    '65535, so the game takes its seed from the clock.' },
];

for (const { query, says } of settings) {
  test(`${query} in the address is told in the page's words, and the game plays`, async () => {
    const page = await openPage(`${query}&mute=1`);
    assert.equal(await panelText(page), says);
    await question(page);
    // The first key is the game's and takes the note away.
    await page.keyboard.press('y');
    await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL', 'the prompt');
    assert.equal(await page.isVisible('#panel'), false);
    assert.equal(await page.evaluate(() => window.dunvik.error), '');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('a demo larger than the session storage is told as such, and the game plays on',
  async () => {
    const page = await openPage('mute=1');
    const before = await screenText(page);
    await page.setInputFiles('#load-demo', {
      name: 'huge.demo', mimeType: 'text/plain', buffer: Buffer.alloc(8_300_000, 'k'),
    });
    await page.waitForFunction(() => !document.getElementById('panel').hidden);
    assert.equal(await panelText(page), 'huge.demo (8.3 MB) is more than this browser\'s ' +
      'session storage keeps for a page. The terminal game plays it: dunvik --replay FILE.');
    assert.deepEqual(await screenText(page), before);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

test('X at the skill prompt ends the run, and the page offers a new game', async () => {
  const page = await openPage('mute=1');
  await question(page);
  await page.keyboard.press('y');
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL', 'the prompt');
  await page.keyboard.press('x');
  await page.waitForFunction(() => window.dunvik.finished === true);
  assert.equal(await panelText(page), 'The game has ended.');
  await playOffered(page, 'Play again');
  assert.deepEqual(page.errors, []);
  await page.close();
});
