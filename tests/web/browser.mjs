// What the browser tests share: the page served on 127.0.0.1, headless Chromium from the system,
// and reading the game through the page's window.dunvik hook.
import { spawn } from 'node:child_process';
import {
  accessSync, constants, createReadStream, existsSync, mkdtempSync, readdirSync, readFileSync,
  rmSync, statSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import { delimiter, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));

// Where the built page, the native game and the demos are; make web-test sets them.
export const paths = {
  web: resolve(process.env.WEB_ROOT ?? join(repo, 'build-web')),
  dunvik: resolve(process.env.DUNVIK ?? join(repo, 'build-dev', 'dunvik')),
  demos: resolve(process.env.DEMOS ?? join(repo, 'build-dev', 'web-demos')),
};

// The page's font: the 256 glyphs of code page 437, 16 bytes each.
export const pageFont = () => readFileSync(join(paths.web, 'font.bin'));

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.css': 'text/css',
  '.png': 'image/png',
  '.demo': 'text/plain; charset=utf-8',
};

// The policy a page's meta tag states, sent as a header as the page's servers send it: with
// frame-ancestors, which a meta tag cannot carry.
export function headerPolicy(html) {
  const meta = /<meta http-equiv="Content-Security-Policy" content="([^"]*)"/i.exec(html);
  return meta ? `${meta[1]}; frame-ancestors 'none'` : undefined;
}

// Serves folders under URL prefixes ('/' for the page, '/demos/' for recordings) on a free port
// of 127.0.0.1; resolves to { url, close, requests } (the paths asked for so far). A page goes
// with its policy as a header unless `policyHeader` is false (as on a static host that sends
// none); `headers` go with every answer.
export function serve(folders, { policyHeader = true, headers = {} } = {}) {
  const requests = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    requests.push(path);
    const prefix = Object.keys(folders)
      .filter((p) => path.startsWith(p))
      .sort((a, b) => b.length - a.length)[0];
    const root = prefix === undefined ? undefined : folders[prefix];
    let file = root && normalize(join(root, path.slice(prefix.length)));
    if (file && !file.startsWith(root + sep) && file !== root) file = undefined;
    if (file && statSync(file, { throwIfNoEntry: false })?.isDirectory()) {
      file = join(file, 'index.html');
    }
    if (!file || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404).end('not found');
      return;
    }
    const policy = policyHeader && extname(file) === '.html' &&
      headerPolicy(readFileSync(file, 'utf8'));
    response.writeHead(200, {
      'Content-Type': types[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
      ...(policy ? { 'Content-Security-Policy': policy } : {}),
      ...headers,
    });
    createReadStream(file).pipe(response);
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      done({
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () => new Promise((closed) => server.close(closed)),
      });
    });
  });
}

// dunvik-scores on a free port of 127.0.0.1 with a database of its own and the page under /play/;
// resolves to { base, folder, process, close, kill, restart } (close stops it and removes its
// folder; kill ends it with SIGKILL; restart kills it and starts it again on the same port and
// database). Options: `folder`, a database folder to open (an earlier server's, say), kept on
// close; `clock`, a libfaketime time ('@2040-06-15 12:00:00') the server's calendar starts from,
// its measured time left as it is.
export async function startScoreServer(name = 'dunvik-scores-', { folder: given, clock } = {}) {
  const program = resolve(process.env.DUNVIK_SCORES ??
    join(paths.dunvik, '..', 'server', 'dunvik-scores'));
  const env = clock === undefined ? process.env : {
    ...process.env,
    LD_PRELOAD: fakeTimeLibrary(),
    FAKETIME: clock,
    FAKETIME_DONT_FAKE_MONOTONIC: '1',
  };
  const folder = given ?? mkdtempSync(join(tmpdir(), name));
  const launch = (listen) => {
    const server = spawn(program, ['--db', join(folder, 'scores.db'), '--listen', listen,
      '--web', paths.web], { stdio: ['ignore', 'pipe', 'inherit'], env });
    const line = new Promise((done, fail) => {
      let text = '';
      server.stdout.on('data', (bytes) => {
        text += bytes;
        if (text.includes('\n')) done(text);
      });
      server.on('exit', (code) => fail(new Error(`dunvik-scores ended (${code})`)));
    });
    return { server, line };
  };
  let running = launch('127.0.0.1:0');
  const base = /http:\/\/127\.0\.0\.1:\d+/.exec(await running.line)[0];
  return {
    base,
    folder,
    get process() {
      return running.server;
    },
    async kill() {
      const gone = new Promise((done) => running.server.once('exit', done));
      running.line.catch(() => {});
      running.server.kill('SIGKILL');
      await gone;
    },
    async restart() {
      await this.kill();
      running = launch(base.slice('http://'.length));
      await running.line;
    },
    close() {
      running.server.kill('SIGTERM');
      if (given === undefined) rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Debian's libfaketime (make setup installs it), preloaded without its wrapper, which would
// stand between a test and the server's process.
function fakeTimeLibrary() {
  for (const folder of readdirSync('/usr/lib')) {
    const library = join('/usr/lib', folder, 'faketime', 'libfaketimeMT.so.1');
    if (existsSync(library)) return library;
  }
  throw new Error('libfaketime is not installed (make setup installs faketime)');
}

// Debian's chromium: CHROMIUM when set, else the first on PATH.
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    const candidate = join(folder, 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('chromium is not on PATH (install Debian\'s chromium, or set CHROMIUM)');
}

// A fresh headless browser with none of its background traffic; playwright gives it a new empty
// profile of its own (--user-data-dir) and removes it on close.
export function startBrowser() {
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // Chromium's sandbox cannot start as root; everyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// One browser and one server on 127.0.0.1 for the tests of a file, started before them and
// closed after them; gives a function that opens the page with an address query (and the
// browser context's options: a phone's screen and touch, say).
export function pageUnderTest(folders) {
  let browser;
  let server;
  before(async () => {
    server = await serve(folders);
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return (query, device, how) => openGame(browser, server.url, query, device, how);
}

// Opens the page with an address query ('seed=5&mute=1') in a context of its own (so with empty
// storage) and waits until the game runs (unless `ready` is false: a page that fails, say);
// `before(page)` runs before it loads. Closing the page closes its context.
export async function openGame(browser, base, query = '', device = {}, how = {}) {
  const { ready = true, before } = how;
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
    deviceScaleFactor: 1,
    ...device,
  });
  const page = await context.newPage();
  page.on('close', () => context.close().catch(() => {}));
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  // Whatever the page's security policy refuses is a fault of the page as well.
  page.on('console', (message) => {
    if (message.type() === 'error' && message.text().includes('Content Security Policy')) {
      errors.push(new Error(message.text()));
    }
  });
  page.errors = errors;
  page.base = base;
  if (before) await before(page);
  await page.goto(`${base}/index.html${query ? `?${query}` : ''}`);
  if (ready) {
    await page.waitForFunction(() => window.dunvik?.ready === true, null, { timeout: 20_000 });
  }
  return page;
}

export const screenText = (page) => page.evaluate(() => window.dunvik.screenText());
export const pause = (ms) => new Promise((wait) => setTimeout(wait, ms));
export const polls = (page) => page.evaluate(() => window.dunvik.polls());
// The LIVE mark of a ranked run, or '' without one.
export const liveMark = (page) => page.evaluate(() => window.dunvik.liveMark());
export const report = (page) => page.evaluate(() => window.dunvik.report());

// Waits until the text screen satisfies `test(rows)`; the last screen is shown on a time-out.
export async function waitForScreen(page, test, what, timeout = 20_000) {
  const end = Date.now() + timeout;
  let rows;
  for (;;) {
    rows = await screenText(page);
    if (test(rows)) return rows;
    if (Date.now() > end) {
      throw new Error(`the screen never showed ${what}; it shows:\n${rows.join('\n')}`);
    }
    await new Promise((wait) => setTimeout(wait, 20));
  }
}

// The headless report split into its parts: screen rows, the numbers, and the attribute rows.
export function parseReport(text) {
  const lines = text.split('\n');
  const number = (name) => Number(lines[25 + ['score', 'level', 'lives', 'polls'].indexOf(name)]
    .slice(name.length + 2));
  return {
    rows: lines.slice(0, 25),
    score: number('score'),
    level: number('level'),
    lives: number('lives'),
    polls: number('polls'),
    attributes: lines.slice(29, 54).map((row) =>
      Array.from({ length: row.length / 2 }, (_, i) => parseInt(row.slice(2 * i, 2 * i + 2), 16))),
  };
}

export const FACE = '\u263b';
export const DOT = '\u00b7';
const kColourPlayer = 7;
// The player's cell: the face in the player's colour (the enemies are red).
export function player(state) {
  for (let row = 3; row <= 22; ++row) {
    for (let column = 2; column <= 39; ++column) {
      if (at(state.rows, row, column, 1) === FACE &&
          (state.attributes[row - 1][column - 1] & 0x0f) === kColourPlayer) {
        return { row, column };
      }
    }
  }
  return undefined;
}

// A score's record in the file: Microsoft Binary Format single precision, then six spaces.
export function record(score) {
  const spaces = [32, 32, 32, 32, 32, 32];
  if (score === 0) return [0, 0, 0, 0, ...spaces];
  const exponent = Math.floor(Math.log2(score));
  const fraction = Math.round((score / 2 ** exponent - 1) * 2 ** 23);
  return [fraction & 255, (fraction >> 8) & 255, (fraction >> 16) & 127, exponent + 129, ...spaces];
}

// The text of a row from a 1-based column.
export const at = (rows, row, column, length) =>
  [...rows[row - 1]].slice(column - 1, column - 1 + length).join('');

// The colours of screen cells in a screenshot of the page's canvas, as the browser decodes it:
// for each { row, column }, 16 lines of 8 colours ('rrggbb'), one at the middle of each pixel of
// the cell's glyph, whatever the canvas's scale.
export async function cellColours(page, columns, cells) {
  const canvas = page.locator('canvas').first();
  const png = (await canvas.screenshot()).toString('base64');
  const decoder = await page.context().newPage();
  try {
    return await decoder.evaluate(async ({ png, columns, cells }) => {
      const file = await fetch(`data:image/png;base64,${png}`);
      const picture = await createImageBitmap(await file.blob());
      const scratch = new OffscreenCanvas(picture.width, picture.height);
      const draw = scratch.getContext('2d');
      draw.drawImage(picture, 0, 0);
      const data = draw.getImageData(0, 0, picture.width, picture.height).data;
      const width = picture.width / columns;
      const height = picture.height / 25;
      return cells.map(({ row, column }) => Array.from({ length: 16 }, (_, y) =>
        Array.from({ length: 8 }, (_, x) => {
          const px = Math.floor((column - 1) * width + (x + 0.5) * (width / 8));
          const py = Math.floor((row - 1) * height + (y + 0.5) * (height / 16));
          const i = 4 * (py * picture.width + px);
          const hex = (v) => v.toString(16).padStart(2, '0');
          return hex(data[i]) + hex(data[i + 1]) + hex(data[i + 2]);
        })));
    }, { png, columns, cells });
  } finally {
    await decoder.close();
  }
}

// Whether a cell's colours draw a glyph of the font (16 bytes a glyph, the leftmost pixel in the
// high bit): one colour on every set pixel, another on every clear one.
export function drawsGlyph(colours, font, code) {
  const ink = new Set();
  const paper = new Set();
  for (let y = 0; y < 16; ++y) {
    for (let x = 0; x < 8; ++x) {
      (font[code * 16 + y] & (0x80 >> x) ? ink : paper).add(colours[y][x]);
    }
  }
  return ink.size === 1 && paper.size === 1 && [...ink][0] !== [...paper][0];
}

// From a level in play to a game over with some points: a step onto a dot next to the player,
// then the stop loop, in which only the enemies move. Gives the score.
export async function scoreADotThenLose(page) {
  const state = parseReport(await report(page));
  const from = player(state);
  const toDot = [['ArrowRight', 0, 1], ['ArrowLeft', 0, -1], ['ArrowUp', -1, 0], ['ArrowDown', 1, 0]]
    .find(([, r, c]) => at(state.rows, from.row + r, from.column + c, 1) === DOT);
  if (toDot === undefined) throw new Error('no dot next to the player');
  await page.keyboard.press(toDot[0]);
  await new Promise((wait) => setTimeout(wait, 500));
  await page.keyboard.press('*');
  await waitForScreen(page, (rows) => at(rows, 17, 12, 17) === 'GAME OVER - PRESS', 'game over',
    90_000);
  return parseReport(await report(page)).score;
}
