// The download a player waits for: the page's .wasm and script together stay under 400 KB
// compressed (gzip -9), as a web server would send them.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { gzipSync } from 'node:zlib';
import { paths } from './browser.mjs';

const kBudget = 400 * 1000;

test('the .wasm and the script are under 400 KB compressed', (t) => {
  const shipped = readdirSync(paths.web).filter((name) => /\.(wasm|m?js)$/.test(name));
  assert.ok(shipped.some((name) => name.endsWith('.wasm')), `no .wasm in ${paths.web}`);
  assert.ok(shipped.some((name) => /\.m?js$/.test(name)), `no script in ${paths.web}`);
  let total = 0;
  for (const name of shipped) {
    const size = gzipSync(readFileSync(join(paths.web, name)), { level: 9 }).length;
    t.diagnostic(`${name}: ${size} bytes compressed`);
    total += size;
  }
  t.diagnostic(`together: ${total} bytes compressed`);
  assert.ok(total < kBudget, `${total} bytes compressed, over the budget of ${kBudget}`);
});
