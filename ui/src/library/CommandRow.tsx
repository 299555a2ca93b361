// The library window's command row: search, sort order, the favourites filter and "Clear trash".
import { Search, Star, Trash } from '../icons';
import type { Ref } from 'preact';
import type { SortOrder } from '../model';
import type { View } from './logic';

export interface CommandRowProps {
  searchRef: Ref<HTMLInputElement>;
  search: string;
  setSearch: (text: string) => void;
  sort: SortOrder;
  setSort: (sort: SortOrder) => void;
  view: View;
  toggleFavorites: () => void;
  // Offered only in the trash view while the trash holds a snippet.
  canClearTrash: boolean;
  askClearTrash: () => void;
}

export function CommandRow(props: CommandRowProps) {
  const { view } = props;
  return (
    <div class="command-row">
      <div class="search">
        <Search size={16} aria-hidden="true" class="search-icon" />
        <input
          ref={props.searchRef}
          type="search"
          placeholder="Search title, shortcut, body, or group..."
          aria-label="Search snippets"
          value={props.search}
          onInput={(e) => props.setSearch(e.currentTarget.value)}
        />
        <kbd class="key-hint" aria-hidden="true">Ctrl K</kbd>
      </div>
      <select aria-label="Sort snippets" value={props.sort} onChange={(e) => props.setSort(e.currentTarget.value as SortOrder)}>
        <option value="updated">Updated first</option>
        <option value="title">Title A-Z</option>
        <option value="shortcut">Shortcut A-Z</option>
      </select>
      <button
        type="button"
        class={`button ${view === 'favorites' ? 'pressed' : ''}`}
        aria-pressed={view === 'favorites'}
        onClick={props.toggleFavorites}
      >
        <Star size={16} aria-hidden="true" fill={view === 'favorites' ? 'currentColor' : 'none'} />
        Favorites
      </button>
      {props.canClearTrash && (
        <button type="button" class="button danger" onClick={props.askClearTrash}>
          <Trash size={16} aria-hidden="true" />
          Clear trash
        </button>
      )}
    </div>
  );
}
