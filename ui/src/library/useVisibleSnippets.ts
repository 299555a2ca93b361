// The visible list, kept quick for libraries of many thousand snippets: the library is sorted
// once per library or order change; each snippet's lower-cased search text is built once, beside
// the sorted list, while the page is idle after the first display (or at the first search); and a
// query that extends the previous one (typing on) searches only the previous result.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import type { Library, Snippet, SortOrder } from '../model';
import { filterByView, searchKeys, searchPositions, sortSnippets, type GroupFilter, type SearchResult, type View } from './logic';

export function useVisibleSnippets(
  library: Library,
  sort: SortOrder,
  view: View,
  groupFilter: GroupFilter,
  search: string,
): Snippet[] {
  const sorted = useMemo(() => sortSnippets(library.snippets, sort), [library.snippets, sort]);
  const base = useMemo(() => filterByView(sorted, view, groupFilter), [sorted, view, groupFilter]);
  const keysFor = useRef<{ sorted: Snippet[]; groups: Library['groups']; keys: string[] } | null>(null);
  const keys = () => {
    const cached = keysFor.current;
    if (cached && cached.sorted === sorted && cached.groups === library.groups) return cached.keys;
    const built = searchKeys(sorted, library.groups);
    keysFor.current = { sorted, groups: library.groups, keys: built };
    return built;
  };
  const previous = useRef<SearchResult | null>(null);

  // Built ahead of the first keystroke, so that it is as quick as the rest.
  useEffect(() => {
    if (typeof requestIdleCallback === 'function') {
      const handle = requestIdleCallback(() => keys(), { timeout: 2000 });
      return () => cancelIdleCallback(handle);
    }
    const handle = setTimeout(() => keys(), 50);
    return () => clearTimeout(handle);
  }, [sorted, library.groups]);

  return useMemo(() => {
    const texts = search.trim() === '' ? [] : keys();
    const found = searchPositions(base, texts, search, previous.current);
    previous.current = found;
    return found.result.map((i) => sorted[i]);
  }, [sorted, library.groups, base, search]);
}
