// Espanso match files: YAML with a `matches` list; each match has a `trigger` (or a list of
// `triggers`) and a `replace` text, optionally a `label`. Each trigger becomes one snippet.
// Matches that need what a plain snippet cannot hold (regex triggers, forms, images, HTML or
// Markdown, variables, a cursor position) are listed as skipped with the reason.
import { isRecord } from '../../model';
import { BatchBuilder, ImportError, type ImportBatch } from './batch';
import { parseYaml, YamlError, type YamlValue } from './yaml';

const text = (value: YamlValue | undefined): string | undefined => (typeof value === 'string' ? value : undefined);

function unsupported(match: Record<string, YamlValue>, replace: string | undefined): string | null {
  if (match.regex !== undefined) return 'Regex triggers are not supported';
  if (match.form !== undefined || match.form_fields !== undefined) return 'Forms are not supported';
  if (match.image_path !== undefined) return 'Images are not supported';
  if (replace === undefined && (match.html !== undefined || match.markdown !== undefined)) {
    return 'HTML and Markdown replacements are not supported';
  }
  if (Array.isArray(match.vars) && match.vars.length > 0) return 'Variables are not supported';
  if (replace === undefined) return 'It has no replacement text';
  const variable = /\{\{\s*([^{}]*?)\s*\}\}/.exec(replace);
  if (variable) return `Variables are not supported ({{${variable[1]}}})`;
  if (replace.includes('$|$')) return 'Cursor placement ($|$) is not supported';
  return null;
}

export function importEspanso(source: string): ImportBatch {
  let root: YamlValue;
  try {
    root = parseYaml(source);
  } catch (error) {
    if (error instanceof YamlError) throw new ImportError(`This YAML file cannot be read. ${error.message}.`);
    throw error;
  }
  if (!isRecord(root) || !Array.isArray(root.matches)) {
    throw new ImportError('This YAML file has no Espanso match list ("matches:").');
  }
  const builder = new BatchBuilder('espanso');
  root.matches.forEach((match, index) => {
    const place = `Match ${index + 1}`;
    if (!isRecord(match)) return builder.skip(place, 'It is not a match entry');
    const entry = match as Record<string, YamlValue>;
    const label = text(entry.label)?.trim() ?? '';
    const triggers = Array.isArray(entry.triggers)
      ? entry.triggers.filter((t): t is string => typeof t === 'string')
      : text(entry.trigger) !== undefined ? [text(entry.trigger)!] : [];
    const name = label || triggers[0] || (text(entry.regex) ?? place);
    const replace = text(entry.replace);
    const reason = unsupported(entry, replace);
    if (reason) return builder.skip(name, reason);
    if (triggers.length === 0) return builder.skip(name, 'It has no trigger');
    for (const trigger of triggers) builder.add({ title: label || trigger, shortcut: trigger, content: replace! });
  });
  return builder.done();
}
