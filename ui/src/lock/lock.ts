// The passcode lock: its operations over the page's store.
//
// Inside the desktop shell the hash lives in passcode.sha256 and the library file is encrypted
// under a key derived from the passcode; in an ordinary browser the hash lives in browser storage
// and the lock guards the window only.
//
// Two rules keep the stored data safe:
// - An encrypted library read at start and not yet decrypted is never replaced: the lock cannot
//   be created over it or disabled until it has been opened with its passcode.
// - A write or delete that fails half-way is undone where possible, so that the lock state in
//   memory always describes the files as they are.
import { decryptLibrary, encryptLibrary, sha256Hex } from '../model/crypto';
import type { AppState, AppStore } from '../model/storage';
import { indentedJson, PASSCODE_HASH_KEY } from '../model/storage';
import { MIN_PASSCODE_LENGTH, TEXT } from './texts';

const HASH_FILE = 'passcode.sha256';
const LIBRARY_FILE = 'library.json';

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

// The start-up load stopped before the library file was taken in: its content is unknown.
function libraryUnread(store: AppStore): boolean {
  return store.desktop && store.state.unsavedFiles.includes(LIBRARY_FILE);
}

function reportFailure(store: AppStore, error: unknown): void {
  store.log('Unable to change passcode lock', error);
  store.notify(TEXT.lockChangeFailed);
}

// Puts passcode.sha256 back as it was; false when that fails too.
async function restoreHashFile(store: AppStore, previousHash: string): Promise<boolean> {
  const commands = store.commands!;
  try {
    if (previousHash) await commands.writeAppFile(HASH_FILE, previousHash);
    else await commands.deleteAppFile(HASH_FILE);
    return true;
  } catch (error) {
    store.log('Unable to restore passcode file', error);
    return false;
  }
}

export async function createLock(store: AppStore, passcode: string): Promise<boolean> {
  if (libraryUnread(store)) {
    store.notify(TEXT.libraryNotLoaded);
    return false;
  }
  const start = store.state;
  let library = start.library;
  // Reached through "Reset" or with an encrypted file but no hash: only the passcode that opens
  // the stored library may lock it again, and then the stored library is the one kept.
  const pending = libraryPending(start) ? start.pendingEncryptedLibrary : null;
  if (pending) {
    try {
      library = await decryptLibrary(pending, passcode);
    } catch {
      store.notify(start.hasPasscode ? TEXT.changeWhilePending : TEXT.createWithoutHash);
      return false;
    }
  }
  const hash = await sha256Hex(passcode);
  const commands = store.commands;
  let libraryEncrypted = store.state.libraryEncrypted;
  let complete = true;
  if (commands) {
    const previousHash = store.state.passcodeHash;
    // Earlier saves finish first, so none of them lands over the encrypted file.
    await store.settled();
    try {
      await commands.writeAppFile(HASH_FILE, hash);
    } catch (error) {
      reportFailure(store, error);
      return false;
    }
    try {
      const encrypted = await encryptLibrary(library, passcode);
      await commands.writeAppFile(LIBRARY_FILE, indentedJson(encrypted));
      libraryEncrypted = true;
    } catch (error) {
      reportFailure(store, error);
      complete = false;
      if (pending) {
        // The file still holds the encrypted library, and the new hash belongs to the passcode
        // that opens it: that is a complete lock.
        libraryEncrypted = true;
      } else if (await restoreHashFile(store, previousHash)) {
        return false;
      }
      // Otherwise the new hash stays beside the library file as it was: the lock counts as
      // created, and the library save that follows encrypts the file.
    }
  } else {
    try {
      store.storage?.setItem(PASSCODE_HASH_KEY, hash);
    } catch (error) {
      reportFailure(store, error);
      return false;
    }
  }
  if (pending) store.setLibrary(library);
  store.setLockState({
    passcodeHash: hash,
    passcode,
    hasPasscode: true,
    locked: false,
    libraryEncrypted,
    pendingEncryptedLibrary: pending ? null : store.state.pendingEncryptedLibrary,
  });
  return complete;
}

// True when the passcode opened the lock; the state is untouched otherwise.
export async function unlock(store: AppStore, passcode: string): Promise<boolean> {
  let expected = store.state.passcodeHash;
  if (!expected && !store.desktop) {
    try {
      expected = store.storage?.getItem(PASSCODE_HASH_KEY) ?? '';
    } catch {
      expected = '';
    }
  }
  if (!expected || (await sha256Hex(passcode)) !== expected) return false;
  const pending = store.state.pendingEncryptedLibrary;
  if (pending) {
    let library;
    try {
      library = await decryptLibrary(pending, passcode);
    } catch {
      return false;
    }
    // Still locked here, so this replaces the library without saving it in the clear.
    store.setLibrary(library);
  }
  store.setLockState({
    passcode,
    locked: false,
    libraryEncrypted: store.desktop || pending !== null,
    pendingEncryptedLibrary: null,
  });
  return true;
}

export function skipLock(store: AppStore): void {
  store.setLockState({ locked: false });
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
    if (store.commands) await store.commands.deleteAppFile(HASH_FILE);
    else store.storage?.removeItem(PASSCODE_HASH_KEY);
  } catch (error) {
    reportFailure(store, error);
    return false;
  }
  store.setLockState({ passcodeHash: '', passcode: '', hasPasscode: false, locked: false, libraryEncrypted: false });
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
  const commands = store.commands;
  const cleared = { passcodeHash: '', passcode: '', hasPasscode: false, pendingEncryptedLibrary: null };
  if (commands) {
    const previousHash = store.state.passcodeHash;
    await store.settled();
    try {
      await commands.deleteAppFile(HASH_FILE);
    } catch (error) {
      reportFailure(store, error);
      return false;
    }
    try {
      await commands.writeAppFile(LIBRARY_FILE, indentedJson(store.state.library));
    } catch (error) {
      reportFailure(store, error);
      if (previousHash && (await restoreHashFile(store, previousHash))) return false;
      // The hash is gone: the lock is off, and the library save that follows writes the plain
      // library again. The file stays encrypted until that succeeds.
      store.setLockState(cleared);
      return false;
    }
  } else {
    try {
      store.storage?.removeItem(PASSCODE_HASH_KEY);
    } catch (error) {
      reportFailure(store, error);
      return false;
    }
  }
  store.setLockState({ ...cleared, libraryEncrypted: false });
  store.notify(TEXT.lockDisabled);
  return true;
}
