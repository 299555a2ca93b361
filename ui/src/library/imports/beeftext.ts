// Beeftext combo lists (its JSON export): `combos`, each with a `keyword`, a `snippet`, a `name`
// and a `group` that names the `uuid` of an entry of `groups` (file format 1 calls keyword and
// snippet `comboText` and `substitutionText`). Its variables become our placeholders where we
// have them: #{cursor}, #{clipboard}, #{date}, #{time}, #{dateTime:FORMAT} (a Qt date format),
// #{combo:KEYWORD}, #{key:NAME} and #{delay:MS}; a combo with any other is listed as skipped.
import { isRecord } from '../../model';
import { escapePlaceholders } from '../placeholders';
import { BatchBuilder, type ImportBatch } from './batch';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function isBeeftextComboList(value: unknown): boolean {
  return isRecord(value) && Array.isArray(value.combos);
}

// Qt's date and time fields, longest first, as strftime codes; null: Pravel has no such code.
const QT_FIELDS: [string, string | null][] = [
  ['dddd', '%A'], ['ddd', '%a'], ['dd', '%d'], ['d', '%-d'],
  ['MMMM', '%B'], ['MMM', '%b'], ['MM', '%m'], ['M', '%-m'],
  ['yyyy', '%Y'], ['yy', '%y'],
  ['HH', '%H'], ['H', '%-H'], ['hh', '%H'], ['h', '%-H'],
  ['mm', '%M'], ['m', null], ['ss', '%S'], ['s', null], ['zzz', null], ['z', null],
  ['AP', '%p'], ['A', '%p'], ['ap', null], ['a', null], ['t', null],
];

// A Qt date format as ours (for {{date:...}}), or the field Pravel lacks.
export function qtDateFormat(qt: string): { format: string } | { missing: string } {
  const twelveHour = /a|A/i.test(qt.replace(/'[^']*'?/g, ''));
  let out = '';
  let i = 0;
  while (i < qt.length) {
    if (qt[i] === "'") {
      const close = qt.indexOf("'", i + 1);
      const quoted = close < 0 ? qt.slice(i + 1) : qt.slice(i + 1, close);
      out += quoted === '' ? "'" : quoted.replace(/%/g, '%%');
      i = close < 0 ? qt.length : close + 1;
      continue;
    }
    const field = QT_FIELDS.find(([f]) => qt.startsWith(f, i));
    if (!field) {
      out += qt[i] === '%' ? '%%' : qt[i];
      i++;
      continue;
    }
    const [name, code] = field;
    if (code === null) return { missing: name };
    out += twelveHour && name[0] === 'h' ? (name === 'hh' ? '%I' : '%-I') : code;
    i += name.length;
  }
  return { format: out };
}

// Beeftext's key names, lower-cased, as ours.
const KEY_NAMES = new Map<string, string>([
  ...['Tab', 'Enter', 'Escape', 'Backspace', 'Delete', 'Up', 'Down', 'Left', 'Right', 'Home', 'End', 'PageUp', 'PageDown']
    .map((k): [string, string] => [k.toLowerCase(), k]),
  ...Array.from({ length: 12 }, (_, i): [string, string] => [`f${i + 1}`, `F${i + 1}`]),
  ['return', 'Enter'], ['esc', 'Escape'], ['del', 'Delete'], ['back', 'Backspace'], ['pgup', 'PageUp'],
  ['pgdown', 'PageDown'], ['pgdn', 'PageDown'], ['uparrow', 'Up'], ['downarrow', 'Down'], ['leftarrow', 'Left'],
  ['rightarrow', 'Right'],
]);
const MODIFIERS = new Map([['ctrl', 'Ctrl'], ['control', 'Ctrl'], ['alt', 'Alt'], ['shift', 'Shift'], ['win', 'Super'],
  ['windows', 'Super'], ['meta', 'Super'], ['super', 'Super']]);

function keyPlaceholder(name: string): string | null {
  const parts = name.split('+').map((p) => p.trim().toLowerCase());
  const key = KEY_NAMES.get(parts.pop() ?? '');
  if (!key) return null;
  const modifiers: string[] = [];
  for (const part of parts) {
    const modifier = MODIFIERS.get(part);
    if (!modifier) return null;
    if (!modifiers.includes(modifier)) modifiers.push(modifier);
  }
  return `{{key:${[...modifiers, key].join('+')}}}`;
}

type Converted = { text: string; placeholders: boolean } | { reason: string };

// One #{...} variable (its inside) as a placeholder, or why not.
function convertVariable(body: string, source: string): string | { reason: string } {
  const colon = body.indexOf(':');
  const name = colon < 0 ? body : body.slice(0, colon);
  const argument = colon < 0 ? null : body.slice(colon + 1);
  switch (argument === null ? name : `${name}:`) {
    case 'cursor': return '{{cursor}}';
    case 'clipboard': return '{{clipboard}}';
    case 'date': return '{{date}}';
    case 'time': return '{{time}}';
    case 'dateTime': return '{{date}} {{time}}';
    case 'dateTime:': {
      const converted = qtDateFormat(argument!);
      if ('missing' in converted) return { reason: `Its date format has "${converted.missing}", which Pravel does not have (${source})` };
      if (/[{}]/.test(converted.format)) return { reason: `Its date format has braces, which a placeholder cannot hold (${source})` };
      return `{{date:${converted.format}}}`;
    }
    case 'combo:':
      return argument!.trim() && !/[{}]/.test(argument!) ? `{{snippet:${argument!.trim()}}}` : { reason: `Beeftext variables are not supported (${source})` };
    case 'key:':
      return keyPlaceholder(argument!) ?? { reason: `Pravel cannot press the key "${argument}" (${source})` };
    case 'delay:': {
      const ms = /^\s*\d+\s*$/.test(argument!) ? Number(argument) : NaN;
      return ms >= 1 && ms <= 5000 ? `{{delay:${ms}}}` : { reason: `A pause is 1 to 5000 ms (${source})` };
    }
    default:
      return { reason: `Beeftext variables are not supported (${source})` };
  }
}

function convertSnippet(snippet: string): Converted {
  const variable = /#\{([^}]*)\}/g;
  let out = '';
  let last = 0;
  let placeholders = false;
  for (const match of snippet.matchAll(variable)) {
    const converted = convertVariable(match[1], match[0]);
    if (typeof converted !== 'string') return converted;
    out += escapePlaceholders(snippet.slice(last, match.index)) + converted;
    last = match.index + match[0].length;
    placeholders = true;
  }
  return placeholders ? { text: out + escapePlaceholders(snippet.slice(last)), placeholders } : { text: snippet, placeholders };
}

export function importBeeftext(value: unknown): ImportBatch {
  const builder = new BatchBuilder('beeftext');
  if (!isRecord(value) || !Array.isArray(value.combos)) return builder.done();
  const groupNames = new Map<string, string>();
  if (Array.isArray(value.groups)) {
    for (const group of value.groups) {
      if (isRecord(group) && text(group.uuid) && text(group.name).trim()) groupNames.set(text(group.uuid), text(group.name).trim());
    }
  }
  value.combos.forEach((combo, index) => {
    if (builder.full) return builder.countOverflow(1);
    if (!isRecord(combo)) return builder.skip(`Combo ${index + 1}`, 'It is not a combo entry');
    const keyword = text(combo.keyword) || text(combo.comboText);
    const name = text(combo.name).trim();
    const content = typeof combo.snippet === 'string' ? combo.snippet : text(combo.substitutionText);
    const label = name || keyword || `Combo ${index + 1}`;
    const converted = convertSnippet(content);
    if ('reason' in converted) return builder.skip(label, converted.reason);
    builder.add({
      title: name, shortcut: keyword, content: converted.text, placeholders: converted.placeholders,
      group: groupNames.get(text(combo.group)) ?? null,
    });
  });
  return builder.done();
}
