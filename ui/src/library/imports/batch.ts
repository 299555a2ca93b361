// What every import from another tool produces: new snippets (and groups) in the library's model,
// plus the entries that were left out, each with the reason.
import { newId, newSnippet } from '../../model';
import type { Group, Snippet } from '../../model';

export type ImportFormat = 'espanso' | 'beeftext' | 'csv';

export const FORMAT_NAMES: Record<ImportFormat, string> = { espanso: 'Espanso', beeftext: 'Beeftext', csv: 'CSV' };

export interface SkippedEntry {
  // How the user recognises the entry: its name, its shortcut, or its place in the file.
  name: string;
  reason: string;
}

export interface ImportBatch {
  format: ImportFormat;
  groups: Group[];
  snippets: Snippet[];
  skipped: SkippedEntry[];
}

// A file that cannot be imported at all; the message says why, for the user.
export class ImportError extends Error {}

// The expansion engine's rules: it trims and lower-cases a shortcut, ignores one shorter than
// 2 bytes, never matches one longer than its 80-byte typed buffer, and can only ever see the
// characters that keys append to that buffer.
export const SHORTCUT_MAX_BYTES = 80;
const KEY_CHARACTER = /^[0-9a-z ;\-./[\]']$/;

export function shortcutProblem(shortcut: string): string | null {
  const normal = shortcut.trim().toLowerCase();
  if (normal === '') return 'It has no shortcut';
  const bytes = new TextEncoder().encode(normal).length;
  if (bytes < 2) return 'Its shortcut is shorter than 2 characters';
  if (bytes > SHORTCUT_MAX_BYTES) return `Its shortcut is longer than ${SHORTCUT_MAX_BYTES} characters`;
  const bad = [...new Set(Array.from(normal).filter((c) => !KEY_CHARACTER.test(c)))];
  if (bad.length > 0) {
    return `Its shortcut has characters that never start an expansion: ${bad.map((c) => `"${c}"`).join(' ')}`;
  }
  return null;
}

export interface ImportEntry {
  title: string;
  shortcut: string;
  content: string;
  group?: string | null; // the group's name
}

export class BatchBuilder {
  private readonly batch: ImportBatch;
  private readonly groupIds = new Map<string, string>();

  constructor(format: ImportFormat) {
    this.batch = { format, groups: [], snippets: [], skipped: [] };
  }

  skip(name: string, reason: string): void {
    this.batch.skipped.push({ name, reason });
  }

  // Adds the entry, or lists it as skipped when the engine could never expand it.
  add(entry: ImportEntry): void {
    const shortcut = entry.shortcut.trim();
    const name = entry.title.trim() || shortcut;
    const problem = shortcutProblem(shortcut);
    if (problem) return this.skip(name || 'An entry', problem);
    if (entry.content === '') return this.skip(name, 'It has nothing to insert');
    this.batch.snippets.push(newSnippet({
      title: entry.title.trim() || shortcut,
      shortcut,
      content: entry.content,
      groupId: entry.group ? this.groupId(entry.group) : null,
    }));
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
    return this.batch;
  }
}
