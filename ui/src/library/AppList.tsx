// A list of applications for per-application rules: the names chosen, each with a remove button,
// a pick from the applications running now (asked of the back end), and a field to name one that
// is not running.
import { X } from '../icons';
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { inDesktopShell } from '../bridge';
import { withAppName, withoutAppName } from '../model/appRules';
import { Commands } from '../model/commands';
import './app-list.css';

// The running applications, asked once per mount; empty outside the desktop shell or on failure.
export function useRunningApps(): string[] {
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    if (!inDesktopShell) return;
    let live = true;
    new Commands().listRunningApplications()
      .then((list) => live && setNames(list))
      .catch((error) => console.error('Unable to list the running applications', error));
    return () => {
      live = false;
    };
  }, []);
  return names;
}

export interface AppListProps {
  label: string;
  hint: string;
  names: readonly string[] | undefined;
  running: readonly string[];
  onChange: (names: string[] | undefined) => void;
}

export function AppList({ label, hint, names, running, onChange }: AppListProps) {
  const [typed, setTyped] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const id = useId();
  const add = (name: string) => {
    if (!name.trim()) return;
    onChange(withAppName(names, name));
    setTyped('');
  };
  const offered = running.filter((n) => !(names ?? []).some((m) => m.toLowerCase() === n.toLowerCase()));
  return (
    <div class="app-list" role="group" aria-labelledby={`${id}-label`}>
      <div class="app-list-head">
        <span id={`${id}-label`} class="app-list-label">{label}</span>
        <span class="app-list-hint">{hint}</span>
      </div>
      {names && names.length > 0 && (
        <ul class="app-chips">
          {names.map((name) => (
            <li key={name} class="app-chip">
              <span>{name}</span>
              <button type="button" class="app-chip-remove" aria-label={`Remove ${name}`} title={`Remove ${name}`}
                onClick={() => onChange(withoutAppName(names, name))}>
                <X size={13} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div class="app-list-add">
        {offered.length > 0 && (
          <select aria-label={`${label}: running applications`} value=""
            onChange={(e) => add(e.currentTarget.value)}>
            <option value="">Running applications…</option>
            {offered.map((name) => <option key={name} value={name}>{name}</option>)}
          </select>
        )}
        <input ref={input} type="text" spellcheck={false} value={typed} aria-label={`${label}: application name`}
          placeholder="Application, e.g. KeePass.exe"
          onInput={(e) => setTyped(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add(typed);
            }
          }} />
        <button type="button" class="button" disabled={!typed.trim()} onClick={() => {
          add(typed);
          input.current?.focus();
        }}>Add</button>
      </div>
    </div>
  );
}
