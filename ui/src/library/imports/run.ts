// One import chosen by the user: our own backup goes to the backup import (which asks whether to
// replace the library or merge the backup in); a file from another tool is read, merged into the library, and summed up in a notification whose details
// list what was skipped and why.
import type { Library } from '../../model';
import { BACKUP_TOO_LARGE, MAX_BACKUP_BYTES } from '../../model/backup';
import type { Notifier } from '../../model/storage';
import { FORMAT_NAMES, ImportError, type SkippedEntry } from './batch';
import { planImport } from './index';
import { mergeImport } from './merge';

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
  try {
    plan = planImport(file.name, text);
  } catch (error) {
    if (!(error instanceof ImportError)) throw error;
    const report = { title: 'Import failed', message: error.message, skipped: [] };
    target.notify('Import failed', { label: 'Details', run: () => showReport(report) });
    return false;
  }
  if (plan.kind === 'backup') {
    // The library changes, if at all, when the user answers the backup import's question.
    await target.importBackup({ name: file.name, size: file.size, text: async () => text });
    return false;
  }

  const source = FORMAT_NAMES[plan.batch.format];
  const outcome = mergeImport(target.state.library, plan.batch);
  if (outcome.added > 0) target.setLibrary(outcome.library);
  const skipped = outcome.skipped.length;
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
