// Serves a built page folder over loopback for the page scripts (benchmarks, screenshots).
// Python's static server: loads from the tests' Node server stalled in WebKit's network process
// here (the first run never finished loading).
import { spawn } from 'node:child_process';

export function staticServer(root) {
  return new Promise((resolveServer, reject) => {
    const child = spawn('/usr/bin/python3', ['-u', '-m', 'http.server', '-b', '127.0.0.1', '-d', root, '0'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const port = /port (\d+)/.exec(out)?.[1];
      if (port) resolveServer({ url: `http://127.0.0.1:${port}/index.html`, close: () => child.kill() });
    });
    child.on('exit', () => reject(new Error('the static server ended')));
  });
}
