// The picture on every screen: whole steps where two of them fit, the largest fraction that fits
// below that and in full screen, sampled nearest-neighbour; on a phone the touch controls below
// the picture in portrait and beside it in landscape, and the bar folded where it does not fit.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pageUnderTest, paths } from './browser.mjs';

const openPage = pageUnderTest({ '/': paths.web });
const BAR = 34;
const box = (page, selector) => page.locator(selector).first().boundingBox();

const screens = [
  // A laptop: under two whole steps, so the largest fraction that fits the height.
  { what: 'a 1366 x 768 laptop', width: 1366, height: 768, picture: [1174, 734] },
  { what: 'a 1280 x 800 window', width: 1280, height: 800, picture: [1225, 766] },
  // Two whole steps fit: whole steps, the rest left black.
  { what: 'a 4K screen', width: 3840, height: 2160, picture: [3200, 2000] },
  { what: 'a 1920 x 1080 screen', width: 1920, height: 1080, picture: [1280, 800] },
  { what: 'a high-density laptop', width: 1440, height: 900, scale: 2, picture: [1280, 800] },
];

for (const { what, width, height, scale = 1, picture } of screens) {
  test(`on ${what} the picture is ${picture.join(' x ')} CSS pixels`, async () => {
    const page = await openPage('mute=1', { viewport: { width, height }, deviceScaleFactor: scale });
    const canvas = await box(page, '#screen');
    assert.deepEqual([Math.round(canvas.width), Math.round(canvas.height)], picture);
    assert.ok(canvas.x >= 0 && canvas.y >= 0 && canvas.y + canvas.height <= height - BAR);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('screen'))
      .imageRendering), 'pixelated');
    assert.equal(await page.isVisible('#save-scores'), true, 'the bar folded on a wide screen');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('full screen fills the screen\'s height, and leaving it brings the bar back', async () => {
  const page = await openPage('mute=1', { viewport: { width: 1366, height: 768 } });
  await page.click('#full');
  await page.waitForFunction(() => document.fullscreenElement !== null);
  await page.waitForFunction(() => document.getElementById('screen').clientHeight === 768);
  assert.equal(Math.round((await box(page, '#screen')).width), 1228);
  await page.evaluate(() => document.exitFullscreen());
  await page.waitForFunction(() => document.getElementById('screen').clientHeight === 734);
  assert.equal(await page.isVisible('#save-scores'), true);
  await page.close();
});

test('a phone held sideways has the controls beside the picture, as large as it fits',
  async () => {
    const page = await openPage('mute=1', { viewport: { width: 844, height: 390 },
      deviceScaleFactor: 3, hasTouch: true, isMobile: true });
    await page.waitForFunction(() => document.querySelectorAll('#answers button').length === 2);
    const canvas = await box(page, '#screen');
    // Nearly the full height above the bar (the columns of controls take the rest of the width),
    // not the whole steps that would leave a quarter of it black.
    assert.ok(canvas.height > 0.95 * (390 - BAR), `the picture is ${canvas.height} high`);
    const yes = await box(page, '#answers button');
    assert.ok(yes.x >= canvas.x + canvas.width, 'the controls overlap the picture');
    assert.ok(yes.x + yes.width <= 844);
    // In play, the pad on the left of it and the other keys on the right.
    await page.tap('#answers [data-key=y]');
    await page.waitForFunction(() => document.querySelector('#answers [data-key="1"]'));
    await page.tap('#answers [data-key="1"]');
    await page.waitForFunction(() => !document.getElementById('pad').hidden);
    const pad = await box(page, '#pad');
    const keys = await box(page, '#actions');
    assert.ok(pad.x >= 0 && pad.x + pad.width <= canvas.x, `the pad ${JSON.stringify(pad)} overlaps`);
    assert.ok(keys.x >= canvas.x + canvas.width && keys.x + keys.width <= 844,
      `the keys ${JSON.stringify(keys)} overlap the picture`);
    // Back upright: the controls go below.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.waitForFunction(() => document.getElementById('screen').clientWidth === 390);
    const upright = await box(page, '#screen');
    assert.ok((await box(page, '#answers button')).y >= upright.y + upright.height);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

test('a typed key puts the touch controls away, and a touch brings them back', async () => {
  const page = await openPage('mute=1', { viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3, hasTouch: true, isMobile: true });
  await page.waitForFunction(() => !document.getElementById('touch').hidden);
  const small = await box(page, '#screen');
  await page.keyboard.press('Shift');
  await page.waitForFunction(() => document.getElementById('touch').hidden);
  // The picture may take the room the controls had (here the width still limits it).
  assert.ok((await box(page, '#screen')).width >= small.width);
  await page.tap('#screen');
  await page.waitForFunction(() => !document.getElementById('touch').hidden);
  assert.deepEqual(page.errors, []);
  await page.close();
});
