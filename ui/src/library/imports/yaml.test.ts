import { describe, expect, it } from 'vitest';
import { parseYaml } from './yaml';

describe('parseYaml', () => {
  it.each([
    ['mapping with nested sequence of mappings', 'matches:\n  - trigger: ":a"\n    replace: "x"\n  - trigger: b\n    label: B # note\n',
      { matches: [{ trigger: ':a', replace: 'x' }, { trigger: 'b', label: 'B' }] }],
    ['sequence at the key\'s indentation', 'matches:\n- trigger: a\n  replace: b\n', { matches: [{ trigger: 'a', replace: 'b' }] }],
    ['flow and block lists of triggers', 'a: [":x", \'y\', z]\nb:\n  - "1"\n  - two\nc: []\n', { a: [':x', 'y', 'z'], b: ['1', 'two'], c: [] }],
    ['literal block, clipped', 'r: |\n  line 1\n    indented\n\n  line 3\n\nk: v\n', { r: 'line 1\n  indented\n\nline 3\n', k: 'v' }],
    ['literal block, stripped and kept', 'a: |-\n  x\n\nb: |+\n  y\n\n', { a: 'x', b: 'y\n\n' }],
    ['folded block', 'r: >\n  one\n  two\n\n  three\n', { r: 'one two\nthree\n' }],
    ['block scalar keeps # and quotes', 'r: |\n  # not a comment "x" \'y\'\n', { r: '# not a comment "x" \'y\'\n' }],
    ['double-quoted escapes', String.raw`r: "a\n\t\"q\" \\ \u00e9"`, { r: 'a\n\t"q" \\ é' }],
    ['single-quoted doubled quote', "r: 'it''s # here'", { r: "it's # here" }],
    ['quoted over two lines folds', 'r: "one\n  two"\nk: v', { r: 'one two', k: 'v' }],
    ['plain over two lines folds', 'r: one\n  two\nk: v', { r: 'one two', k: 'v' }],
    ['colons inside plain values', 'r: http://x.y/z a:b', { r: 'http://x.y/z a:b' }],
    ['booleans and nulls; numbers stay text', 'a: true\nb: ~\nc: 12\nd:', { a: true, b: null, c: '12', d: null }],
    ['document marker, CRLF and comments', '---\r\n# c\r\nk: v\r\n', { k: 'v' }],
    ['empty file', '# only a comment\n', null],
    ['comments and blank lines between items, wide "- " gap, nested params',
      'matches:\n  # one\n  -   trigger: a#b\n      replace: "x" # c\n\n  - trigger: b\n    vars:\n      - name: d\n        params: {}\n    replace: |-\n      multi\n      line\n    word: true\n',
      { matches: [{ trigger: 'a#b', replace: 'x' }, { trigger: 'b', vars: [{ name: 'd', params: {} }], replace: 'multi\nline', word: true }] }],
    ['values on the line below their key', 'a:\n  "quoted"\nb:\n  plain\n  more\nc: 1\n', { a: 'quoted', b: 'plain more', c: '1' }],
    ['nested sequences', 'a:\n  - - x\n    - y\n  -\n    - z\n', { a: [['x', 'y'], ['z']] }],
  ])('%s', (_name, text, expected) => {
    expect(parseYaml(text)).toEqual(expected);
  });

  it.each([
    ['anchors and aliases', 'a: &x [1]\nb: *x', { a: ['1'], b: ['1'] }],
    ['a tag', 'a: !!str 1', { a: '1' }],
    ['flow mappings', 'a: {b: 1, c: [d]}', { a: { b: '1', c: ['d'] } }],
    ['a complex key', '? a\n: b', { a: 'b' }],
  ])('reads %s', (_name, text, expected) => {
    expect(parseYaml(text)).toEqual(expected);
  });

  it.each([
    ['two documents', 'a: 1\n---\nb: 2', 'it holds more than one document (---)'],
    ['tab indentation', 'a:\n\tb: 1', 'Line 2: tab characters must not be used in indentation'],
    ['duplicate key', 'a: 1\na: 2', 'Line 2: duplicated mapping key'],
    ['bad indentation', 'a: 1\n  b: 2', 'Line 2: bad indentation of a mapping entry'],
    ['nesting beyond the bound', '- '.repeat(65) + 'x', 'Line 1: it nests deeper than 64 levels'],
  ])('refuses %s', (_name, text, message) => {
    expect(() => parseYaml(text)).toThrow(message);
  });
});
