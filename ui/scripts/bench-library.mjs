// Measures the library window with a big library in Debian's chromium: first display and the
// time from a search keystroke to the updated list (after layout), for 10 000 snippets against a
// 100-snippet baseline in the same run. Run after `npm run build`:
//   node scripts/bench-library.mjs [count]
import { snippet, startPage } from '../tests/browser/page-support.mjs';

const big = Number(process.argv[2] ?? 10000);
const words = ['invoice', 'meeting', 'address', 'signature', 'reply', 'thanks', 'schedule', 'person', 'code', 'review'];

function makeLibrary(n) {
  const groups = Array.from({ length: 20 }, (_, i) => ({ id: `g${i}`, name: `Group ${i}` }));
  const snippets = Array.from({ length: n }, (_, i) => snippet(`s${i}`, `${words[i % 10]} ${words[(i * 7) % 10]} ${i}`, {
    content: `Dear colleague,\n${words[(i * 3) % 10]} text number ${i} with some more words to search through.`,
    groupId: i % 3 ? `g${i % 20}` : null, favorite: i % 17 === 0, kind: ['doc', 'email', 'code', 'person'][i % 4],
    updatedAt: new Date(Date.UTC(2025, 0, 1) + i * 60000).toISOString(), deletedAt: i % 50 === 0 ? '2025-02-01T00:00:00.000Z' : null,
  }));
  return { groups, snippets };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// CPU time of the page's main thread (Chromium's ThreadTime metric), which the other processes
// on a shared machine disturb far less than wall-clock time.
async function threadTime(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'ThreadTime').value * 1000;
}

async function measure(h, n, sort) {
  let cdp;
  let cpuStart = 0;
  const page = await h.newPage({
    library: makeLibrary(n),
    settings: { sort },
    beforeLoad: async (p) => {
      cdp = await p.context().newCDPSession(p);
      await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    },
  });
  await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
  // Everything the main thread did from navigation to the shown window (includes seeding
  // localStorage and the first saves, so an upper bound for the load itself).
  const loadCpu = (await threadTime(cdp)) - cpuStart;
  // From the first line of the page's script to the window's first commit: reading and checking
  // the stored library, sorting, and the first render (the test harness's seeding is excluded).
  const shown = await page.evaluate(() => {
    const end = performance.getEntriesByName('library-window-shown')[0]?.startTime;
    const start = performance.getEntriesByName('pravel-start')[0]?.startTime ?? 0;
    return end - start;
  });
  const keyCpuStart = await threadTime(cdp);
  const keystrokes = await page.evaluate(async () => {
    const input = document.querySelector('input[type="search"]');
    const times = [];
    let text = '';
    for (const ch of 'meeting 12' + '\b'.repeat(10) + 'person') {
      text = ch === '\b' ? text.slice(0, -1) : text + ch;
      const t0 = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 0));
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
      await new Promise((r) => requestAnimationFrame(() => r()));
    }
    return times;
  });
  const keyCpu = ((await threadTime(cdp)) - keyCpuStart) / keystrokes.length;
  const rendered = await page.locator('article.card').count();
  await page.context().close();
  return { shown, keystrokes, rendered, loadCpu, keyCpu };
}

const h = await startPage();
try {
  // The machine is shared: minimum and median over several runs, the baseline measured
  // alternately with the big library so that both see the same load.
  const runs = Number(process.env.RUNS ?? 5);
  for (const sort of ['updated', 'title']) {
    const results = { small: [], big: [] };
    for (let i = 0; i < runs; i++) {
      results.small.push(await measure(h, 100, sort));
      results.big.push(await measure(h, big, sort));
    }
    const summary = (rs) => {
      const shown = rs.map((r) => r.shown);
      const keys = rs.flatMap((r) => r.keystrokes);
      return { shownMin: Math.min(...shown), shownMed: median(shown), keyMin: Math.min(...keys), keyMed: median(keys),
        loadCpu: median(rs.map((r) => r.loadCpu)), keyCpu: median(rs.map((r) => r.keyCpu)) };
    };
    const a = summary(results.small);
    const b = summary(results.big);
    const f = (x) => x.toFixed(1);
    console.log(`sort=${sort}  100 snippets: first display min ${f(a.shownMin)} / median ${f(a.shownMed)} ms; ` +
      `keystroke min ${f(a.keyMin)} / median ${f(a.keyMed)} ms`);
    console.log(`sort=${sort}  ${big} snippets: first display min ${f(b.shownMin)} / median ${f(b.shownMed)} ms ` +
      `(x${(b.shownMed / a.shownMed).toFixed(2)}); keystroke min ${f(b.keyMin)} / median ${f(b.keyMed)} ms ` +
      `(x${(b.keyMed / a.keyMed).toFixed(2)}); cards in the DOM after the last search ${results.big[0].rendered}`);
    console.log(`sort=${sort}  main-thread CPU: load ${f(a.loadCpu)} -> ${f(b.loadCpu)} ms (x${(b.loadCpu / a.loadCpu).toFixed(2)}), ` +
      `per keystroke (incl. one frame) ${f(a.keyCpu)} -> ${f(b.keyCpu)} ms (x${(b.keyCpu / a.keyCpu).toFixed(2)})`);
  }
} finally {
  await h.close();
}
