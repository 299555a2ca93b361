// Beeftext combo lists (its JSON export): `combos`, each with a `keyword`, a `snippet`, a `name`
// and a `group` that names the `uuid` of an entry of `groups`. Snippets that use Beeftext's
// variables (#{...}) are listed as skipped.
import { isRecord } from '../../model';
import { BatchBuilder, type ImportBatch } from './batch';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function isBeeftextComboList(value: unknown): boolean {
  return isRecord(value) && Array.isArray(value.combos);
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
    if (!isRecord(combo)) return builder.skip(`Combo ${index + 1}`, 'It is not a combo entry');
    const keyword = text(combo.keyword).trim();
    const name = text(combo.name).trim();
    const content = text(combo.snippet);
    const label = name || keyword || `Combo ${index + 1}`;
    const variable = /#\{[^}]*\}/.exec(content);
    if (variable) return builder.skip(label, `Beeftext variables are not supported (${variable[0]})`);
    builder.add({ title: name, shortcut: keyword, content, group: groupNames.get(text(combo.group)) ?? null });
  });
  return builder.done();
}
