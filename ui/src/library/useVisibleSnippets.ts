// The visible list, kept quick for libraries of many thousand snippets: the library is sorted
// once per library or order change; each snippet's lower-cased search text is built once, beside
// the sorted list, while the page is idle after the first display (or at the first search); and a
// query that extends the previous one (typing on) searches only the previous result.
//
// The first display of a big library does not wait for the whole sort: it shows the screenful
// that leads the sorted list (picked with about one comparison per snippet), with the view's other
// snippets after it, and sorts the rest once that screen is drawn. A search typed before then
// sorts at once. In the same way a search keystroke looks for the first screenful of matches,
// and the rest of the list (below the window) is found once that screen is drawn.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Library, Snippet, SortOrder } from '../model';
import {
  filterByView, quickFirstScreen, searchEnded, searchFurther, searchKeys, searchPositions, sortSnippets,
  type GroupFilter, type SearchResult, type View,
} from './logic';

// Libraries smaller than this are sorted before their first display.
const QUICK_FROM = 1000;
// Rows that are right before the sort ends: more than the tallest window shows.
const FIRST_SCREEN = 64;

class SortedLibrary {
  private list: Snippet[] | null = null;

  constructor(readonly snippets: readonly Snippet[], readonly sort: SortOrder) {}

  get done(): boolean {
    return this.list !== null;
  }

  sorted(): Snippet[] {
    this.list ??= sortSnippets(this.snippets, this.sort);
    return this.list;
  }
}

export function useVisibleSnippets(
  library: Library,
  sort: SortOrder,
  view: View,
  groupFilter: GroupFilter,
  search: string,
): Snippet[] {
  const order = useMemo(() => new SortedLibrary(library.snippets, sort), [library.snippets, sort]);
  // Only the window's first display takes the quick way: later changes keep the list that the
  // user may have scrolled into.
  const firstOrder = useRef(order);
  const [, setSortEnded] = useState(0);
  const quick = order === firstOrder.current && !order.done && library.snippets.length >= QUICK_FROM && search.trim() === '';
  const sorted = quick ? null : order.sorted();

  useEffect(() => {
    if (order.done) return;
    const handle = setTimeout(() => {
      order.sorted();
      setSortEnded((n) => n + 1);
    }, 0);
    return () => clearTimeout(handle);
  }, [order]);

  const base = useMemo(() => (sorted ? filterByView(sorted, view, groupFilter) : null), [sorted, view, groupFilter]);
  const keysFor = useRef<{ sorted: Snippet[]; groups: Library['groups']; keys: string[] } | null>(null);
  const keys = (list: Snippet[]) => {
    const cached = keysFor.current;
    if (cached && cached.sorted === list && cached.groups === library.groups) return cached.keys;
    const built = searchKeys(list, library.groups);
    keysFor.current = { sorted: list, groups: library.groups, keys: built };
    return built;
  };
  const previous = useRef<SearchResult | null>(null);

  // Built ahead of the first keystroke, so that it is as quick as the rest.
  useEffect(() => {
    if (!sorted) return;
    if (typeof requestIdleCallback === 'function') {
      const handle = requestIdleCallback(() => keys(sorted), { timeout: 2000 });
      return () => cancelIdleCallback(handle);
    }
    const handle = setTimeout(() => keys(sorted), 50);
    return () => clearTimeout(handle);
  }, [sorted, library.groups]);

  const found = useMemo(() => {
    if (!sorted || !base) return null;
    const texts = search.trim() === '' ? [] : keys(sorted);
    const result = searchPositions(base, texts, search, previous.current, FIRST_SCREEN);
    previous.current = result;
    return result;
  }, [sorted, library.groups, base, search]);
  const [, setSearchEnded] = useState<SearchResult | null>(null);
  useEffect(() => {
    if (!found || searchEnded(found)) return;
    const handle = setTimeout(() => {
      searchFurther(found);
      setSearchEnded(found);
    }, 0);
    return () => clearTimeout(handle);
  }, [found]);
  const ended = found ? searchEnded(found) : false;

  return useMemo(() => {
    if (!sorted || !found) return quickFirstScreen(library.snippets, sort, view, groupFilter, FIRST_SCREEN);
    return found.result.map((i) => sorted[i]);
  }, [order, sorted, found, ended, view, groupFilter]);
}
