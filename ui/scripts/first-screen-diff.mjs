// Compares the library window's first screen as two builds of the page draw it in Chromium: the
// same big library (the benchmark's), both list orders, light and dark. Prints, per case, how many
// pixels differ and the largest channel difference; SHOTS=<folder> keeps the screenshots.
//   BASE_DIST=<other dist> ../tools/with-x.sh -- node scripts/first-screen-diff.mjs [count]
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { seedStorage, snippet } from '../tests/browser/page-support.mjs';
import { staticServer } from './static-server.mjs';

const count = Number(process.argv[2] ?? 10000);
const words = ['invoice', 'meeting', 'address', 'signature', 'reply', 'thanks', 'schedule', 'person', 'code', 'review'];
const library = {
  groups: Array.from({ length: 20 }, (_, i) => ({ id: `g${i}`, name: `Group ${i}` })),
  snippets: Array.from({ length: count }, (_, i) => snippet(`s${i}`, `${words[i % 10]} ${words[(i * 7) % 10]} ${i}`, {
    content: `Dear colleague,\n${words[(i * 3) % 10]} text number ${i} with some more words to search through.`,
    groupId: i % 3 ? `g${i % 20}` : null, favorite: i % 17 === 0, kind: ['doc', 'email', 'code', 'person'][i % 4],
    updatedAt: new Date(Date.UTC(2025, 0, 1) + i * 60000).toISOString(), deletedAt: i % 50 === 0 ? '2025-02-01T00:00:00.000Z' : null,
  })),
};


async function shot(browser, url, settings) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await seedStorage(page, library, settings);
  await page.goto(url);
  await page.waitForSelector('article.card');
  // The whole sort and the idle work after the first display.
  await page.waitForTimeout(1500);
  const png = await page.screenshot();
  await context.close();
  return png;
}

// Pixel differences, worked out by the browser's own PNG decoder.
async function difference(browser, a, b) {
  const page = await browser.newPage();
  const result = await page.evaluate(async ([a, b]) => {
    const load = async (data) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const g = canvas.getContext('2d');
      g.drawImage(image, 0, 0);
      return g.getImageData(0, 0, image.width, image.height).data;
    };
    const [x, y] = [await load(a), await load(b)];
    let pixels = 0;
    let largest = 0;
    for (let i = 0; i < x.length; i += 4) {
      const d = Math.max(Math.abs(x[i] - y[i]), Math.abs(x[i + 1] - y[i + 1]), Math.abs(x[i + 2] - y[i + 2]));
      if (d) pixels++;
      largest = Math.max(largest, d);
    }
    return { pixels, largest, total: x.length / 4 };
  }, [a.toString('base64'), b.toString('base64')]);
  await page.close();
  return result;
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
const roots = { this: resolve(process.env.PAGE_DIST ?? resolve(import.meta.dirname, '..', 'dist')), base: resolve(process.env.BASE_DIST) };
const servers = { this: await staticServer(roots.this), base: await staticServer(roots.base) };
try {
  for (const sort of ['updated', 'title']) {
    for (const theme of ['light', 'dark']) {
      const settings = { sort, theme };
      const [a, b] = [await shot(browser, servers.this.url, settings), await shot(browser, servers.base.url, settings)];
      if (process.env.SHOTS) {
        mkdirSync(process.env.SHOTS, { recursive: true });
        writeFileSync(join(process.env.SHOTS, `${sort}-${theme}-this.png`), a);
        writeFileSync(join(process.env.SHOTS, `${sort}-${theme}-base.png`), b);
      }
      const d = await difference(browser, a, b);
      console.log(`sort=${sort.padEnd(7)} theme=${theme.padEnd(5)} pixels differing: ${d.pixels} of ${d.total}, largest channel difference ${d.largest}`);
    }
  }
} finally {
  for (const server of Object.values(servers)) server.close();
  await browser.close();
}
