import { describe, expect, it, vi } from 'vitest';
import { buildShortcutList, draftChanged } from '../library/logic';
import { ShortcutRegistrar } from '../library/registration';
import { appNames, withAppName, withAppRules, withoutAppName } from './appRules';
import { normalizeLibrary } from './library';
import { normalizeSettings } from './settings';

const stored = { id: 's1', title: 'Sig', shortcut: 'sig', content: 'Best', createdAt: 'a', updatedAt: 'b' };

describe('application rules', () => {
  it('reads stored names: text only, trimmed, no empties or repeats', () => {
    const cases: [unknown, string[] | undefined][] = [
      [undefined, undefined],
      ['KeePass.exe', undefined],
      [[], undefined],
      [[' ', 3, null], undefined],
      [[' KeePass.exe ', 'keepass.EXE', 'XTerm', 7], ['KeePass.exe', 'XTerm']],
    ];
    for (const [value, want] of cases) expect(appNames(value)).toEqual(want);
    expect(withAppName(['XTerm'], ' xterm ')).toEqual(['XTerm']);
    expect(withAppName(undefined, 'Firefox')).toEqual(['Firefox']);
    expect(withoutAppName(['XTerm'], 'XTERM')).toBeUndefined();
  });

  it('a record without rules reads and writes as before', () => {
    const library = { groups: [], snippets: [{ ...stored, onlyInApps: [], notInApps: null }] };
    const [snippet] = normalizeLibrary(library).snippets;
    expect('onlyInApps' in snippet || 'notInApps' in snippet).toBe(false);
    expect(buildShortcutList([snippet], false)).toEqual([{ shortcut: 'sig', content: 'Best', title: 'Sig', aiMode: false }]);
    expect('expansionOffApps' in normalizeSettings({ expansionOffApps: [''] })).toBe(false);
  });

  it('rules are kept and handed to the engine', () => {
    const library = { groups: [], snippets: [{ ...stored, onlyInApps: ['Thunderbird'], notInApps: ['KeePass.exe'] }] };
    const [snippet] = normalizeLibrary(library).snippets;
    expect(buildShortcutList([snippet], false)).toEqual([
      { shortcut: 'sig', content: 'Best', title: 'Sig', aiMode: false, onlyInApps: ['Thunderbird'], notInApps: ['KeePass.exe'] },
    ]);
    expect(normalizeSettings({ expansionOffApps: ['KeePassXC'] }).expansionOffApps).toEqual(['KeePassXC']);
    const cleared = withAppRules(snippet, { onlyInApps: undefined });
    expect('onlyInApps' in cleared).toBe(false);
    expect(draftChanged(snippet, cleared)).toBe(true);
    expect(draftChanged(snippet, withAppRules(snippet, { notInApps: ['KeePass.exe'] }))).toBe(false);
  });

  it('the off list goes with the shortcuts only when it names applications', async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    const registrar = new ShortcutRegistrar(invoke, vi.fn(), vi.fn());
    await registrar.register([]);
    await registrar.register([], { expansionOffApps: ['KeePassXC'] });
    expect(invoke.mock.calls).toEqual([
      ['set_expansion_shortcuts', { shortcuts: [], pasteAbove: null }],
      ['set_expansion_shortcuts', { shortcuts: [], pasteAbove: null, expansionOffApps: ['KeePassXC'] }],
    ]);
  });
});
