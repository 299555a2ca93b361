// Runs every page test and writes JUnit XML into $JUNIT_DIR (default: ../build/test-reports):
// Vitest for logic, then the browser tests in tests/browser (node's test runner driving
// Debian's chromium through playwright-core), after a fresh production build.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

const ui = resolve(import.meta.dirname, '..');
const out = resolve(process.env.JUNIT_DIR ?? join(ui, '..', 'build', 'test-reports'));
mkdirSync(out, { recursive: true });

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: ui, stdio: 'inherit' });
  return r.status === 0;
}

let ok = run('npx', ['vitest', 'run', '--reporter=default', '--reporter=junit',
  `--outputFile.junit=${join(out, 'page-vitest.xml')}`]);

const browserDir = join(ui, 'tests', 'browser');
const browserTests = existsSync(browserDir)
  ? readdirSync(browserDir).filter((f) => f.endsWith('.test.mjs')).map((f) => join(browserDir, f))
  : [];
if (browserTests.length) {
  ok = run('npm', ['run', '--silent', 'build']) && ok;
  ok = run('node', ['--test', '--test-concurrency=1', '--test-reporter=spec', '--test-reporter-destination=stdout',
    '--test-reporter=junit', `--test-reporter-destination=${join(out, 'page-browser.xml')}`,
    ...browserTests]) && ok;
}
process.exit(ok ? 0 : 1);
