// One import chosen by the user: our own backup goes to the backup import (which asks whether to
// replace the library or merge the backup in); a file from another tool is read, merged into the library, and summed up in a notification whose details
// list what was skipped and why.
import type { Library } from '../../model';
import { BACKUP_TOO_LARGE, MAX_BACKUP_BYTES } from '../../model/backup';
import type { Notifier } from '../../model/storage';
import { FORMAT_NAMES, ImportError, type SkippedEntry } from './batch';
import { planImport } from './index';
import { mergeImport, type ImportOutcome } from './merge';

export interface ImportTarget {
  readonly state: { library: Library };
  setLibrary(library: Library): void;
  // Starts the backup import: it checks the file, then asks the user before changing anything.
  importBackup(file: ChosenFile): void | Promise<void>;
  notify: Notifier;
}

export interface ImportReport {
  title: string;
  message: string;
  skipped: SkippedEntry[];
}

export interface ChosenFile {
  name: string;
  size: number;
  text(): Promise<string>;
}

const count = (n: number) => `${n} snippet${n === 1 ? '' : 's'}`;

// The details list shows this many entries, then how many more there are.
export const MAX_SHOWN_SKIPPED = 1000;

export function shownSkipped(skipped: readonly SkippedEntry[]): { shown: SkippedEntry[]; more: number } {
  return { shown: skipped.slice(0, MAX_SHOWN_SKIPPED), more: Math.max(0, skipped.length - MAX_SHOWN_SKIPPED) };
}

// Why reading the file failed, for the user: our own texts as they are, anything else (a reader's
// fault, a file beyond what a reader can take) with its message.
function failureText(error: unknown): string {
  if (error instanceof ImportError) return error.message;
  const detail = error instanceof Error && error.message ? ` (${error.message})` : '';
  return `The file could not be read${detail}.`;
}

export async function importChosenFile(
  target: ImportTarget,
  file: ChosenFile,
  showReport: (report: ImportReport) => void,
): Promise<boolean> {
  // Nothing this large is read, whatever it holds.
  if (file.size > MAX_BACKUP_BYTES) {
    target.notify(BACKUP_TOO_LARGE);
    return false;
  }
  let text: string;
  try {
    text = await file.text();
  } catch {
    target.notify('Import failed');
    return false;
  }
  let plan;
  let outcome: ImportOutcome | null = null;
  try {
    plan = planImport(file.name, text);
    if (plan.kind === 'tool') outcome = mergeImport(target.state.library, plan.batch);
  } catch (error) {
    const report = { title: 'Import failed', message: failureText(error), skipped: [] };
    target.notify('Import failed', { label: 'Details', run: () => showReport(report) });
    return false;
  }
  if (plan.kind === 'backup') {
    // The library changes, if at all, when the user answers the backup import's question.
    await target.importBackup({ name: file.name, size: file.size, text: async () => text });
    return false;
  }

  if (!outcome) return false;
  const source = FORMAT_NAMES[plan.batch.format];
  if (outcome.added > 0) target.setLibrary(outcome.library);
  const skipped = outcome.skipped.reduce((n, entry) => n + (entry.count ?? 1), 0);
  const summary = outcome.added > 0 ? `Imported ${count(outcome.added)} from ${source}` : `No snippets imported from ${source}`;
  if (skipped === 0) {
    target.notify(summary);
  } else {
    const report = {
      title: `${skipped} skipped`,
      message: `${summary} (${file.name}). These entries were left out:`,
      skipped: outcome.skipped,
    };
    target.notify(`${summary}; ${skipped} skipped`, { label: 'Details', run: () => showReport(report) });
  }
  return outcome.added > 0;
}
