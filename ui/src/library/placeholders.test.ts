import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { newSnippet, normalizeLibrary, type Snippet } from '../model';
import { buildShortcutList, draftChanged, saveSnippet } from './logic';
import {
  addDays, escapePlaceholders, fillPlaceholders, parseKeyPress, parsePlaceholders, placeholderProblem, previewSnippet,
  type LocalTime, type Step,
} from './placeholders';

interface SharedCase {
  content: string;
  before?: string;
  after?: string;
  steps?: Step[];
  error?: string;
}

// The table the engine's tests run too: the editor refuses exactly what the engine cannot read,
// and its preview shows what the engine types.
const shared = JSON.parse(
  readFileSync(new URL('../../../tests/data/placeholder_cases.json', import.meta.url), 'utf8'),
) as { cases: SharedCase[] };
const now: LocalTime = { year: 2026, month: 3, day: 1, hour: 14, minute: 5, second: 9 };
const sources = { now: () => now, clipboard: () => 'Clip ✓' };

describe('placeholders', () => {
  it.each(shared.cases.map((c) => [c.content, c] as const))('%j', (content, c) => {
    const parsed = parsePlaceholders(content);
    if (c.error !== undefined) {
      expect('error' in parsed && parsed.error).toContain(c.error);
      expect(fillPlaceholders(content, sources)).toEqual({ before: content, after: '' });
    } else {
      expect(parsed).not.toHaveProperty('error');
      const steps = c.steps ? { steps: c.steps } : {};
      expect(fillPlaceholders(content, sources)).toEqual({ before: c.before, after: c.after, ...steps });
    }
  });

  it('moves days on the calendar', () => {
    expect(addDays({ ...now, year: 2024, month: 2, day: 28 }, 1)).toMatchObject({ year: 2024, month: 2, day: 29 });
    expect(addDays(now, 36500)).toMatchObject({ year: 2126, month: 2, day: 5 });
    expect(addDays({ ...now, year: 2026, month: 1, day: 1 }, -1)).toMatchObject({ year: 2025, month: 12, day: 31 });
  });

  it('escapes text so that it reads back as itself', () => {
    for (const text of ['{{date}}', 'a\\{{b}}\\', '\\\\{', 'plain']) {
      const parsed = parsePlaceholders(escapePlaceholders(text));
      expect('pieces' in parsed && parsed.pieces.map((p) => (p.kind === 'text' ? p.value : '?')).join('')).toBe(text);
    }
  });
});

describe('key presses and pauses', () => {
  it.each([
    ['Tab', 'Tab'],
    ['enter', 'Enter'],
    ['ESCAPE', 'Escape'],
    ['Backspace', 'Backspace'],
    ['delete', 'Delete'],
    ['up', 'Up'], ['Down', 'Down'], ['LEFT', 'Left'], ['right', 'Right'],
    ['home', 'Home'], ['End', 'End'], ['pageup', 'PageUp'], ['PageDown', 'PageDown'],
    ['f1', 'F1'], ['F12', 'F12'],
    ['Shift+Tab', 'Shift+Tab'],
    ['ctrl+Enter', 'Ctrl+Enter'],
    [' Super + Shift + Alt + Ctrl + F4 ', 'Ctrl+Alt+Shift+Super+F4'],
  ])('reads %j as %s', (name, canonical) => {
    expect(parseKeyPress(name)).toEqual({ key: canonical });
  });

  it.each([
    ['F13', 'F13 is not a key name. The keys are Tab, Enter, Escape, Backspace, Delete, Up, Down, Left, Right, Home, End, PageUp, PageDown and F1 to F12, with Ctrl+, Alt+, Shift+ or Super+ before them if wanted.'],
    ['F0', 'F0 is not a key name.'],
    ['Space', 'Space is not a key name.'],
    ['A', 'A is not a key name.'],
    ['Win+Tab', 'Win is not a modifier. The modifiers are Ctrl+, Alt+, Shift+ and Super+.'],
    ['Tab+Enter', 'Tab is not a modifier.'],
    ['Alt+alt+F4', 'Alt+ is written twice.'],
    ['Shift', 'name the key to press with Shift+, such as {{key:Shift+Enter}}.'],
    ['', 'write a key name, such as {{key:Tab}} or {{key:Ctrl+Enter}}.'],
    ['Ctrl+', 'write a key name'],
    ['+Tab', 'write a key name'],
  ])('refuses %j', (name, error) => {
    const read = parseKeyPress(name);
    expect('error' in read && read.error).toContain(error);
  });

  it.each([
    ['{{delay:1}}', null],
    ['{{delay:5000}}', null],
    ['{{delay:0}}', '{{delay:0}}: a pause is 1 to 5000 milliseconds.'],
    ['{{delay:5001}}', 'a pause is 1 to 5000 milliseconds.'],
    ['{{delay:2.5}}', '{{delay:2.5}}: write the pause in milliseconds, such as {{delay:500}}.'],
    ['{{delay:1s}}', 'write the pause in milliseconds'],
    ['{{key:Enter}}{{cursor}}', null],
    ['{{cursor}}{{key:Enter}}', '{{key:Enter}}: key presses and pauses go before {{cursor}}'],
    ['{{key:Entr}}', '{{key:Entr}}: Entr is not a key name.'],
  ])('checks %s when saving', (content, problem) => {
    const found = placeholderProblem(snip(';k', content, { id: '' }), []);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });

  it('refuses a nested snippet whose key press would come after the cursor', () => {
    const tab = snip(';t', 'x{{key:Tab}}');
    expect(placeholderProblem(snip(';k', '{{cursor}}{{snippet:;t}}', { id: '' }), [tab]))
      .toContain('With the nested snippets in place: {{key:Tab}}: key presses and pauses go before {{cursor}}');
    expect(placeholderProblem(snip(';k', '{{snippet:;t}}{{cursor}}', { id: '' }), [tab])).toBeNull();
  });

  it('previews key presses and pauses in order with the text', () => {
    const draft = snip(';k', 'Dear {{snippet:;n}},{{key:Enter}}{{delay:300}}{{key:Shift+Tab}}<{{cursor}}>');
    expect(previewSnippet(draft, [snip(';n', 'Ann', { placeholders: false })], now)).toEqual({
      before: 'Dear Ann,', after: '>', steps: [{ key: 'Enter' }, { delay: 300 }, { key: 'Shift+Tab' }, { text: '<' }],
    });
  });
});

const snip = (shortcut: string, content: string, members: Partial<Snippet> = {}): Snippet =>
  newSnippet({ id: shortcut, title: shortcut, shortcut, content, placeholders: true, ...members });

describe('placeholderProblem', () => {
  const library = [
    snip(';co', 'Acme {{literal}}', { placeholders: false }),
    snip(';sig', 'Ann {{snippet:;co}}'),
    snip(';ask', 'why', { aiMode: true }),
    snip(';old', 'gone', { deletedAt: '2026-01-01T00:00:00.000Z' }),
    snip(';a', 'a{{snippet:;b}}'),
    snip(';b', 'b{{snippet:;c}}'),
    snip(';c', 'c'),
  ];
  it.each([
    ['Best, {{snippet: ;SIG }}', null],
    ['{{date}} {{cursor}}', null],
    ['{{nope}}', 'Unknown placeholder {{nope}}'],
    ['{{cursor}}x{{cursor}}', 'Use {{cursor}} once'],
    ['{{snippet:;missing}}', '{{snippet:;missing}}: no snippet has the shortcut ;missing.'],
    ['{{snippet:;old}}', 'no snippet has the shortcut ;old'],
    ['{{snippet:;ask}}', ';ask is an AI snippet'],
    ['x{{snippet:;new}}', 'the snippets would contain themselves (;new → ;new)'],
  ])('%s', (content, problem) => {
    const draft = snip(';new', content, { id: '' });
    const found = placeholderProblem(draft, library);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });

  it('finds a cycle through other snippets, with the draft in place of its stored record', () => {
    const draft = { ...library[6], content: 'c{{snippet:;a}}' };
    expect(placeholderProblem(draft, library)).toContain('(;c → ;a → ;b → ;c)');
    // With the option off, nothing is checked.
    expect(placeholderProblem({ ...draft, placeholders: false }, library)).toBeNull();
  });

  it('walks snippets shared by many others once', () => {
    const levels = Array.from({ length: 20 }, (_, k) =>
      snip(`;n${k}`, `x${`{{snippet:;n${k + 1}}}`.repeat(8)}`, { id: `n${k}` }));
    const draft = snip(';top', '{{snippet:;n0}}', { id: '' });
    expect(placeholderProblem(draft, [...levels, snip(';n20', 'end')])).toBeNull();
    expect(previewSnippet(draft, [...levels, snip(';n20', 'end')], now).before.length).toBeLessThanOrEqual(1 << 21);
  });

  it('previews the text with nested snippets, the clock and a clipboard sample', () => {
    const draft = snip(';new', '{{date:%A}}: {{snippet:;sig}} <{{cursor}}> {{clipboard}}');
    expect(previewSnippet(draft, library, now)).toEqual({ before: 'Sunday: Ann Acme {{literal}} <', after: '> [clipboard text]' });
  });
});

describe('snippet options', () => {
  it('are stored and sent only when on, so that older versions and the engine see today\'s form', () => {
    const plain = snip(';p', 'x', { id: '', placeholders: false, matchCase: false });
    const saved = saveSnippet({ groups: [], snippets: [] }, plain).snippets[0];
    expect(saved).not.toHaveProperty('placeholders');
    expect(saved).not.toHaveProperty('matchCase');
    expect(buildShortcutList([plain], false)).toEqual([{ shortcut: ';p', content: 'x', title: ';p', aiMode: false }]);

    const on = snip(';q', '{{date}}', { id: '', matchCase: true });
    expect(buildShortcutList([on, { ...on, shortcut: ';ai', aiMode: true }], false)).toEqual([
      { shortcut: ';q', content: '{{date}}', title: ';q', aiMode: false, placeholders: true, matchCase: true },
      { shortcut: ';ai', content: '{{date}}', title: ';q', aiMode: true },
    ]);
    const stored = JSON.parse(JSON.stringify(saveSnippet({ groups: [], snippets: [] }, on)));
    expect(normalizeLibrary(stored).snippets[0]).toMatchObject({ placeholders: true, matchCase: true });
    expect(normalizeLibrary({ groups: [], snippets: [{ id: 'x', title: 't', placeholders: 'yes' }] }).snippets[0])
      .not.toHaveProperty('placeholders');
  });

  it('count as edits', () => {
    const record = snip(';p', 'x', { placeholders: undefined });
    expect(draftChanged(record, { ...record, placeholders: false })).toBe(false);
    expect(draftChanged(record, { ...record, matchCase: true })).toBe(true);
  });
});
