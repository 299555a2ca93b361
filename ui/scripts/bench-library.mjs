// Measures the library window with a big library in Debian's chromium: first display and the
// time from a search keystroke to the updated list (after layout), for 10 000 snippets against a
// 100-snippet baseline in the same run. Run after `npm run build`:
//   node scripts/bench-library.mjs [count]
import { snippet, startPage } from '../tests/browser/harness.mjs';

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

async function measure(h, n, sort) {
  const page = await h.newPage({ library: makeLibrary(n), settings: { sort } });
  await page.getByRole('heading', { name: 'Snippet Library' }).waitFor();
  // From the first line of the page's script to the window's first commit: reading and checking
  // the stored library, sorting, and the first render (the test harness's seeding is excluded).
  const shown = await page.evaluate(() => {
    const end = performance.getEntriesByName('library-window-shown')[0]?.startTime;
    const start = performance.getEntriesByName('pravel-start')[0]?.startTime ?? 0;
    return end - start;
  });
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
  const rendered = await page.locator('article.card').count();
  await page.context().close();
  return { shown, keystrokes, rendered };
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
      return { shownMin: Math.min(...shown), shownMed: median(shown), keyMin: Math.min(...keys), keyMed: median(keys) };
    };
    const a = summary(results.small);
    const b = summary(results.big);
    const f = (x) => x.toFixed(1);
    console.log(`sort=${sort}  100 snippets: first display min ${f(a.shownMin)} / median ${f(a.shownMed)} ms; ` +
      `keystroke min ${f(a.keyMin)} / median ${f(a.keyMed)} ms`);
    console.log(`sort=${sort}  ${big} snippets: first display min ${f(b.shownMin)} / median ${f(b.shownMed)} ms ` +
      `(x${(b.shownMed / a.shownMed).toFixed(2)}); keystroke min ${f(b.keyMin)} / median ${f(b.keyMed)} ms ` +
      `(x${(b.keyMed / a.keyMed).toFixed(2)}); cards in the DOM after the last search ${results.big[0].rendered}`);
  }
} finally {
  await h.close();
}
