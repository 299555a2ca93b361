// The lock screen: the setup form (no passcode yet, or after "Reset") and the unlock form.
import { Lock, LockOpen, Shield, X } from '../icons';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { AppState, AppStore, Notifier } from '../model/storage';
import { createLock, libraryFileEncrypted, lockScreenCanBePassed, removeLock, setupError, skipLock, unlock } from './lock';
import { TEXT, waitText } from './texts';
import './lock.css';

export interface LockScreenProps {
  store: AppStore;
  state: AppState;
  notify?: Notifier;
}

export function LockScreen({ store, state }: LockScreenProps) {
  // An encrypted library file without a stored verifier is opened like any other lock.
  const hasPasscode = state.hasPasscode || libraryFileEncrypted(state);
  const canPass = lockScreenCanBePassed(state);
  // Chosen when the screen is shown; "Reset" switches to the setup form where the lock screen can
  // be passed without the passcode.
  const [chosenForm, setForm] = useState<'unlock' | 'setup'>(hasPasscode ? 'unlock' : 'setup');
  const form = canPass ? chosenForm : 'unlock';
  // "Passcode" and "New passcode" share their text.
  const [passcode, setPasscode] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // Milliseconds before the next passcode may be tried, after too many wrong ones.
  const [wait, setWait] = useState(() => store.attempts.remaining());
  const firstField = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  const waiting = wait > 0;

  useEffect(() => {
    if (!waiting) return;
    const timer = setInterval(() => {
      const left = store.attempts.remaining();
      setWait(left);
      if (left === 0) firstField.current?.focus();
    }, 1000);
    return () => clearInterval(timer);
  }, [waiting, store]);

  useEffect(() => () => {
    mounted.current = false;
  }, []);
  useEffect(() => {
    firstField.current?.focus();
  }, [form]);

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const onCreate = (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setError('');
    const problem = setupError(passcode, confirmation);
    if (problem) {
      setError(problem);
      return;
    }
    void run(() => createLock(store, passcode));
  };

  const onUnlock = (event: Event) => {
    event.preventDefault();
    if (busy || store.attempts.remaining() > 0) return;
    setError('');
    void run(async () => {
      const opened = await unlock(store, passcode);
      if (!opened && mounted.current) {
        setError(TEXT.incorrect);
        setWait(store.attempts.remaining());
        firstField.current?.focus();
      }
    });
  };

  const shownError = form === 'unlock' && waiting ? waitText(wait) : error;
  const invalid = shownError ? 'true' : undefined;
  const errorLine = shownError && (
    <p id="lock-error" class="lock-error" role="alert">
      {shownError}
    </p>
  );

  return (
    <div class="screen-backdrop lock-screen">
      <section class="screen-card lock-card" aria-labelledby="lock-title" aria-describedby="lock-line">
        <div class="brand-rule" aria-hidden="true" />
        {!hasPasscode && (
          <button
            type="button"
            class="icon-button lock-close"
            aria-label={TEXT.closeSetup}
            title={TEXT.closeSetup}
            disabled={busy}
            onClick={() => skipLock(store)}
          >
            <X size={17} aria-hidden="true" />
          </button>
        )}
        <div class="screen-head">
          <div class="screen-icon" aria-hidden="true">
            <Shield size={22} />
          </div>
          <div>
            <h1 id="lock-title">{hasPasscode ? TEXT.unlockTitle : TEXT.setupTitle}</h1>
            <p id="lock-line">{hasPasscode ? TEXT.unlockLine : TEXT.setupLine}</p>
          </div>
        </div>
        {form === 'setup' ? (
          <form class="lock-form" onSubmit={onCreate} noValidate>
            <label class="field">
              {TEXT.newPasscode}
              <input
                ref={firstField}
                type="password"
                autoComplete="new-password"
                value={passcode}
                aria-invalid={invalid}
                aria-describedby={shownError ? 'lock-error' : undefined}
                onInput={(e) => setPasscode(e.currentTarget.value)}
              />
            </label>
            <label class="field">
              {TEXT.confirmPasscode}
              <input
                type="password"
                autoComplete="new-password"
                value={confirmation}
                aria-invalid={invalid}
                aria-describedby={shownError ? 'lock-error' : undefined}
                onInput={(e) => setConfirmation(e.currentTarget.value)}
              />
            </label>
            {errorLine}
            <div class="lock-buttons">
              <button type="submit" class="button primary" disabled={busy}>
                <Lock size={16} aria-hidden="true" />
                {TEXT.createLock}
              </button>
              {canPass && (
                <button type="button" class="button" disabled={busy} onClick={() => skipLock(store)}>
                  {TEXT.skip}
                </button>
              )}
            </div>
            <p class="lock-note">{TEXT.setupNote}</p>
          </form>
        ) : (
          <form class="lock-form" onSubmit={onUnlock} noValidate>
            <label class="field">
              {TEXT.passcode}
              <input
                ref={firstField}
                type="password"
                autoComplete="current-password"
                value={passcode}
                aria-invalid={invalid}
                aria-describedby={shownError ? 'lock-error' : undefined}
                onInput={(e) => setPasscode(e.currentTarget.value)}
              />
            </label>
            {errorLine}
            <div class="lock-buttons">
              <button type="submit" class="button primary" disabled={busy || waiting}>
                <LockOpen size={16} aria-hidden="true" />
                {TEXT.unlock}
              </button>
              {canPass && (
                <button
                  type="button"
                  class="button"
                  disabled={busy}
                  onClick={() => {
                    setError('');
                    setForm('setup');
                  }}
                >
                  {TEXT.reset}
                </button>
              )}
            </div>
            <button type="button" class="link-button" disabled={busy} onClick={() => void run(() => removeLock(store))}>
              {TEXT.removeLock}
            </button>
          </form>
        )}
      </section>
    </div>
  );
}
