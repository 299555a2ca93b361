// Importing a backup: the file is read and checked, then the user chooses to replace the library
// with it or merge it in (or cancel); the notification afterwards offers "Undo".
import { Import } from '../icons';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import type { Library } from '../model';
import { BACKUP_TOO_LARGE, MAX_BACKUP_BYTES, mergeLibraries, parseBackup } from '../model/backup';
import type { AppStore, Notifier } from '../model/storage';
import { Modal } from './Modal';

interface Pending {
  name: string;
  library: Library;
}

export interface BackupFile {
  name: string;
  size: number;
  text(): Promise<string>;
}

/** The import's state: `start` takes the chosen file, `dialog` is the question to draw. */
export function useImportBackup(store: AppStore, notify: Notifier): {
  start: (file: BackupFile) => Promise<void>;
  dialog: JSX.Element | null;
} {
  const [pending, setPendingState] = useState<Pending | null>(null);
  // Read by the answer, so that a second answer to the same question (a repeated key) does nothing.
  const pendingRef = useRef<Pending | null>(null);
  const setPending = (next: Pending | null) => {
    pendingRef.current = next;
    setPendingState(next);
  };

  const start = async (file: BackupFile) => {
    if (file.size > MAX_BACKUP_BYTES) {
      notify(BACKUP_TOO_LARGE);
      return;
    }
    let library: Library;
    try {
      library = parseBackup(await file.text());
    } catch {
      notify('Import failed');
      return;
    }
    setPending({ name: file.name, library });
  };

  const apply = (mode: 'replace' | 'merge') => {
    const answered = pendingRef.current;
    if (!answered) return;
    setPending(null);
    const current = store.state.library;
    const next = mode === 'replace' ? answered.library : mergeLibraries(current, answered.library);
    const before = store.importLibrary(next);
    notify(mode === 'replace' ? 'Library imported' : 'Library merged', {
      label: 'Undo',
      run: () => {
        // Later changes are never thrown away by an undo of the import beneath them.
        if (store.state.library !== next) {
          notify('The library changed after the import; nothing was undone.');
          return;
        }
        store.importLibrary(before);
        notify('Import undone');
      },
    });
  };

  const dialog = pending && (
    <ImportQuestion pending={pending} current={store.state.library} onChoose={apply} onCancel={() => setPending(null)} />
  );
  return { start, dialog };
}

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? '' : 's'}`;

function ImportQuestion({ pending, current, onChoose, onCancel }: {
  pending: Pending;
  current: Library;
  onChoose: (mode: 'replace' | 'merge') => void;
  onCancel: () => void;
}) {
  // Alt+R and Alt+M answer from the keyboard, wherever the focus is while the question is open.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.altKey || event.ctrlKey || event.metaKey) return;
      const key = event.key.toLowerCase();
      if (key !== 'r' && key !== 'm') return;
      event.preventDefault();
      onChoose(key === 'r' ? 'replace' : 'merge');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onChoose]);
  const inFile = plural(pending.library.snippets.length, 'snippet');
  const inLibrary = plural(current.snippets.length, 'snippet');
  return (
    <Modal onClose={onCancel} role="alertdialog" labelledBy="import-title" describedBy="import-message" class="confirm confirm-warning">
      <div class="confirm-body">
        <div class="confirm-icon tone-warning" aria-hidden="true">
          <Import size={22} />
        </div>
        <div class="confirm-text">
          <p class="kicker">Import backup</p>
          <h2 id="import-title">Import {pending.name}?</h2>
          <p id="import-message">
            The backup holds {inFile}; your library holds {inLibrary}. "Replace" puts the backup in place of the whole
            library, trash included. "Merge" adds the backup's snippets and, for a snippet in both, keeps the copy
            changed last.
          </p>
        </div>
      </div>
      <div class="dialog-footer confirm-footer">
        <button type="button" class="button" onClick={onCancel}>Cancel</button>
        <button type="button" class="button" aria-keyshortcuts="Alt+M" title="Alt+M" onClick={() => onChoose('merge')}>Merge</button>
        <button type="button" class="button danger" aria-keyshortcuts="Alt+R" title="Alt+R" onClick={() => onChoose('replace')}>
          Replace
        </button>
      </div>
    </Modal>
  );
}
