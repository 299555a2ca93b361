import { describe, expect, it } from 'vitest';
import type { Library, Snippet } from '../model';
import { pickerEntries } from './pickerList';

const snippet = (over: Partial<Snippet>): Snippet => ({
  id: over.id ?? over.title ?? 'x',
  title: '',
  shortcut: '',
  content: '',
  aiMode: false,
  groupId: null,
  favorite: false,
  kind: 'text',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  deletedAt: null,
  ...over,
});

const library: Library = {
  groups: [{ id: 'g1', name: 'Work' }],
  snippets: [
    snippet({ id: 'a', title: 'Greeting', shortcut: ' ;hey ', content: 'Hello', updatedAt: '2026-03-01T00:00:00.000Z' }),
    snippet({ id: 'b', title: 'Address', content: '12 Long Road', groupId: 'g1' }),
    snippet({ id: 'c', title: 'Ask', shortcut: '/ai', aiMode: true }),
    snippet({ id: 'd', title: 'Old', shortcut: ';old', content: 'gone', deletedAt: '2026-02-01T00:00:00.000Z' }),
    snippet({ id: 'e', title: 'Empty', shortcut: ';e' }),
    snippet({ id: 'f', title: 'Star', content: 'starred', favorite: true }),
  ],
} as Library;

describe('picker entries', () => {
  it('lists live insertable snippets, favourites first, then the ones changed last', () => {
    expect(pickerEntries(library, '').map((e) => [e.snippet.id, e.choice])).toEqual([
      ['f', { content: 'starred' }],
      ['a', { shortcut: ';hey' }],
      ['b', { content: '12 Long Road' }],
      ['c', { shortcut: '/ai' }],
    ]);
  });

  it.each([
    ['greet', ['a']],
    ['ROAD', ['b']],
    ['work', ['b']],
    [';hey', ['a']],
    ['gone', []],
    ['nothing like it', []],
  ])('finds %s by title, body, shortcut or group', (query, ids) => {
    expect(pickerEntries(library, query).map((e) => e.snippet.id)).toEqual(ids);
  });

  it('stops at the limit', () => {
    expect(pickerEntries(library, '', 2)).toHaveLength(2);
  });
});
