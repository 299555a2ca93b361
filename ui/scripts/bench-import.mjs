// Measures the import of a large Espanso match file (about 500 KB, 10 000 matches: plain, block
// and multi-line quoted texts, whole-word matches and date variables) in Debian's chromium, from
// the file's text to the batch of snippets, for this tree's readers and, alternately in the same
// run, for another commit's (BASE_REF, default main: run it before this tree is merged to compare
// with the readers it replaces). Prints the median of each and the ratio.
//   node scripts/bench-import.mjs [matches]
// RUNS sets the runs per reader (default 15).
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const ui = resolve(import.meta.dirname, '..');
const matchCount = Number(process.argv[2] ?? 10000);
const runs = Number(process.env.RUNS ?? 15);
const baseRef = process.env.BASE_REF ?? 'main';
const files = ['batch', 'beeftext', 'csv', 'espanso', 'index', 'merge', 'yaml'];

function espansoFile(n) {
  const lines = ['# A large match file', 'matches:'];
  for (let i = 0; i < n; i++) {
    lines.push(`  - trigger: "w${i};"`);
    if (i % 5 === 0) {
      lines.push('    replace: |', `      Item ${i}`, '      ready.', '');
    } else if (i % 7 === 0) {
      lines.push(`    replace: "Line one of ${i}`, '', `      ends ${i}"`);
    } else {
      lines.push(`    replace: "Text ${i}"`);
    }
    if (i % 11 === 0) lines.push('    word: true');
    if (i % 13 === 0) lines.push(`    label: "Entry ${i}"`);
  }
  return `${lines.join('\n')}\n`;
}

// The importers of `ref` copied beside ours (so that their imports resolve the same way), bundled.
async function bundle(dir) {
  const result = await build({
    configFile: false, logLevel: 'silent', root: ui,
    build: { write: false, minify: true, lib: { entry: join(dir, 'index.ts'), formats: ['iife'], name: 'Importer' } },
  });
  return (Array.isArray(result) ? result[0] : result).output[0].code;
}

const baseDir = join(ui, 'src', 'library', `imports-base-${process.pid}`);
let ours;
let base;
try {
  mkdirSync(baseDir);
  for (const f of files) {
    const text = execFileSync('git', ['show', `${baseRef}:ui/src/library/imports/${f}.ts`], { cwd: ui, encoding: 'utf8' });
    writeFileSync(join(baseDir, `${f}.ts`), text);
  }
  ours = await bundle(join(ui, 'src', 'library', 'imports'));
  base = await bundle(baseDir);
} finally {
  rmSync(baseDir, { recursive: true, force: true });
}

const text = espansoFile(matchCount);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
try {
  const page = await browser.newPage();
  await page.goto('about:blank');
  const figures = await page.evaluate(async ({ ours, base, text, runs }) => {
    // Each bundle declares `var Importer`: run it as a function body that hands it back.
    const load = (code) => new Function(`${code}\nreturn Importer;`)().planImport;
    const readers = { ours: load(ours), base: load(base) };
    const times = { ours: [], base: [] };
    const counts = {};
    for (let r = 0; r < runs; r++) {
      for (const name of r % 2 ? ['base', 'ours'] : ['ours', 'base']) {
        const t0 = performance.now();
        const plan = readers[name]('big.yml', text);
        times[name].push(performance.now() - t0);
        counts[name] = plan.batch.snippets.length;
      }
      await new Promise((r) => setTimeout(r, 0));
    }
    const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
    return { ours: median(times.ours), base: median(times.base), counts };
  }, { ours, base, text, runs });
  const kb = (new TextEncoder().encode(text).length / 1024).toFixed(0);
  console.log(`Espanso file: ${kb} KB, ${matchCount} matches, ${runs} runs each, median in chromium`);
  console.log(`  this tree: ${figures.ours.toFixed(1)} ms (${figures.counts.ours} snippets)`);
  console.log(`  ${baseRef}: ${figures.base.toFixed(1)} ms (${figures.counts.base} snippets)`);
  console.log(`  ratio this tree / ${baseRef}: ${(figures.ours / figures.base).toFixed(2)}`);
} finally {
  await browser.close();
}
