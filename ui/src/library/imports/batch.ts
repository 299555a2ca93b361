// What every import from another tool produces: new snippets (and groups) in the library's model,
// plus the entries that were left out, each with the reason.
import { newId, newSnippet } from '../../model';
import { nowStamp } from '../../model/ids';
import type { Group, Snippet } from '../../model';
import { shortcutKey, shortcutProblem } from '../shortcuts';

export { shortcutProblem } from '../shortcuts';

export type ImportFormat = 'espanso' | 'beeftext' | 'csv';

export const FORMAT_NAMES: Record<ImportFormat, string> = { espanso: 'Espanso', beeftext: 'Beeftext', csv: 'CSV' };

// One import adds at most this many snippets; the rest are counted, not kept.
export const MAX_IMPORT_SNIPPETS = 100000;

export interface SkippedEntry {
  // How the user recognises the entry: its name, its shortcut, or its place in the file.
  name: string;
  reason: string;
  // How many entries this one stands for, when more than one.
  count?: number;
}

export interface ImportBatch {
  format: ImportFormat;
  groups: Group[];
  snippets: Snippet[];
  skipped: SkippedEntry[];
}

// A file that cannot be imported at all; the message says why, for the user.
export class ImportError extends Error {}

export interface ImportEntry {
  title: string;
  shortcut: string;
  content: string;
  group?: string | null; // the group's name
  word?: boolean; // fires only as a whole word
  matchCase?: boolean;
  placeholders?: boolean; // `content` is written in our placeholder syntax
}

export class BatchBuilder {
  private readonly batch: ImportBatch;
  private readonly groupIds = new Map<string, string>();
  // The first snippet of each shortcut as the engine compares them, with its text.
  private readonly firstOf = new Map<string, { shortcut: string; content: string }>();
  private overflow = 0;
  // One time for the whole import.
  private readonly stamp = nowStamp();

  constructor(format: ImportFormat) {
    this.batch = { format, groups: [], snippets: [], skipped: [] };
  }

  skip(name: string, reason: string): void {
    this.batch.skipped.push({ name, reason });
  }

  get full(): boolean {
    return this.batch.snippets.length >= MAX_IMPORT_SNIPPETS;
  }

  // Entries beyond the cap, counted without being read.
  countOverflow(n: number): void {
    this.overflow += n;
  }

  // Adds the entry, or lists it as skipped when the engine could never expand it or would
  // always expand another snippet for its shortcut. The shortcut is taken as written.
  add(entry: ImportEntry): void {
    const { shortcut } = entry;
    const name = entry.title.trim() || shortcut;
    if (this.full) return this.countOverflow(1);
    const problem = shortcutProblem(shortcut);
    if (problem) return this.skip(name || 'An entry', problem);
    if (entry.content === '') return this.skip(name, 'It has nothing to insert');
    const key = shortcutKey(shortcut);
    const first = this.firstOf.get(key);
    // Equal texts are left to the merge, which says the file holds the snippet twice.
    if (first && first.content !== entry.content) {
      const how = first.shortcut === shortcut ? '' : ' (case does not count)';
      return this.skip(name, `Same shortcut as ${first.shortcut}${how}, which comes first`);
    }
    if (!first) this.firstOf.set(key, { shortcut, content: entry.content });
    const snippet = newSnippet({
      title: entry.title.trim() || shortcut,
      shortcut,
      content: entry.content,
      groupId: entry.group ? this.groupId(entry.group) : null,
      createdAt: this.stamp,
      updatedAt: this.stamp,
    });
    // Options are stored only when on.
    if (entry.word) snippet.word = true;
    if (entry.matchCase) snippet.matchCase = true;
    if (entry.placeholders) snippet.placeholders = true;
    this.batch.snippets.push(snippet);
  }

  private groupId(name: string): string {
    let id = this.groupIds.get(name);
    if (!id) {
      id = newId();
      this.groupIds.set(name, id);
      this.batch.groups.push({ id, name });
    }
    return id;
  }

  done(): ImportBatch {
    if (this.overflow > 0) {
      const n = this.overflow;
      this.batch.skipped.push({
        name: `${n} more snippet${n === 1 ? '' : 's'}`,
        reason: `One import takes at most ${MAX_IMPORT_SNIPPETS} snippets`,
        count: n,
      });
      this.overflow = 0;
    }
    return this.batch;
  }
}
