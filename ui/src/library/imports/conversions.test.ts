// What an import keeps of what its authors wrote: triggers as written, whole-word and case
// options, peers' variables turned into our placeholders, and the limits around the readers.
import { describe, expect, it } from 'vitest';
import type { Snippet } from '../../model';
import { planImport, type ImportBatch, type ImportPlan } from './index';
import { importChosenFile, shownSkipped, type ImportReport } from './run';

function batchOf(plan: ImportPlan): ImportBatch {
  if (plan.kind !== 'tool') throw new Error('expected a file from another tool');
  return plan.batch;
}

// Shortcut, content and the options an import may set, per snippet.
const options = (s: Snippet) => ({
  ...(s.word ? { word: true } : {}), ...(s.matchCase ? { matchCase: true } : {}), ...(s.placeholders ? { placeholders: true } : {}),
});
const snippetsOf = (batch: ImportBatch) => batch.snippets.map((s) => [s.shortcut, s.content, options(s)]);
const espanso = (text: string) => batchOf(planImport('m.yml', text));
const yamlText = (s: string) => JSON.stringify(s);
const matches = (...entries: string[]) => `matches:\n${entries.map((e) => `  - ${e.replace(/\n/g, '\n    ')}`).join('\n')}\n`;

describe('Espanso triggers as written', () => {
  it('never trims a trigger: a Tab-ended one is skipped, a space-ended one becomes whole-word only where that types the same', () => {
    const batch = espanso(matches(
      `trigger: ${yamlText('aba\t')}\nreplace: abandon`,
      `trigger: ";arrowleft "\nreplace: "←"`,
      `trigger: ";arrowleftright"\nreplace: "↔"`,
      `trigger: "btw "\nreplace: "by the way "`,
      `trigger: " lead"\nreplace: x`,
    ));
    expect(snippetsOf(batch)).toEqual([
      [';arrowleftright', '↔', {}],
      ['btw', 'by the way', { word: true }],
    ]);
    expect(batch.skipped).toEqual([
      { name: 'aba\t', reason: 'Its shortcut has characters that no key adds to a shortcut (Tab): a Tab, a line break or a control character ends what was typed instead.' },
      { name: ';arrowleft ', reason: 'Its trigger ends in a space and its text does not: as a whole-word snippet it would type a space of its own after the text' },
      { name: ' lead', reason: 'Its shortcut starts or ends with a space: a space before or after a shortcut is never part of it.' },
    ]);
  });

  it('maps word to whole-word, propagate_case to match case, and keeps colon and other alphabets', () => {
    const batch = espanso(matches(
      'trigger: ":sig"\nreplace: Ada\nword: true',
      'trigger: ";пр"\nreplace: Привет\npropagate_case: true',
      'trigger: "#addr"\nreplace: 1 Main Street\nword: false\npropagate_case: false',
    ));
    expect(snippetsOf(batch)).toEqual([
      [':sig', 'Ada', { word: true }],
      [';пр', 'Привет', { matchCase: true }],
      ['#addr', '1 Main Street', {}],
    ]);
    expect(batch.snippets[2]).not.toHaveProperty('word');
    expect(batch.snippets[2]).not.toHaveProperty('matchCase');
  });

  it('keeps the first of shortcuts that differ only in case and lists the others', () => {
    const batch = espanso(matches('trigger: ";;Delta"\nreplace: ∆', 'triggers: [";;delta", ";;DELTA"]\nreplace: δ', 'trigger: ";;Delta"\nreplace: ∆'));
    expect(snippetsOf(batch)).toEqual([[';;Delta', '∆', {}], [';;Delta', '∆', {}]]);
    expect(batch.skipped).toEqual([
      { name: ';;delta', reason: 'Same shortcut as ;;Delta (case does not count), which comes first' },
      { name: ';;DELTA', reason: 'Same shortcut as ;;Delta (case does not count), which comes first' },
    ]);
  });
});

describe('YAML that Espanso reads', () => {
  it('reads flow mappings, anchors and aliases', () => {
    const batch = espanso(matches(
      '{ trigger: ":a11y", replace: "accessibility" }',
      '&same\ntrigger: ":i18n"\nreplace: &text internationalisation',
      'trigger: ":intl"\nreplace: *text',
    ));
    expect(snippetsOf(batch)).toEqual([[':a11y', 'accessibility', {}], [':i18n', 'internationalisation', {}], [':intl', 'internationalisation', {}]]);
  });

  it.each([
    ['whitespace-only lines inside a | block', 'trigger: ab\nreplace: |\n  one\n   \n  two', 'one\n \ntwo\n'],
    ['an unquoted U+2001', 'trigger: ab\nreplace: \u2001', '\u2001'],
    ['a multi-line quoted value', 'trigger: ab\nreplace: "one\n  two\n\n  three"', 'one two\nthree'],
    ['numbers as written', 'trigger: ab\nreplace: 1e3', '1e3'],
  ])('%s', (_name, entry, content) => {
    expect(snippetsOf(espanso(matches(entry)))).toEqual([['ab', content, {}]]);
  });

  it('adds no empty trigger for a trailing comma', () => {
    const batch = espanso(matches('triggers: [ab, cd,]\nreplace: x'));
    expect(snippetsOf(batch)).toEqual([['ab', 'x', {}], ['cd', 'x', {}]]);
    expect(batch.skipped).toEqual([]);
  });

  it('keeps __proto__ and constructor keys harmless', () => {
    const batch = espanso(matches('trigger: ab\n__proto__: { replace: polluted }', 'trigger: cd\nconstructor: x\nreplace: fine'));
    expect(snippetsOf(batch)).toEqual([['cd', 'fine', {}]]);
    expect(batch.skipped).toEqual([{ name: 'ab', reason: 'It has no replacement text' }]);
    expect(({} as Record<string, unknown>).replace).toBeUndefined();
  });

  it.each([
    ['deep nesting', 'matches:\n' + '- '.repeat(10000) + 'x\n', /^This YAML file cannot be read\. .*nest/],
    ['aliases beyond the bound', `a: &a [x]\nmatches: [${Array(10001).fill('*a').join(', ')}]\n`, /^This YAML file cannot be read\. .*alias/],
    ['two documents', 'matches: []\n---\nmatches: []\n', /^This YAML file cannot be read\. /],
  ])('refuses %s with a reason', (_name, text, message) => {
    expect(() => planImport('m.yml', text)).toThrow(message);
  });

  it('imports at most 100 000 snippets from aliases that would make far more', () => {
    const triggers = Array.from({ length: 1000 }, (_, i) => `t${i}`).join(', ');
    const text = `x: &m { triggers: [${triggers}], replace: x }\nmatches: [${Array(200).fill('*m').join(', ')}]\n`;
    const batch = espanso(text);
    expect(batch.snippets).toHaveLength(100000);
    expect(batch.skipped.at(-1)).toEqual({ name: '100000 more snippets', reason: 'One import takes at most 100000 snippets', count: 100000 });
  });
});

describe('Espanso text and variables', () => {
  const one = (entry: string, globals = '') => espanso(globals + matches(entry));

  it.each([
    ['escaped braces lose their backslashes', String.raw`replace: "\\{\\{ name \\}\\}"`, ['ab', '{{ name }}', {}]],
    ['braces that are no variable are text', 'replace: "{{ (>_<) }}"', ['ab', '{{ (>_<) }}', {}]],
    ['the cursor mark', 'replace: "<b>$|$</b> {x}"', ['ab', String.raw`<b>{{cursor}}</b> \{x\}`, { placeholders: true }]],
    ['a date with its format', 'replace: "{{d}}"\nvars:\n  - { name: d, type: date, params: { format: "%d.%m.%Y" } }', ['ab', '{{date:%d.%m.%Y}}', { placeholders: true }]],
    ['a date offset by whole days', 'replace: "{{d}} {{e}}"\nvars:\n  - { name: d, type: date, params: { format: "%F", offset: 86400 } }\n  - { name: e, type: date, params: { format: "%A", offset: -172800 } }',
      ['ab', '{{date+1d:%F}} {{date-2d:%A}}', { placeholders: true }]],
    ['the clipboard', 'replace: "«{{c}}»"\nvars: [{ name: c, type: clipboard }]', ['ab', '«{{clipboard}}»', { placeholders: true }]],
    ['an echo as text', 'replace: "Hi {{me}}"\nvars: [{ name: me, type: echo, params: { echo: "A{d}a" } }]', ['ab', 'Hi A{d}a', {}]],
  ])('%s', (_name, entry, snippet) => {
    const batch = one(`trigger: ab\n${entry}`);
    expect(batch.skipped).toEqual([]);
    expect(snippetsOf(batch)).toEqual([snippet]);
  });

  it('takes variables from global_vars', () => {
    const batch = one('trigger: ab\nreplace: "{{today}} {{who}}"', 'global_vars:\n  - { name: today, type: date, params: { format: "%Y" } }\n  - { name: who, type: echo, params: { echo: "$|$" } }\n');
    expect(snippetsOf(batch)).toEqual([['ab', '{{date:%Y}} $|$', { placeholders: true }]]);
  });

  it.each([
    ['a date format we lack', 'replace: "{{d}}"\nvars: [{ name: d, type: date, params: { format: "%G-W%V" } }]', 'Its date format has %G, which Pravel does not have'],
    ['an offset of part of a day', 'replace: "{{d}}"\nvars: [{ name: d, type: date, params: { format: "%H", offset: 3600 } }]', 'Its date offset is not a whole number of days'],
    ['a date in another language', 'replace: "{{d}}"\nvars: [{ name: d, type: date, params: { format: "%B", locale: "fr-FR" } }]', 'Its date is in another language (fr-FR); Pravel writes dates in English'],
    ['a shell command', 'replace: "{{o}}"\nvars: [{ name: o, type: shell, params: { cmd: ls } }]', 'Shell commands and scripts are not supported ({{o}})'],
    ['a random choice', 'replace: "{{o}}"\nvars: [{ name: o, type: random, params: { choices: [a, b] } }]', 'Random choices are not supported ({{o}})'],
    ['a form field', 'replace: "{{form1.name}}"', 'Forms are not supported'],
    ['an undefined variable', 'replace: "{{nobody}}"', 'Its variable {{nobody}} is not defined in the file'],
  ])('skips %s with the reason', (_name, entry, reason) => {
    expect(one(`trigger: ab\n${entry}`).skipped).toEqual([{ name: 'ab', reason }]);
  });
});

describe('Beeftext', () => {
  const combos = (snippets: string[], version = 7) => JSON.stringify({
    fileFormatVersion: version, groups: [],
    combos: snippets.map((snippet, i) => ({ name: `C${i}`, keyword: `k${i};`, snippet })),
  });
  const beeftext = (snippets: string[]) => batchOf(planImport('c.json', combos(snippets)));

  it('turns its variables into placeholders', () => {
    const batch = beeftext([
      'Hi #{cursor}, {x}', '#{clipboard}', 'On #{dateTime:dddd d MMMM yyyy, HH:mm:ss AP} #{date} #{time}', 'See #{combo:sig;}',
      'a#{key:tab}#{key:ctrl+Enter}#{key:Shift+TAB}#{delay:250}b',
      "#{dateTime:'Week' dd.MM.yy}",
    ]);
    expect(batch.skipped).toEqual([]);
    expect(snippetsOf(batch)).toEqual([
      ['k0;', String.raw`Hi {{cursor}}, \{x\}`, { placeholders: true }],
      ['k1;', '{{clipboard}}', { placeholders: true }],
      ['k2;', 'On {{date:%A %-d %B %Y, %H:%M:%S %p}} {{date}} {{time}}', { placeholders: true }],
      ['k3;', 'See {{snippet:sig;}}', { placeholders: true }],
      ['k4;', 'a{{key:Tab}}{{key:Ctrl+Enter}}{{key:Shift+Tab}}{{delay:250}}b', { placeholders: true }],
      ['k5;', '{{date:Week %d.%m.%y}}', { placeholders: true }],
    ]);
  });

  it.each([
    ['#{key:Insert}', 'Pravel cannot press the key "Insert" (#{key:Insert})'],
    ['#{delay:9000}', 'A pause is 1 to 5000 ms (#{delay:9000})'],
    ['#{upper:x}', 'Beeftext variables are not supported (#{upper:x})'],
    ['#{dateTime:h:m}', 'Its date format has "m", which Pravel does not have (#{dateTime:h:m})'],
  ])('skips %s with the reason', (snippet, reason) => {
    expect(beeftext([snippet]).skipped).toEqual([{ name: 'C0', reason }]);
  });

  it('reads file format 1 (comboText, substitutionText)', () => {
    const text = JSON.stringify({ fileFormatVersion: 1, combos: [{ name: 'Sig', comboText: 'sig;', substitutionText: 'Best' }] });
    expect(snippetsOf(batchOf(planImport('old.json', text)))).toEqual([['sig;', 'Best', {}]]);
  });
});

describe('CSV as Beeftext exports it', () => {
  it('reads a headerless file of three fields as keyword, snippet, name', () => {
    const batch = batchOf(planImport('combos.csv', 'sig;,"Best regards,\nAda",Signature\nty;,Thank you!,\n'));
    expect(batch.snippets.map((s) => [s.title, s.shortcut, s.content])).toEqual([
      ['Signature', 'sig;', 'Best regards,\nAda'], ['ty;', 'ty;', 'Thank you!'],
    ]);
  });

  it('says so when fields are separated by semicolons', () => {
    expect(() => planImport('s.csv', 'keyword;snippet;name\nab;x;y\n'))
      .toThrow('This CSV file separates its fields with semicolons; Pravel reads CSV files whose fields are separated by commas.');
  });
});

describe('limits of one import', () => {
  it('imports at most 100 000 snippets and counts the rest', () => {
    const rows = Array.from({ length: 100003 }, (_, i) => `k${i},text ${i}`).join('\n');
    const batch = batchOf(planImport('big.csv', `keyword,snippet\n${rows}\n`));
    expect(batch.snippets).toHaveLength(100000);
    expect(batch.skipped).toEqual([{ name: '3 more snippets', reason: 'One import takes at most 100000 snippets', count: 3 }]);
  });

  it('shows the first 1 000 skipped entries, then how many more', () => {
    const skipped = Array.from({ length: 1500 }, (_, i) => ({ name: `e${i}`, reason: 'r' }));
    expect(shownSkipped(skipped)).toEqual({ shown: skipped.slice(0, 1000), more: 500 });
    expect(shownSkipped(skipped.slice(0, 3))).toEqual({ shown: skipped.slice(0, 3), more: 0 });
  });

  it('says "Import failed" with the reason for any failure, and counts skipped entries that stand for many', async () => {
    const notes: string[] = [];
    const reports: ImportReport[] = [];
    const target = {
      state: { library: { groups: [], snippets: [] } },
      setLibrary() {},
      importBackup() {},
      notify: (message: string, action?: { label: string; run: () => void }) => { notes.push(message); action?.run(); },
    };
    const file = (name: string, text: string) => ({ name, size: text.length, text: async () => text });
    await importChosenFile(target, file('deep.yml', 'matches:\n' + '- '.repeat(10000) + 'x\n'), (r) => reports.push(r));
    expect(notes).toEqual(['Import failed']);
    expect(reports[0].message).toMatch(/^This YAML file cannot be read\./);
    const rows = Array.from({ length: 100002 }, (_, i) => `k${i},t`).join('\n');
    await importChosenFile(target, file('big.csv', `keyword,snippet\n${rows}\n`), (r) => reports.push(r));
    expect(notes[1]).toBe('Imported 100000 snippets from CSV; 2 skipped');
  });
});
