// Shared pieces of the browser tests and page benchmarks: the production build served on
// loopback, Debian's chromium, and a stand-in for the desktop shell's bridge installed before the
// page's own scripts run.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';

// PAGE_DIST serves another build (a benchmark comparing two builds of the page).
const dist = resolve(process.env.PAGE_DIST ?? resolve(import.meta.dirname, '..', '..', 'dist'));
const logo = resolve(import.meta.dirname, '..', '..', '..', 'assets', 'logo.png');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

async function serveDist() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^([/\\])+/, '');
    // The desktop shell serves the logo beside the page.
    const file = path === 'logo.png' ? logo : join(dist, path || 'index.html');
    if (!file.startsWith(dist) && file !== logo) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => new Promise((r) => server.close(r)) };
}

// Starts the server and the browser. Each page gets a context of its own, so no storage is shared
// between pages; close a page with page.context().close().
export async function startPage() {
  const server = await serveDist();
  const url = server.url;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    // launch() starts chromium with a fresh temporary profile of its own.
  });
  return {
    url,
    browser,
    // library / settings seed browser storage once (a reload keeps what the page saved);
    // desktop installs fakeBridge with those app-data files; timeout is the page's default one;
    // locale is the browser's language (navigator.language and the Intl default).
    async newPage({ width = 1280, height = 820, library, settings, desktop, timeout, beforeLoad, locale } = {}) {
      const context = await browser.newContext({ viewport: { width, height }, acceptDownloads: true, locale });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
      const page = await context.newPage();
      if (timeout !== undefined) page.setDefaultTimeout(timeout);
      await seedStorage(page, library, settings);
      if (desktop) await page.addInitScript(fakeBridge, desktop);
      if (beforeLoad) await beforeLoad(page);
      await page.goto(url);
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Seeds browser storage with a library and settings (either may be left out) before the page's
// first load; a reload keeps what the page saved since.
export async function seedStorage(page, library, settings) {
  if (!library && !settings) return;
  await page.addInitScript(([lib, set]) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    if (lib) localStorage.setItem('pravel-library-v1', lib);
    if (set) localStorage.setItem('pravel-settings-v1', set);
  }, [library ? JSON.stringify(library) : null, settings ? JSON.stringify(settings) : null]);
}

export function snippet(id, title, extra = {}) {
  return {
    id, title, shortcut: `/${id}`, content: `${title} body`, aiMode: false, groupId: null, favorite: false, kind: 'doc',
    createdAt: '2025-01-01T00:00:00.000Z', updatedAt: '2025-01-01T00:00:00.000Z', deletedAt: null, ...extra,
  };
}

// Runs in the page (installed with addInitScript, so again on every load): a stand-in for the
// shell's window.__PRAVEL_IPC__ that keeps the app-data files in window.__ipc.files. Every call is
// recorded in window.__ipc.calls and every shortcut list sent in window.__ipc.shortcutLists;
// ai_generate answers through window.__ipc.generate and take_pending_ai_help hands over
// window.__ipc.pending (both replaceable by the test); window.__ipc.emit sends an event to the
// page's listeners; writes wait while window.__ipc.gate holds a pending promise.
function fakeBridge(files) {
  // Each fake desktop start sees empty browser storage: only the app-data files count.
  localStorage.clear();
  const listeners = new Map();
  const ipc = {
    files: { ...files },
    calls: [],
    shortcutLists: [],
    pending: null,
    gate: null,
    signInStart: false,
    // What secret_protection_notice answers, and the failure protect_secret throws (none: null).
    protectionNotice: '',
    protectFailure: null,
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
      // A test may hold every write until it lets go of window.__ipc.gate.
      if (command === 'write_app_file' && ipc.gate) await ipc.gate;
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
          if (ipc.protectFailure) throw ipc.protectFailure;
          return 'sealed:' + btoa(unescape(encodeURIComponent(args.plaintext)));
        case 'secret_protection_notice':
          return ipc.protectionNotice;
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
          ipc.shortcutLists.push(args.shortcuts.map((s) => s.shortcut));
          return null;
        case 'list_running_applications':
          return ['KeePassXC', 'XTerm'];
        case 'get_start_at_sign_in':
          return ipc.signInStart;
        case 'set_start_at_sign_in':
          if (typeof args.enabled !== 'boolean') throw 'invalid args `enabled` for command `set_start_at_sign_in`';
          ipc.signInStart = args.enabled;
          return ipc.signInStart;
        case 'set_picker_hotkey':
          // Another program holds Ctrl+Alt+Q here.
          if (args.hotkey === 'Ctrl+Alt+Q') throw 'Ctrl+Alt+Q is already used by another program';
          return { hotkey: args.hotkey };
        case 'show_ai_overlay_window':
        case 'finish_ai_capture':
        case 'take_picker_request':
          return false;
        case 'show_picker_window':
        case 'finish_picker':
          return null;
        default:
          throw `Command ${command} not found`;
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
  };
}
