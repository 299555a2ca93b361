// Placeholders in a snippet's text ("Fill in placeholders"): the editor's check before saving and
// its live preview. The engine reads the same syntax when it expands (the back end owns the clock
// and the clipboard); both run the table in tests/data/placeholder_cases.json.
import type { Snippet } from '../model';

export interface PlaceholderHelp {
  syntax: string;
  meaning: string;
}

// What the editor lists, in this order.
export const PLACEHOLDER_HELP: readonly PlaceholderHelp[] = [
  { syntax: '{{date}}', meaning: "Today's date, such as 2026-03-01" },
  { syntax: '{{time}}', meaning: 'The time, such as 14:05' },
  { syntax: '{{date:%A %-d %B}}', meaning: 'A format of your own: Sunday 1 March' },
  { syntax: '{{date+1d}}  {{date-7d:%A}}', meaning: 'Days later or earlier, with or without a format' },
  { syntax: '{{clipboard}}', meaning: "The clipboard's text" },
  { syntax: '{{cursor}}', meaning: 'Where the cursor ends after the text is typed' },
  { syntax: '{{snippet:;sig}}', meaning: "Another snippet's text, by its shortcut" },
  {
    syntax: '{{key:Enter}}  {{key:Shift+Tab}}',
    meaning: 'A key press: Tab, Enter, Escape, Backspace, Delete, Up, Down, Left, Right, Home, End, PageUp, ' +
      'PageDown or F1 to F12, with Ctrl+, Alt+, Shift+ or Super+ if wanted (before any {{cursor}})',
  },
  { syntax: '{{delay:500}}', meaning: 'A pause of 1 to 5000 milliseconds (before any {{cursor}})' },
  { syntax: '\\{  \\}  \\\\', meaning: 'A literal brace or backslash' },
];

export const FORMAT_CODES_HELP =
  '%Y year, %y two-digit year, %m month, %d day, %e day without zero, %B month name, %b short month, ' +
  '%A weekday, %a short weekday, %j day of the year, %H hour (24h), %I hour (12h), %p AM/PM, ' +
  '%M minute, %S second, %F = %Y-%m-%d, %T = %H:%M:%S, %R = %H:%M, %% a percent sign; ' +
  '%-m %-d %-H %-I leave out the leading zero. Names are in English.';

const KNOWN = '{{date}}, {{time}}, {{clipboard}}, {{cursor}}, {{snippet:shortcut}}, {{key:name}} and {{delay:ms}}';
const CODES = '%Y %y %m %d %e %H %I %M %S %p %A %a %B %b %j %F %T %R %% and %-m %-d %-H %-I';
const MAX_DAY_OFFSET = 36500;
const MAX_PAUSE_MS = 5000;
const KEY_NAMES = ['Tab', 'Enter', 'Escape', 'Backspace', 'Delete', 'Up', 'Down', 'Left', 'Right', 'Home', 'End', 'PageUp',
  'PageDown', ...Array.from({ length: 12 }, (_, k) => `F${k + 1}`)];
const MODIFIERS = ['Ctrl', 'Alt', 'Shift', 'Super']; // in the order they go down
const KEY_LIST = 'Tab, Enter, Escape, Backspace, Delete, Up, Down, Left, Right, Home, End, PageUp, PageDown and F1 to F12, ' +
  'with Ctrl+, Alt+, Shift+ or Super+ before them if wanted';
const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
  'November', 'December'];

export interface LocalTime {
  year: number;
  month: number; // 1..12
  day: number;
  hour: number;
  minute: number;
  second: number;
}

export type Piece =
  | { kind: 'text'; value: string; source: string }
  | { kind: 'date'; format: string; dayOffset: number; source: string }
  | { kind: 'clipboard'; source: string }
  | { kind: 'cursor'; source: string }
  | { kind: 'snippet'; shortcut: string; source: string }
  | { kind: 'key'; key: string; source: string } // the key's name as written canonically
  | { kind: 'delay'; ms: number; source: string };

// What is sent after the text before the first key press or pause, in order.
export type Step = { text: string } | { key: string } | { delay: number };

export type Parsed = { pieces: Piece[] } | { error: string };

const isSpace = (c: string) => c === ' ' || c === '\t';
function skipSpaces(s: string): string {
  let i = 0;
  while (i < s.length && isSpace(s[i])) i++;
  return s.slice(i);
}

// The code after '%' at format[i] ("Y", "-d", "%"), or '' when there is none.
function codeAt(format: string, i: number): string {
  if (i + 1 >= format.length) return '';
  if (format[i + 1] === '-') return i + 2 < format.length ? format.slice(i + 1, i + 3) : '';
  return format[i + 1];
}

function knownCode(code: string): boolean {
  if (code.length === 1) return 'YymdeHIMSpAaBbjFTR%'.includes(code);
  return code.length === 2 && code[0] === '-' && 'mdHI'.includes(code[1]);
}

function checkFormat(format: string, source: string): string | null {
  for (let i = 0; i < format.length; i++) {
    if (format[i] !== '%') continue;
    const code = codeAt(format, i);
    if (!knownCode(code)) return `${source}: %${code} is not a date or time code. The codes are ${CODES}.`;
    i += code.length;
  }
  return null;
}

const trimSpaces = (s: string) => s.replace(/^[ \t]+|[ \t]+$/g, '');
const findName = (names: readonly string[], name: string) => names.find((n) => n.toLowerCase() === name.toLowerCase());

// A key name with optional modifiers ("Shift+Tab", "ctrl + alt + F4"), without regard to case; the
// name as written canonically (modifiers in the order Ctrl, Alt, Shift, Super), or what is wrong.
export function parseKeyPress(name: string): { key: string } | { error: string } {
  const noName = { error: 'write a key name, such as {{key:Tab}} or {{key:Ctrl+Enter}}.' };
  const parts = name.split('+').map(trimSpaces);
  const last = parts.pop()!;
  const held = new Set<string>();
  for (const part of parts) {
    if (part === '') return noName;
    const modifier = findName(MODIFIERS, part);
    if (!modifier) return { error: `${part} is not a modifier. The modifiers are Ctrl+, Alt+, Shift+ and Super+.` };
    if (held.has(modifier)) return { error: `${modifier}+ is written twice.` };
    held.add(modifier);
  }
  if (last === '') return noName;
  const key = findName(KEY_NAMES, last);
  if (!key) {
    const modifier = findName(MODIFIERS, last);
    if (modifier) return { error: `name the key to press with ${modifier}+, such as {{key:${modifier}+Enter}}.` };
    return { error: `${last} is not a key name. The keys are ${KEY_LIST}.` };
  }
  return { key: [...MODIFIERS.filter((m) => held.has(m)), key].join('+') };
}

const unknown = (source: string) => `Unknown placeholder ${source}. The placeholders are ${KNOWN}.`;

function readPlaceholder(body: string, source: string): Piece | { error: string } {
  let rest = skipSpaces(body);
  let n = 0;
  while (n < rest.length && rest[n] >= 'a' && rest[n] <= 'z') n++;
  const name = rest.slice(0, n);
  rest = skipSpaces(rest.slice(n));
  if (name === 'date' || name === 'time') {
    let dayOffset = 0;
    if (rest[0] === '+' || rest[0] === '-') {
      const minus = rest[0] === '-';
      rest = skipSpaces(rest.slice(1));
      let digits = 0;
      while (digits < rest.length && rest[digits] >= '0' && rest[digits] <= '9') digits++;
      const days = Number(rest.slice(0, digits));
      rest = skipSpaces(rest.slice(digits));
      if (digits === 0 || rest[0] !== 'd') {
        return { error: `${source}: write the day offset as a number of days, such as +1d or -7d.` };
      }
      if (days > MAX_DAY_OFFSET) return { error: `${source}: the day offset can be at most ${MAX_DAY_OFFSET} days.` };
      dayOffset = minus ? -days : days;
      rest = skipSpaces(rest.slice(1));
    }
    let format: string;
    if (rest[0] === ':') {
      format = rest.slice(1);
      if (format === '') {
        return { error: `${source}: write a format after the colon, such as %Y-%m-%d, or leave the colon out.` };
      }
      const problem = checkFormat(format, source);
      if (problem) return { error: problem };
    } else if (rest !== '') {
      return { error: unknown(source) };
    } else {
      format = name === 'date' ? '%Y-%m-%d' : '%H:%M';
    }
    return { kind: 'date', format, dayOffset, source };
  }
  if (name === 'clipboard' || name === 'cursor') {
    if (rest !== '') return { error: `${source}: {{${name}}} takes nothing after its name.` };
    return { kind: name, source };
  }
  if (name === 'snippet') {
    const shortcut = rest[0] === ':' ? rest.slice(1).trim() : '';
    if (!shortcut) return { error: `${source}: name the snippet by its shortcut, such as {{snippet:sig}}.` };
    return { kind: 'snippet', shortcut, source };
  }
  if ((name === 'key' || name === 'delay') && (rest === '' || rest[0] === ':')) {
    const value = trimSpaces(rest.slice(1));
    if (name === 'key') {
      const read = parseKeyPress(value);
      return 'error' in read ? { error: `${source}: ${read.error}` } : { kind: 'key', key: read.key, source };
    }
    if (!/^[0-9]+$/.test(value)) return { error: `${source}: write the pause in milliseconds, such as {{delay:500}}.` };
    const ms = Number(value);
    if (ms < 1 || ms > MAX_PAUSE_MS) return { error: `${source}: a pause is 1 to ${MAX_PAUSE_MS} milliseconds.` };
    return { kind: 'delay', ms, source };
  }
  return { error: unknown(source) };
}

export function parsePlaceholders(content: string): Parsed {
  const special = /[\\{]/g;
  const pieces: Piece[] = [];
  let text = '';
  let textStart = 0;
  let cursorSeen = false;
  const flush = (end: number) => {
    if (text) pieces.push({ kind: 'text', value: text, source: content.slice(textStart, end) });
    text = '';
  };
  let i = 0;
  while (i < content.length) {
    const c = content[i];
    if (c === '\\' && i + 1 < content.length && '{}\\'.includes(content[i + 1])) {
      text += content[i + 1];
      i += 2;
      continue;
    }
    if (c === '{' && content[i + 1] === '{') {
      const close = content.indexOf('}}', i + 2);
      if (close < 0) {
        const start = content.slice(i, i + 20);
        return {
          error: `A placeholder is not closed: ${start}${content.length - i > 20 ? '…' : ''} needs }} after it. ` +
            'Write \\{ for a brace that starts no placeholder.',
        };
      }
      const piece = readPlaceholder(content.slice(i + 2, close), content.slice(i, close + 2));
      if ('error' in piece) return piece;
      if (piece.kind === 'cursor') cursorSeen = true;
      if ((piece.kind === 'key' || piece.kind === 'delay') && cursorSeen) {
        return {
          error: `${piece.source}: key presses and pauses go before {{cursor}}: the cursor moves back over typed text only.`,
        };
      }
      flush(i);
      pieces.push(piece);
      i = close + 2;
      textStart = i;
      continue;
    }
    // Plain text up to the next character that may start something, in one piece.
    special.lastIndex = i + 1;
    const next = special.exec(content)?.index ?? content.length;
    text += content.slice(i, next);
    i = next;
  }
  flush(content.length);
  return { pieces };
}

export function escapePlaceholders(text: string): string {
  return text.replace(/[{}\\]/g, (c) => `\\${c}`);
}

// Midnight UTC of a calendar day (any year, unlike Date.UTC with two-digit years).
function utcDay(year: number, month: number, day: number): Date {
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  return date;
}

export function addDays(time: LocalTime, days: number): LocalTime {
  const moved = new Date(utcDay(time.year, time.month, time.day).getTime() + days * 86400000);
  return { ...time, year: moved.getUTCFullYear(), month: moved.getUTCMonth() + 1, day: moved.getUTCDate() };
}

const two = (v: number, pad = true) => (pad && v < 10 ? `0${v}` : String(v));

export function formatLocalTime(t: LocalTime, format: string): string {
  const date = utcDay(t.year, t.month, t.day);
  const weekday = WEEKDAYS[date.getUTCDay()];
  const dayOfYear = Math.round((date.getTime() - utcDay(t.year, 1, 1).getTime()) / 86400000) + 1;
  const hour12 = t.hour % 12 === 0 ? 12 : t.hour % 12;
  const month = MONTHS[(t.month - 1) % 12];
  let out = '';
  for (let i = 0; i < format.length; i++) {
    const code = format[i] === '%' ? codeAt(format, i) : '';
    if (!code || !knownCode(code)) {
      out += format[i];
      continue;
    }
    i += code.length;
    const pad = code.length === 1;
    switch (code[code.length - 1]) {
      case 'Y': out += String(t.year); break;
      case 'y': out += two(((t.year % 100) + 100) % 100); break;
      case 'm': out += two(t.month, pad); break;
      case 'd': out += two(t.day, pad); break;
      case 'e': out += String(t.day); break;
      case 'H': out += two(t.hour, pad); break;
      case 'I': out += two(hour12, pad); break;
      case 'M': out += two(t.minute); break;
      case 'S': out += two(t.second); break;
      case 'p': out += t.hour < 12 ? 'AM' : 'PM'; break;
      case 'A': out += weekday; break;
      case 'a': out += weekday.slice(0, 3); break;
      case 'B': out += month; break;
      case 'b': out += month.slice(0, 3); break;
      case 'j': out += String(dayOfYear).padStart(3, '0'); break;
      case 'F': out += formatLocalTime(t, '%Y-%m-%d'); break;
      case 'T': out += formatLocalTime(t, '%H:%M:%S'); break;
      case 'R': out += formatLocalTime(t, '%H:%M'); break;
      case '%': out += '%'; break;
    }
  }
  return out;
}

export interface Sources {
  now: () => LocalTime;
  clipboard: () => string | null;
}

export interface Filled {
  before: string;
  after: string;
  steps?: Step[]; // with key presses or pauses: what is sent after `before` (and before `after`)
}

// What the engine types: a text that does not parse is typed as written; {{snippet:...}} left
// unresolved fills in nothing.
export function fillPlaceholders(content: string, sources: Sources): Filled {
  const parsed = parsePlaceholders(content);
  if ('error' in parsed) return { before: content, after: '' };
  const filled: Filled = { before: '', after: '' };
  const steps: Step[] = [];
  let afterCursor = false;
  let now: LocalTime | undefined;
  let clipboard: string | null | undefined;
  // Text goes before the cursor, after it, or (once a key or pause has come) into the steps.
  const add = (text: string) => {
    if (afterCursor) filled.after += text;
    else if (steps.length === 0) filled.before += text;
    else if (text === '') return;
    else if ('text' in steps[steps.length - 1]) (steps[steps.length - 1] as { text: string }).text += text;
    else steps.push({ text });
  };
  for (const piece of parsed.pieces) {
    switch (piece.kind) {
      case 'text': add(piece.value); break;
      case 'date':
        now ??= sources.now();
        add(formatLocalTime(addDays(now, piece.dayOffset), piece.format));
        break;
      case 'clipboard':
        if (clipboard === undefined) clipboard = sources.clipboard();
        add(clipboard ?? '');
        break;
      case 'cursor': afterCursor = true; break;
      case 'snippet': break;
      case 'key': steps.push({ key: piece.key }); break;
      case 'delay': steps.push({ delay: piece.ms }); break;
    }
  }
  if (steps.length > 0) filled.steps = steps;
  return filled;
}

// Shortcuts are compared as the engine compares them: trimmed and lower-cased.
const shortcutKey = (shortcut: string) => shortcut.trim().toLowerCase();

// The text snippets a snippet can name, by shortcut (the first of equal shortcuts), with `draft`
// in place of its stored record.
function namedSnippets(draft: Snippet, snippets: readonly Snippet[]): Map<string, Snippet> {
  const map = new Map<string, Snippet>();
  const add = (s: Snippet) => {
    const key = shortcutKey(s.shortcut);
    if (key && !map.has(key)) map.set(key, s);
  };
  if (draft.shortcut.trim()) add(draft);
  for (const s of snippets) if (!s.deletedAt && s.id !== draft.id) add(s);
  return map;
}

// Why the draft cannot be saved as it is, or null. Only drafts with placeholders on are checked.
export function placeholderProblem(draft: Snippet, snippets: readonly Snippet[]): string | null {
  if (!draft.placeholders || draft.aiMode) return null;
  const parsed = parsePlaceholders(draft.content);
  if ('error' in parsed) return parsed.error;
  if (parsed.pieces.filter((p) => p.kind === 'cursor').length > 1) {
    return 'Use {{cursor}} once: the cursor can end in one place only.';
  }
  const named = namedSnippets(draft, snippets);
  // Depth first from the draft; `path` holds the shortcuts being followed, `checked` those whose
  // nesting is known to be sound (so that shared snippets are walked once).
  const path: string[] = [];
  const checked = new Set<string>();
  const visit = (snippet: Snippet, pieces: Piece[]): string | null => {
    path.push(snippet.shortcut.trim());
    for (const piece of pieces) {
      if (piece.kind !== 'snippet') continue;
      const key = shortcutKey(piece.shortcut);
      const target = named.get(key);
      if (!target) return `${piece.source}: no snippet has the shortcut ${piece.shortcut}.`;
      if (target.aiMode) return `${piece.source}: ${piece.shortcut} is an AI snippet; only text snippets can be put in another.`;
      const loop = path.findIndex((s) => shortcutKey(s) === key);
      if (loop >= 0) {
        return `${piece.source}: the snippets would contain themselves (${[...path.slice(loop), target.shortcut.trim()].join(' → ')}).`;
      }
      if (!target.placeholders || checked.has(key)) continue;
      const inner = parsePlaceholders(target.content);
      if ('error' in inner) continue; // typed as written
      const problem = visit(target, inner.pieces);
      if (problem) return problem;
    }
    checked.add(shortcutKey(path.pop()!));
    return null;
  };
  const problem = visit(draft, parsed.pieces);
  if (problem) return problem;
  // A nested snippet's key press can land after the draft's {{cursor}}.
  const resolved = parsePlaceholders(resolveNested(draft, snippets));
  return 'error' in resolved ? `With the nested snippets in place: ${resolved.error}` : null;
}

// The draft's text with its nested snippets put in place, as the engine does when the shortcuts
// are registered (missing ones and cycles fill in nothing).
export function resolveNested(draft: Snippet, snippets: readonly Snippet[]): string {
  const named = namedSnippets(draft, snippets);
  const resolving = new Set<string>();
  const resolved = new Map<string, string>(); // each shared snippet once, as the engine does
  const resolve = (snippet: Snippet, depth: number): string => {
    const cached = resolved.get(shortcutKey(snippet.shortcut));
    if (cached !== undefined) return cached;
    const parsed = parsePlaceholders(snippet.content);
    if ('error' in parsed) return snippet.content;
    resolving.add(shortcutKey(snippet.shortcut));
    let out = '';
    for (const piece of parsed.pieces) {
      if (piece.kind !== 'snippet') {
        out += piece.source;
        continue;
      }
      const key = shortcutKey(piece.shortcut);
      const target = named.get(key);
      if (!target || target.aiMode || resolving.has(key) || depth >= 16) continue;
      if (out.length > 1 << 20) continue; // texts that nest each other many times over
      out += target.placeholders ? resolve(target, depth + 1) : escapePlaceholders(target.content);
    }
    resolving.delete(shortcutKey(snippet.shortcut));
    resolved.set(shortcutKey(snippet.shortcut), out);
    return out;
  };
  return resolve(draft, 0);
}

export function localNow(date: Date = new Date()): LocalTime {
  return {
    year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate(),
    hour: date.getHours(), minute: date.getMinutes(), second: date.getSeconds(),
  };
}

export const CLIPBOARD_SAMPLE = '[clipboard text]';

// What the draft would type now, split at the cursor; the clipboard is shown by a sample (the
// page does not read it).
export function previewSnippet(draft: Snippet, snippets: readonly Snippet[], now: LocalTime): Filled {
  return fillPlaceholders(resolveNested(draft, snippets), { now: () => now, clipboard: () => CLIPBOARD_SAMPLE });
}
