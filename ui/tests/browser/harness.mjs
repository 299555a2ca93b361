// Serves the production build on loopback and drives Debian's chromium.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const dist = resolve(import.meta.dirname, '..', '..', 'dist');
const assets = resolve(import.meta.dirname, '..', '..', '..', 'assets');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

export async function startPage() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^([/\\])+/, '');
    // The desktop shell serves the logo beside the page.
    const file = path === 'logo.png' ? join(assets, 'logo.png') : join(dist, path || 'index.html');
    if (!file.startsWith(dist) && file !== join(assets, 'logo.png')) {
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
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    // launch() starts chromium with a fresh temporary profile of its own.
  });
  return {
    url,
    browser,
    async newPage({ width = 1280, height = 820, library, settings, beforeLoad } = {}) {
      const context = await browser.newContext({ viewport: { width, height }, acceptDownloads: true });
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
      const page = await context.newPage();
      if (library || settings) {
        await page.addInitScript(([lib, set]) => {
          if (sessionStorage.getItem('seeded')) return;
          sessionStorage.setItem('seeded', '1');
          if (lib) localStorage.setItem('pravel-library-v1', lib);
          if (set) localStorage.setItem('pravel-settings-v1', set);
        }, [library ? JSON.stringify(library) : null, settings ? JSON.stringify(settings) : null]);
      }
      if (beforeLoad) await beforeLoad(page);
      await page.goto(url);
      return page;
    },
    async close() {
      await browser.close();
      await new Promise((r) => server.close(r));
    },
  };
}

export function snippet(id, title, extra = {}) {
  return {
    id, title, shortcut: `/${id}`, content: `${title} body`, aiMode: false, groupId: null, favorite: false, kind: 'doc',
    createdAt: '2025-01-01T00:00:00.000Z', updatedAt: '2025-01-01T00:00:00.000Z', deletedAt: null, ...extra,
  };
}
