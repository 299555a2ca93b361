// What a shortcut may hold: any characters a keyboard types (Shift symbols such as ":sig" or
// "@@", letters of other alphabets, characters reached through dead keys or AltGr), 2 to 80 of
// them. The expansion engine compares shortcuts without regard to case and sees only what keys
// add to its typed text, so a shortcut with a control character, a line break or a Tab (keys
// that end the typed text rather than add to it), or with a blank at either end (the engine
// trims those), could never fire as written.

export const SHORTCUT_MIN_CHARACTERS = 2;
export const SHORTCUT_MAX_CHARACTERS = 80;
// The engine's typed text holds 80 bytes of UTF-8: letters beyond ASCII take two to four.
export const SHORTCUT_MAX_BYTES = 80;

// Control and format characters, lone surrogates, and line or paragraph separators.
const NEVER_TYPED = /[\p{Cc}\p{Cf}\p{Cs}\p{Zl}\p{Zp}]/u;
const BLANK = /\s/u;
const PLAIN_ASCII = /^[\x21-\x7E][\x20-\x7E]*[\x21-\x7E]$/;

// How the engine compares two shortcuts: the same key means the same shortcut.
export const shortcutKey = (shortcut: string): string => shortcut.toLowerCase();

function describe(c: string): string {
  if (c === '\t') return 'Tab';
  if (c === '\n' || c === '\r' || c === '\u2028' || c === '\u2029' || c === '\u0085') return 'a line break';
  return `U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;
}

// Why `shortcut` can never fire, or null. `subject` starts the sentence: the editor speaks of
// "The shortcut", an import's details of an entry's ("Its shortcut").
export function shortcutProblem(shortcut: string, subject = 'Its shortcut'): string | null {
  // Most shortcuts are printable ASCII of a fitting length, without a blank at either end.
  if (shortcut.length <= SHORTCUT_MAX_CHARACTERS && PLAIN_ASCII.test(shortcut)) return null;
  if (shortcut === '') return subject === 'Its shortcut' ? 'It has no shortcut' : `${subject} is empty`;
  const characters = Array.from(shortcut);
  const bad = [...new Set(characters.filter((c) => NEVER_TYPED.test(c)))];
  if (bad.length > 0) {
    return `${subject} has characters that no key adds to a shortcut (${[...new Set(bad.map(describe))].join(', ')}): ` +
      'a Tab, a line break or a control character ends what was typed instead.';
  }
  if (BLANK.test(characters[0]) || BLANK.test(characters[characters.length - 1])) {
    return `${subject} starts or ends with a space: a space before or after a shortcut is never part of it.`;
  }
  if (characters.length < SHORTCUT_MIN_CHARACTERS) return `${subject} is shorter than ${SHORTCUT_MIN_CHARACTERS} characters`;
  if (characters.length > SHORTCUT_MAX_CHARACTERS) return `${subject} is longer than ${SHORTCUT_MAX_CHARACTERS} characters`;
  const bytes = new TextEncoder().encode(shortcut).length;
  if (bytes > SHORTCUT_MAX_BYTES) {
    return `${subject} is too long: it takes ${bytes} bytes and may take ${SHORTCUT_MAX_BYTES} (letters beyond ASCII take two or more each)`;
  }
  return null;
}
