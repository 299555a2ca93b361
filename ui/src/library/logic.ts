// What the library window shows and the changes it makes to the library.
import { newId, newSnippet, nowStamp, type Group, type Library, type Snippet, type SortOrder } from '../model';
import { sameAppNames } from '../model/appRules';
import type { ExpansionShortcut } from '../model/commands';
import { quickDateText, quickTitleOrder } from './localeForms';

export type View = 'active' | 'favorites' | 'trash';
// "all", "ungrouped" or a group id.
export type GroupFilter = string;

// Made on the first sort by title or shortcut: a collator loads the locale's collation tables,
// which the default order (by time) never needs.
let collator: Intl.Collator | null = null;
function compareText(a: string, b: string): number {
  collator ??= new Intl.Collator(undefined, { usage: 'sort' });
  return collator.compare(a, b);
}

// The language the engine's formatters take by default.
const pageLanguage = () => (typeof navigator === 'undefined' ? undefined : navigator.language);

// The order of the first screen (see localeForms): the quick order of the page's language where
// it knows both titles, the collator elsewhere. The whole sort, after the first display, asks
// the collator only.
function firstScreenText(): (a: string, b: string) => number {
  const quick = collator ? null : quickTitleOrder(pageLanguage());
  if (!quick) return compareText;
  return (a, b) => {
    const d = quick(a, b);
    return Number.isNaN(d) ? compareText(a, b) : d;
  };
}

function instant(stamp: string): number {
  const t = Date.parse(stamp);
  return Number.isNaN(t) ? -Infinity : t;
}

// Compares two positions of `snippets` in list order: by the order's key, then by position, so
// that no two positions are equal and every way of sorting by it gives the same list.
function listOrder(
  snippets: readonly Snippet[],
  sort: SortOrder,
  text: (a: string, b: string) => number = compareText,
): (a: number, b: number) => number {
  if (sort === 'title' || sort === 'shortcut') {
    const texts = snippets.map((s) => s[sort]);
    return (a, b) => text(texts[a], texts[b]) || a - b;
  }
  const times = snippets.map((s) => instant(s.updatedAt));
  return (a, b) => {
    const fa = snippets[a].favorite;
    if (fa !== snippets[b].favorite) return fa ? -1 : 1;
    const ta = times[a];
    const tb = times[b];
    if (ta !== tb) return tb > ta ? 1 : -1;
    return a - b;
  };
}

// The whole library in list order. Sorting once per library or order change lets every search
// keystroke be a plain filter: filtering keeps the relative order of a stable sort.
export function sortSnippets(snippets: readonly Snippet[], sort: SortOrder): Snippet[] {
  const positions = Array.from(snippets, (_, i) => i);
  positions.sort(listOrder(snippets, sort));
  return positions.map((i) => snippets[i]);
}

// The first `count` of `positions` in the order `compare`, found with about one comparison per
// position (a position that does not beat the last of those kept so far is passed over).
function firstInOrder(positions: readonly number[], compare: (a: number, b: number) => number, count: number): number[] {
  const head: number[] = [];
  if (count <= 0) return head;
  for (const p of positions) {
    if (head.length === count) {
      if (compare(p, head[count - 1]) > 0) continue;
      head.pop();
    }
    let lo = 0;
    let hi = head.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (compare(p, head[mid]) < 0) hi = mid;
      else lo = mid + 1;
    }
    head.splice(lo, 0, p);
  }
  return head;
}

// What the window can show before the whole library is sorted: the view's first `count` snippets
// in list order (the same as at the head of the sorted list), then the view's other snippets in
// library order. Far cheaper than the full sort for a big library.
export function quickFirstScreen(
  snippets: readonly Snippet[],
  sort: SortOrder,
  view: View,
  groupFilter: GroupFilter,
  count: number,
): Snippet[] {
  const positions = filterByView(snippets, view, groupFilter);
  const head = firstInOrder(positions, listOrder(snippets, sort, firstScreenText()), count);
  const inHead = new Set(head);
  const list = head.map((i) => snippets[i]);
  for (const i of positions) if (!inHead.has(i)) list.push(snippets[i]);
  return list;
}

export function groupNameMap(groups: readonly Group[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const g of groups) if (!map.has(g.id)) map.set(g.id, g.name);
  return map;
}

// The lower-cased search text of each snippet of `sorted`, in the same order: its title,
// shortcut, content, group name (empty without a group) and kind, joined with single spaces.
export function searchKeys(sorted: readonly Snippet[], groups: readonly Group[]): string[] {
  const names = groupNameMap(groups);
  return sorted.map((s) =>
    `${s.title} ${s.shortcut} ${s.content} ${s.groupId ? names.get(s.groupId) ?? '' : ''} ${s.kind}`.toLowerCase());
}

// The positions in `sorted` of the snippets that the view and the group filter show.
export function filterByView(sorted: readonly Snippet[], view: View, groupFilter: GroupFilter): number[] {
  const shown: number[] = [];
  for (let i = 0; i < sorted.length; i++) {
    const s = sorted[i];
    if (view === 'trash') {
      if (!s.deletedAt) continue;
    } else {
      if (s.deletedAt) continue;
      if (view === 'favorites' && !s.favorite) continue;
      if (groupFilter === 'ungrouped' ? s.groupId !== null : groupFilter !== 'all' && s.groupId !== groupFilter) continue;
    }
    shown.push(i);
  }
  return shown;
}

// One search over the positions `base` (filterByView) with their texts `keys` (searchKeys). A
// search may stop after a number of matches (the screenful that the list shows first): `result`
// then holds the matches among the first `scanned` positions of `from`, and searchFurther ends it.
export interface SearchResult {
  readonly base: readonly number[];
  readonly keys: readonly string[];
  readonly query: string;
  readonly result: readonly number[];
  readonly from: readonly number[];
  readonly scanned: number;
}

interface SearchState {
  base: readonly number[];
  keys: readonly string[];
  query: string;
  result: number[];
  from: readonly number[];
  scanned: number;
}

export const searchEnded = (search: SearchResult): boolean => search.scanned === search.from.length;

// Goes on with a search until it holds `limit` matches or has seen every position (the default).
export function searchFurther(search: SearchResult, limit = Infinity): SearchResult {
  const state = search as SearchState;
  const { from, keys, query, result } = state;
  let i = state.scanned;
  for (; i < from.length && result.length < limit; i++) {
    if (keys[from[i]].includes(query)) result.push(from[i]);
  }
  state.scanned = i;
  return search;
}

// Searches `base` for `search`, up to `limit` matches; with the previous search over the same
// positions and texts whose query the new one contains (the user typed on), only the previous
// matches and the positions it had not yet seen are searched: a text that contains the new query
// contains every part of it.
export function searchPositions(
  base: readonly number[],
  keys: readonly string[],
  search: string,
  previous: SearchResult | null,
  limit = Infinity,
): SearchResult {
  const query = search.trim().toLowerCase();
  if (query === '') return { base, keys, query, result: base, from: base, scanned: base.length };
  const narrowing = previous && previous.base === base && previous.keys === keys && query.includes(previous.query);
  const from = !narrowing ? base
    : searchEnded(previous) ? previous.result : previous.result.concat(previous.from.slice(previous.scanned));
  const state: SearchState = { base, keys, query, result: [], from, scanned: 0 };
  return searchFurther(state, limit);
}

// `sorted` is sortSnippets of the library's snippets by the current order.
export function filterSnippets(
  sorted: readonly Snippet[],
  groups: readonly Group[],
  view: View,
  groupFilter: GroupFilter,
  search: string,
): Snippet[] {
  const query = search.trim().toLowerCase();
  const keys = query ? searchKeys(sorted, groups) : [];
  return filterByView(sorted, view, groupFilter).filter((i) => query === '' || keys[i].includes(query)).map((i) => sorted[i]);
}

export function visibleSnippets(
  library: Library,
  view: View,
  groupFilter: GroupFilter,
  search: string,
  sort: SortOrder,
): Snippet[] {
  return filterSnippets(sortSnippets(library.snippets, sort), library.groups, view, groupFilter, search);
}

export function relativeTime(stamp: string, now: number = Date.now()): string {
  const then = Date.parse(stamp);
  if (Number.isNaN(then)) return 'at an unknown time';
  const minutes = Math.max(1, Math.floor((now - then) / 60000));
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days === 1) return 'Yesterday';
  if (days < 30) return `${days}d ago`;
  return dateText(then);
}

// The default date form of the user's locale (what toLocaleDateString gives), made once: WebKit
// builds a new formatter, with its locale data, on every toLocaleDateString call. Until the first
// screen has been drawn, a language with a known quick form (see localeForms) goes without it.
let dateFormat: Intl.DateTimeFormat | null = null;
let quickDate: ((ms: number) => string) | null | undefined;
let quickDateUsed = false;

function dateText(ms: number): string {
  if (!dateFormat) {
    if (quickDate === undefined) quickDate = quickDateText(pageLanguage());
    if (quickDate) {
      quickDateUsed = true;
      return quickDate(ms);
    }
    dateFormat = new Intl.DateTimeFormat();
  }
  return dateFormat.format(ms);
}

// Local dates with one- and two-digit days and months.
const DATE_PROBES = [[2025, 0, 5], [2024, 10, 23], [1999, 11, 31], [2031, 8, 9]].map(([y, m, d]) => new Date(y, m, d, 12).getTime());

// Run once the first screen has been drawn: from now on dates are written by the engine's
// formatter. True when a date was written in the quick form and the engine writes dates
// otherwise: what was drawn with it must be drawn again.
export function settleDateForm(): boolean {
  if (dateFormat || !quickDateUsed || !quickDate) {
    quickDate = null;
    return false;
  }
  const quick = quickDate;
  quickDate = null;
  const engine = new Intl.DateTimeFormat();
  dateFormat = engine;
  return DATE_PROBES.some((ms) => quick(ms) !== engine.format(ms));
}

export interface Counts {
  active: number;
  favorites: number;
  trash: number;
  ungrouped: number;
  byGroup: Map<string, number>;
}

export function countSnippets(library: Library): Counts {
  const counts: Counts = { active: 0, favorites: 0, trash: 0, ungrouped: 0, byGroup: new Map() };
  for (const s of library.snippets) {
    if (s.deletedAt) {
      counts.trash++;
      continue;
    }
    counts.active++;
    if (s.favorite) counts.favorites++;
    if (s.groupId === null) counts.ungrouped++;
    else counts.byGroup.set(s.groupId, (counts.byGroup.get(s.groupId) ?? 0) + 1);
  }
  return counts;
}

function mapSnippet(library: Library, id: string, change: (s: Snippet) => Snippet): Library {
  return { ...library, snippets: library.snippets.map((s) => (s.id === id ? change(s) : s)) };
}

export const toggleFavorite = (library: Library, id: string): Library =>
  mapSnippet(library, id, (s) => ({ ...s, favorite: !s.favorite, updatedAt: nowStamp() }));

export const touchSnippet = (library: Library, id: string): Library =>
  mapSnippet(library, id, (s) => ({ ...s, updatedAt: nowStamp() }));

export function duplicateSnippet(library: Library, id: string): Library {
  const source = library.snippets.find((s) => s.id === id);
  if (!source) return library;
  const copy = newSnippet({ ...source, id: newId(), title: `${source.title} copy`, favorite: false, deletedAt: null });
  return { ...library, snippets: [copy, ...library.snippets] };
}

export function trashSnippet(library: Library, id: string): Library {
  const now = nowStamp();
  return mapSnippet(library, id, (s) => ({ ...s, deletedAt: now, updatedAt: now }));
}

export const restoreSnippet = (library: Library, id: string): Library =>
  mapSnippet(library, id, (s) => ({ ...s, deletedAt: null, updatedAt: nowStamp() }));

export const deleteSnippet = (library: Library, id: string): Library =>
  ({ ...library, snippets: library.snippets.filter((s) => s.id !== id) });

export const clearTrash = (library: Library): Library =>
  ({ ...library, snippets: library.snippets.filter((s) => !s.deletedAt) });

// Undefined when the trimmed name is empty.
export function addGroup(library: Library, name: string): Library | undefined {
  const trimmed = name.trim();
  if (!trimmed) return undefined;
  return { ...library, groups: [...library.groups, { id: newId(), name: trimmed }] };
}

// Snippets of the group, in the trash or not, become ungrouped.
export function removeGroup(library: Library, groupId: string): Library {
  const now = nowStamp();
  return {
    groups: library.groups.filter((g) => g.id !== groupId),
    snippets: library.snippets.map((s) => (s.groupId === groupId ? { ...s, groupId: null, updatedAt: now } : s)),
  };
}

export function newSnippetRecord(groupFilter: GroupFilter, groups: readonly Group[]): Snippet {
  const preset = groupFilter !== 'all' && groupFilter !== 'ungrouped' && groups.some((g) => g.id === groupFilter)
    ? groupFilter : null;
  return {
    id: '', title: '', shortcut: '', content: '', aiMode: false, groupId: preset, favorite: false, kind: 'doc',
    createdAt: '', updatedAt: '', deletedAt: null,
  };
}

export function canSaveDraft(draft: Snippet): boolean {
  return draft.title.trim() !== '' && draft.shortcut.trim() !== '' && (draft.aiMode || draft.content.trim() !== '');
}

// Whether the editor's copy holds edits that its record does not.
export function draftChanged(record: Snippet, draft: Snippet): boolean {
  return (['title', 'shortcut', 'content', 'aiMode', 'groupId', 'favorite', 'kind'] as const)
    .some((member) => record[member] !== draft[member]) ||
    (['paste', 'placeholders', 'matchCase'] as const).some((member) => (record[member] ?? false) !== (draft[member] ?? false)) ||
    !sameAppNames(record.onlyInApps, draft.onlyInApps) || !sameAppNames(record.notInApps, draft.notInApps);
}

// Stores the editor's copy: an existing snippet keeps its place and creation time; a new one goes
// to the front of the library.
export function saveSnippet(library: Library, draft: Snippet): Library {
  const now = nowStamp();
  // Options are stored only when on: a library without them reads as before everywhere.
  const { placeholders, matchCase, ...members } = draft;
  const record: Snippet = {
    ...members, title: draft.title.trim(), shortcut: draft.shortcut.trim(),
    ...(placeholders ? { placeholders: true } : {}), ...(matchCase ? { matchCase: true } : {}),
  };
  if (record.id) {
    return mapSnippet(library, record.id, (s) => ({ ...record, createdAt: s.createdAt, updatedAt: now }));
  }
  const created = { ...record, id: newId(), createdAt: now, updatedAt: now, deletedAt: null };
  return { ...library, snippets: [created, ...library.snippets] };
}

// The list the expansion engine gets: active snippets with a shortcut and something to expand.
export function buildShortcutList(snippets: readonly Snippet[], locked: boolean): ExpansionShortcut[] {
  if (locked) return [];
  const list: ExpansionShortcut[] = [];
  for (const s of snippets) {
    if (s.deletedAt) continue;
    const shortcut = s.shortcut.trim();
    if (!shortcut) continue;
    if (!s.aiMode && s.content === '') continue;
    const entry: ExpansionShortcut = { shortcut, content: s.content, title: s.title, aiMode: s.aiMode };
    if (s.paste && !s.aiMode) entry.paste = true;
    if (s.placeholders && !s.aiMode) entry.placeholders = true;
    if (s.matchCase && !s.aiMode) entry.matchCase = true;
    if (s.onlyInApps?.length) entry.onlyInApps = s.onlyInApps;
    if (s.notInApps?.length) entry.notInApps = s.notInApps;
    list.push(entry);
  }
  return list;
}
