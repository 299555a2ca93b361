// The passcode lock: its operations over the page's store.
//
// Inside the desktop shell the verifier lives in passcode.sha256 and the library file is
// encrypted under a key derived from the passcode; in an ordinary browser the verifier lives in
// browser storage and the lock guards the window only.
//
// Rules that keep the stored data safe:
// - While the library file is encrypted (read so at start, or encrypted in this run), nothing on
//   the lock screen but its passcode opens it: no skipping, no new lock over it, no removal.
// - A passcode that decrypts the stored library is right, whatever passcode.sha256 says; so a
//   passcode change cut short between its two writes (library first, then the verifier) never
//   leaves both the old and the new passcode rejected.
// - Every write goes through the store's lock transactions, after the saves queued before them.
// - A write or delete that fails half-way is undone where possible, so that the lock state in
//   memory describes the files as they are.
import { checkVerifier, decryptLibrary, encryptLibrary, isCurrentVerifier, makeVerifier } from '../model/crypto';
import type { AppState, AppStore, LockFiles } from '../model/storage';
import type { Library } from '../model/types';
import { MIN_PASSCODE_LENGTH, TEXT } from './texts';

// The setup form's check; the length is tested first. Length counts UTF-16 code units and the
// passcode is taken exactly as typed, blanks included.
export function setupError(passcode: string, confirmation: string): string | null {
  if (passcode.length < MIN_PASSCODE_LENGTH) return TEXT.tooShort;
  if (passcode !== confirmation) return TEXT.mismatch;
  return null;
}

// The library file holds an encrypted library that this run has not opened: the library in
// memory is not the stored one, and nothing may replace the file.
export function libraryPending(state: AppState): boolean {
  return state.pendingEncryptedLibrary !== null && !state.passcode;
}

// The library file is encrypted, or was read encrypted and not yet opened.
export function libraryFileEncrypted(state: AppState): boolean {
  return state.libraryEncrypted || state.pendingEncryptedLibrary !== null;
}

// "Reset", "Skip for now" and closing the setup are offered on the lock screen only where they
// can neither show the stored library, re-key it nor write it in the clear.
export function lockScreenCanBePassed(state: AppState): boolean {
  return !libraryFileEncrypted(state);
}

// The start-up load stopped before the library file was taken in: its content is unknown.
function libraryUnread(store: AppStore): boolean {
  return store.desktop && store.state.unsavedFiles.includes('library.json');
}

function reportFailure(store: AppStore, error: unknown): void {
  store.log('Unable to change passcode lock', error);
  store.notify(TEXT.lockChangeFailed);
}

// Puts the verifier back as it was; false when that fails too.
async function restoreVerifier(store: AppStore, files: LockFiles, previous: string): Promise<boolean> {
  try {
    if (previous) await files.write('passcode', previous);
    else await files.remove('passcode');
    return true;
  } catch (error) {
    store.log('Unable to restore passcode file', error);
    return false;
  }
}

// True when the lock is set (or set but its verifier could not be written: see below).
export async function createLock(store: AppStore, passcode: string): Promise<boolean> {
  const start = store.state;
  if (libraryPending(start) || (start.locked && libraryFileEncrypted(start))) {
    store.notify(TEXT.changeWhilePending);
    return false;
  }
  if (libraryUnread(store)) {
    store.notify(TEXT.libraryNotLoaded);
    return false;
  }
  const verifier = await makeVerifier(passcode);
  try {
    return await store.lockTransaction(async (files) => {
      let libraryEncrypted = store.state.libraryEncrypted;
      if (store.desktop) {
        // The library first: once it is written, the new passcode opens it.
        const encrypted = await encryptLibrary(store.state.library, passcode);
        await files.write('library', files.json(encrypted));
        libraryEncrypted = true;
      }
      let complete = true;
      try {
        await files.write('passcode', verifier);
      } catch (error) {
        if (!store.desktop) throw error;
        // The library file is already encrypted under the new passcode, which therefore opens
        // it; the verifier is written again at the next unlock.
        reportFailure(store, error);
        complete = false;
      }
      store.setLockState({ passcodeHash: verifier, passcode, hasPasscode: true, locked: false, libraryEncrypted });
      return complete;
    });
  } catch (error) {
    reportFailure(store, error);
    return false;
  }
}

// After an unlock: an older hash, or a verifier that does not match the passcode that opened the
// library, is replaced by a fresh verifier. Runs beside the library window; failures only log.
async function renewVerifier(store: AppStore, passcode: string): Promise<void> {
  const stored = store.storedVerifier();
  if (stored && isCurrentVerifier(stored) && (await checkVerifier(stored, passcode))) return;
  const verifier = await makeVerifier(passcode);
  await store.lockTransaction(async (files) => {
    // The lock changed meanwhile (a new lock, a removal): leave it to that change.
    if (store.state.passcode !== passcode || store.storedVerifier() !== stored) return;
    await files.write('passcode', verifier);
    store.setLockState({ passcodeHash: verifier, hasPasscode: true });
  });
}

// True when the passcode opened the lock; the state is untouched otherwise. After five wrong
// passcodes in a row nothing is tried until the wait of store.attempts is over.
export async function unlock(store: AppStore, passcode: string): Promise<boolean> {
  if (store.attempts.remaining() > 0) return false;
  const state = store.state;
  const pending = state.pendingEncryptedLibrary;
  let library: Library | null = null;
  let right = false;
  if (pending) {
    try {
      library = await decryptLibrary(pending, passcode);
      right = true;
    } catch {
      right = false;
    }
  } else if (state.passcode) {
    // Opened before in this run: the passcode in memory is the one the files were written with.
    right = passcode === state.passcode;
  } else {
    const stored = store.storedVerifier();
    right = stored !== '' && (await checkVerifier(stored, passcode));
  }
  if (!right) {
    store.attempts.failed();
    return false;
  }
  store.attempts.succeeded();
  // Still locked here, so this replaces the library without saving it in the clear.
  if (library) store.setLibrary(library);
  store.setLockState({
    passcode,
    locked: false,
    libraryEncrypted: store.desktop || pending !== null,
    pendingEncryptedLibrary: null,
  });
  store.runInBackground(renewVerifier(store, passcode).catch((error) => store.log('Unable to renew passcode verifier', error)));
  return true;
}

// Leaves the lock screen without the passcode; refused while the library file is encrypted.
export function skipLock(store: AppStore): boolean {
  if (!lockScreenCanBePassed(store.state)) return false;
  store.setLockState({ locked: false });
  return true;
}

export function lockNow(store: AppStore): void {
  store.setLockState({ locked: true });
}

// Removes the lock from the lock screen, without the passcode. That is allowed only while the
// library file is not encrypted: otherwise it would hand out the encrypted library in the clear.
export async function removeLock(store: AppStore): Promise<boolean> {
  const state = store.state;
  if (state.pendingEncryptedLibrary || (store.desktop && state.libraryEncrypted)) {
    store.notify(TEXT.removeWhileEncrypted);
    return false;
  }
  try {
    await store.lockTransaction(async (files) => {
      await files.remove('passcode');
      store.setLockState({ passcodeHash: '', passcode: '', hasPasscode: false, locked: false, libraryEncrypted: false });
    });
  } catch (error) {
    reportFailure(store, error);
    return false;
  }
  return true;
}

// Turns the lock off from the library window and writes the library in the clear.
export async function disableLock(store: AppStore): Promise<boolean> {
  if (libraryPending(store.state)) {
    store.notify(TEXT.changeWhilePending);
    return false;
  }
  if (libraryUnread(store)) {
    store.notify(TEXT.libraryNotLoaded);
    return false;
  }
  const cleared = { passcodeHash: '', passcode: '', hasPasscode: false, pendingEncryptedLibrary: null };
  let done: boolean;
  try {
    done = await store.lockTransaction(async (files) => {
      const previous = store.state.passcodeHash;
      await files.remove('passcode');
      if (store.desktop) {
        try {
          await files.write('library', files.json(store.state.library));
        } catch (error) {
          reportFailure(store, error);
          if (previous && (await restoreVerifier(store, files, previous))) return false;
          // The verifier is gone: the lock is off, and the library save that follows writes the
          // plain library again. The file stays encrypted until that succeeds.
          store.setLockState({ ...cleared, libraryEncrypted: false });
          return false;
        }
      }
      store.setLockState({ ...cleared, libraryEncrypted: false });
      return true;
    });
  } catch (error) {
    reportFailure(store, error);
    return false;
  }
  if (done) store.notify(TEXT.lockDisabled);
  return done;
}
