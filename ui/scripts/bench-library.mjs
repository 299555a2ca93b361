// Measures the library window with a big library in both engines the page runs in: Debian's
// chromium (through playwright) and WebKitGTK 4.1, the engine of the Linux window (through
// bench/webkit_page.py, which needs a display). Figures: first display (from the page's first
// script line to the window's first commit, with its first screen of cards in list order) and the
// time from a search keystroke to the updated list after layout, for 10 000 snippets beside a
// 100-snippet baseline measured alternately in the same run. Run after `npm run build`:
//   ../tools/with-x.sh -- node scripts/bench-library.mjs [count]
// ENGINES=chromium or ENGINES=webkit measures one engine only; RUNS sets the runs per figure;
// SORTS=title measures one order only. BASE_DIST=<another build's dist> measures that build too,
// alternately with this one, and prints its figures and the ratios of this build's to them.
// CPU=1 also prints, for Chromium, the main thread's own time (CPU time, from a trace) from the
// first script line to the first display: on a loaded machine the wall time grows with the
// waiting for a core, this far less.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { seedStorage, snippet } from '../tests/browser/page-support.mjs';
import { staticServer } from './static-server.mjs';

const big = Number(process.argv[2] ?? 10000);
const runs = Number(process.env.RUNS ?? 5);
const engines = (process.env.ENGINES ?? 'chromium,webkit').split(',');
const sorts = (process.env.SORTS ?? 'updated,title').split(',');
const words = ['invoice', 'meeting', 'address', 'signature', 'reply', 'thanks', 'schedule', 'person', 'code', 'review'];
const webkitRunner = resolve(import.meta.dirname, '..', '..', 'bench', 'webkit_page.py');

function makeLibrary(n) {
  const groups = Array.from({ length: 20 }, (_, i) => ({ id: `g${i}`, name: `Group ${i}` }));
  const snippets = Array.from({ length: n }, (_, i) => snippet(`s${i}`, `${words[i % 10]} ${words[(i * 7) % 10]} ${i}`, {
    content: `Dear colleague,\n${words[(i * 3) % 10]} text number ${i} with some more words to search through.`,
    groupId: i % 3 ? `g${i % 20}` : null, favorite: i % 17 === 0, kind: ['doc', 'email', 'code', 'person'][i % 4],
    updatedAt: new Date(Date.UTC(2025, 0, 1) + i * 60000).toISOString(), deletedAt: i % 50 === 0 ? '2025-02-01T00:00:00.000Z' : null,
  }));
  return { groups, snippets };
}

// Runs in the page (both engines): waits for the window, then types into the search field one
// character at a time, erases it and types again, timing each keystroke up to the laid-out list.
async function inPage() {
  const deadline = Date.now() + 120000;
  while (!performance.getEntriesByName('library-window-shown').length || !document.querySelector('input[type="search"]')) {
    if (Date.now() > deadline) throw new Error('the library window did not show');
    await new Promise((r) => setTimeout(r, 20));
  }
  const shown = performance.getEntriesByName('library-window-shown')[0].startTime -
    (performance.getEntriesByName('pravel-start')[0]?.startTime ?? 0);
  // Let the idle work after the first display settle before typing.
  await new Promise((r) => setTimeout(r, 1500));
  const input = document.querySelector('input[type="search"]');
  const times = [];
  const script = [];
  const layout = [];
  let text = '';
  for (const ch of 'meeting 12' + '\b'.repeat(10) + 'person') {
    text = ch === '\b' ? text.slice(0, -1) : text + ch;
    const t0 = performance.now();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    // Preact renders in a microtask queued by the input handler, before this one resumes.
    await Promise.resolve();
    const t1 = performance.now();
    void document.body.offsetHeight;
    const t2 = performance.now();
    times.push(t2 - t0);
    script.push(t1 - t0);
    layout.push(t2 - t1);
    // Room for a frame between keystrokes (a timer: WebKitGTK under Xvfb delivers frames late).
    await new Promise((r) => setTimeout(r, 30));
  }
  return { shown, keystrokes: times, script, layout, rendered: document.querySelectorAll('article.card').length };
}

function webkitRun(url, library, settings, dir) {
  const seed = join(dir, 'seed.js');
  const measure = join(dir, 'measure.js');
  writeFileSync(seed, `localStorage.setItem('pravel-library-v1', ${JSON.stringify(JSON.stringify(library))});\n` +
    `localStorage.setItem('pravel-settings-v1', ${JSON.stringify(JSON.stringify(settings))});\n`);
  writeFileSync(measure, `return (${inPage.toString()})();`);
  return new Promise((resolveRun, reject) => {
    // A stalled load is given up after two minutes (and run again).
    const child = spawn('/usr/bin/python3', [webkitRunner, url, seed, measure], {
      stdio: ['ignore', 'pipe', 'inherit'], env: { BENCH_TIMEOUT: '120', ...process.env },
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', (code) => (code === 0 ? resolveRun(JSON.parse(out.trim().split('\n').pop())) : reject(new Error(`webkit runner exited with ${code}`))));
  });
}

// A WebKit run that stalls (now and then its first load never finishes on a loaded machine) is
// started again, up to twice.
async function webkitRunRetried(...args) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await webkitRun(...args);
    } catch (error) {
      if (attempt === 3) throw error;
      console.error(`${error.message}; running it again`);
    }
  }
}

const cpu = process.env.CPU === '1';

// The main thread's CPU time in the module script's run, which holds the span from the first
// script line to the first display.
function scriptCpuTime(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const start = events.find((e) => e.name === 'pravel-start');
  const shown = events.find((e) => e.name === 'library-window-shown');
  if (!start || !shown) return NaN;
  return events.filter((e) => e.name === 'v8.evaluateModule' && e.ph === 'X' && e.pid === start.pid && e.tid === start.tid &&
    e.ts <= shown.ts && e.ts + e.dur >= start.ts).reduce((sum, e) => sum + (e.tdur ?? NaN), 0) / 1000;
}

async function chromiumRun(browser, url, library, settings) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await seedStorage(page, library, settings);
  if (cpu) await browser.startTracing(page, { categories: ['devtools.timeline', 'blink.user_timing', 'v8.execute'] });
  await page.goto(url);
  const result = await page.evaluate(inPage);
  if (cpu) result.cpu = scriptCpuTime(await browser.stopTracing());
  await context.close();
  return result;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const f = (x) => x.toFixed(1);

const browser = engines.includes('chromium')
  ? await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] })
  : null;
const builds = [['this', resolve(process.env.PAGE_DIST ?? resolve(import.meta.dirname, '..', 'dist'))]];
if (process.env.BASE_DIST) builds.push(['base', resolve(process.env.BASE_DIST)]);
const servers = {};
for (const [name, root] of builds) servers[name] = await staticServer(root);
const dir = mkdtempSync(join(tmpdir(), 'pravel-bench-'));
try {
  const libraries = { small: makeLibrary(100), big: makeLibrary(big) };
  for (const engine of engines) {
    for (const sort of sorts) {
      const results = {};
      for (const [name] of builds) results[name] = { small: [], big: [] };
      for (let i = 0; i < runs; i++) {
        for (const [name] of builds) {
          for (const size of ['small', 'big']) {
            const settings = { sort };
            results[name][size].push(engine === 'webkit'
              ? await webkitRunRetried(servers[name].url, libraries[size], settings, dir)
              : await chromiumRun(browser, servers[name].url, libraries[size], settings));
          }
        }
      }
      const summary = (rs) => ({
        shown: median(rs.map((r) => r.shown)),
        key: median(rs.flatMap((r) => r.keystrokes)),
        keyMin: Math.min(...rs.flatMap((r) => r.keystrokes)),
        script: median(rs.flatMap((r) => r.script)),
        layout: median(rs.flatMap((r) => r.layout)),
        // The most cards any run left in the document (the list draws only those in view).
        cards: Math.max(...rs.map((r) => r.rendered)),
        cpu: rs[0].cpu === undefined ? undefined : median(rs.map((r) => r.cpu)),
      });
      const figures = {};
      for (const [name] of builds) {
        const a = summary(results[name].small);
        const b = summary(results[name].big);
        figures[name] = b;
        console.log(`${engine.padEnd(8)} ${builds.length > 1 ? `${name} build `: ''}sort=${sort.padEnd(7)} first display: 100 ${f(a.shown)} ms, ${big} ${f(b.shown)} ms ` +
          `(x${(b.shown / a.shown).toFixed(2)}) | keystroke median: 100 ${f(a.key)} ms, ${big} ${f(b.key)} ms ` +
          `(x${(b.key / a.key).toFixed(2)}; min ${f(b.keyMin)}; filter+render ${f(b.script)}, style+layout ${f(b.layout)}) | ` +
          `most cards in the DOM ${b.cards}` +
          (b.cpu === undefined ? '' : ` | first display, main thread's CPU time: 100 ${f(a.cpu)} ms, ${big} ${f(b.cpu)} ms`));
      }
      if (figures.base) {
        const [t, b] = [figures.this, figures.base];
        console.log(`${engine.padEnd(8)} this/base sort=${sort.padEnd(7)} ${big} snippets: first display x${(t.shown / b.shown).toFixed(2)}, ` +
          `keystroke x${(t.key / b.key).toFixed(2)} (filter+render x${(t.script / b.script).toFixed(2)})` +
          (t.cpu === undefined ? '' : `, first display's CPU time x${(t.cpu / b.cpu).toFixed(2)}`));
      }
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
  for (const server of Object.values(servers)) server.close();
  await browser?.close();
}
