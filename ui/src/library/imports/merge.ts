// Adds an imported batch to the library. Nothing in the library changes or goes; a snippet whose
// shortcut and content equal those of an active snippet (or of one added just before) is left
// out, and an imported group whose name a library group already has joins that group.
import type { Library, Snippet } from '../../model';
import type { ImportBatch, SkippedEntry } from './batch';

export interface ImportOutcome {
  library: Library;
  added: number;
  skipped: SkippedEntry[];
}

const key = (s: Pick<Snippet, 'shortcut' | 'content'>) => JSON.stringify([s.shortcut.trim(), s.content]);

export function mergeImport(library: Library, batch: ImportBatch): ImportOutcome {
  const skipped = [...batch.skipped];
  const existing = new Set(library.snippets.filter((s) => s.deletedAt === null).map(key));
  const fromFile = new Set<string>();
  const added: Snippet[] = [];
  for (const snippet of batch.snippets) {
    const k = key(snippet);
    if (existing.has(k)) {
      skipped.push({ name: snippet.title, reason: 'The library already has this shortcut with this text' });
    } else if (fromFile.has(k)) {
      skipped.push({ name: snippet.title, reason: 'The file has this shortcut with this text more than once' });
    } else {
      fromFile.add(k);
      added.push(snippet);
    }
  }
  if (added.length === 0) return { library, added: 0, skipped };

  // Groups: reuse a library group of the same name, else add the imported one (only when used).
  const byName = new Map<string, string>();
  for (const group of library.groups) if (!byName.has(group.name)) byName.set(group.name, group.id);
  const used = new Set(added.map((s) => s.groupId));
  const groups = [...library.groups];
  const remap = new Map<string, string>();
  for (const group of batch.groups) {
    if (!used.has(group.id)) continue;
    const same = byName.get(group.name);
    if (same) remap.set(group.id, same);
    else groups.push(group);
  }
  const placed = added.map((s) => (s.groupId && remap.has(s.groupId) ? { ...s, groupId: remap.get(s.groupId)! } : s));
  return { library: { groups, snippets: [...placed, ...library.snippets] }, added: placed.length, skipped };
}
