// How the back end protects API keys on this machine (Windows DPAPI, the Linux desktop keyring or
// a private key file), named for the page's notes. Asked once per page; outside the desktop shell,
// and until the answer comes, a neutral name.

import { useEffect, useState } from 'preact/hooks';
import { inDesktopShell } from '../bridge';
import { Commands } from './commands';

export const NEUTRAL_PROTECTION = "the operating system's data protection, bound to your user account";

let asked: Promise<string> | undefined;

export function secretProtection(): Promise<string> {
  if (!inDesktopShell) return Promise.resolve(NEUTRAL_PROTECTION);
  asked ??= new Commands().secretProtection().then(
    (name) => (typeof name === 'string' && name ? name : NEUTRAL_PROTECTION),
    () => NEUTRAL_PROTECTION,
  );
  return asked;
}

// Why API keys cannot be protected now, or empty; asked afresh whenever `again` changes, since a
// keyring is locked and unlocked while the page is open.
export function useSecretProtectionNotice(again: unknown): string {
  const [notice, setNotice] = useState('');
  useEffect(() => {
    if (!inDesktopShell) return;
    let live = true;
    new Commands().secretProtectionNotice().then(
      (found) => {
        if (live) setNotice(typeof found === 'string' ? found : '');
      },
      () => {
        if (live) setNotice('');
      },
    );
    return () => {
      live = false;
    };
  }, [again]);
  return notice;
}

export function useSecretProtection(): string {
  const [name, setName] = useState(NEUTRAL_PROTECTION);
  useEffect(() => {
    let live = true;
    void secretProtection().then((found) => {
      if (live) setName(found);
    });
    return () => {
      live = false;
    };
  }, []);
  return name;
}
