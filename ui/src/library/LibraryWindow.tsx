// The library window: the view state (view, group filter, search, open dialogs), the window-wide
// keys and the library operations, laid out as sidebar, top bar, command row, summary and list.
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Group, Library, Snippet } from '../model';
import { CommandRow } from './CommandRow';
import { ConfirmDialog, type ConfirmIntent } from './Confirm';
import { SnippetEditor } from './Editor';
import { useImportBackup } from './ImportBackup';
import { useFileImport } from './ImportReport';
import * as ops from './logic';
import type { GroupFilter, View } from './logic';
import { Sidebar } from './Sidebar';
import { useSlots, type ActionSlotProps } from './slots';
import { SnippetList, type CardActions } from './SnippetList';
import { useStableActions } from './stableActions';
import { Summary } from './Summary';
import { TopBar } from './TopBar';
import { useVisibleSnippets } from './useVisibleSnippets';

export type LibraryWindowProps = ActionSlotProps;

// The parts that a search keystroke leaves as they are are not drawn again for it: their
// callbacks are stable (useStableActions) and their other props change only with the library,
// the settings or the view.
const StableSidebar = memo(Sidebar);
const StableTopBar = memo(TopBar);
const StableSummary = memo(Summary);

export function LibraryWindow(props: LibraryWindowProps) {
  const { store, state, notify } = props;
  const { library, settings } = state;
  const { notices } = useSlots();
  const [view, setView] = useState<View>('active');
  const [groupFilter, setGroupFilter] = useState<GroupFilter>('all');
  const [search, setSearch] = useState('');
  const [editing, setEditing] = useState<Snippet | null>(null);
  const [confirm, setConfirmState] = useState<{ key: number; intent: ConfirmIntent } | null>(null);
  const confirmSeq = useRef(0);
  const setConfirm = (intent: ConfirmIntent | null) =>
    setConfirmState(intent ? { key: ++confirmSeq.current, intent } : null);
  const searchRef = useRef<HTMLInputElement>(null);
  const importer = useImportBackup(store, notify);
  const fileImport = useFileImport(store, importer.start);
  const workspaceRef = useRef<HTMLElement>(null);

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

  const show = (next: View, filter?: GroupFilter) => {
    setView(next);
    if (filter !== undefined) setGroupFilter(filter);
  };

  const addGroup = (name: string) => {
    const next = ops.addGroup(store.state.library, name);
    if (!next) return false;
    store.setLibrary(next);
    notify('Group added');
    return true;
  };

  const restore = (id: string) => {
    change((l) => ops.restoreSnippet(l, id));
    notify('Snippet restored');
  };

  const actions = useStableActions<CardActions>({
    toggleFavorite: (s) => change((l) => ops.toggleFavorite(l, s.id)),
    copy: async (s) => {
      try {
        await navigator.clipboard.writeText(s.content);
      } catch {
        return;
      }
      change((l) => ops.touchSnippet(l, s.id));
      notify('Copied to clipboard');
    },
    edit: (s) => setEditing(s),
    duplicate: (s) => {
      change((l) => ops.duplicateSnippet(l, s.id));
      notify('Snippet duplicated');
    },
    trash: (s) => setConfirm({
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
    restore: (s) => restore(s.id),
    remove: (s) => setConfirm({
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

  const askRemoveGroup = ({ id, name }: Group) => {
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

  const sidebarActions = useStableActions({ show, addGroup, askRemoveGroup });
  const topBarActions = useStableActions({
    openNewSnippet,
    toggleTheme: () => store.updateSettings((s) => ({ ...s, theme: s.theme === 'dark' ? 'light' : 'dark' })),
    exportLibrary: () => store.exportLibrary(),
    importFile: (file: File) => void fileImport.importFile(file),
  });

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
      <StableSidebar
        groups={library.groups}
        counts={counts}
        view={view}
        groupFilter={groupFilter}
        {...sidebarActions}
      />
      <main id="workspace" class="workspace" tabIndex={-1} ref={workspaceRef}>
        <StableTopBar {...props} heading={heading} {...topBarActions} />
        {unsaved.length > 0 && (
          <p class="unsaved-banner" role="alert">
            Changes are not being saved: {unsaved.join(' and ')} could not be read.
          </p>
        )}
        {notices.map((Notice, i) => <Notice key={i} {...props} />)}
        <CommandRow
          searchRef={searchRef}
          search={search}
          setSearch={setSearch}
          sort={settings.sort}
          setSort={(sort) => store.updateSettings((s) => ({ ...s, sort }))}
          view={view}
          toggleFavorites={() => (view === 'favorites' ? show('active', 'all') : show('favorites'))}
          canClearTrash={view === 'trash' && counts.trash > 0}
          askClearTrash={askClearTrash}
        />
        <StableSummary counts={counts} groups={library.groups.length} encrypted={state.libraryEncrypted} />
        <SnippetList
          items={visible}
          trashView={view === 'trash'}
          groupNames={groupNames}
          actions={actions}
          openNewSnippet={openNewSnippet}
          scrollRef={workspaceRef}
        />
      </main>
      {editing && (
        <SnippetEditor
          record={editing}
          groups={library.groups}
          snippets={library.snippets}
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
      {fileImport.dialog}
    </div>
  );
}
