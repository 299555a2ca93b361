import { afterEach, describe, expect, it, vi } from 'vitest';
import { newSnippet, type Library, type Snippet } from '../model';
import {
  addGroup, buildShortcutList, canSaveDraft, countSnippets, duplicateSnippet, newSnippetRecord, quickFirstScreen, relativeTime,
  removeGroup, saveSnippet, searchFurther, searchPositions, visibleSnippets, type SearchResult,
} from './logic';
import { ShortcutRegistrar } from './registration';

// One clock reading for the whole fixture: snippets given the same age get the same instant.
const fixtureNow = Date.now();
const at = (minutesAgo: number) => new Date(fixtureNow - minutesAgo * 60000).toISOString();
const s = (id: string, members: Partial<Snippet> = {}): Snippet =>
  newSnippet({ id, title: id, shortcut: `/${id}`, content: `${id} text`, updatedAt: at(10), createdAt: at(100), ...members });

const library: Library = {
  groups: [{ id: 'g1', name: 'Work' }, { id: 'g2', name: 'Home' }],
  snippets: [
    s('alpha', { groupId: 'g1', kind: 'person', updatedAt: at(5) }),
    s('Beta', { favorite: true, updatedAt: at(60 * 24 * 30) }),
    s('gamma', { groupId: 'g2', deletedAt: at(1) }),
    s('delta', { groupId: 'gone', favorite: true, updatedAt: at(1) }),
    s('Éclair', { shortcut: 'zz', updatedAt: at(1) }),
    s('eclair', { shortcut: 'ZZ', updatedAt: at(1) }),
  ],
};
const ids = (list: Snippet[]) => list.map((x) => x.id);

describe('visibleSnippets', () => {
  it.each([
    ['active', 'all', '', 'updated', ['delta', 'Beta', 'Éclair', 'eclair', 'alpha']],
    ['favorites', 'all', '', 'updated', ['delta', 'Beta']],
    ['favorites', 'g1', '', 'updated', []],
    ['trash', 'g1', '', 'updated', ['gamma']],
    ['active', 'ungrouped', '', 'title', ['Beta', 'eclair', 'Éclair']],
    ['active', 'g1', '', 'updated', ['alpha']],
    ['active', 'gone', '', 'updated', ['delta']],
    ['active', 'all', 'person', 'updated', ['alpha']],
    ['active', 'all', 'identity', 'updated', []],
    ['active', 'all', ' WORK ', 'updated', ['alpha']],
    ['active', 'all', 'alpha /al', 'updated', ['alpha']],
    ['active', 'all', '', 'title', ['alpha', 'Beta', 'delta', 'eclair', 'Éclair']],
    ['active', 'all', '', 'shortcut', ['alpha', 'Beta', 'delta', 'Éclair', 'eclair']],
  ] as const)('%s / %s / %j / %s', (view, filter, search, sort, expected) => {
    expect(ids(visibleSnippets(library, view, filter, search, sort))).toEqual(expected);
  });

  it('keeps library order for equal keys and orders instants, not text', () => {
    const lib: Library = { groups: [], snippets: [
      s('a', { updatedAt: '2025-01-01T10:00:00+02:00' }), s('b', { updatedAt: '2025-01-01T09:00:00.000Z' }),
      s('c', { updatedAt: '2025-01-01T09:00:00.000Z' }), s('d', { updatedAt: 'not a date' }),
    ] };
    expect(ids(visibleSnippets(lib, 'active', 'all', '', 'updated'))).toEqual(['b', 'c', 'a', 'd']);
  });
});

describe('relativeTime', () => {
  const now = Date.parse('2025-06-15T12:00:00.000Z');
  const ago = (minutes: number) => new Date(now - minutes * 60000).toISOString();
  it.each([
    [0, '1m ago'], [59, '59m ago'], [59.99, '59m ago'], [60, '1h ago'], [23 * 60 + 59, '23h ago'], [24 * 60, 'Yesterday'],
    [47 * 60, 'Yesterday'], [48 * 60, '2d ago'], [29 * 1440, '29d ago'], [-120, '1m ago'],
  ])('%s minutes ago gives %s', (minutes, text) => {
    expect(relativeTime(ago(minutes), now)).toBe(text);
  });
  it('gives the locale date from 30 days on', () => {
    expect(relativeTime(ago(30 * 1440), now)).toBe(new Date(now - 30 * 86400000).toLocaleDateString());
  });
});

describe('dates of the first screen', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });
  const now = Date.parse('2025-06-15T12:00:00.000Z');
  const stamp = new Date(2025, 0, 5, 12).toISOString();
  const engine = () => new Intl.DateTimeFormat().format(Date.parse(stamp));
  // The page's language: the engine's own (quick form agrees), another one with a known form (it
  // may not agree with the engine's default), and one without a form (the engine from the start).
  it.each([
    [new Intl.DateTimeFormat().resolvedOptions().locale],
    ['de'],
    ['tr'],
  ])('are written in the quick form of %s until the engine formatter takes over', async (language) => {
    vi.stubGlobal('navigator', { language });
    const { relativeTime, settleDateForm } = await import('./logic');
    const { quickDateText } = await import('./localeForms');
    const quick = quickDateText(language)?.(Date.parse(stamp));
    expect(relativeTime(stamp, now)).toBe(quick ?? engine());
    // Drawn again when the engine writes them otherwise.
    expect(settleDateForm()).toBe(quick !== undefined && quick !== engine());
    expect(relativeTime(stamp, now)).toBe(engine());
    expect(settleDateForm()).toBe(false);
  });
});

describe('library operations', () => {
  it('removing a group ungroups its snippets in and out of the trash', () => {
    const next = removeGroup(library, 'g2');
    expect(next.groups).toEqual([{ id: 'g1', name: 'Work' }]);
    const gamma = next.snippets.find((x) => x.id === 'gamma')!;
    expect(gamma.groupId).toBeNull();
    expect(gamma.updatedAt).not.toBe(library.snippets[2].updatedAt);
    expect(next.snippets.find((x) => x.id === 'alpha')).toBe(library.snippets[0]);
    expect(countSnippets(next).trash).toBe(1);
  });

  it('counts over the whole library; a missing group counts nowhere', () => {
    const c = countSnippets(library);
    expect([c.active, c.favorites, c.trash, c.ungrouped, c.byGroup.get('g1'), c.byGroup.get('g2')]).toEqual([5, 2, 1, 3, 1, undefined]);
  });

  it('a duplicate goes first, keeps the times and lists right before its source', () => {
    const next = duplicateSnippet(library, 'alpha');
    const [copy] = next.snippets;
    expect(copy).toMatchObject({ title: 'alpha copy', favorite: false, deletedAt: null, updatedAt: library.snippets[0].updatedAt, createdAt: library.snippets[0].createdAt });
    expect(copy.id).not.toBe('alpha');
    const order = ids(visibleSnippets(next, 'active', 'all', '', 'updated'));
    expect(order.indexOf('alpha') - order.indexOf(copy.id)).toBe(1);
  });

  it('groups need a non-blank name and may repeat', () => {
    expect(addGroup(library, '   ')).toBeUndefined();
    const next = addGroup(addGroup(library, ' Work ')!, 'Work')!;
    expect(next.groups.slice(2).map((g) => g.name)).toEqual(['Work', 'Work']);
  });

  it('saving from the editor trims title and shortcut, keeps content and place', () => {
    const edited = saveSnippet(library, { ...library.snippets[1], title: '  New  ', shortcut: ' /n ', content: '  body \n' });
    expect(edited.snippets[1]).toMatchObject({ id: 'Beta', title: 'New', shortcut: '/n', content: '  body \n', createdAt: library.snippets[1].createdAt });
    const created = saveSnippet(library, { ...newSnippetRecord('g1', library.groups), title: 'x', shortcut: 'y', content: 'z' });
    expect(created.snippets[0]).toMatchObject({ title: 'x', groupId: 'g1', deletedAt: null });
    expect(created.snippets[0].id).not.toBe('');
    expect(newSnippetRecord('ungrouped', library.groups).groupId).toBeNull();
  });

  it.each([
    [{ title: ' ', shortcut: 'a', content: 'c' }, false],
    [{ title: 't', shortcut: '  ', content: 'c' }, false],
    [{ title: 't', shortcut: 'a', content: ' \n ' }, false],
    [{ title: 't', shortcut: 'a', content: '', aiMode: true }, true],
    [{ title: 't', shortcut: 'a', content: 'c' }, true],
  ])('canSaveDraft(%j) = %s', (members, ok) => {
    expect(canSaveDraft({ ...newSnippetRecord('all', []), ...members })).toBe(ok);
  });
});

describe('shortcut registration', () => {
  it('sends active snippets with a shortcut and something to expand, in library order', () => {
    const lib = [
      s('a', { shortcut: ' /a ', content: '  ' }),
      s('b', { shortcut: '', content: 'x' }),
      s('c', { aiMode: true, content: '' }),
      s('d', { content: '' }),
      s('e', { deletedAt: at(1) }),
      s('f', { shortcut: '/a', content: 'dup' }),
      s('g', { paste: true }),
      s('h', { paste: true, aiMode: true }),
    ];
    expect(buildShortcutList(lib, false)).toEqual([
      { shortcut: '/a', content: '  ', title: 'a', aiMode: false },
      { shortcut: '/c', content: '', title: 'c', aiMode: true },
      { shortcut: '/a', content: 'dup', title: 'f', aiMode: false },
      { shortcut: '/g', content: 'g text', title: 'g', aiMode: false, paste: true },
      { shortcut: '/h', content: 'h text', title: 'h', aiMode: true },
    ]);
    expect(buildShortcutList(lib, true)).toEqual([]);
  });

  it('the engine ends with the list sent last, one call at a time; failures are reported', async () => {
    const sent: unknown[] = [];
    let inFlight = 0;
    let most = 0;
    let fail = true;
    const notes: string[] = [];
    const logs: string[] = [];
    const registrar = new ShortcutRegistrar(async (_c, args) => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 2));
      inFlight--;
      if (fail) {
        fail = false;
        throw 'shortcut state is unavailable';
      }
      sent.push(args);
    }, (m) => notes.push(m), (m) => logs.push(m));
    for (let i = 0; i < 50; i++) void registrar.register([{ shortcut: `/${i}`, content: 'x', title: 't', aiMode: false }], { pasteAbove: i === 49 ? null : 200 });
    await registrar.idle();
    expect(most).toBe(1);
    expect(sent.at(-1)).toEqual({ shortcuts: [{ shortcut: '/49', content: 'x', title: 't', aiMode: false }], pasteAbove: null });
    expect(notes).toEqual(['Expansion engine failed']);
    expect(logs).toEqual(['Unable to register expansion shortcuts']);
  });
});

describe('searchPositions', () => {
  const keys = ['meeting notes', 'meeting 12', 'greeting', 'person 12', 'meet'];
  const base = [0, 1, 2, 3, 4];
  const full = (query: string) => base.filter((i) => keys[i].includes(query.trim().toLowerCase()));
  it.each([
    ['typing on narrows the previous result', ['m', 'me', 'mee', 'meeting', 'meeting 1']],
    ['erasing searches the whole list again', ['meeting 1', 'meeting', 'mee', '']],
    ['a query that does not contain the previous one starts over', ['meet', 'eet', 'greet', 'person', '12']],
    ['letter case and blanks around the query do not matter', ['  MEET', 'meeting  ', ' Meeting 1']],
  ])('%s', (_, queries) => {
    let previous: SearchResult | null = null;
    for (const query of queries) {
      previous = searchPositions(base, keys, query, previous);
      expect([...previous.result], query).toEqual(full(query));
    }
  });

  it('a search cut at a number of matches holds the first of them, then ends with all; typing on narrows either', () => {
    for (const queries of [['e', 'ee', 'eeting', 'eeting 1'], ['m', 'me', '', 'e', '1']]) {
      let previous: SearchResult | null = null;
      for (const query of queries) {
        const cut = searchPositions(base, keys, query, previous, 2);
        expect([...cut.result], query).toEqual(query === '' ? full(query) : full(query).slice(0, 2));
        if (query.length % 2) {
          expect([...searchFurther(cut).result], query).toEqual(full(query));
        }
        previous = cut;
      }
      expect([...searchFurther(previous!).result]).toEqual(full(queries.at(-1)!));
    }
  });

  it('does not narrow a result taken over other positions', () => {
    const first = searchPositions([0, 1], keys, 'meet', null);
    expect([...searchPositions(base, keys, 'meeting', first).result]).toEqual([0, 1]);
    expect([...searchPositions([4, 3], keys, 'e', first).result]).toEqual([4, 3]);
  });
});

describe('quickFirstScreen', () => {
  // Titles whose order only the collator knows: case, accents, digits, blanks, the empty title,
  // Cyrillic, emoji, symbols and equal titles (kept in library order).
  const titles = ['b', 'B', 'Éclair', 'eclair', 'Eclair', 'ecla', '10 items', '9 items', '', ' lead', 'Ωmega', 'яблоко',
    'Яблоко', 'ёж', 'еж', 'жук', '😀 smile', '#tag', '_under', 'Zeta', 'zeta', 'b', 'a b', 'ab', 'a-b', 'Å', 'Z', 'ß', 'ss'];
  const lib: Library = {
    groups: [{ id: 'g', name: 'G' }],
    snippets: titles.map((title, i) => s(`s${i}`, {
      title, shortcut: titles[(i * 7) % titles.length], favorite: i % 5 === 0, groupId: i % 3 ? 'g' : null,
      deletedAt: i % 11 === 4 ? at(1) : null, updatedAt: at((i * 13) % 7),
    })),
  };
  it.each(['title', 'shortcut', 'updated'] as const)('starts with the head of the sorted list, then the rest (%s)', (sort) => {
    for (const [view, filter] of [['active', 'all'], ['favorites', 'all'], ['trash', 'all'], ['active', 'g'], ['active', 'ungrouped']] as const) {
      const expected = ids(visibleSnippets(lib, view, filter, '', sort));
      for (const count of [0, 1, 2, 5, expected.length, expected.length + 3]) {
        const quick = ids(quickFirstScreen(lib.snippets, sort, view, filter, count));
        const shown = Math.min(count, expected.length);
        expect(quick.slice(0, shown), `${view} ${filter} ${count}`).toEqual(expected.slice(0, shown));
        expect([...quick].sort(), `${view} ${filter} ${count}`).toEqual([...expected].sort());
      }
    }
  });
});
