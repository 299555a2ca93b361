// Shared pieces of the AI browser tests: a loopback server for the production build, Debian's
// chromium, and a fake desktop bridge installed before the page's own scripts run.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const dist = resolve(import.meta.dirname, '..', '..', 'dist');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

export async function serveDist() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'pravel-ai-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 800, height: 600 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Installed with addInitScript: a stand-in for the shell's window.__PRAVEL_IPC__. Every call is
// recorded in window.__ipc.calls; ai_generate answers through window.__ipc.generate (replaceable
// by the test); window.__ipc.emit sends an event to the page's listeners.
export function fakeBridge(files) {
  // Each fake desktop start sees empty browser storage: only the app-data files count.
  localStorage.clear();
  const listeners = new Map();
  const ipc = {
    files: { ...files },
    calls: [],
    pending: null,
    generate: async () => '1. Restart the router.',
    emit(event, payload) {
      for (const fn of listeners.get(event) ?? []) fn(payload);
    },
    count(command) {
      return this.calls.filter((c) => c.command === command).length;
    },
  };
  window.__ipc = ipc;
  window.__PRAVEL_IPC__ = {
    async invoke(command, args) {
      ipc.calls.push({ command, args: command === 'take_pending_ai_help' ? {} : JSON.parse(JSON.stringify(args)) });
      switch (command) {
        case 'read_app_file':
          return ipc.files[args.filename] ?? null;
        case 'write_app_file':
          ipc.files[args.filename] = args.content;
          return null;
        case 'delete_app_file':
          delete ipc.files[args.filename];
          return null;
        case 'protect_secret':
          return 'sealed:' + btoa(unescape(encodeURIComponent(args.plaintext)));
        case 'reveal_secret':
          if (!String(args.ciphertext).startsWith('sealed:')) throw 'Could not reveal the secret.';
          return decodeURIComponent(escape(atob(String(args.ciphertext).slice(7))));
        case 'take_pending_ai_help': {
          const taken = ipc.pending;
          ipc.pending = null;
          return taken;
        }
        case 'ai_generate':
          return ipc.generate(args.request);
        case 'set_expansion_shortcuts':
        case 'show_ai_overlay_window':
        case 'finish_ai_capture':
          return null;
        default:
          throw `unknown command ${command}`;
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
  };
}
