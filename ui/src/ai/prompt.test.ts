import { describe, expect, it } from 'vitest';
import { buildAiPrompt, defaultAiRequest, toAiHelpRequest } from './prompt';

const monday = new Date(2025, 2, 3, 12);

describe('buildAiPrompt', () => {
  it('writes the eleven lines with the date, trigger and trimmed instructions', () => {
    const lines = buildAiPrompt({ ...defaultAiRequest, shortcut: ';fix', instructions: '  Fix the printer.  ' }, monday, 'en-US').split('\n');
    expect(lines.slice(0, 4)).toEqual(['Today is Monday, March 3, 2025.', 'Snippet trigger: ;fix.', 'Snippet instructions:', 'Fix the printer.']);
    expect(lines).toHaveLength(12); // the instructions line carries its own line break
    expect(lines[11]).toBe("Do not claim to have completed any action on the user's device.");
  });
  it('falls back for an empty shortcut and blank instructions', () => {
    const prompt = buildAiPrompt({ title: '', shortcut: '', instructions: ' \n\t', screenshot: '' }, monday, 'en-US');
    expect(prompt).toContain('Snippet trigger: manual AI help.\n');
    expect(prompt).toContain('Snippet instructions:\nRespond to the selected screenshot as a practical IT support assistant.\nRead the selected');
  });
  it('writes the date in the given locale', () => {
    expect(buildAiPrompt(defaultAiRequest, monday, 'de-DE')).toMatch(/^Today is Montag, 3\. März 2025\.\n/);
  });
});

describe('toAiHelpRequest', () => {
  it('keeps text members and blanks the rest', () => {
    expect(toAiHelpRequest({ title: 'T', shortcut: 7, instructions: 'I', screenshot: null })).toEqual({ title: 'T', shortcut: '', instructions: 'I', screenshot: '' });
    expect(toAiHelpRequest(null)).toBeNull();
    expect(toAiHelpRequest('x')).toBeNull();
  });
});
