// Properties of the import readers and of the placeholder parser over generated input: whatever
// a file holds, an import either yields a batch or fails with a reason for the user, and the
// placeholder parser never throws and gives back escaped text as it was.
import fc from 'fast-check';
import { dump } from 'js-yaml';
import { describe, expect, it } from 'vitest';
import { escapePlaceholders, parsePlaceholders } from '../placeholders';
import { shortcutProblem } from '../shortcuts';
import { ImportError, planImport } from './index';

const RUNS = 300;

// Either a plan, or an ImportError with a message; anything else thrown fails the property.
function importsOrSaysWhy(name: string, text: string): void {
  try {
    const plan = planImport(name, text);
    if (plan.kind === 'tool') {
      for (const s of plan.batch.snippets) expect(shortcutProblem(s.shortcut)).toBeNull();
      for (const s of plan.batch.skipped) expect(s.reason).not.toBe('');
    }
  } catch (error) {
    expect(error).toBeInstanceOf(ImportError);
    expect((error as Error).message).not.toBe('');
  }
}

// Text built from the pieces each format is made of, so that generated files get past the first
// character often enough to reach deeper paths.
const piecesOf = (pieces: string[]) =>
  fc.array(fc.oneof(fc.constantFrom(...pieces), fc.string({ maxLength: 6 }), fc.string({ unit: 'grapheme', maxLength: 3 })), { maxLength: 60 })
    .map((parts) => parts.join(''));

const YAML_PIECES = ['matches:', '\n', '  ', '- ', 'trigger: ', 'triggers: ', 'replace: ', 'word: true', 'propagate_case: true',
  'vars:', 'global_vars:', 'name: ', 'type: date', 'type: clipboard', 'type: echo', 'params:', 'format: ', 'offset: ',
  '"', "'", '|', '>', '{', '}', '[', ']', ',', '&a ', '*a', '#', '$|$', '{{', '}}', '\\{', '\t', ':', '---', '?'];
const CSV_PIECES = ['keyword', 'snippet', 'name', 'group', ',', ';', '"', '""', '\n', '\r\n', ' ', '\t', '#{', '}'];
const JSON_PIECES = ['{', '}', '[', ']', '"combos"', '"keyword"', '"snippet"', '"comboText"', '"substitutionText"',
  '"name"', '"groups"', '"uuid"', '"group"', ':', ',', '"', '#{cursor}', '#{key:', '#{delay:', '#{dateTime:', '#{combo:', 'null', '1'];

// A structured match entry with generated values, written out as YAML.
const matchEntry = fc.record({
  trigger: fc.string({ maxLength: 12 }),
  triggers: fc.array(fc.string({ maxLength: 8 }), { maxLength: 3 }),
  replace: piecesOf(['{{v}}', '{{ v }}', '$|$', '\\{', '\\}', '{', '}', '%Y', 'text']),
  word: fc.boolean(),
  propagate_case: fc.boolean(),
  vars: fc.array(fc.record({
    name: fc.constantFrom('v', 'w'),
    type: fc.constantFrom('date', 'clipboard', 'echo', 'shell', 'random', 'form', 'other'),
    params: fc.record({ format: fc.string({ maxLength: 10 }), offset: fc.integer(), echo: fc.string({ maxLength: 5 }), locale: fc.constantFrom('en-US', 'de-DE') }),
  }), { maxLength: 2 }),
}, { requiredKeys: [] });

describe('import readers over generated files', () => {
  it('an Espanso file imports or says why', () => {
    fc.assert(fc.property(piecesOf(YAML_PIECES), (text) => importsOrSaysWhy('m.yml', text)), { numRuns: RUNS });
  });

  it('a structured Espanso file imports or says why, with the triggers as written', () => {
    fc.assert(fc.property(fc.array(matchEntry, { maxLength: 6 }), (matches) => {
      const text = dump({ matches });
      importsOrSaysWhy('m.yml', text);
      const plan = planImport('m.yml', text);
      if (plan.kind !== 'tool') return;
      const written = new Set(matches.flatMap((m) => (m.triggers?.length ? m.triggers : m.trigger !== undefined ? [m.trigger] : [])));
      for (const s of plan.batch.snippets) {
        // A trigger that ends in a space becomes a whole-word snippet without it.
        expect(written.has(s.shortcut) || (s.word === true && written.has(`${s.shortcut} `))).toBe(true);
      }
    }), { numRuns: RUNS });
  });

  it('nesting of any depth imports or says why', () => {
    const nested = fc.tuple(fc.constantFrom('- ', '[', '{a: ', '- - '), fc.integer({ min: 1, max: 20000 }))
      .map(([opening, depth]) => `matches:\n${opening.repeat(depth)}x\n`);
    fc.assert(fc.property(nested, (text) => importsOrSaysWhy('m.yml', text)), { numRuns: 40 });
  });

  it('a CSV file imports or says why', () => {
    fc.assert(fc.property(piecesOf(CSV_PIECES), (text) => importsOrSaysWhy('s.csv', text)), { numRuns: RUNS });
  });

  it('a Beeftext list imports or says why', () => {
    const combo = fc.record({ keyword: fc.string({ maxLength: 10 }), snippet: piecesOf(JSON_PIECES), name: fc.string({ maxLength: 5 }) },
      { requiredKeys: [] });
    fc.assert(fc.property(fc.array(combo, { maxLength: 5 }), fc.constantFrom(1, 7), (combos, version) => {
      importsOrSaysWhy('c.json', JSON.stringify({ fileFormatVersion: version, combos }));
    }), { numRuns: RUNS });
    fc.assert(fc.property(piecesOf(JSON_PIECES), (text) => importsOrSaysWhy('c.json', text)), { numRuns: RUNS });
  });

  it('a file of any other name is recognised by its content or refused with a reason', () => {
    fc.assert(fc.property(fc.oneof(piecesOf(YAML_PIECES), piecesOf(CSV_PIECES), piecesOf(JSON_PIECES)),
      (text) => importsOrSaysWhy('export', text)), { numRuns: RUNS });
  });
});

describe('placeholder parser over generated text', () => {
  const text = piecesOf(['{{', '}}', '{', '}', '\\', '{{date', '{{date:%Y', '{{cursor}}', '{{clipboard}}', '{{snippet:', '+1d', ':', '%']);

  it('never throws: it gives pieces or a reason', () => {
    fc.assert(fc.property(text, (content) => {
      const parsed = parsePlaceholders(content);
      if ('error' in parsed) expect(parsed.error).not.toBe('');
      else expect(parsed.pieces.map((p) => p.source).join('')).toBe(content);
    }), { numRuns: RUNS * 3 });
  });

  it('reads escaped text back as it was', () => {
    fc.assert(fc.property(fc.oneof(text, fc.string({ unit: 'grapheme' })), (plain) => {
      const parsed = parsePlaceholders(escapePlaceholders(plain));
      expect(parsed).toEqual(plain === '' ? { pieces: [] } : { pieces: [{ kind: 'text', value: plain, source: escapePlaceholders(plain) }] });
    }), { numRuns: RUNS * 3 });
  });
});
