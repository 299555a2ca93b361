// The "Start Pravel when I sign in" switch (desktop shell only). The operating system holds the
// state (the Run value on Windows, the autostart entry on Linux): the switch reads it when it
// appears and shows what the back end reports after each change.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import type { Notifier } from '../model/storage';
import { TEXT } from './texts';

export function SignInStartSwitch({ notify }: { notify?: Notifier }) {
  // null until the state has been read (or when it cannot be).
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    invoke<boolean>('get_start_at_sign_in')
      .then((on) => mounted.current && setEnabled(on === true))
      .catch((error) => {
        console.error('Unable to read start at sign-in', error);
        notify?.(TEXT.signInStartReadFailed);
      });
    return () => {
      mounted.current = false;
    };
  }, []);

  const onChange = async (want: boolean) => {
    setBusy(true);
    try {
      const on = await invoke<boolean>('set_start_at_sign_in', { enabled: want });
      if (mounted.current) setEnabled(on === true);
    } catch (error) {
      console.error('Unable to change start at sign-in', error);
      notify?.(TEXT.signInStartFailed);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <label class="sign-in-start">
      <input
        type="checkbox"
        role="switch"
        checked={enabled === true}
        disabled={busy || enabled === null}
        onChange={(event) => onChange((event.currentTarget as HTMLInputElement).checked)}
      />
      <span>{TEXT.signInStart}</span>
    </label>
  );
}
