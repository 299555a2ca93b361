import { describe, expect, it } from 'vitest';
import { makeModel, newId, newSnippet, normalizeLibrary, normalizeModel, normalizeSettings, nowStamp } from '.';
import { providerTable } from '../ai/providers';

describe('identifiers and timestamps', () => {
  it('newId is base-36 random digits followed by the time in base 36', () => {
    const id = newId();
    expect(id).toMatch(/^[0-9a-z]+$/);
    expect(parseInt(id.slice(-8), 36)).toBeGreaterThan(Date.now() - 60_000);
    expect(nowStamp()).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('newSnippet fills defaults and lets every given member win', () => {
    const s = newSnippet({ title: 'T', createdAt: 'x' });
    expect(s).toMatchObject({ title: 'T', groupId: null, favorite: false, aiMode: false, kind: 'doc', createdAt: 'x', deletedAt: null });
    expect(Object.keys(s)).toEqual(['id', 'title', 'shortcut', 'content', 'aiMode', 'groupId', 'favorite', 'kind', 'createdAt', 'updatedAt', 'deletedAt']);
  });
});

describe('normalizeLibrary', () => {
  it.each([
    ['groups is an object', { groups: {}, snippets: [] }],
    ['an array', []],
    ['null', null],
    ['a number', 3],
    ['an encrypted library', { version: 2, encrypted: true, data: 'x' }],
  ])('fails with "Invalid library" for %s', (_, value) => {
    expect(() => normalizeLibrary(value)).toThrow('Invalid library');
  });

  it('drops broken records, keeps order and member order', () => {
    const lib = normalizeLibrary({
      groups: [{ id: 'g1', name: 'Work', extra: 1 }, { id: 'g2' }, 'x', { id: 3, name: 'n' }, { id: 'g3', name: '' }],
      snippets: [
        { id: 'b', title: 'B', shortcut: null, kind: '', aiMode: 1, favorite: 'yes', extra: true },
        { id: 'c' },
        { id: 'a', title: 'A', groupId: 'missing', deletedAt: '2024-01-01T00:00:00.000Z', createdAt: '2023-01-01T00:00:00.000Z' },
      ],
    });
    expect(lib.groups).toEqual([{ id: 'g1', name: 'Work' }, { id: 'g3', name: '' }]);
    expect(lib.snippets.map((s) => s.id)).toEqual(['b', 'a']);
    const [b, a] = lib.snippets;
    expect(Object.keys(b)).toEqual(['id', 'title', 'shortcut', 'content', 'aiMode', 'groupId', 'favorite', 'kind', 'createdAt', 'updatedAt', 'deletedAt']);
    expect(b).toMatchObject({ shortcut: '', content: '', kind: 'doc', aiMode: true, favorite: true, groupId: null, deletedAt: null });
    expect(b.createdAt).toBe(b.updatedAt);
    expect(Date.now() - Date.parse(b.createdAt)).toBeLessThan(5000);
    expect(a).toMatchObject({ groupId: 'missing', deletedAt: '2024-01-01T00:00:00.000Z', createdAt: '2023-01-01T00:00:00.000Z' });
  });

  it.each([
    // member, stored value, expected value
    ['shortcut', 42, '42'],
    ['shortcut', { a: 1 }, ''],
    ['shortcut', ['x'], ''],
    ['content', true, 'true'],
    ['content', 0, ''],
    ['kind', 7, '7'],
    ['kind', {}, 'doc'],
    ['groupId', 12, '12'],
    ['groupId', { id: 'g' }, null],
    ['createdAt', 0, 'NOW'],
    ['createdAt', 86_400_000, '1970-01-02T00:00:00.000Z'],
    ['updatedAt', { t: 1 }, 'NOW'],
    ['updatedAt', 1e20, 'NOW'],
    ['deletedAt', false, null],
    ['deletedAt', 86_400_000, '1970-01-02T00:00:00.000Z'],
    ['deletedAt', true, 'NOW'],
    ['deletedAt', { when: 1 }, 'NOW'],
    ['aiMode', 'false', true],
    ['favorite', 0, false],
    ['paste', true, true],
    ['paste', 1, true],
    ['paste', false, undefined],
    ['paste', undefined, undefined],
  ])('coerces %s = %j', (member, stored, expected) => {
    const [s] = normalizeLibrary({ groups: [], snippets: [{ id: 'i', title: 't', [member]: stored }] }).snippets;
    const value = (s as unknown as Record<string, unknown>)[member];
    if (expected === 'NOW') {
      expect(typeof value).toBe('string');
      expect(Date.now() - Date.parse(value as string)).toBeLessThan(5000);
    } else {
      expect(value).toEqual(expected);
    }
  });
});

describe('models and settings', () => {
  it('makeModel applies provider defaults', () => {
    expect(makeModel({ provider: 'nope' })).toMatchObject({ provider: 'gemini', label: 'Google Gemini', model: 'gemini-2.5-flash', apiKey: '', baseUrl: '' });
    expect(makeModel({ provider: 'ollama', label: '' })).toMatchObject({ label: '', model: 'llama3.2-vision' });
    expect(makeModel({ id: 'k' }).id).toBe('k');
    expect(makeModel({ id: '' }).id).not.toBe('');
  });

  it.each([
    [null, undefined],
    [{ id: '' }, undefined],
    [{ id: 5 }, undefined],
    [{ id: 'm', provider: 'other', label: '   ', model: 3 }, { id: 'm', label: 'Google Gemini', provider: 'gemini', model: '', apiKey: '', baseUrl: '' }],
    [{ id: 'm', provider: 'anthropic', label: ' Mine ', model: 'c', apiKey: 'k', baseUrl: 'u' }, { id: 'm', label: ' Mine ', provider: 'anthropic', model: 'c', apiKey: 'k', baseUrl: 'u' }],
  ])('normalizeModel(%j)', (value, expected) => {
    expect(normalizeModel(value)).toEqual(expected);
  });

  it('normalizeSettings takes in the older single Gemini members', () => {
    const s = normalizeSettings({ geminiModel: '  gemini-pro  ', geminiApiKey: 'KEY', sort: 'bogus', theme: 'Dark', compact: 1 });
    expect(Object.keys(s)).toEqual(['compact', 'sort', 'theme', 'models', 'activeModelId', 'pasteAbove', 'pickerHotkey']);
    expect(s).toMatchObject({ compact: true, sort: 'updated', theme: 'light' });
    expect(s.models).toHaveLength(1);
    expect(s.models[0]).toMatchObject({ label: 'Gemini Flash', provider: 'gemini', model: 'gemini-pro', apiKey: 'KEY' });
    expect(s.activeModelId).toBe(s.models[0].id);
    expect(s).not.toHaveProperty('geminiApiKey');
  });

  it('normalizeSettings keeps a known activeModelId and falls back to the first', () => {
    const models = [{ id: 'a', provider: 'openai' }, { id: 'b', provider: 'ollama' }, 'junk'];
    expect(normalizeSettings({ models, activeModelId: 'b', sort: 'shortcut', theme: 'dark' })).toMatchObject({ activeModelId: 'b', sort: 'shortcut', theme: 'dark' });
    expect(normalizeSettings({ models, activeModelId: 'zz' }).activeModelId).toBe('a');
    for (const v of [null, [], 'x', { models: [] }]) {
      const s = normalizeSettings(v);
      expect(s.models.map((m) => [m.label, m.model])).toEqual([['Gemini Flash', 'gemini-2.5-flash']]);
    }
  });

  it.each([
    [undefined, 200],
    [null, null],
    [0, 0],
    [450, 450],
    [-1, 200],
    [12.5, 200],
    ['300', 200],
    [Infinity, 200],
  ])('normalizeSettings pasteAbove %j -> %j (null: never paste for length)', (stored, expected) => {
    expect(normalizeSettings({ pasteAbove: stored }).pasteAbove).toBe(expected);
  });

  it('provider table rows come in list order with the back end defaults', () => {
    expect(providerTable.map((p) => [p.id, p.defaultBaseUrl])).toEqual([
      ['gemini', ''], ['openai', 'https://api.openai.com/v1'], ['ollama', 'http://127.0.0.1:11434'], ['anthropic', 'https://api.anthropic.com'],
    ]);
  });
});
