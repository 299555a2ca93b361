import { describe, expect, it } from 'vitest';
import { DATE_FORMS, quickDateText, quickTitleOrder, TITLE_ORDER_LANGUAGES } from './localeForms';

// Dates with one- and two-digit days and months, around the turn of a year and of a century.
const dates = [
  [2025, 0, 5], [2025, 10, 23], [1999, 11, 31], [2000, 1, 29], [2024, 8, 9], [2031, 5, 15], [1970, 0, 1],
].map(([y, m, d]) => new Date(y, m, d, 13, 30).getTime());

describe('quickDateText', () => {
  it.each(Object.keys(DATE_FORMS))('writes the date as the engine does in %s', (language) => {
    const engine = new Intl.DateTimeFormat(language);
    const quick = quickDateText(language)!;
    for (const ms of dates) expect(quick(ms), new Date(ms).toISOString()).toBe(engine.format(ms));
  });

  it('has no form for other languages and for none', () => {
    for (const language of ['tr', 'ar-EG', 'th-TH', 'fa', 'hi-IN', 'en-CA', 'x-unknown', '']) expect(quickDateText(language)).toBeNull();
    expect(quickDateText(undefined)).toBeNull();
  });
});

// Every text of one and two printable ASCII characters, and longer ones mixing case, digits,
// blanks and punctuation.
const ascii = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i));
const texts = [...ascii, ...ascii.flatMap((a) => ascii.map((b) => a + b))];
const pieces = ['a', 'A', 'ab', 'Ab', 'aB', 'b', 'z', 'Z', '1', '10', '9', ' ', '-', '.', "'", '_', 'ch', 'CH', 'aa', 'y', 'i', 'I', 'w', 'v'];
for (let i = 0; i < 4000; i++) {
  let text = '';
  for (let n = 1 + (i % 5); n > 0; n--) text += pieces[(i * 7919 + n * 104729) % pieces.length];
  texts.push(text);
}

describe('quickTitleOrder', () => {
  it.each(TITLE_ORDER_LANGUAGES)('orders printable ASCII texts as the collator does in %s', (language) => {
    const collator = new Intl.Collator(language, { usage: 'sort' });
    const quick = quickTitleOrder(language)!;
    const expected = [...texts].sort((a, b) => collator.compare(a, b));
    expect([...texts].sort(quick)).toEqual(expected);
    // Equal only when the same text.
    for (let i = 1; i < expected.length; i++) expect(Math.sign(quick(expected[i - 1], expected[i])), expected[i]).toBe(expected[i - 1] === expected[i] ? 0 : -1);
  });

  it('leaves texts with other characters to the collator', () => {
    const quick = quickTitleOrder('en-US')!;
    for (const [a, b] of [['Éclair', 'eclair'], ['tab\there', 'tab here'], ['яблоко', 'a'], ['a', '😀']]) expect(quick(a, b)).toBeNaN();
  });

  it('has no order for languages that sort Latin letters their own way', () => {
    for (const language of ['tr', 'da', 'cs', 'lt', 'hu', 'x-unknown', '']) expect(quickTitleOrder(language)).toBeNull();
    expect(quickTitleOrder(undefined)).toBeNull();
  });
});
