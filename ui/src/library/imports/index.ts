// Which importer reads a chosen file: by its extension, then by its content.
//   .yml / .yaml  an Espanso match file
//   .csv          CSV with the columns keyword, snippet, name
//   .json         a Beeftext combo list when it has `combos`; otherwise our own backup
// A file with another extension is recognised by its content the same way.
import { importBeeftext, isBeeftextComboList } from './beeftext';
import { ImportError, type ImportBatch } from './batch';
import { importCsv } from './csv';
import { importEspanso } from './espanso';

export { FORMAT_NAMES, ImportError, shortcutProblem } from './batch';
export type { ImportBatch, ImportFormat, SkippedEntry } from './batch';
export { mergeImport, type ImportOutcome } from './merge';

export type ImportPlan = { kind: 'backup' } | { kind: 'tool'; batch: ImportBatch };

export const UNKNOWN_FILE_TEXT =
  'Pravel imports its own backups (.json), Espanso match files (.yml), Beeftext combo lists (.json) and CSV files (.csv).';

function fromJson(text: string): ImportPlan | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return isBeeftextComboList(value) ? { kind: 'tool', batch: importBeeftext(value) } : { kind: 'backup' };
}

// Throws ImportError when the file is of a known kind but cannot be read, or of no known kind.
export function planImport(fileName: string, text: string): ImportPlan {
  const extension = /\.([^.]+)$/.exec(fileName.toLowerCase())?.[1] ?? '';
  if (extension === 'yml' || extension === 'yaml') return { kind: 'tool', batch: importEspanso(text) };
  if (extension === 'csv') return { kind: 'tool', batch: importCsv(text) };
  // A backup that is not JSON is reported by the backup import, as before.
  if (extension === 'json') return fromJson(text) ?? { kind: 'backup' };
  const json = fromJson(text);
  if (json) return json;
  if (/^matches\s*:/m.test(text)) return { kind: 'tool', batch: importEspanso(text) };
  if (/^\uFEFF?[^\r\n]*\bkeyword\b/i.test(text)) return { kind: 'tool', batch: importCsv(text) };
  throw new ImportError(UNKNOWN_FILE_TEXT);
}
