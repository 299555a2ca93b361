import { describe, expect, it } from 'vitest';
import { shortcutKey, shortcutProblem } from './shortcuts';

describe('what a shortcut may hold', () => {
  it.each([
    ':sig', '#addr', '@@', ';пр', 'çava', 'ñ1', 'a b', ';;Δ', 'sig;', "a-b.c/d[e]'f", '€€', 'a'.repeat(80),
  ])('%j is a shortcut', (shortcut) => {
    expect(shortcutProblem(shortcut)).toBeNull();
  });

  it.each([
    ['', 'It has no shortcut'],
    ['a', 'Its shortcut is shorter than 2 characters'],
    ['é', 'Its shortcut is shorter than 2 characters'],
    ['a'.repeat(81), 'Its shortcut is longer than 80 characters'],
    ['aba\t', 'Its shortcut has characters that no key adds to a shortcut (Tab): a Tab, a line break or a control character ends what was typed instead.'],
    ['a\nb\r', 'Its shortcut has characters that no key adds to a shortcut (a line break): a Tab, a line break or a control character ends what was typed instead.'],
    ['a\u0007b\u200B', 'Its shortcut has characters that no key adds to a shortcut (U+0007, U+200B): a Tab, a line break or a control character ends what was typed instead.'],
    [';arrowleft ', 'Its shortcut starts or ends with a space: a space before or after a shortcut is never part of it.'],
    [' sig', 'Its shortcut starts or ends with a space: a space before or after a shortcut is never part of it.'],
    ['sig\u00A0', 'Its shortcut starts or ends with a space: a space before or after a shortcut is never part of it.'],
  ])('%j is refused', (shortcut, problem) => {
    expect(shortcutProblem(shortcut)).toBe(problem);
  });

  it('speaks of "The shortcut" in the editor', () => {
    expect(shortcutProblem('x', 'The shortcut')).toBe('The shortcut is shorter than 2 characters');
    expect(shortcutProblem('ab ', 'The shortcut')).toMatch(/^The shortcut starts or ends with a space/);
  });

  it('compares as the engine does, without regard to case', () => {
    expect(shortcutKey(';;Delta')).toBe(shortcutKey(';;delta'));
    expect(shortcutKey(';ПР')).toBe(';пр');
    expect(shortcutKey('ÇAVA')).toBe('çava');
  });
});
