import { describe, expect, it } from 'vitest';
import { mergeLibraries, parseBackup, withUniqueIds } from './backup';
import { newSnippet } from './library';
import type { Library } from './types';

const s = (id: string, updatedAt: string, title = id) =>
  newSnippet({ id, title, updatedAt, createdAt: '2025-01-01T00:00:00.000Z' });
const T1 = '2025-01-01T00:00:00.000Z';
const T2 = '2025-06-01T00:00:00.000Z';
const ids = (l: Library) => l.snippets.map((x) => `${x.id}:${x.title}`);

describe('mergeLibraries', () => {
  const cases: { name: string; current: Library; incoming: Library; snippets: string[]; groups: string[] }[] = [
    {
      name: 'a newer copy in the backup wins, an older or equal one does not',
      current: { groups: [], snippets: [s('a', T1, 'mine'), s('b', T2, 'mine'), s('c', T1, 'mine')] },
      incoming: { groups: [], snippets: [s('a', T2, 'theirs'), s('b', T1, 'theirs'), s('c', T1, 'theirs')] },
      snippets: ['a:theirs', 'b:mine', 'c:mine'],
      groups: [],
    },
    {
      name: 'snippets only in the library stay in place; new ones follow in file order',
      current: { groups: [], snippets: [s('a', T1), s('b', T1)] },
      incoming: { groups: [], snippets: [s('z', T1), s('b', T1), s('y', T1)] },
      snippets: ['a:a', 'b:b', 'z:z', 'y:y'],
      groups: [],
    },
    {
      name: 'a time that does not parse loses against one that does',
      current: { groups: [], snippets: [s('a', 'garbage', 'mine')] },
      incoming: { groups: [], snippets: [s('a', T1, 'theirs')] },
      snippets: ['a:theirs'],
      groups: [],
    },
    {
      name: 'groups by id: the library keeps its names, new groups are appended',
      current: { groups: [{ id: 'g1', name: 'Work' }], snippets: [] },
      incoming: { groups: [{ id: 'g2', name: 'Home' }, { id: 'g1', name: 'Job' }], snippets: [] },
      snippets: [],
      groups: ['g1:Work', 'g2:Home'],
    },
  ];
  it.each(cases)('$name', ({ current, incoming, snippets, groups }) => {
    const merged = mergeLibraries(current, incoming);
    expect(ids(merged)).toEqual(snippets);
    expect(merged.groups.map((g) => `${g.id}:${g.name}`)).toEqual(groups);
  });

  it('a trashed copy that is newer brings the trash state with it', () => {
    const trashed = { ...s('a', T2), deletedAt: T2 };
    expect(mergeLibraries({ groups: [], snippets: [s('a', T1)] }, { groups: [], snippets: [trashed] }).snippets[0].deletedAt).toBe(T2);
  });
});

describe('parseBackup', () => {
  it('gives duplicate ids in the file new ids and keeps the first of each', () => {
    const text = JSON.stringify({
      groups: [{ id: 'g', name: 'One' }, { id: 'g', name: 'Two' }],
      snippets: [s('a', T1, 'first'), s('a', T1, 'second'), s('b', T1), s('a', T1, 'third')],
    });
    const library = parseBackup(text);
    expect(library.snippets.map((x) => x.title)).toEqual(['first', 'second', 'b', 'third']);
    expect(library.snippets[0].id).toBe('a');
    expect(new Set(library.snippets.map((x) => x.id)).size).toBe(4);
    expect(library.groups.map((g) => g.name)).toEqual(['One', 'Two']);
    expect(library.groups[0].id).toBe('g');
    expect(library.groups[1].id).not.toBe('g');
  });

  it.each([
    ['not JSON', 'not json'],
    ['not a library', '{"groups":{}}'],
    ['an encrypted library file', '{"version":2,"encrypted":true,"data":"x"}'],
  ])('refuses %s', (_, text) => {
    expect(() => parseBackup(text)).toThrow();
  });

  it('leaves a library with unique ids as it is', () => {
    const library = { groups: [{ id: 'g', name: 'G' }], snippets: [s('a', T1), s('b', T1)] };
    expect(withUniqueIds(library)).toEqual(library);
  });
});
