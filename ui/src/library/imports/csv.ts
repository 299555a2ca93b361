// CSV files of snippets: a header row naming the columns keyword, snippet and name (any order,
// any case; name and group optional), then one snippet per row; or, as Beeftext exports them,
// rows of keyword, snippet and name without a header. Fields follow RFC 4180: commas
// between fields, double quotes around a field that holds commas, quotes or line breaks, and a
// quote inside such a field doubled.
import { BatchBuilder, ImportError, type ImportBatch } from './batch';

// The rows of the file; CRLF, LF and CR all end a row, and a line break inside a quoted field
// is kept as LF.
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let line = 1;
  let i = text.charCodeAt(0) === 0xfeff ? 1 : 0;
  let fieldStarted = false;
  const endField = () => { row.push(field); field = ''; fieldStarted = false; };
  const endRow = () => { endField(); rows.push(row); row = []; };
  while (i < text.length) {
    const c = text[i];
    if (c === '"' && !fieldStarted) {
      const start = line;
      i++;
      for (;;) {
        if (i >= text.length) throw new ImportError(`Line ${start}: a quoted field is never closed.`);
        const q = text[i];
        if (q === '"') {
          if (text[i + 1] === '"') { field += '"'; i += 2; continue; }
          i++;
          break;
        }
        if (q === '\r' || q === '\n') {
          field += '\n';
          line++;
          i += q === '\r' && text[i + 1] === '\n' ? 2 : 1;
          continue;
        }
        field += q;
        i++;
      }
      fieldStarted = true;
      const next = text[i];
      if (next !== undefined && next !== ',' && next !== '\r' && next !== '\n') {
        throw new ImportError(`Line ${line}: unexpected text after a quoted field.`);
      }
      continue;
    }
    if (c === ',') { endField(); i++; continue; }
    if (c === '\r' || c === '\n') {
      endRow();
      line++;
      i += c === '\r' && text[i + 1] === '\n' ? 2 : 1;
      continue;
    }
    field += c;
    fieldStarted = true;
    i++;
  }
  if (fieldStarted || row.length > 0) endRow();
  return rows;
}

export const CSV_HEADER_TEXT = 'The CSV file needs a header row with the columns keyword, snippet and name.';
export const CSV_SEMICOLON_TEXT =
  'This CSV file separates its fields with semicolons; Pravel reads CSV files whose fields are separated by commas.';

export function importCsv(text: string): ImportBatch {
  const rows = parseCsv(text);
  const header = (rows[0] ?? []).map((h) => h.trim().toLowerCase());
  const column = (name: string) => header.indexOf(name);
  let keyword = column('keyword');
  let snippet = column('snippet');
  let name = column('name');
  const group = column('group');
  let first = 1;
  if (keyword < 0 || snippet < 0) {
    const filled = rows.filter((row) => !row.every((cell) => cell.trim() === ''));
    if (filled.length > 0 && filled.every((row) => row.length === 3)) {
      // Beeftext's export: keyword, snippet, name, with no header row.
      [keyword, snippet, name, first] = [0, 1, 2, 0];
    } else if (rows.length > 0 && rows[0].length === 1 && rows[0][0].includes(';')) {
      throw new ImportError(CSV_SEMICOLON_TEXT);
    } else {
      throw new ImportError(CSV_HEADER_TEXT);
    }
  }
  const builder = new BatchBuilder('csv');
  for (let index = first; index < rows.length; index++) {
    const row = rows[index];
    if (row.every((cell) => cell.trim() === '')) continue;
    if (builder.full) {
      builder.countOverflow(1);
      continue;
    }
    const cell = (at: number) => (at >= 0 ? row[at] ?? '' : '');
    const title = cell(name).trim();
    const shortcut = cell(keyword);
    if (!shortcut.trim()) {
      builder.skip(title || `Row ${index + 1}`, 'It has no shortcut');
      continue;
    }
    builder.add({ title, shortcut, content: cell(snippet), group: cell(group).trim() || null });
  }
  return builder.done();
}
