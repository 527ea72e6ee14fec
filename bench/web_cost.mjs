// What the page costs a player: the time to its first screen, the CPU it uses while it waits at
// a prompt, and the size of its download. Run by make web-cost after make web.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { openGame, paths, serve, startBrowser } from '../tests/web/browser.mjs';

const loads = Number(process.env.LOADS ?? 7);
const idleSeconds = Number(process.env.IDLE_SECONDS ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// CPU seconds (user + system) of each kind of process (browser, renderer, gpu-process, utility:
// the audio service among them) below this script, that is of the browser it started; from /proc.
function browserCpuSeconds() {
  const parent = new Map();
  const cpu = new Map();
  const kind = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(entry), Number(fields[1]));
      cpu.set(Number(entry), Number(fields[11]) + Number(fields[12]));
      // Chromium rewrites its command lines into one line parted by spaces.
      const command = readFileSync(`/proc/${entry}/cmdline`, 'latin1');
      const type = /--type=([^\s\0]+)/.exec(command);
      const service = /--utility-sub-type=([^\s\0]+)/.exec(command);
      kind.set(Number(entry), service ? service[1] : type ? type[1] : 'browser');
    } catch {
      // the process ended meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p > 1; p = parent.get(p)) if (p === process.pid) return true;
    return false;
  };
  const seconds = {};
  for (const [pid, used] of cpu) {
    if (below(pid)) seconds[kind.get(pid)] = (seconds[kind.get(pid)] ?? 0) + used / 100; // USER_HZ
  }
  return seconds;
}

const server = await serve({ '/': paths.web });
const browser = await startBrowser();
const waitForQuestion = (page) => page.waitForFunction(
  () => window.dunvik?.screenText?.()[24]?.includes('DO YOU WANT COLOR'), null,
  { timeout: 20_000 });

// First screen: from the start of navigation to the first animation frame after the colour
// question stands on the text screen (the frame that shows it), and the first contentful paint.
const firstScreen = [];
const firstPaint = [];
for (let i = 0; i < loads; ++i) {
  const context = await browser.newContext();
  await context.addInitScript(() => {
    const look = () => {
      if (window.dunvik?.screenText?.()[24]?.includes('DO YOU WANT COLOR')) {
        requestAnimationFrame(() => { window.firstScreenMs = performance.now(); });
      } else {
        requestAnimationFrame(look);
      }
    };
    requestAnimationFrame(look);
  });
  const page = await context.newPage();
  await page.goto(`${server.url}/index.html?mute=1`);
  await page.waitForFunction(() => window.firstScreenMs !== undefined, null, { timeout: 20_000 });
  firstScreen.push(await page.evaluate(() => window.firstScreenMs));
  firstPaint.push(await page.evaluate(() =>
    performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN));
  await context.close();
}

// Idle: the page's main-thread task time and the CPU of all the browser's processes over a few
// seconds, with a blank page in the same browser as the floor.
async function idle(page, what) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const task = async () => (await cdp.send('Performance.getMetrics')).metrics
    .find((m) => m.name === 'TaskDuration').value;
  await new Promise((wait) => setTimeout(wait, 1000));
  const cpuBefore = browserCpuSeconds();
  const taskBefore = await task();
  await new Promise((wait) => setTimeout(wait, idleSeconds * 1000));
  const taskUsed = (await task()) - taskBefore;
  const cpuAfter = browserCpuSeconds();
  const used = Object.keys(cpuAfter).map((k) => [k, cpuAfter[k] - (cpuBefore[k] ?? 0)])
    .filter(([, seconds]) => seconds > 0);
  const total = used.reduce((sum, [, seconds]) => sum + seconds, 0);
  const percent = (seconds) => `${((100 * seconds) / idleSeconds).toFixed(2)} %`;
  console.log(`idle at ${what} for ${idleSeconds} s: main thread ${(taskUsed * 1000).toFixed(1)} ms ` +
    `(${percent(taskUsed)}); all the browser's processes ${(total * 1000).toFixed(0)} ms ` +
    `(${percent(total)} of a core${used.length ? ': ' : ''}` +
    `${used.map(([k, seconds]) => `${k} ${(seconds * 1000).toFixed(0)} ms`).join(', ')})`);
}
console.log(`first screen (colour question shown): median ${median(firstScreen).toFixed(0)} ms, ` +
  `worst ${Math.max(...firstScreen).toFixed(0)} ms over ${loads} loads`);
console.log(`first contentful paint: median ${median(firstPaint).toFixed(0)} ms`);
const blank = await (await browser.newContext()).newPage();
await idle(blank, 'a blank page');
await blank.context().close();
const page = await openGame(browser, server.url);
await waitForQuestion(page);
await idle(page, 'the colour question');
await page.keyboard.press('y');
await page.waitForFunction(() => window.dunvik.screenText()[22].includes('ENTER SKILL LEVEL'));
await idle(page, 'the skill prompt (sound started)');
await page.close();

let total = 0;
for (const name of readdirSync(paths.web).filter((n) => /\.(wasm|m?js)$/.test(n))) {
  const size = gzipSync(readFileSync(join(paths.web, name)), { level: 9 }).length;
  console.log(`${name}: ${readFileSync(join(paths.web, name)).length} bytes, ${size} compressed`);
  total += size;
}
console.log(`.wasm and script compressed (gzip -9): ${total} bytes`);
await browser.close();
await server.close();
