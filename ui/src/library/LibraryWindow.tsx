// The library window: sidebar, top bar, command row, counters, storage status and the card list.
import {
  Code, Copy, CopyPlus, Download, FileText, Folder, FolderPlus, Grid2x2, Import, Mail, Moon, Pen, Plus, RotateCcw,
  Search, Shield, Star, Sun, Trash, User,
} from 'lucide-preact';
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Library, Snippet, SortOrder } from '../model';
import type { AppState, AppStore, Notifier } from '../model/storage';
import { ConfirmDialog, type ConfirmIntent } from './Confirm';
import { SnippetEditor } from './Editor';
import * as ops from './logic';
import type { GroupFilter, View } from './logic';
import { AiSettingsAction, LockActions } from './slots';
import { LockSaveNotice } from '../lock/LockActions';
import { CardList } from './CardList';
import { useImportBackup } from './ImportBackup';
import { useStableActions } from './stableActions';
import { useVisibleSnippets } from './useVisibleSnippets';

export function KindIcon({ kind }: { kind: string }) {
  const props = { size: 18, 'aria-hidden': true } as const;
  if (kind === 'email') return <Mail {...props} />;
  if (kind === 'code') return <Code {...props} />;
  if (kind === 'person') return <User {...props} />;
  return <FileText {...props} />;
}

// The program's logo is served beside the page; a drawn mark stands in where it is missing (for
// example a development server without the app's assets).
export function LogoMark({ size = 50 }: { size?: number }) {
  const [failed, setFailed] = useState(false);
  if (!failed) {
    return <img class="logo-mark" src="./logo.png" width={size} height={size} alt="" onError={() => setFailed(true)} />;
  }
  return (
    <svg class="logo-mark" width={size} height={size} viewBox="0 0 50 50" aria-hidden="true">
      <rect x="1" y="1" width="48" height="48" rx="11" class="logo-bg" />
      <path d="M17 36V14h9.5a7 7 0 0 1 0 14H17" class="logo-stroke" fill="none" stroke-width="4" stroke-linecap="round" stroke-linejoin="round" />
      <circle cx="33.5" cy="35" r="2.6" class="logo-dot" />
    </svg>
  );
}

export interface LibraryWindowProps {
  store: AppStore;
  state: AppState;
  notify: Notifier;
}

export function LibraryWindow({ store, state, notify }: LibraryWindowProps) {
  const { library, settings } = state;
  const [view, setView] = useState<View>('active');
  const [groupFilter, setGroupFilter] = useState<GroupFilter>('all');
  const [search, setSearch] = useState('');
  const [groupName, setGroupName] = useState('');
  const [editing, setEditing] = useState<Snippet | null>(null);
  const [confirm, setConfirmState] = useState<{ key: number; intent: ConfirmIntent } | null>(null);
  const confirmSeq = useRef(0);
  const setConfirm = (intent: ConfirmIntent | null) =>
    setConfirmState(intent ? { key: ++confirmSeq.current, intent } : null);
  const searchRef = useRef<HTMLInputElement>(null);
  const workspaceRef = useRef<HTMLElement>(null);
  const importRef = useRef<HTMLInputElement>(null);
  const importer = useImportBackup(store, notify);

  const change = (fn: (l: Library) => Library) => store.updateLibrary(fn);
  const filterRef = useRef(groupFilter);
  filterRef.current = groupFilter;
  const groupsRef = useRef(library.groups);
  groupsRef.current = library.groups;

  const openNewSnippet = () => setEditing(ops.newSnippetRecord(filterRef.current, groupsRef.current));

  useLayoutEffect(() => {
    performance.mark('library-window-shown');
  }, []);

  // Window-wide keys.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const mod = event.ctrlKey || event.metaKey;
      const key = event.key.toLowerCase();
      if (mod && !event.altKey && key === 'k') {
        event.preventDefault();
        // An open dialog keeps the focus: the search field lies beneath it.
        if (!document.querySelector('[aria-modal="true"]')) searchRef.current?.focus();
      } else if (mod && !event.altKey && key === 'n') {
        event.preventDefault();
        openNewSnippet();
      } else if (event.key === 'Escape') {
        setSearch('');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const visible = useVisibleSnippets(library, settings.sort, view, groupFilter, search);
  const counts = useMemo(() => ops.countSnippets(library), [library]);
  const groupNames = useMemo(() => ops.groupNameMap(library.groups), [library.groups]);

  const heading = view === 'trash' ? 'Trash' : view === 'favorites' ? 'Favorite Snippets' : 'Snippet Library';

  const addGroup = () => {
    const next = ops.addGroup(store.state.library, groupName);
    if (!next) return;
    store.setLibrary(next);
    setGroupName('');
    notify('Group added');
  };

  const restore = (id: string) => {
    change((l) => ops.restoreSnippet(l, id));
    notify('Snippet restored');
  };

  const actions = useStableActions({
    toggleFavorite: (s: Snippet) => change((l) => ops.toggleFavorite(l, s.id)),
    copy: async (s: Snippet) => {
      try {
        await navigator.clipboard.writeText(s.content);
      } catch {
        return;
      }
      change((l) => ops.touchSnippet(l, s.id));
      notify('Copied to clipboard');
    },
    edit: (s: Snippet) => setEditing(s),
    duplicate: (s: Snippet) => {
      change((l) => ops.duplicateSnippet(l, s.id));
      notify('Snippet duplicated');
    },
    trash: (s: Snippet) => setConfirm({
      title: `Move ${s.title} to trash?`,
      message: 'You can restore this snippet later from Trash.',
      detail: s.shortcut ? `Shortcut: ${s.shortcut}` : 'This snippet does not have a shortcut.',
      confirmLabel: 'Move to trash',
      tone: 'warning',
      onConfirm: () => {
        change((l) => ops.trashSnippet(l, s.id));
        notify('Moved to trash', { label: 'Undo', run: () => restore(s.id) });
      },
    }),
    restore: (s: Snippet) => restore(s.id),
    remove: (s: Snippet) => setConfirm({
      title: `Delete ${s.title} forever?`,
      message: 'This permanently removes the snippet from this device and cannot be undone.',
      detail: s.shortcut ? `Shortcut: ${s.shortcut}` : 'No recovery will be available after deletion.',
      confirmLabel: 'Delete forever',
      tone: 'danger',
      onConfirm: () => {
        change((l) => ops.deleteSnippet(l, s.id));
        notify('Snippet deleted');
      },
    }),
  });

  const askRemoveGroup = (id: string, name: string) => {
    const n = counts.byGroup.get(id) ?? 0;
    setConfirm({
      title: `Remove ${name}?`,
      message: 'The group will disappear from the sidebar. Its snippets will stay in your library as ungrouped.',
      detail: n === 1 ? '1 active snippet will be moved to Ungrouped.' : `${n} active snippets will be moved to Ungrouped.`,
      confirmLabel: 'Remove group',
      tone: 'warning',
      onConfirm: () => {
        change((l) => ops.removeGroup(l, id));
        if (filterRef.current === id) setGroupFilter('all');
        notify('Group removed');
      },
    });
  };

  const askClearTrash = () => {
    const n = counts.trash;
    setConfirm({
      title: 'Clear trash?',
      message: 'This permanently deletes every snippet currently in Trash.',
      detail: n === 1 ? '1 snippet will be deleted forever.' : `${n} snippets will be deleted forever.`,
      confirmLabel: 'Clear trash',
      tone: 'danger',
      onConfirm: () => {
        change(ops.clearTrash);
        notify('Trash cleared');
      },
    });
  };

  const onImport = async (event: Event) => {
    const input = event.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (file) await importer.start(file);
  };

  const navButton = (label: string, icon: preact.ComponentChild, count: number, active: boolean, onClick: () => void) => (
    <button type="button" class={`nav-item ${active ? 'active' : ''}`} aria-current={active ? 'true' : undefined} onClick={onClick}>
      {icon}
      <span class="nav-label">{label}</span>
      <span class="nav-count">{count}</span>
    </button>
  );

  const unsaved = state.unsavedFiles;

  return (
    <div class="library-window">
      <a
        class="skip-link"
        href="#workspace"
        onClick={(e) => {
          e.preventDefault();
          workspaceRef.current?.focus();
        }}
      >
        Skip to main content
      </a>
      <aside class="sidebar">
        <div class="mark">
          <LogoMark />
          <div>
            <h1 class="mark-title">Pravel</h1>
            <p class="mark-sub">Local text vault</p>
          </div>
        </div>
        <nav aria-label="Library" class="nav">
          {navButton('All snippets', <Grid2x2 size={17} aria-hidden="true" />, counts.active, view === 'active' && groupFilter === 'all', () => {
            setView('active');
            setGroupFilter('all');
          })}
          {navButton('Favorites', <Star size={17} aria-hidden="true" />, counts.favorites, view === 'favorites', () => setView('favorites'))}
          {navButton('Trash', <Trash size={17} aria-hidden="true" />, counts.trash, view === 'trash', () => setView('trash'))}
        </nav>
        <div class="groups-heading">
          <h2>Groups</h2>
          <FolderPlus size={16} aria-hidden="true" />
        </div>
        <div class="group-form">
          <input
            type="text"
            placeholder="New group"
            aria-label="New group name"
            value={groupName}
            onInput={(e) => setGroupName(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                addGroup();
              }
            }}
          />
          <button type="button" class="icon-button framed" aria-label="Add group" onClick={addGroup}>
            <Plus size={16} aria-hidden="true" />
          </button>
        </div>
        <ul class="group-list" aria-label="Groups">
          <li>
            {navButton('Ungrouped', <Folder size={16} aria-hidden="true" />, counts.ungrouped,
              view === 'active' && groupFilter === 'ungrouped', () => {
                setView('active');
                setGroupFilter('ungrouped');
              })}
          </li>
          {library.groups.map((g) => (
            <li key={g.id} class="group-row">
              {navButton(g.name, <Folder size={16} aria-hidden="true" />, counts.byGroup.get(g.id) ?? 0,
                view === 'active' && groupFilter === g.id, () => {
                  setView('active');
                  setGroupFilter(g.id);
                })}
              <button type="button" class="icon-button small" aria-label={`Remove ${g.name}`} onClick={() => askRemoveGroup(g.id, g.name)}>
                <Trash size={14} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      </aside>
      <main id="workspace" class="workspace" tabIndex={-1} ref={workspaceRef}>
        <header class="topbar">
          <div>
            <p class="eyebrow">Pravel</p>
            <h2 class="view-heading">{heading}</h2>
          </div>
          <div class="topbar-actions">
            <button type="button" class="button primary" onClick={openNewSnippet}>
              <Plus size={16} aria-hidden="true" />
              New snippet
            </button>
            <div class="app-actions" role="group" aria-label="Application actions">
              <button
                type="button"
                class="icon-button"
                aria-label="Toggle dark blue mode"
                title="Toggle dark blue mode"
                onClick={() => store.updateSettings((s) => ({ ...s, theme: s.theme === 'dark' ? 'light' : 'dark' }))}
              >
                {settings.theme === 'dark' ? <Sun size={17} aria-hidden="true" /> : <Moon size={17} aria-hidden="true" />}
              </button>
              <LockActions store={store} state={state} notify={notify} />
              <AiSettingsAction store={store} state={state} notify={notify} />
              <button type="button" class="icon-button" aria-label="Export a sensitive JSON backup" title="Export a sensitive JSON backup" onClick={() => store.exportLibrary()}>
                <Download size={17} aria-hidden="true" />
              </button>
              <button type="button" class="icon-button" aria-label="Import a Pravel JSON backup" title="Import a Pravel JSON backup" onClick={() => importRef.current?.click()}>
                <Import size={17} aria-hidden="true" />
              </button>
              <input ref={importRef} type="file" accept="application/json" hidden tabIndex={-1} onChange={onImport} data-testid="import-file" />
            </div>
          </div>
        </header>
        {unsaved.length > 0 && (
          <p class="unsaved-banner" role="alert">
            Changes are not being saved: {unsaved.join(' and ')} could not be read.
          </p>
        )}
        <LockSaveNotice state={state} />
        <div class="command-row">
          <div class="search">
            <Search size={16} aria-hidden="true" class="search-icon" />
            <input
              ref={searchRef}
              type="search"
              placeholder="Search title, shortcut, body, or group..."
              aria-label="Search snippets"
              value={search}
              onInput={(e) => setSearch(e.currentTarget.value)}
            />
            <kbd class="key-hint" aria-hidden="true">Ctrl K</kbd>
          </div>
          <select
            aria-label="Sort snippets"
            value={settings.sort}
            onChange={(e) => {
              const sort = e.currentTarget.value as SortOrder;
              store.updateSettings((s) => ({ ...s, sort }));
            }}
          >
            <option value="updated">Updated first</option>
            <option value="title">Title A-Z</option>
            <option value="shortcut">Shortcut A-Z</option>
          </select>
          <button
            type="button"
            class={`button ${view === 'favorites' ? 'pressed' : ''}`}
            aria-pressed={view === 'favorites'}
            onClick={() => {
              if (view === 'favorites') {
                setView('active');
                setGroupFilter('all');
              } else {
                setView('favorites');
              }
            }}
          >
            <Star size={16} aria-hidden="true" fill={view === 'favorites' ? 'currentColor' : 'none'} />
            Favorites
          </button>
          {view === 'trash' && counts.trash > 0 && (
            <button type="button" class="button danger" onClick={askClearTrash}>
              <Trash size={16} aria-hidden="true" />
              Clear trash
            </button>
          )}
        </div>
        <div class="counters">
          <div class="tile"><strong>{counts.active}</strong><span>active snippets</span></div>
          <div class="tile"><strong>{library.groups.length}</strong><span>groups</span></div>
          <div class="tile"><strong>{counts.favorites}</strong><span>favorites</span></div>
          <div class="tile"><strong>{counts.trash}</strong><span>in trash</span></div>
        </div>
        <div class="storage-status">
          <Shield size={16} aria-hidden="true" />
          <span>Local-only storage</span>
          <span class="badge">{state.libraryEncrypted ? 'Encrypted' : 'Device protected'}</span>
        </div>
        {visible.length === 0 ? (
          view === 'trash' ? (
            <div class="empty-state">
              <Trash size={28} aria-hidden="true" />
              <h3>Trash is empty</h3>
              <p>Deleted snippets will appear here until you restore or clear them.</p>
            </div>
          ) : (
            <div class="empty-state">
              <Shield size={28} aria-hidden="true" />
              <h3>No snippets found</h3>
              <p>Create a snippet or adjust the current search and filters.</p>
              <button type="button" class="button primary" onClick={openNewSnippet}>
                <Plus size={16} aria-hidden="true" />
                New snippet
              </button>
            </div>
          )
        ) : (
          <CardList
            items={visible}
            scrollRef={workspaceRef}
            render={(s) => (
              <SnippetCard snippet={s} trashView={view === 'trash'} groupName={s.groupId ? groupNames.get(s.groupId) : undefined} actions={actions} />
            )}
          />
        )}
      </main>
      {editing && (
        <SnippetEditor
          record={editing}
          groups={library.groups}
          onClose={() => setEditing(null)}
          onSave={(draft) => {
            change((l) => ops.saveSnippet(l, draft));
            setEditing(null);
            notify('Snippet saved');
          }}
        />
      )}
      {importer.dialog}
      {confirm && (
        <ConfirmDialog
          key={confirm.key}
          intent={confirm.intent}
          onClose={() => setConfirmState((c) => (c && c.key === confirm.key ? null : c))}
        />
      )}
    </div>
  );
}

interface CardActions {
  toggleFavorite: (s: Snippet) => void;
  copy: (s: Snippet) => void;
  edit: (s: Snippet) => void;
  duplicate: (s: Snippet) => void;
  trash: (s: Snippet) => void;
  restore: (s: Snippet) => void;
  remove: (s: Snippet) => void;
}

// Drawn again only when its snippet, the view or its group name changes; the relative time is
// worked out when the card is drawn.
const SnippetCard = memo(function SnippetCard({ snippet: s, trashView, groupName, actions }: {
  snippet: Snippet;
  trashView: boolean;
  groupName: string | undefined;
  actions: CardActions;
}) {
  return (
    <article class="card" aria-label={s.title}>
      <button
        type="button"
        class={`icon-button star ${s.favorite ? 'on' : ''}`}
        aria-label={s.favorite ? 'Remove favorite' : 'Mark favorite'}
        aria-pressed={s.favorite}
        onClick={() => actions.toggleFavorite(s)}
      >
        <Star size={18} aria-hidden="true" fill={s.favorite ? 'currentColor' : 'none'} />
      </button>
      <div class="kind-icon"><KindIcon kind={s.kind} /></div>
      <div class="card-main">
        <div class="card-title-row">
          <h3 class="card-title">{s.title}</h3>
          {s.shortcut ? <code class="chip">{s.shortcut}</code> : <span class="chip muted">no shortcut</span>}
          {s.aiMode && <span class="chip ai">AI</span>}
        </div>
        <p class="card-content">{s.content}</p>
        <p class="card-meta">
          <span>{groupName ?? 'Ungrouped'}</span>
          <span>Updated {ops.relativeTime(s.updatedAt)}</span>
        </p>
      </div>
      <div class="card-actions">
        {trashView ? (
          <>
            <button type="button" class="button" onClick={() => actions.restore(s)}>
              <RotateCcw size={15} aria-hidden="true" />
              Restore
            </button>
            <button type="button" class="button danger" onClick={() => actions.remove(s)}>
              <Trash size={15} aria-hidden="true" />
              Delete
            </button>
          </>
        ) : (
          <>
            <button type="button" class="button" onClick={() => actions.copy(s)}>
              <Copy size={15} aria-hidden="true" />
              Copy
            </button>
            <button type="button" class="icon-button" aria-label="Edit snippet" title="Edit snippet" onClick={() => actions.edit(s)}>
              <Pen size={15} aria-hidden="true" />
            </button>
            <button type="button" class="icon-button" aria-label="Duplicate snippet" title="Duplicate snippet" onClick={() => actions.duplicate(s)}>
              <CopyPlus size={15} aria-hidden="true" />
            </button>
            <button type="button" class="icon-button" aria-label="Move snippet to trash" title="Move snippet to trash" onClick={() => actions.trash(s)}>
              <Trash size={15} aria-hidden="true" />
            </button>
          </>
        )}
      </div>
    </article>
  );
});
