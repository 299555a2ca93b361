import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import type { Library } from '../../model';
import { newSnippet } from '../../model';
import { parseCsv } from './csv';
import { mergeImport, planImport, shortcutProblem, UNKNOWN_FILE_TEXT, type ImportBatch, type ImportPlan } from './index';
import { importChosenFile, type ImportReport } from './run';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

function batchOf(plan: ImportPlan): ImportBatch {
  if (plan.kind !== 'tool') throw new Error('expected a file from another tool');
  return plan.batch;
}

// What the user sees of a batch: title, shortcut, content and group name per snippet.
function summary(batch: ImportBatch) {
  const groupName = (id: string | null) => batch.groups.find((g) => g.id === id)?.name ?? null;
  return batch.snippets.map((s) => [s.title, s.shortcut, s.content, groupName(s.groupId)]);
}

describe('Espanso match files', () => {
  const batch = batchOf(planImport('base.yml', fixture('espanso.yml')));

  it('turns each trigger of a plain match into a snippet', () => {
    expect(summary(batch)).toEqual([
      ['Signature', 'sig;', 'Best regards,\nAda\n', null],
      ['addr;', 'addr;', '1 Main Street\nSpringfield', null],
      ['adr;', 'adr;', '1 Main Street\nSpringfield', null],
      ['ty;', 'ty;', 'Thank you!', null],
      [':date', ':date', '{{date:%Y-%m-%d}}', null],
      ['hi;', 'hi;', 'Hello Ada', null],
      ['cur;', 'cur;', '<b>{{cursor}}</b>', null],
      [':sig', ':sig', 'Ada', null],
    ]);
    expect(batch.groups).toEqual([]);
    expect(new Set(batch.snippets.map((s) => s.id)).size).toBe(8);
  });

  it('lists what a plain snippet cannot hold, with the reason', () => {
    expect(batch.skipped).toEqual([
      { name: '(?P<n>\\d+)eur', reason: 'Regex triggers are not supported' },
      { name: 'logo;', reason: 'Images are not supported' },
      { name: 'bold;', reason: 'HTML and Markdown replacements are not supported' },
      { name: 'ask;', reason: 'Forms are not supported' },
      { name: 'x', reason: 'Its shortcut is shorter than 2 characters' },
      { name: 'No trigger', reason: 'It has no trigger' },
    ]);
  });

  it.each([
    ['YAML that does not parse', 'matches: []\nmatches: []\n', 'This YAML file cannot be read. Line 2: duplicated mapping key.'],
    ['a config file without matches', 'toggle_key: ALT\n', 'This YAML file has no Espanso match list ("matches:").'],
  ])('refuses %s with a clear text', (_name, text, message) => {
    expect(() => planImport('x.yaml', text)).toThrow(message);
  });
});

describe('Beeftext combo lists', () => {
  const batch = batchOf(planImport('combos.json', fixture('beeftext.json')));

  it('keeps keyword, snippet, name and group', () => {
    expect(summary(batch)).toEqual([
      ['Greeting', 'hello;', 'Hello there,\nAda', 'Work'],
      ['ty;', 'ty;', 'Thank you!', null],
      ['Home', 'home;', '1 Main Street', 'Personal'],
    ]);
    expect(batch.skipped).toEqual([
      { name: 'Today', reason: 'Beeftext variables are not supported (#{input:Which day?})' },
      { name: 'Emoji', reason: 'Its shortcut has characters that no key adds to a shortcut (Tab): a Tab, a line break or a control character ends what was typed instead.' },
    ]);
  });

  it('leaves a JSON file without combos to the backup import', () => {
    expect(planImport('pravel-backup.json', '{"groups":[],"snippets":[]}')).toEqual({ kind: 'backup' });
    expect(planImport('bad.json', '{"encrypted":true}')).toEqual({ kind: 'backup' });
    expect(planImport('broken.json', '{')).toEqual({ kind: 'backup' });
  });
});

describe('CSV', () => {
  it.each([
    ['quoted commas, doubled quotes, CRLF inside a field', 'a,"b,c","say ""hi""","x\r\ny"\r\n', [['a', 'b,c', 'say "hi"', 'x\ny']]],
    ['LF rows, empty fields, no final line break', 'a,,c\n,\nlast', [['a', '', 'c'], ['', ''], ['last']]],
    ['byte order mark', '\uFEFFkeyword\n', [['keyword']]],
  ])('parses %s', (_name, text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });

  it.each([
    ['an unclosed quote', 'a,"b\nc', 'Line 1: a quoted field is never closed.'],
    ['text after a closing quote', 'a,"b"c', 'Line 1: unexpected text after a quoted field.'],
  ])('refuses %s', (_name, text, message) => {
    expect(() => parseCsv(text)).toThrow(message);
  });

  it('reads keyword, snippet and name by the header, in any order', () => {
    const batch = batchOf(planImport('snippets.csv', fixture('snippets.csv')));
    expect(summary(batch)).toEqual([
      ['Signature', 'sig;', 'Best regards,\nAda', null],
      ['Quote', 'q;', 'She said "hi"', null],
      ['ty;', 'ty;', 'Thank you!', null],
    ]);
    expect(batch.skipped).toEqual([
      { name: 'Empty', reason: 'It has no shortcut' },
      { name: 'Long', reason: 'Its shortcut is longer than 80 characters' },
    ]);
  });

  it('takes an optional group column and refuses a file without the header', () => {
    expect(summary(batchOf(planImport('s.csv', 'Keyword,Snippet,Group\nab,x,Work\n')))).toEqual([['ab', 'ab', 'x', 'Work']]);
    expect(() => planImport('s.csv', 'ab,x\n')).toThrow('The CSV file needs a header row with the columns keyword, snippet and name.');
  });
});

describe('recognising a file without a known extension', () => {
  it.each([
    ['an Espanso file', 'matches:\n  - trigger: ab\n    replace: x\n', 'espanso'],
    ['a CSV file', 'keyword,snippet\nab,x\n', 'csv'],
    ['a Beeftext list', '{"combos":[]}', 'beeftext'],
  ])('%s', (_name, text, format) => {
    expect(batchOf(planImport('export', text)).format).toBe(format);
  });

  it('refuses anything else', () => {
    expect(() => planImport('notes.txt', 'just words')).toThrow(UNKNOWN_FILE_TEXT);
  });
});

describe('shortcut rules of the expansion engine', () => {
  it.each([
    ['sig;', null],
    ['  Sig ', 'Its shortcut starts or ends with a space: a space before or after a shortcut is never part of it.'],
    ["a-b.c/d[e]'f g", null],
    ['', 'It has no shortcut'],
    ['é', 'Its shortcut is shorter than 2 characters'],
    ['a', 'Its shortcut is shorter than 2 characters'],
    ['a'.repeat(80), null],
    ['a'.repeat(81), 'Its shortcut is longer than 80 characters'],
    [':x+:', null],
    ['a\tb', 'Its shortcut has characters that no key adds to a shortcut (Tab): a Tab, a line break or a control character ends what was typed instead.'],
  ])('%j', (shortcut, problem) => {
    expect(shortcutProblem(shortcut)).toBe(problem);
  });
});

describe('merging an import into the library', () => {
  const stamp = '2025-01-01T00:00:00.000Z';
  const library: Library = {
    groups: [{ id: 'g1', name: 'Work' }],
    snippets: [
      newSnippet({ id: 'a', title: 'Mine', shortcut: 'hello;', content: 'Hello there,\nAda', createdAt: stamp, updatedAt: stamp }),
      newSnippet({ id: 'b', title: 'Trashed', shortcut: 'home;', content: '1 Main Street', deletedAt: stamp }),
      newSnippet({ id: 'c', title: 'Other text', shortcut: 'ty;', content: 'Thanks' }),
    ],
  };

  it('adds new snippets in file order at the front, skips exact duplicates, reuses groups by name', () => {
    const batch = batchOf(planImport('combos.json', fixture('beeftext.json')));
    const { library: merged, added, skipped } = mergeImport(library, batch);
    expect(added).toBe(2);
    expect(merged.snippets.slice(2)).toEqual(library.snippets);
    expect(merged.snippets.slice(0, 2).map((s) => [s.shortcut, s.content])).toEqual([['ty;', 'Thank you!'], ['home;', '1 Main Street']]);
    const personal = merged.groups.find((g) => g.name === 'Personal')!;
    expect(merged.groups).toEqual([...library.groups, personal]);
    expect(merged.snippets[1].groupId).toBe(personal.id);
    expect(skipped.slice(2)).toEqual([{ name: 'Greeting', reason: 'The library already has this shortcut with this text' }]);
  });

  it('skips a snippet the file holds twice and changes nothing when all are skipped', () => {
    const twice = batchOf(planImport('s.csv', 'keyword,snippet,name\nhello;,"Hello there,\nAda",A\nab,x,B\nab,x,C\n'));
    const { library: merged, added, skipped } = mergeImport(library, twice);
    expect(added).toBe(1);
    expect(skipped).toEqual([
      { name: 'A', reason: 'The library already has this shortcut with this text' },
      { name: 'C', reason: 'The file has this shortcut with this text more than once' },
    ]);
    expect(merged.groups).toEqual(library.groups);
    const none = mergeImport(library, batchOf(planImport('s.csv', 'keyword,snippet\nhello;,"Hello there,\nAda"\n')));
    expect(none.added).toBe(0);
    expect(none.library).toBe(library);
  });
});

describe('importing a chosen file', () => {
  function target(library: Library = { groups: [], snippets: [] }) {
    const notes: { message: string; action?: string }[] = [];
    const reports: ImportReport[] = [];
    const t = {
      state: { library },
      backups: 0,
      setLibrary(next: Library) { t.state = { library: next }; },
      importBackup() { t.backups++; },
      notify: (message: string, action?: { label: string; run: () => void }) => {
        notes.push({ message, action: action?.label });
        action?.run();
      },
    };
    return { t, notes, reports, show: (r: ImportReport) => reports.push(r) };
  }
  const file = (name: string, text: string) => ({ name, size: text.length, text: async () => text });

  it('adds, then says how many were added and lists the skipped ones in the details', async () => {
    const { t, notes, reports, show } = target();
    expect(await importChosenFile(t, file('base.yml', fixture('espanso.yml')), show)).toBe(true);
    expect(t.state.library.snippets).toHaveLength(8);
    expect(notes).toEqual([{ message: 'Imported 8 snippets from Espanso; 6 skipped', action: 'Details' }]);
    expect(reports[0].message).toBe('Imported 8 snippets from Espanso (base.yml). These entries were left out:');
    expect(reports[0].skipped).toHaveLength(6);
  });

  it.each([
    ['all new', 'keyword,snippet\nab,x\n', 'Imported 1 snippet from CSV', undefined],
    ['nothing usable', 'keyword,snippet\na,x\n', 'No snippets imported from CSV; 1 skipped', 'Details'],
    ['unreadable', 'keyword,snippet\n"ab,x\n', 'Import failed', 'Details'],
  ])('%s', async (_name, text, message, action) => {
    const { t, notes, show } = target();
    await importChosenFile(t, file('s.csv', text), show);
    expect(notes).toEqual([{ message, action }]);
  });

  it('reads nothing larger than 50 MB', async () => {
    const { t, notes, show } = target();
    const read = vi.fn(async () => '');
    expect(await importChosenFile(t, { name: 'huge.csv', size: 50 * 1024 * 1024 + 1, text: read }, show)).toBe(false);
    expect(read).not.toHaveBeenCalled();
    expect(notes).toEqual([{ message: 'Import failed: the file is larger than 50 MB.', action: undefined }]);
  });

  it('hands our own backups to the backup import', async () => {
    const { t, notes, show } = target();
    await importChosenFile(t, file('pravel-backup.json', '{"groups":[],"snippets":[]}'), show);
    expect(t.backups).toBe(1);
    expect(notes).toEqual([]);
  });
});
