// The date form and the title order of the user's language for the library's first display,
// without the engine's formatters. The first Intl.DateTimeFormat or Intl.Collator a page makes
// loads the locale's data: 20-50 ms each in Chromium before a single card can be drawn. For
// common languages the numeric date (what `new Intl.DateTimeFormat().format` gives) and the order
// of printable ASCII titles (what the collator gives) are known; the window uses them until the
// engine's own are made, once the first screen has been drawn, and then checks them against those.

// Numeric date forms: d / dd the day, M / MM the month (dd and MM with a leading zero), y the
// year; any other character as it is.
export const DATE_FORMS: Readonly<Record<string, string>> = {
  en: 'M/d/y', 'en-US': 'M/d/y', 'en-GB': 'dd/MM/y', 'en-AU': 'dd/MM/y', 'en-IE': 'd/M/y', 'en-IN': 'd/M/y',
  de: 'd.M.y', 'de-DE': 'd.M.y', 'de-AT': 'd.M.y', 'de-CH': 'd.M.y',
  fr: 'dd/MM/y', 'fr-FR': 'dd/MM/y', 'fr-BE': 'dd/MM/y',
  es: 'd/M/y', 'es-ES': 'd/M/y', 'es-MX': 'd/M/y', 'es-419': 'd/M/y',
  it: 'dd/MM/y', 'it-IT': 'dd/MM/y', pt: 'dd/MM/y', 'pt-BR': 'dd/MM/y', 'pt-PT': 'dd/MM/y',
  nl: 'd-M-y', 'nl-NL': 'd-M-y', pl: 'd.MM.y', 'pl-PL': 'd.MM.y', ru: 'dd.MM.y', 'ru-RU': 'dd.MM.y', uk: 'dd.MM.y',
  sv: 'y-MM-dd', 'sv-SE': 'y-MM-dd', nb: 'd.M.y', da: 'd.M.y', fi: 'd.M.y', cs: 'd. M. y',
  ja: 'y/M/d', 'ja-JP': 'y/M/d', 'zh-CN': 'y/M/d',
};

const pad = (n: number) => (n < 10 ? `0${n}` : String(n));

// Null when the language has no known form.
export function quickDateText(language: string | undefined): ((ms: number) => string) | null {
  const form = language ? DATE_FORMS[language] : undefined;
  if (!form) return null;
  const parts = form.match(/dd|d|MM|M|y|[^dMy]+/g)!;
  return (ms) => {
    const date = new Date(ms);
    let text = '';
    for (const part of parts) {
      if (part === 'd') text += date.getDate();
      else if (part === 'dd') text += pad(date.getDate());
      else if (part === 'M') text += date.getMonth() + 1;
      else if (part === 'MM') text += pad(date.getMonth() + 1);
      else if (part === 'y') text += date.getFullYear();
      else text += part;
    }
    return text;
  };
}

// Languages whose collation orders printable ASCII as the root collation does (no letters of
// their own among a-z, no contractions like "ch", lower case first).
export const TITLE_ORDER_LANGUAGES: readonly string[] = [
  'en', 'en-US', 'en-GB', 'en-AU', 'en-CA', 'en-IE', 'en-IN', 'de', 'de-DE', 'de-AT', 'de-CH', 'fr', 'fr-FR', 'fr-BE',
  'fr-CA', 'es', 'es-ES', 'es-MX', 'es-419', 'it', 'it-IT', 'pt', 'pt-BR', 'pt-PT', 'nl', 'nl-NL', 'pl', 'pl-PL', 'ru',
  'ru-RU', 'uk', 'ja', 'ja-JP', 'zh-CN', 'id', 'ms', 'ro', 'el',
];

// The root collation's primary order of printable ASCII; a letter's cases share one place.
const ROOT_ORDER = " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$0123456789abcdefghijklmnopqrstuvwxyz";
const primary = new Uint8Array(128);
for (let i = 0; i < ROOT_ORDER.length; i++) {
  const code = ROOT_ORDER.charCodeAt(i);
  primary[code] = i + 1;
  if (code >= 97 && code <= 122) primary[code - 32] = i + 1;
}

function printableAscii(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 32 || code > 126) return false;
  }
  return true;
}

// A comparison that gives the collator's order for two texts of printable ASCII, and NaN for any
// other pair; null when the language is not known to order ASCII as the root collation does.
export function quickTitleOrder(language: string | undefined): ((a: string, b: string) => number) | null {
  if (!language || !TITLE_ORDER_LANGUAGES.includes(language)) return null;
  return (a, b) => {
    if (!printableAscii(a) || !printableAscii(b)) return NaN;
    const n = Math.min(a.length, b.length);
    // First the letters without their case, then the shorter text, then the case (lower first).
    for (let i = 0; i < n; i++) {
      const d = primary[a.charCodeAt(i)] - primary[b.charCodeAt(i)];
      if (d) return d;
    }
    if (a.length !== b.length) return a.length - b.length;
    for (let i = 0; i < n; i++) {
      const upperA = a.charCodeAt(i) >= 65 && a.charCodeAt(i) <= 90;
      const upperB = b.charCodeAt(i) >= 65 && b.charCodeAt(i) <= 90;
      if (upperA !== upperB) return upperA ? 1 : -1;
    }
    return 0;
  };
}
