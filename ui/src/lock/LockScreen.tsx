// The lock screen: the setup form (no passcode yet, or after "Reset") and the unlock form.
import { Lock, LockOpen, Shield, X } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { AppState, AppStore, Notifier } from '../model/storage';
import { createLock, removeLock, setupError, skipLock, unlock } from './lock';
import { TEXT } from './texts';
import './lock.css';

export interface LockScreenProps {
  store: AppStore;
  state: AppState;
  notify?: Notifier;
}

export function LockScreen({ store, state }: LockScreenProps) {
  const hasPasscode = state.hasPasscode;
  // Chosen when the screen is shown; "Reset" switches to the setup form.
  const [form, setForm] = useState<'unlock' | 'setup'>(hasPasscode ? 'unlock' : 'setup');
  // "Passcode" and "New passcode" share their text.
  const [passcode, setPasscode] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const firstField = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);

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
    if (busy) return;
    setError('');
    void run(async () => {
      const opened = await unlock(store, passcode);
      if (!opened && mounted.current) {
        setError(TEXT.incorrect);
        firstField.current?.focus();
      }
    });
  };

  const invalid = error ? 'true' : undefined;
  const errorLine = error && (
    <p id="lock-error" class="lock-error" role="alert">
      {error}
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
                aria-describedby={error ? 'lock-error' : undefined}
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
                aria-describedby={error ? 'lock-error' : undefined}
                onInput={(e) => setConfirmation(e.currentTarget.value)}
              />
            </label>
            {errorLine}
            <div class="lock-buttons">
              <button type="submit" class="button primary" disabled={busy}>
                <Lock size={16} aria-hidden="true" />
                {TEXT.createLock}
              </button>
              <button type="button" class="button" onClick={() => skipLock(store)}>
                {TEXT.skip}
              </button>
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
                aria-describedby={error ? 'lock-error' : undefined}
                onInput={(e) => setPasscode(e.currentTarget.value)}
              />
            </label>
            {errorLine}
            <div class="lock-buttons">
              <button type="submit" class="button primary" disabled={busy}>
                <LockOpen size={16} aria-hidden="true" />
                {TEXT.unlock}
              </button>
              <button
                type="button"
                class="button"
                onClick={() => {
                  setError('');
                  setForm('setup');
                }}
              >
                {TEXT.reset}
              </button>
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
