// Prints how long the page takes from an "ai-help-requested" event to the overlay drawn with a
// 3840 x 2160 screenshot, in Debian's chromium, against the same path without a picture (the
// baseline) in the same run. Run after `npm run build`: node scripts/bench-ai-overlay.mjs [runs]
// Figures are noisy on a shared machine: compare the ratio, not the milliseconds.
import { startPage } from '../tests/browser/page-support.mjs';

const runs = Number(process.argv[2] ?? 9);
const h = await startPage();
const page = await h.newPage({ width: 1920, height: 1080, desktop: {} });
await page.getByRole('button', { name: 'Open AI settings' }).waitFor();

// A screenshot-like 4K picture: panels, lines of text and an error box, PNG-encoded once.
const makeShot = (run) => page.evaluate((run) => {
  const c = document.createElement('canvas');
  c.width = 3840;
  c.height = 2160;
  const g = c.getContext('2d');
  g.fillStyle = '#f3f4f6';
  g.fillRect(0, 0, 3840, 2160);
  g.font = '28px sans-serif';
  for (let p = 0; p < 6; p++) {
    const x = (p % 3) * 1280 + 20;
    const y = Math.floor(p / 3) * 1080 + 20;
    g.fillStyle = '#ffffff';
    g.fillRect(x, y, 1240, 1040);
    g.fillStyle = '#1f2937';
    for (let line = 0; line < 28; line++) g.fillText(`Line ${line} of panel ${p}: the printer on floor ${line % 7} reports error 0x${(line * 7919 + p).toString(16)}`, x + 24, y + 60 + line * 34);
  }
  g.fillStyle = '#fee2e2';
  g.fillRect(1500, 900, 900, 240);
  g.fillStyle = '#991b1b';
  g.fillText(`Run ${run}: the print spooler stopped unexpectedly.`, 1530, 1030);
  return c.toDataURL('image/png');
}, run);

async function timeOpen(screenshot) {
  return page.evaluate(async (s) => {
    const t0 = performance.now();
    window.__ipc.emit('ai-help-requested', { title: 'B', shortcut: ';b', instructions: '', screenshot: s });
    await new Promise((resolve) => {
      const check = () => {
        const img = document.querySelector('.ai-picture');
        const ready = s === '' ? document.querySelector('.ai-overlay') : img && img.complete && img.naturalWidth > 0;
        if (ready) requestAnimationFrame(() => resolve());
        else requestAnimationFrame(check);
      };
      check();
    });
    const elapsed = performance.now() - t0;
    document.querySelector('.ai-overlay').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await new Promise((r) => setTimeout(r, 50));
    return elapsed;
  }, screenshot);
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const withPicture = [];
const baseline = [];
let size = 0;
for (let i = 0; i < runs; i++) {
  // A different picture each time, as every trigger brings a new one (no decoded-image cache hit).
  const shot = await makeShot(i);
  size = shot.length;
  baseline.push(await timeOpen(''));
  withPicture.push(await timeOpen(shot));
}
console.log(`screenshot data URL: ${(size / 1e6).toFixed(2)} MB`);
console.log(`event -> overlay drawn, no picture (baseline): median ${median(baseline).toFixed(1)} ms`);
console.log(`event -> overlay drawn with the 3840x2160 picture: median ${median(withPicture).toFixed(1)} ms (x${(median(withPicture) / median(baseline)).toFixed(1)} of baseline)`);
await h.close();
