// The snippet picker: opened by its system-wide hotkey over whatever application has the focus.
// Type to filter, arrows to move, Enter inserts the chosen snippet there, Escape closes.
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import type { Library } from '../model';
import type { PickerChoice } from '../model/commands';
import { pickerEntries } from './pickerList';
import './picker.css';

export function Picker(props: { library: Library; locked: boolean; onClose: (choice: PickerChoice | null) => void }) {
  const { library, locked, onClose } = props;
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const entries = useMemo(() => (locked ? [] : pickerEntries(library, query)), [library, locked, query]);
  const current = Math.min(selected, Math.max(entries.length - 1, 0));

  useLayoutEffect(() => {
    inputRef.current?.focus({ preventScroll: true });
  }, []);
  useEffect(() => {
    listRef.current?.children[current]?.scrollIntoView({ block: 'nearest' });
  }, [current]);

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (entries.length === 0) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setSelected((current + step + entries.length) % entries.length);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (entries[current]) onClose(entries[current].choice);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      onClose(null);
    }
  };

  const empty = locked
    ? 'Pravel is locked. Open it from the tray and unlock it to insert snippets.'
    : library.snippets.some((s) => !s.deletedAt)
      ? 'No snippet matches.'
      : 'Your library has no snippets yet.';

  return createPortal(
    <div class="picker" role="dialog" aria-label="Insert a snippet">
      <input
        ref={inputRef}
        class="picker-search"
        type="search"
        placeholder="Find a snippet to insert…"
        aria-label="Find a snippet to insert"
        aria-controls="picker-list"
        aria-activedescendant={entries[current] ? `picker-${entries[current].snippet.id}` : undefined}
        value={query}
        disabled={locked}
        spellcheck={false}
        onInput={(e) => {
          // In the same event, so that an arrow pressed right after the letter is not undone.
          setQuery(e.currentTarget.value);
          setSelected(0);
        }}
        onKeyDown={onKeyDown}
      />
      {entries.length === 0 ? (
        <p class="picker-empty">{empty}</p>
      ) : (
        <ul id="picker-list" ref={listRef} class="picker-list" role="listbox" aria-label="Snippets">
          {entries.map((entry, i) => (
            <li
              key={entry.snippet.id}
              id={`picker-${entry.snippet.id}`}
              role="option"
              aria-selected={i === current}
              class={i === current ? 'picker-item selected' : 'picker-item'}
              onMouseMove={() => i !== current && setSelected(i)}
              onClick={() => onClose(entry.choice)}
            >
              <span class="picker-title">{entry.snippet.title || entry.snippet.shortcut || 'Untitled'}</span>
              {entry.snippet.shortcut.trim() && <kbd class="picker-shortcut">{entry.snippet.shortcut.trim()}</kbd>}
              <span class="picker-content">{entry.snippet.aiMode ? 'AI snippet' : entry.snippet.content}</span>
            </li>
          ))}
        </ul>
      )}
      <p class="picker-help" aria-hidden="true">
        <kbd>↑</kbd> <kbd>↓</kbd> move · <kbd>Enter</kbd> insert · <kbd>Esc</kbd> close
      </p>
    </div>,
    document.body,
  );
}
