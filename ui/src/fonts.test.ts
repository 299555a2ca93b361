import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { fontSetFor } from './fonts';

describe('fontSetFor', () => {
  it.each([
    ['WebKitGTK', 'Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'generic'],
    ['WebKitGTK without a distribution', 'Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'generic'],
    ['Chromium on Linux', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36', 'system'],
    ['WebView2', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0', 'system'],
    ['Safari on macOS', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'system'],
    ['Firefox on Linux', 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0', 'system'],
    ['Android WebView', 'Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/120.0.0.0 Mobile Safari/537.36', 'system'],
  ])('%s', (_, userAgent, expected) => {
    expect(fontSetFor(userAgent)).toBe(expected);
  });
});

// Every typeface of the page comes from --font-ui or --font-mono, so that the generic set really
// replaces all named families (one stray family list brings back its lookups).
describe('style sheets', () => {
  const sheets = (dir: string): string[] => readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? sheets(join(dir, e.name)) : e.name.endsWith('.css') ? [join(dir, e.name)] : []);

  it('name font families only through the font variables', () => {
    const stray: string[] = [];
    for (const file of sheets(import.meta.dirname)) {
      const css = readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
      for (const [, property, value] of css.matchAll(/(?<![-\w])(font-family|font|--font-ui|--font-mono)\s*:\s*([^;}]+)/g)) {
        const v = value.trim();
        const ok = property.startsWith('--') || v === 'inherit' || /^(?:[^,]*\s)?var\(--font-(ui|mono)\)$/.test(v);
        if (!ok) stray.push(`${file}: ${property}: ${v}`);
      }
    }
    expect(stray).toEqual([]);
  });
});
