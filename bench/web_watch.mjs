// A watcher joining a long live run in the page: from the stream's first request to the present
// screen (the replay within the watch's bound of the run's last poll, following at its pace), at
// Beginner and at Advanced, in headless Chromium. The run is written to the server's database
// batch by batch (dunvik_serve_bench long-run), since the pace check would take as long as the
// run to send it. Run by make web-watch-bench.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { paths, startBrowser } from '../tests/web/browser.mjs';

const minutes = Number(process.env.WATCH_MINUTES ?? 60);
const joins = Number(process.env.WATCH_JOINS ?? 5);
const makeRun = process.env.SERVE_BENCH;
const scores = process.env.DUNVIK_SCORES;
const GOAL_MS = 300;

function startServer(db) {
  const server = spawn(scores, ['--db', db, '--listen', '127.0.0.1:0', '--web', paths.web,
    '--runs-per-minute', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((done, fail) => {
    let text = '';
    server.stdout.on('data', (bytes) => {
      text += bytes;
      if (text.includes('\n')) done({ server, base: /http:\/\/127\.0\.0\.1:\d+/.exec(text)[0] });
    });
    server.on('exit', (code) => fail(new Error(`dunvik-scores ended (${code})`)));
  });
}

const browser = await startBrowser();
const folder = mkdtempSync(join(tmpdir(), 'dunvik-web-watch-'));
let failed = false;
try {
  for (const [skill, name] of [['1', 'Beginner'], ['3', 'Advanced']]) {
    const db = join(folder, `run-${skill}.db`);
    const id = execFileSync(makeRun, ['long-run', db, String(minutes), skill]).toString().trim();
    const { server, base } = await startServer(db);
    const times = [];
    const lags = [];
    let shown = '';
    for (let pass = 0; pass < joins; ++pass) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.goto(`${base}/watch/${id}`);
      // From the first frame at which the replay has the run's lines and no longer skips its
      // waits, it plays at the game's pace to the last poll of the lines: the game's time it
      // takes to get there is how far behind the present that first frame was.
      const seen = await page.evaluate(async () => {
        const frame = () => new Promise((next) => requestAnimationFrame(next));
        let d;
        for (;;) {
          await frame();
          d = window.dunvik;
          if (d?.ready && d.watchedReached() > 0 && !d.watchCatchingUp()) break;
        }
        const present = { at: performance.now(), game: d.gameNowMs(), polls: d.polls() };
        while (d.polls() < d.watchedReached()) await frame();
        return { opened: d.watchOpenedMs, present, last: d.gameNowMs(), reached: d.watchedReached(),
          clock: d.clockText(), firstScreen: d.firstScreenMs };
      });
      times.push(seen.present.at - seen.opened);
      lags.push(seen.last - seen.present.game);
      shown = `poll ${seen.present.polls} of ${seen.reached}, the clock of its game at ` +
        `${seen.clock}; the page's first screen ${Math.round(seen.firstScreen)} ms and the ` +
        `present ${Math.round(seen.present.at)} ms after it began to load`;
      await context.close();
    }
    server.kill('SIGTERM');
    const worst = Math.max(...times);
    const best = Math.min(...times);
    const behind = Math.max(...lags);
    const ok = worst <= GOAL_MS && behind <= GOAL_MS;
    failed ||= !ok;
    console.log(`the page watching a ${minutes}-minute run at ${name}: the present screen ` +
      `${Math.round(best)} ms after the stream was asked for (worst of ${joins}: ` +
      `${Math.round(worst)} ms), at most ${Math.round(behind)} ms of play behind the run's last ` +
      `poll (goal <= ${GOAL_MS} for both: ${ok ? 'met' : 'NOT MET'})`);
    console.log(`  (${shown})`);
  }
} finally {
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
}
process.exitCode = failed ? 1 : 0;
