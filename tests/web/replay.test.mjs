// Same game, same result: every demo of the bot's play, replayed in the page in virtual time,
// ends on exactly the screen, attributes and state that the native headless replay prints.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { pageUnderTest, paths, report } from './browser.mjs';

const demos = JSON.parse(readFileSync(join(paths.demos, 'demos.json'), 'utf8'));
const openPage = pageUnderTest({ '/': paths.web, '/demos/': paths.demos });

test('the demos play every display, lose lives, end games and complete levels', () => {
  for (const display of ['colour', 'wide', 'narrow']) {
    const own = demos.filter((d) => d.display === display);
    assert.ok(own.some((d) => d.gamesOver > 0), `no ${display} demo ends a game`);
    assert.ok(own.some((d) => d.levelsCompleted > 0), `no ${display} demo completes a level`);
  }
});

describe('a demo replayed in the page ends as the native replay does', { concurrency: 4 }, () => {
  for (const demo of demos) {
    test(`${demo.file} (${demo.ticks} ticks)`, async () => {
      const file = join(paths.demos, demo.file);
      const native = execFileSync(paths.dunvik,
        ['--replay', file, '--headless', '--dump-attributes'], { encoding: 'utf8' });
      const address = `/demos/${encodeURIComponent(demo.file)}`;
      const page = await openPage(`replay=${address}&fast=1&mute=1`);
      await page.waitForFunction(() => window.dunvik.finished === true, null, { timeout: 120_000 });
      assert.equal(await report(page), native);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
