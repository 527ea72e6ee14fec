// The first screen: the title and the colour question, on the text screen and on the canvas in
// the page's own font.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  at, cellColours, drawsGlyph, pageFont, pageUnderTest, paths, waitForScreen,
} from './browser.mjs';

const font = pageFont();
const openPage = pageUnderTest({ '/': paths.web });

test('the title and the colour question stand on the first screen, drawn in the font', async () => {
  const page = await openPage('mute=1');
  const rows = await waitForScreen(page,
    (r) => at(r, 25, 8, 25) === 'DO YOU WANT COLOR ? (Y/N)', 'the colour question');
  assert.equal(rows.length, 25);
  assert.ok(rows.every((row) => [...row].length === 40), 'the first screen is not 40 columns wide');
  assert.equal(at(rows, 7, 17, 6), 'DUNVIK');
  assert.equal(at(rows, 9, 19, 2), 'by');
  // A few cells of the canvas against the font: D and K of the title, C and ? of the question.
  const cells = [
    { row: 7, column: 17, code: 0x44 },
    { row: 7, column: 22, code: 0x4b },
    { row: 25, column: 20, code: 0x43 },
    { row: 25, column: 26, code: 0x3f },
  ];
  const colours = await cellColours(page, 40, cells);
  cells.forEach((cell, i) => {
    assert.ok(drawsGlyph(colours[i], font, cell.code),
      `the canvas at row ${cell.row}, column ${cell.column} does not draw glyph ${cell.code}:\n` +
      colours[i].map((line) => line.join(' ')).join('\n'));
  });
  // And not just any glyph: the D's cell does not draw the K.
  assert.ok(!drawsGlyph(colours[0], font, 0x4b));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The answers to the two questions, and the screen they lead to.
const displays = [
  { name: 'colour', keys: ['y'], columns: 40 },
  { name: 'no colour on the monochrome monitor', keys: ['n', 'y'], columns: 80 },
  { name: 'no colour', keys: ['n', 'n'], columns: 40 },
];

for (const { name, keys, columns } of displays) {
  test(`the instructions on the ${name} display are drawn ${columns} columns wide`, async () => {
    const page = await openPage('mute=1');
    await waitForScreen(page, (r) => at(r, 25, 8, 17) === 'DO YOU WANT COLOR', 'the question');
    for (const key of keys) {
      const before = (await page.evaluate(() => window.dunvik.screenText())).join('\n');
      await page.keyboard.press(key);
      await waitForScreen(page, (r) => r.join('\n') !== before, `the answer ${key}`);
    }
    const offset = (columns - 40) / 2;
    const rows = await waitForScreen(page,
      (r) => at(r, 3, 14 + offset, 12) === 'INSTRUCTIONS', 'the instructions');
    assert.ok(rows.every((row) => [...row].length === columns));
    const cells = [
      { row: 3, column: 15 + offset, code: 0x4e },
      { row: 3, column: 18 + offset, code: 0x52 },
    ];
    const colours = await cellColours(page, columns, cells);
    cells.forEach((cell, i) => {
      assert.ok(drawsGlyph(colours[i], font, cell.code),
        `column ${cell.column} of row 3 does not draw glyph ${cell.code}:\n` +
        colours[i].map((line) => line.join(' ')).join('\n'));
    });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}
