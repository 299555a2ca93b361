// One import chosen by the user: our own backup goes to the backup import as before; a file from
// another tool is read, merged into the library, and summed up in a notification whose details
// list what was skipped and why.
import type { Library } from '../../model';
import type { Notifier } from '../../model/storage';
import { FORMAT_NAMES, ImportError, type SkippedEntry } from './batch';
import { planImport } from './index';
import { mergeImport } from './merge';

export interface ImportTarget {
  readonly state: { library: Library };
  setLibrary(library: Library): void;
  importLibrary(file: { text(): Promise<string> }): Promise<boolean>;
  notify: Notifier;
}

export interface ImportReport {
  title: string;
  message: string;
  skipped: SkippedEntry[];
}

const count = (n: number) => `${n} snippet${n === 1 ? '' : 's'}`;

export async function importChosenFile(
  target: ImportTarget,
  file: { name: string; text(): Promise<string> },
  showReport: (report: ImportReport) => void,
): Promise<boolean> {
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
  if (plan.kind === 'backup') return target.importLibrary({ text: async () => text });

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
