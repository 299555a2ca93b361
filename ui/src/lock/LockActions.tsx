// The library window's lock and shield buttons, and the Security & Privacy dialog.
import type { ComponentChildren } from 'preact';
import { Lock, LockOpen, Shield } from '../icons';
import { useEffect, useRef, useState } from 'preact/hooks';
import { inDesktopShell } from '../bridge';
import { useSecretProtection } from '../model/secretProtection';
import { AppList, useRunningApps } from '../library/AppList';
import { Modal } from '../library/Modal';
import type { AppState, AppStore, Notifier } from '../model/storage';
import { disableLock, lockNow } from './lock';
import { SignInStartSwitch } from './SignInStart';
import { releaseHiddenAfter } from '../model/settings';
import { noteForPlatform, RELEASE_CHOICES, SECURITY_NOTES, TEXT } from './texts';
import './lock.css';

export interface LockActionsProps {
  store: AppStore;
  state: AppState;
  notify?: Notifier;
}

export function LockActions({ store, state, notify }: LockActionsProps) {
  const [securityOpen, setSecurityOpen] = useState(false);
  const lockLabel = state.hasPasscode ? TEXT.lockButtonLocked : TEXT.lockButtonCreate;
  return (
    <>
      <button type="button" class="icon-button" aria-label={lockLabel} title={lockLabel} onClick={() => lockNow(store)}>
        {state.hasPasscode ? <Lock size={17} aria-hidden="true" /> : <LockOpen size={17} aria-hidden="true" />}
      </button>
      <button
        type="button"
        class="icon-button"
        aria-label={TEXT.securityButton}
        title={TEXT.securityButton}
        onClick={() => setSecurityOpen(true)}
      >
        <Shield size={17} aria-hidden="true" />
      </button>
      {securityOpen && <SecurityDialog store={store} state={state} notify={notify} onClose={() => setSecurityOpen(false)} />}
    </>
  );
}

export function SecurityDialog({ store, state, notify, onClose }: LockActionsProps & { onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const protection = useSecretProtection();
  const mounted = useRef(true);
  useEffect(() => () => {
    mounted.current = false;
  }, []);

  const onDisable = async () => {
    setBusy(true);
    try {
      await disableLock(store);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const note = (heading: string, body: ComponentChildren) => (
    <section class="security-note" key={heading}>
      <h3>{heading}</h3>
      {body}
    </section>
  );

  return (
    <Modal onClose={onClose} labelledBy="security-title" describedBy="security-line" class="security">
      <header class="dialog-header">
        <div>
          <h2 id="security-title">{TEXT.securityTitle}</h2>
          <p id="security-line" class="dialog-subtitle">{TEXT.securityLine}</p>
        </div>
        <button type="button" class="button" onClick={onClose}>
          {TEXT.close}
        </button>
      </header>
      {inDesktopShell && <SignInStartSwitch notify={notify} />}
      {inDesktopShell && <OffApps store={store} names={state.settings.expansionOffApps} />}
      {inDesktopShell && <ReleaseHiddenChoice store={store} state={state} />}
      <div class="security-notes">
        {note(SECURITY_NOTES.storage[0], <p>{noteForPlatform(SECURITY_NOTES.storage[1], navigator.platform)}</p>)}
        {note(
          SECURITY_NOTES.passwordHeading,
          state.libraryEncrypted ? (
            <>
              <p>{SECURITY_NOTES.passwordOn}</p>
              <button type="button" class="button danger" disabled={busy} onClick={onDisable}>
                {TEXT.disableLock}
              </button>
            </>
          ) : (
            <p>{SECURITY_NOTES.passwordOff}</p>
          ),
        )}
        {inDesktopShell && note(SECURITY_NOTES.hidden[0], <p>{SECURITY_NOTES.hidden[1]}</p>)}
        {SECURITY_NOTES.rest.map(([heading, text]) =>
          note(heading, <p>{noteForPlatform(text, navigator.platform).replace('{protection}', protection)}</p>),
        )}
      </div>
    </Modal>
  );
}

// The applications where nothing expands (a password manager, say): kept in the settings.
function OffApps({ store, names }: { store: AppStore; names: readonly string[] | undefined }) {
  const running = useRunningApps();
  const onChange = (list: string[] | undefined) =>
    store.updateSettings((settings) => {
      const { expansionOffApps: _dropped, ...rest } = settings;
      return list ? { ...rest, expansionOffApps: list } : rest;
    });
  return (
    <section class="security-apps">
      <AppList label={TEXT.offAppsLabel} hint={TEXT.offAppsHint} names={names} running={running} onChange={onChange} />
    </section>
  );
}

// How long a hidden window keeps the library view before freeing its memory. A stored wait that is
// none of the choices shows as itself until another is chosen.
function ReleaseHiddenChoice({ store, state }: { store: AppStore; state: AppState }) {
  const current = releaseHiddenAfter(state.settings);
  const choices = RELEASE_CHOICES.some(([seconds]) => seconds === current)
    ? RELEASE_CHOICES
    : [...RELEASE_CHOICES, [current, `After ${current} seconds`] as const];
  return (
    <label class="sign-in-start release-hidden">
      <span>{TEXT.releaseHidden}</span>
      <select
        value={String(current)}
        onChange={(event) => {
          const text = (event.currentTarget as HTMLSelectElement).value;
          store.setSettings({ ...state.settings, releaseHiddenAfterSeconds: text === 'null' ? null : Number(text) });
        }}
      >
        {choices.map(([seconds, label]) => (
          <option key={String(seconds)} value={String(seconds)}>{label}</option>
        ))}
      </select>
    </label>
  );
}
