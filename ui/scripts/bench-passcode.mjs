// Measures the passcode's key derivations in the page's engines: the salted verifier
// (PBKDF2-SHA-256, 600 000 rounds) against the library key (250 000 rounds, the cost an unlock of
// an encrypted library always had), interleaved in the same run, medians and their ratio.
// Chromium always; WebKitGTK too when a pravel binary is given (run under tools/with-x.sh):
//   node scripts/bench-passcode.mjs [path/to/pravel]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startPage } from '../tests/browser/page-support.mjs';

const ROUNDS = 5;

// Runs in the page: the milliseconds of each derivation, alternating the two counts.
const probe = `
const utf8 = new TextEncoder();
const derive = async (iterations) => {
  const start = performance.now();
  const material = await crypto.subtle.importKey('raw', utf8.encode('correct horse'), 'PBKDF2', false, ['deriveBits']);
  await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: new Uint8Array(16), iterations }, material, 256);
  return performance.now() - start;
};
const rows = [];
for (let i = 0; i < ${ROUNDS}; i++) rows.push([await derive(250000), await derive(600000)]);
return JSON.stringify(rows);
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function print(engine, rows) {
  const base = median(rows.map((r) => r[0]));
  const verifier = median(rows.map((r) => r[1]));
  console.log(`${engine}: library key 250000 rounds ${base.toFixed(0)} ms, verifier 600000 rounds ${verifier.toFixed(0)} ms, ratio ${(verifier / base).toFixed(2)}`);
}

async function chromium() {
  const h = await startPage();
  try {
    const page = await h.newPage();
    print('Chromium', JSON.parse(await page.evaluate(`(async () => { ${probe} })()`)));
  } finally {
    await h.close();
  }
}

async function webkit(pravel) {
  const dir = mkdtempSync(join(tmpdir(), 'pravel-bench-'));
  try {
    writeFileSync(join(dir, 'probe.js'), probe);
    const report = join(dir, 'report.jsonl');
    const child = spawn(pravel, [], {
      stdio: 'ignore',
      env: {
        ...process.env, XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config'), XDG_CACHE_HOME: join(dir, 'cache'),
        PRAVEL_TEST_REPORT: report, PRAVEL_TEST_PROBE: join(dir, 'probe.js'),
      },
    });
    const end = Date.now() + 300000;
    let result = null;
    while (!result && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 200));
      if (!existsSync(report)) continue;
      const lines = readFileSync(report, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
      result = lines.find((l) => l.event === 'probe') ?? null;
    }
    child.kill('SIGTERM');
    if (!result?.ok) throw new Error(`no result from WebKitGTK: ${JSON.stringify(result)}`);
    print('WebKitGTK', typeof result.value === 'string' ? JSON.parse(result.value) : result.value);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

await chromium();
if (process.argv[2]) await webkit(process.argv[2]);
