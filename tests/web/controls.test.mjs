// Every control of the page by touch, mouse and keyboard: inside the screen at every size, large
// enough for a finger, reachable by Tab in the pause and at the prompts without taking a game
// key, named for screen readers; a tap goes on after a pause; the choice that keeps the scores
// has the focus; each bad address setting is named; a plain host is asked nothing of a server.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { at, pageUnderTest, paths, record, waitForScreen } from './browser.mjs';

const openPage = pageUnderTest({ '/': paths.web });
const touchScreen = (width, height) => ({ viewport: { width, height }, deviceScaleFactor: 2,
  hasTouch: true, isMobile: true });
const sleep = (ms) => new Promise((wait) => setTimeout(wait, ms));

// The bar's controls and the menu's, each as it is seen: its box, once scrolled into view.
async function controlBoxes(page) {
  if (await page.isVisible('#menu')) await page.click('#menu');
  const boxes = [];
  for (const control of await page.locator('#bar button:visible, #bar a:visible').all()) {
    await control.scrollIntoViewIfNeeded();
    boxes.push({ name: (await control.textContent()).trim(), ...(await control.boundingBox()) });
  }
  return boxes;
}

// The touch keys shown now, each with its box.
const touchBoxes = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#touch button')].filter((b) => b.offsetParent !== null)
    .map((b) => {
      const { x, y, width, height } = b.getBoundingClientRect();
      return { name: b.textContent, x, y, width, height };
    }));
const overlap = (a, b) => Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) *
  Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));

// Phones both ways up (the smallest of them 320 x 480 and 568 x 320), a square 320 x 320.
for (const [width, height] of [[844, 390], [844, 340], [740, 360], [640, 360], [568, 320],
  [480, 320], [390, 844], [360, 640], [320, 480], [320, 320]]) {
  test(`at ${width} x ${height} every control is on the screen and a finger's size`, async () => {
    const page = await openPage('seed=3&mute=1', touchScreen(width, height));
    await page.waitForFunction(() => document.querySelectorAll('#answers button').length === 2);
    // The picture's cells stay readable: at least 8 CSS pixels across.
    const canvas = await page.locator('#screen').boundingBox();
    assert.ok(canvas.width / 40 >= 8, `cells of ${canvas.width / 40} px`);
    const bar = await page.locator('#bar').boundingBox();
    // The keys of a prompt leave its question (on the picture's last row) seen; in play the
    // keys lie over no more than the picture's last three rows (the wall and the score lines).
    const keysAt = async (what, rows) => {
      const keys = await touchBoxes(page);
      assert.ok(keys.length >= 2, `at ${what} only ${keys.map((k) => k.name)} are shown`);
      const field = { ...canvas, height: (canvas.height * (25 - rows)) / 25 };
      for (const [i, k] of keys.entries()) {
        assert.ok(k.x >= 0 && k.y >= 0 && k.x + k.width <= width + 0.5 && k.y + k.height <= bar.y + 0.5,
          `at ${what} ${k.name} lies at ${k.x},${k.y} ${k.width} x ${k.height}, off the screen`);
        assert.ok(k.width >= 44 && k.height >= 44, `at ${what} ${k.name} is ${k.width} x ${k.height}`);
        assert.equal(overlap(k, field), 0, `at ${what} ${k.name} ${JSON.stringify(k)} hides the field`);
        for (const other of keys.slice(i + 1)) {
          assert.equal(overlap(k, other), 0, `at ${what} ${k.name} lies over ${other.name}`);
        }
      }
    };
    await keysAt('the colour question', 0);
    await page.locator('#answers button', { hasText: 'Y' }).tap();
    await page.waitForFunction(() => document.querySelector('#answers [data-key="1"]'));
    await keysAt('the skill prompt', 0);
    await page.locator('#answers button', { hasText: '1' }).tap();
    await page.waitForFunction(() => !document.getElementById('pad').hidden);
    await keysAt('play', 3);
    const boxes = await controlBoxes(page);
    assert.ok(boxes.length >= 8, `only ${boxes.map((b) => b.name)} are shown`);
    for (const b of boxes) {
      assert.ok(b.x >= 0 && b.y >= 0 && b.x + b.width <= width + 0.5 && b.y + b.height <= height + 0.5,
        `${b.name} lies at ${b.x},${b.y} ${b.width} x ${b.height}, off the screen`);
      assert.ok(b.width >= 44 && b.height >= 44, `${b.name} is ${b.width} x ${b.height}`);
    }
    await page.close();
  });
}

test('a message\'s buttons are a finger\'s size', async () => {
  const page = await openPage('mute=1', touchScreen(390, 844));
  await page.evaluate(() => document.getElementById('records').click());
  for (const button of await page.locator('#panel button').all()) {
    const b = await button.boundingBox();
    assert.ok(b.width >= 44 && b.height >= 44, `${await button.textContent()}: ${b.width} x ${b.height}`);
  }
  await page.close();
});

test('Tab reaches the page\'s controls at a prompt, each named, and Enter uses them', async () => {
  const page = await openPage('mute=1');
  // The browser takes file choosers from the page only once told to, which it may be later than
  // a key pressed at once: told now, long before.
  page.on('filechooser', () => {});
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR', 'the question');
  const names = [];
  for (let i = 0; i < 12; ++i) {
    await page.keyboard.press('Tab');
    names.push(await page.evaluate(() => {
      const element = document.activeElement;
      return element === document.body ? null : (element.getAttribute('aria-label') ||
        element.textContent).trim();
    }));
  }
  for (const name of ['Sound: off', 'Pause', 'Save demo', 'Watch demo', 'Load scores']) {
    assert.ok(names.includes(name), `Tab never reached ${name}: ${JSON.stringify(names)}`);
  }
  assert.ok(names.every((name) => name !== ''), `a control without a name: ${JSON.stringify(names)}`);
  // Watch demo, reached by the keyboard, opens the file chooser.
  await page.focus('#watch-demo');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('Enter')]);
  assert.ok(chooser);
  // The question is still waiting: no key went to the game.
  assert.equal(at(await page.evaluate(() => window.dunvik.screenText()), 25, 8, 17), 'DO YOU WANT COLOR');
  await page.close();
});

test('in play Tab is the game\'s key, not the page\'s', async () => {
  const page = await openPage('seed=3&mute=1');
  await waitForScreen(page, (rows) => at(rows, 25, 8, 17) === 'DO YOU WANT COLOR', 'the question');
  await page.keyboard.press('y');
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL', 'the skill prompt');
  await page.keyboard.press('1');
  await waitForScreen(page, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)), 'play');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'screen');
  await page.close();
});

test('a tap on the picture goes on after a pause', async () => {
  const page = await openPage('seed=3&mute=1', touchScreen(390, 844));
  await page.locator('#answers button', { hasText: 'Y' }).tap();
  await waitForScreen(page, (rows) => at(rows, 23, 4, 17) === 'ENTER SKILL LEVEL', 'the skill prompt');
  await page.locator('#answers button', { hasText: '1' }).tap();
  await waitForScreen(page, (rows) => /^\d\d:\d\d$/.test(at(rows, 25, 33, 5)), 'play');
  await sleep(300);
  await page.tap('#actions [data-action=pause]');
  await sleep(1500);
  const paused = await page.evaluate(() => window.dunvik.clockText());
  await sleep(1200);
  assert.equal(await page.evaluate(() => window.dunvik.clockText()), paused, 'the pause holds');
  assert.match(await page.evaluate(() => window.dunvik.note()), /TAP OR PRESS ANY KEY TO GO ON/);
  await page.tap('#screen');
  await page.waitForFunction((held) => window.dunvik.clockText() !== held, paused, { timeout: 5000 });
  await page.close();
});

test('loading scores that would lower a best puts the focus on keeping them', async () => {
  const page = await openPage('mute=1');
  const mine = Buffer.concat([Buffer.from(record(50)), Buffer.alloc(118)]);
  await page.evaluate((hex) => localStorage.setItem('dunvik.hiscore', hex), mine.toString('hex'));
  await page.reload();
  await page.waitForFunction(() => window.dunvik?.ready === true);
  const lower = Buffer.concat([Buffer.from(record(5)), Buffer.alloc(118)]);
  await page.setInputFiles('#load-scores', { name: 'low.dvk', mimeType: 'application/octet-stream',
    buffer: lower });
  await page.waitForFunction(() => /would lower/.test(document.getElementById('panel-text').textContent));
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Keep mine');
  await page.keyboard.press('Enter');
  await sleep(300);
  assert.equal(await page.evaluate(() => localStorage.getItem('dunvik.hiscore')), mine.toString('hex'));
  await page.close();
});

test('every bad setting of the address is named, not only the last', async () => {
  const page = await openPage('seed=abc&speed=-5&volume=abc&mute=1');
  await page.waitForSelector('#panel:not([hidden])');
  const text = await page.textContent('#panel-text');
  for (const setting of ['seed=abc', 'speed=-5', 'volume=abc']) {
    assert.ok(text.includes(setting), `${setting} is not named in: ${text}`);
  }
  await page.close();
});

test('a page on a plain web host asks it nothing of a score server', async () => {
  const { serve } = await import('./browser.mjs');
  const server = await serve({ '/': paths.web });
  const { openGame, startBrowser } = await import('./browser.mjs');
  const browser = await startBrowser();
  const page = await openGame(browser, server.url, 'mute=1');
  await sleep(500);
  assert.deepEqual(server.requests.filter((path) => path.startsWith('/api/')), []);
  await page.close();
  await browser.close();
  await server.close();
});
