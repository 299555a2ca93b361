// Espanso match files: YAML with a `matches` list; each match has a `trigger` (or a list of
// `triggers`) and a `replace` text, optionally a `label`, `word` (whole word only) and
// `propagate_case`. Each trigger becomes one snippet. What Pravel's placeholders can hold is
// carried over (the cursor mark $|$, date, clipboard and echo variables, from the match's `vars`
// or the file's `global_vars`); matches that need more (regex triggers, forms, images, HTML or
// Markdown, shell commands, random choices) are listed as skipped with the reason.
import { isRecord } from '../../model';
import { escapePlaceholders } from '../placeholders';
import { BatchBuilder, ImportError, type ImportBatch } from './batch';
import { parseYaml, YamlError, type YamlValue } from './yaml';

type YamlRecord = { [key: string]: YamlValue };

const text = (value: YamlValue | undefined): string | undefined => (typeof value === 'string' ? value : undefined);
const own = (record: YamlRecord, key: string): YamlValue | undefined => (Object.hasOwn(record, key) ? record[key] : undefined);

// Espanso's variable syntax; anything else between double braces is text.
const VARIABLE = /\{\{\s*(\w+)(\.\w+)?\s*\}\}/g;
const CURSOR = '$|$';

// The strftime codes our date placeholder knows.
const DATE_CODES = new Set([...'YymdeHIMSpAaBbjFTR%'].concat(['-m', '-d', '-H', '-I']));

export function unknownDateCode(format: string): string | null {
  for (let i = 0; i < format.length; i++) {
    if (format[i] !== '%') continue;
    const code = format[i + 1] === '-' ? format.slice(i + 1, i + 3) : format.slice(i + 1, i + 2);
    if (!DATE_CODES.has(code)) return `%${code}`;
    i += code.length;
  }
  return null;
}

type Converted = { text: string; placeholders: boolean } | { reason: string };

// One variable as our placeholder text (or plain text), or why it cannot be carried over.
function convertVariable(name: string, variable: YamlRecord | undefined): { placeholder: string } | { literal: string } | { reason: string } {
  const source = `{{${name}}}`;
  if (!variable) return { reason: `Its variable ${source} is not defined in the file` };
  const params = isRecord(own(variable, 'params')) ? (own(variable, 'params') as YamlRecord) : {};
  switch (text(own(variable, 'type'))) {
    case 'date': {
      const format = text(own(params, 'format')) ?? '%Y-%m-%d';
      const locale = text(own(params, 'locale'));
      if (locale && !/^en\b/i.test(locale)) return { reason: `Its date is in another language (${locale}); Pravel writes dates in English` };
      const code = unknownDateCode(format);
      if (code) return { reason: `Its date format has ${code}, which Pravel does not have` };
      if (/[{}]/.test(format)) return { reason: 'Its date format has braces, which a placeholder cannot hold' };
      const offsetText = text(own(params, 'offset')) ?? '0';
      const seconds = Number(offsetText);
      if (!Number.isInteger(seconds) || seconds % 86400 !== 0 || Math.abs(seconds / 86400) > 36500) {
        return { reason: 'Its date offset is not a whole number of days' };
      }
      const days = seconds / 86400;
      const offset = days === 0 ? '' : days > 0 ? `+${days}d` : `${days}d`;
      return { placeholder: `{{date${offset}:${format}}}` };
    }
    case 'clipboard':
      return { placeholder: '{{clipboard}}' };
    case 'echo':
      return { literal: text(own(params, 'echo')) ?? '' };
    case 'shell':
    case 'script':
      return { reason: `Shell commands and scripts are not supported (${source})` };
    case 'random':
    case 'choice':
      return { reason: `Random choices are not supported (${source})` };
    case 'form':
      return { reason: 'Forms are not supported' };
    default:
      return { reason: `Variables of this kind are not supported (${source})` };
  }
}

// The replacement as our snippet text: plain text when it uses nothing of ours (Espanso's escaped
// braces unescaped), else text escaped in our placeholder syntax with the placeholders in it.
function convertReplace(replace: string, variables: Map<string, YamlRecord>): Converted {
  const pieces: ({ text: string } | { placeholder: string })[] = [];
  let cursorDone = false;
  const addText = (s: string) => {
    // The cursor mark, once; Espanso places the cursor at the first.
    let rest = s.replace(/\\([{}])/g, '$1');
    while (!cursorDone && rest.includes(CURSOR)) {
      const at = rest.indexOf(CURSOR);
      pieces.push({ text: rest.slice(0, at) }, { placeholder: '{{cursor}}' });
      rest = rest.slice(at + CURSOR.length);
      cursorDone = true;
    }
    pieces.push({ text: rest });
  };
  let last = 0;
  for (const match of replace.matchAll(VARIABLE)) {
    // Escaped braces are text, not a variable.
    if (match.index > 0 && replace[match.index - 1] === '\\') continue;
    if (match[2]) return { reason: 'Forms are not supported' };
    const converted = convertVariable(match[1], variables.get(match[1]));
    if ('reason' in converted) return converted;
    addText(replace.slice(last, match.index));
    if ('literal' in converted) pieces.push({ text: converted.literal });
    else pieces.push(converted);
    last = match.index + match[0].length;
  }
  addText(replace.slice(last));
  const placeholders = pieces.some((p) => 'placeholder' in p);
  const out = pieces.map((p) => ('placeholder' in p ? p.placeholder : placeholders ? escapePlaceholders(p.text) : p.text)).join('');
  return { text: out, placeholders };
}

function unsupported(match: YamlRecord, replace: string | undefined): string | null {
  if (own(match, 'regex') !== undefined) return 'Regex triggers are not supported';
  if (own(match, 'form') !== undefined || own(match, 'form_fields') !== undefined) return 'Forms are not supported';
  if (own(match, 'image_path') !== undefined) return 'Images are not supported';
  if (replace === undefined && (own(match, 'html') !== undefined || own(match, 'markdown') !== undefined)) {
    return 'HTML and Markdown replacements are not supported';
  }
  if (replace === undefined) return 'It has no replacement text';
  return null;
}

function variableMap(list: YamlValue | undefined, into: Map<string, YamlRecord>): void {
  if (!Array.isArray(list)) return;
  for (const v of list) {
    const name = isRecord(v) ? text(own(v as YamlRecord, 'name')) : undefined;
    if (name) into.set(name, v as YamlRecord);
  }
}

// A trigger ending in one space fires once the space is typed, and the space goes with it: as a
// whole-word snippet (which types the delimiter the user typed after its text) it types the
// same only when its text ends in that space.
function triggerEntry(trigger: string, content: string, word: boolean): { shortcut: string; content: string; word: boolean } | string {
  if (trigger.endsWith(' ') && trigger.trimEnd().length === trigger.length - 1 && trigger.trim() !== '') {
    if (!content.endsWith(' ')) {
      return 'Its trigger ends in a space and its text does not: as a whole-word snippet it would type a space of its own after the text';
    }
    return { shortcut: trigger.slice(0, -1), content: content.slice(0, -1), word: true };
  }
  return { shortcut: trigger, content, word };
}

export function importEspanso(source: string): ImportBatch {
  let root: YamlValue;
  try {
    root = parseYaml(source);
  } catch (error) {
    if (error instanceof YamlError) throw new ImportError(`This YAML file cannot be read. ${error.message}.`);
    throw error;
  }
  if (!isRecord(root) || !Array.isArray(own(root as YamlRecord, 'matches'))) {
    throw new ImportError('This YAML file has no Espanso match list ("matches:").');
  }
  const file = root as YamlRecord;
  const globals = new Map<string, YamlRecord>();
  variableMap(own(file, 'global_vars'), globals);
  const builder = new BatchBuilder('espanso');
  const list = own(file, 'matches') as YamlValue[];
  list.forEach((match, index) => {
    if (!isRecord(match)) return builder.skip(`Match ${index + 1}`, 'It is not a match entry');
    const entry = match as YamlRecord;
    const triggerList = own(entry, 'triggers');
    const triggers = Array.isArray(triggerList)
      ? triggerList.filter((t): t is string => typeof t === 'string')
      : text(own(entry, 'trigger')) !== undefined ? [text(own(entry, 'trigger'))!] : [];
    // Beyond the cap, entries are counted, not read.
    if (builder.full) return builder.countOverflow(Math.max(1, triggers.length));
    const label = text(own(entry, 'label'))?.trim() ?? '';
    const name = label || triggers[0] || (text(own(entry, 'regex')) ?? `Match ${index + 1}`);
    const replace = text(own(entry, 'replace'));
    const reason = unsupported(entry, replace);
    if (reason) return builder.skip(name, reason);
    if (triggers.length === 0) return builder.skip(name, 'It has no trigger');
    const variables = new Map(globals);
    variableMap(own(entry, 'vars'), variables);
    const converted = convertReplace(replace!, variables);
    if ('reason' in converted) return builder.skip(name, converted.reason);
    const word = own(entry, 'word') === true;
    const matchCase = own(entry, 'propagate_case') === true;
    for (const trigger of triggers) {
      const mapped = triggerEntry(trigger, converted.text, word);
      if (typeof mapped === 'string') {
        builder.skip(label || trigger, mapped);
        continue;
      }
      builder.add({ title: label, ...mapped, matchCase, placeholders: converted.placeholders });
    }
  });
  return builder.done();
}
