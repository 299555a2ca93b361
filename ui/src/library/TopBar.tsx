// The library window's top bar: the view's heading, "New snippet" and the application actions
// (theme, the buttons other parts of the page add, export and import).
import { Download, Import, Moon, Plus, Sun } from '../icons';
import { useRef } from 'preact/hooks';
import { useSlots, type ActionSlotProps } from './slots';

export interface TopBarProps extends ActionSlotProps {
  heading: string;
  openNewSnippet: () => void;
  toggleTheme: () => void;
  exportLibrary: () => void;
  // The backup file the user chose.
  importFile: (file: File) => void;
}

export function TopBar({ heading, openNewSnippet, toggleTheme, exportLibrary, importFile, ...slotProps }: TopBarProps) {
  const { appActions } = useSlots();
  const importRef = useRef<HTMLInputElement>(null);
  const dark = slotProps.state.settings.theme === 'dark';

  const onImport = (event: Event) => {
    const input = event.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (file) importFile(file);
  };

  return (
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
          <button type="button" class="icon-button" aria-label="Toggle dark blue mode" title="Toggle dark blue mode" onClick={toggleTheme}>
            {dark ? <Sun size={17} aria-hidden="true" /> : <Moon size={17} aria-hidden="true" />}
          </button>
          {appActions.map((Action, i) => <Action key={i} {...slotProps} />)}
          <button type="button" class="icon-button" aria-label="Export a sensitive JSON backup" title="Export a sensitive JSON backup" onClick={exportLibrary}>
            <Download size={17} aria-hidden="true" />
          </button>
          <button type="button" class="icon-button" aria-label="Import a Pravel JSON backup" title="Import a Pravel backup, or snippets from Espanso, Beeftext or CSV" onClick={() => importRef.current?.click()}>
            <Import size={17} aria-hidden="true" />
          </button>
          <input ref={importRef} type="file" accept="application/json,.json,application/x-yaml,application/yaml,text/yaml,.yml,.yaml,text/csv,.csv" hidden tabIndex={-1} onChange={onImport} data-testid="import-file" />
        </div>
      </div>
    </header>
  );
}
