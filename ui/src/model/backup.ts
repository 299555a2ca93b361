// Reading a library backup and combining it with the library in memory. Pure: no storage, no
// page; any importer (a Pravel backup, or a library converted from another tool) goes through
// `withUniqueIds` and then either replaces the library or `mergeLibraries`.
import { newId } from './ids';
import { normalizeLibrary } from './library';
import type { Group, Library, Snippet } from './types';

// Larger files are refused before they are read: a library of that size is far beyond what the
// window is built for, and reading it would hold the page for seconds.
export const MAX_BACKUP_BYTES = 50 * 1024 * 1024;
export const BACKUP_TOO_LARGE = 'Import failed: the file is larger than 50 MB.';

// Parses the text of a backup file. Throws on text that is not JSON or not a library ("Invalid
// library", which includes a copy of an encrypted library file).
export function parseBackup(text: string): Library {
  return withUniqueIds(normalizeLibrary(JSON.parse(text)));
}

// Gives every record whose id an earlier record of the same kind already holds a new id, so that
// each id names one group and one snippet. Snippets keep pointing at the first group of an id.
export function withUniqueIds(library: Library): Library {
  const unique = <T extends { id: string }>(records: T[]): T[] => {
    const taken = new Set(records.map((r) => r.id));
    const seen = new Set<string>();
    return records.map((record) => {
      if (!seen.has(record.id)) {
        seen.add(record.id);
        return record;
      }
      let id = newId();
      while (taken.has(id)) id = newId();
      taken.add(id);
      return { ...record, id };
    });
  };
  return { groups: unique<Group>(library.groups), snippets: unique<Snippet>(library.snippets) };
}

function instant(stamp: string): number {
  const t = Date.parse(stamp);
  return Number.isNaN(t) ? -Infinity : t;
}

/**
 * Merges `incoming` into `current` by id. A snippet in both is taken from `incoming` only when its
 * `updatedAt` is later (a tie keeps the library's); snippets and groups only in the library stay,
 * in their places; those only in `incoming` follow in its order. A group in both keeps the
 * library's name. `incoming` should have unique ids (`withUniqueIds`).
 */
export function mergeLibraries(current: Library, incoming: Library): Library {
  const incomingSnippets = new Map(incoming.snippets.map((s) => [s.id, s]));
  const snippets = current.snippets.map((mine) => {
    const theirs = incomingSnippets.get(mine.id);
    return theirs && instant(theirs.updatedAt) > instant(mine.updatedAt) ? theirs : mine;
  });
  const known = new Set(current.snippets.map((s) => s.id));
  for (const s of incoming.snippets) if (!known.has(s.id)) snippets.push(s);

  const groupIds = new Set(current.groups.map((g) => g.id));
  const groups = [...current.groups, ...incoming.groups.filter((g) => !groupIds.has(g.id))];
  return { groups, snippets };
}
