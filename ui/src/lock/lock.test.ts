import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { decryptLibrary, encryptLibrary, isEncryptedLibrary } from '../model/crypto';
import { AppStore, indentedJson, PASSCODE_HASH_KEY, LIBRARY_KEY } from '../model/storage';
import { FakeBridge, loadStore, MemoryStorage } from '../testing/fakeBridge';
import type { Library } from '../model/types';
import { createLock, disableLock, libraryPending, lockNow, removeLock, setupError, skipLock, unlock } from './lock';
import { TEXT } from './texts';

const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

const sample: Library = {
  groups: [{ id: 'g1', name: 'Work' }],
  snippets: [{
    id: 's1', title: 'Hello', shortcut: '/hi', content: 'Hi there', aiMode: false, groupId: 'g1', favorite: false,
    kind: 'doc', createdAt: '2025-01-01T00:00:00.000Z', updatedAt: '2025-01-02T00:00:00.000Z', deletedAt: null,
  }],
};
const other: Library = { groups: [], snippets: [{ ...sample.snippets[0], id: 's2', title: 'Other', groupId: null }] };

const desktop = (files: Record<string, string>) => loadStore(new FakeBridge(files));

const pair = (store: AppStore) => [store.state.hasPasscode, store.state.locked];

async function done<T>(store: AppStore, work: Promise<T> | T): Promise<T> {
  const result = await work;
  await store.settled();
  return result;
}

// The files after start-up with an encrypted library and its hash.
async function encryptedFiles(library: Library, passcode: string) {
  return {
    'library.json': indentedJson(await encryptLibrary(library, passcode)),
    'passcode.sha256': sha(passcode),
  };
}

describe('setup form check', () => {
  it.each([
    ['abc', 'xyz', TEXT.tooShort],
    ['abc', 'abc', TEXT.tooShort],
    ['', '', TEXT.tooShort],
    ['abcd', 'abce', TEXT.mismatch],
    ['abcd ', 'abcd', TEXT.mismatch],
    ['abcd', 'abcd', null],
    ['😀😀', '😀😀', null], // four UTF-16 code units
  ])('%j / %j', (passcode, confirmation, error) => {
    expect(setupError(passcode, confirmation)).toBe(error);
  });
});

describe('lock state transitions', () => {
  const plain = { 'library.json': indentedJson(sample) };
  const hashBesidePlain = { ...plain, 'passcode.sha256': sha('1234') };
  type Step = (store: AppStore) => Promise<unknown> | unknown;
  const cases: [string, Record<string, string>, Step[], [boolean, boolean]][] = [
    ['no lock, lockNow -> setup screen', plain, [lockNow], [false, true]],
    ['setup screen, createLock -> unlocked with a lock', plain, [lockNow, (s) => createLock(s, 'abcd')], [true, false]],
    ['setup screen, skipLock -> no lock', plain, [lockNow, skipLock], [false, false]],
    ['locked, unlock -> unlocked with a lock', hashBesidePlain, [(s) => unlock(s, '1234')], [true, false]],
    ['locked, Reset + createLock -> the new lock', hashBesidePlain, [(s) => createLock(s, 'new one')], [true, false]],
    ['locked, Reset + skipLock -> window without the passcode', hashBesidePlain, [skipLock], [true, false]],
    ['locked, removeLock -> no lock', hashBesidePlain, [removeLock], [false, false]],
    ['unlocked with a lock, lockNow -> locked', hashBesidePlain, [(s) => unlock(s, '1234'), lockNow], [true, true]],
    ['unlocked with a lock, disableLock -> no lock', hashBesidePlain, [(s) => unlock(s, '1234'), disableLock], [false, false]],
  ];
  it.each(cases)('%s', async (_name, files, steps, expected) => {
    const { store } = await desktop(files);
    for (const step of steps) await done(store, step(store));
    expect(pair(store)).toEqual(expected);
  });

  it('starts on the setup screen for an encrypted library without a hash', async () => {
    const files = await encryptedFiles(sample, 'abcd');
    const { store } = await desktop({ 'library.json': files['library.json'] });
    expect(pair(store)).toEqual([false, true]);
    expect(libraryPending(store.state)).toBe(true);
  });
});

describe('createLock inside the shell', () => {
  it('writes the hash file before the encrypted library, both correct', async () => {
    const { bridge, store } = await desktop({ 'library.json': indentedJson(sample) });
    lockNow(store);
    bridge.calls = [];
    expect(await done(store, createLock(store, ' pass word '))).toBe(true);
    const writes = bridge.calls.filter((c) => c.startsWith('write_app_file'));
    expect(writes.slice(0, 2)).toEqual(['write_app_file passcode.sha256', 'write_app_file library.json']);
    const hash = bridge.files.get('passcode.sha256')!;
    expect(hash).toMatch(/^[0-9a-f]{64}$/);
    expect(hash).toBe(sha(' pass word '));
    const stored = JSON.parse(bridge.files.get('library.json')!);
    expect(isEncryptedLibrary(stored)).toBe(true);
    expect(Object.keys(stored)).toEqual(['version', 'encrypted', 'algorithm', 'kdf', 'iterations', 'salt', 'iv', 'data']);
    expect(await decryptLibrary(stored, ' pass word ')).toEqual(sample);
    expect(store.state).toMatchObject({ libraryEncrypted: true, passcodeHash: hash, passcode: ' pass word ', locked: false });
  });

  it('keeps every change across lock and unlock, and blanks belong to the passcode', async () => {
    const { bridge, store } = await desktop({ 'library.json': indentedJson(sample) });
    await done(store, createLock(store, '  abcd  '));
    store.setLibrary(other);
    await store.settled();
    lockNow(store);
    expect(await unlock(store, 'abcd')).toBe(false);
    expect(await unlock(store, '  abcd')).toBe(false);
    expect(await done(store, unlock(store, '  abcd  '))).toBe(true);
    expect(store.state.library).toEqual(other);

    // Next start: the lock screen, and the same passcode, blanks included, opens the stored library.
    const next = await loadStore(bridge);
    expect(pair(next.store)).toEqual([true, true]);
    expect(await unlock(next.store, 'abcd')).toBe(false);
    expect(await done(next.store, unlock(next.store, '  abcd  '))).toBe(true);
    expect(next.store.state.library).toEqual(other);
  });
});

describe('unlock', () => {
  it('decrypts the library read at start with the right passcode', async () => {
    const { bridge, store } = await desktop(await encryptedFiles(sample, 'secret'));
    expect(store.state.library).toEqual({ groups: [], snippets: [] });
    bridge.calls = [];
    expect(await done(store, unlock(store, 'secret'))).toBe(true);
    expect(store.state).toMatchObject({ library: sample, locked: false, libraryEncrypted: true, pendingEncryptedLibrary: null });
    // The save that follows writes the library encrypted, never in the clear.
    const stored = JSON.parse(bridge.files.get('library.json')!);
    expect(isEncryptedLibrary(stored)).toBe(true);
    expect(await decryptLibrary(stored, 'secret')).toEqual(sample);
  });

  it('fails with a wrong passcode, a wrong stored hash or damaged data, and changes nothing', async () => {
    const files = await encryptedFiles(sample, 'secret');
    const damaged = JSON.parse(files['library.json']);
    damaged.data = damaged.data.replace(/^./, (c: string) => (c === 'A' ? 'B' : 'A'));
    const setups: Record<string, string>[] = [
      files,
      { ...files, 'passcode.sha256': sha('secret') + '\n' },
      { ...files, 'passcode.sha256': sha('secret').toUpperCase() },
      { ...files, 'library.json': indentedJson(damaged) },
    ];
    for (const setup of setups) {
      const { bridge, store } = await desktop(setup);
      const before = store.state;
      bridge.calls = [];
      const passcode = setup === files ? 'Secret' : 'secret';
      expect(await done(store, unlock(store, passcode))).toBe(false);
      expect(store.state).toBe(before);
      expect(bridge.calls).toEqual([]);
    }
  });
});

describe('removeLock', () => {
  it('refuses while an encrypted library read at start is pending', async () => {
    const { bridge, store, notes } = await desktop(await encryptedFiles(sample, 'secret'));
    bridge.calls = [];
    expect(await done(store, removeLock(store))).toBe(false);
    expect(notes).toContain('Unlock before removing an encrypted lock.');
    expect(pair(store)).toEqual([true, true]);
    expect(bridge.calls).toEqual([]);
  });

  it('refuses on the lock screen once the library file is encrypted, so it never turns plain without the passcode', async () => {
    const { bridge, store, notes } = await desktop({ 'library.json': indentedJson(sample) });
    await done(store, createLock(store, 'abcd'));
    lockNow(store);
    expect(await done(store, removeLock(store))).toBe(false);
    expect(notes).toContain('Unlock before removing an encrypted lock.');
    expect(isEncryptedLibrary(JSON.parse(bridge.files.get('library.json')!))).toBe(true);
    expect(bridge.files.has('passcode.sha256')).toBe(true);
  });

  it('removes a hash beside a plain library without the passcode', async () => {
    const { bridge, store } = await desktop({ 'library.json': indentedJson(sample), 'passcode.sha256': sha('1234') });
    expect(await done(store, removeLock(store))).toBe(true);
    expect(bridge.files.has('passcode.sha256')).toBe(false);
    expect(JSON.parse(bridge.files.get('library.json')!)).toEqual(sample);
    expect(store.state).toMatchObject({ passcodeHash: '', passcode: '', hasPasscode: false, locked: false, libraryEncrypted: false });
  });

  it('reports a failing delete and leaves the lock as it was', async () => {
    const { bridge, store, notes } = await desktop({ 'library.json': indentedJson(sample), 'passcode.sha256': sha('1234') });
    bridge.failing.add('delete_app_file:passcode.sha256');
    const before = store.state;
    expect(await done(store, removeLock(store))).toBe(false);
    expect(notes).toContain('Lock change failed');
    expect(store.state).toBe(before);
  });
});

describe('disableLock', () => {
  it('deletes the hash, then writes the plain library', async () => {
    const { bridge, store, notes } = await desktop(await encryptedFiles(sample, 'secret'));
    await done(store, unlock(store, 'secret'));
    bridge.calls = [];
    expect(await done(store, disableLock(store))).toBe(true);
    expect(bridge.calls.slice(0, 2)).toEqual(['delete_app_file passcode.sha256', 'write_app_file library.json']);
    expect(bridge.files.has('passcode.sha256')).toBe(false);
    expect(JSON.parse(bridge.files.get('library.json')!)).toEqual(sample);
    expect(bridge.files.get('library.json')).toBe(indentedJson(sample));
    expect(notes).toContain('Password lock disabled');
    expect(store.state).toMatchObject({
      passcodeHash: '', passcode: '', hasPasscode: false, libraryEncrypted: false, pendingEncryptedLibrary: null, locked: false,
    });
  });

  it('puts the hash back when the library write fails', async () => {
    const { bridge, store, notes } = await desktop(await encryptedFiles(sample, 'secret'));
    await done(store, unlock(store, 'secret'));
    const before = store.state;
    bridge.failing.add('write_app_file:library.json');
    expect(await done(store, disableLock(store))).toBe(false);
    expect(notes).toContain('Lock change failed');
    expect(store.state).toBe(before);
    expect(bridge.files.get('passcode.sha256')).toBe(sha('secret'));
    expect(isEncryptedLibrary(JSON.parse(bridge.files.get('library.json')!))).toBe(true);
  });
});

describe('the legacy data directory', () => {
  it('brings back the older hash after removeLock or disableLock, with the library still readable', async () => {
    for (const operation of ['remove', 'disable'] as const) {
      const bridge = new FakeBridge();
      bridge.legacy.set('passcode.sha256', sha('old code'));
      bridge.files.set('library.json', indentedJson(sample));
      const first = await loadStore(bridge);
      expect(pair(first.store)).toEqual([true, true]);
      if (operation === 'remove') {
        expect(await done(first.store, removeLock(first.store))).toBe(true);
      } else {
        await done(first.store, createLock(first.store, 'new code'));
        expect(await done(first.store, disableLock(first.store))).toBe(true);
      }
      expect(bridge.files.has('passcode.sha256')).toBe(false);
      expect(bridge.legacy.get('passcode.sha256')).toBe(sha('old code'));

      const next = await loadStore(bridge);
      expect(pair(next.store)).toEqual([true, true]);
      expect(await done(next.store, unlock(next.store, 'old code'))).toBe(true);
      expect(next.store.state.library).toEqual(sample);
    }
  });
});

describe('an encrypted library that has not been opened', () => {
  it('is never replaced after "Reset" and "Skip for now"', async () => {
    const { bridge, store, notes } = await desktop(await encryptedFiles(sample, 'secret'));
    const original = bridge.files.get('library.json');
    skipLock(store);
    store.setLibrary(other);
    await store.settled();
    expect(bridge.writesTo('library.json')).toBe(0);
    expect(await done(store, disableLock(store))).toBe(false);
    expect(notes).toContain('Unlock before changing the lock.');
    lockNow(store);
    expect(await done(store, createLock(store, 'a new code'))).toBe(false);
    expect(notes).toContain('Unlock before changing the lock.');
    expect(bridge.files.get('library.json')).toBe(original);
    expect(bridge.files.get('passcode.sha256')).toBe(sha('secret'));
    expect(libraryPending(store.state)).toBe(true);

    // The stored library's own passcode opens it, and the stored library is kept.
    expect(await done(store, createLock(store, 'secret'))).toBe(true);
    expect(store.state.library).toEqual(sample);
    expect(await decryptLibrary(JSON.parse(bridge.files.get('library.json')!), 'secret')).toEqual(sample);
  });

  it('without a hash: the setup form accepts only the passcode that opens it', async () => {
    const files = await encryptedFiles(sample, 'secret');
    const { bridge, store, notes } = await desktop({ 'library.json': files['library.json'] });
    expect(await done(store, createLock(store, 'another'))).toBe(false);
    expect(notes).toContain('Enter the passcode that encrypted this library.');
    expect(bridge.files.has('passcode.sha256')).toBe(false);
    skipLock(store);
    store.setLibrary(other);
    await store.settled();
    expect(bridge.files.get('library.json')).toBe(files['library.json']);
    lockNow(store);
    expect(await done(store, createLock(store, 'secret'))).toBe(true);
    expect(store.state.library).toEqual(sample);
    expect(bridge.files.get('passcode.sha256')).toBe(sha('secret'));
  });

  it('is kept when the start-up load stopped after reading it', async () => {
    const files = await encryptedFiles(sample, 'secret');
    const { bridge, store, notes } = await desktop({ ...files, 'settings.json': '{ not json' });
    expect(notes).toContain('AppData load failed');
    expect(store.state.locked).toBe(false); // the load stopped before the passcode step
    store.setLibrary(other);
    await store.settled();
    expect(await done(store, disableLock(store))).toBe(false);
    expect(bridge.files.get('library.json')).toBe(files['library.json']);
  });

  it('a library file that could not be read is not replaced by createLock', async () => {
    const bridge = new FakeBridge();
    bridge.files.set('library.json', indentedJson(sample));
    bridge.failing.add('read_app_file:library.json');
    const { store, notes } = await loadStore(bridge);
    lockNow(store);
    expect(await done(store, createLock(store, 'abcd'))).toBe(false);
    expect(notes).toContain(TEXT.libraryNotLoaded);
    expect(bridge.files.get('library.json')).toBe(indentedJson(sample));
    expect(bridge.files.has('passcode.sha256')).toBe(false);
  });
});

describe('failing writes during createLock', () => {
  it('leaves no half-created lock', async () => {
    const { bridge, store, notes } = await desktop({ 'library.json': indentedJson(sample) });
    lockNow(store);
    const before = store.state;
    bridge.failing.add('write_app_file:library.json');
    expect(await done(store, createLock(store, 'abcd'))).toBe(false);
    expect(notes).toContain('Lock change failed');
    expect(store.state).toBe(before);
    expect(bridge.files.has('passcode.sha256')).toBe(false);
    expect(bridge.files.get('library.json')).toBe(indentedJson(sample));
  });

  it('a failing hash write changes nothing', async () => {
    const { bridge, store, notes } = await desktop({ 'library.json': indentedJson(sample) });
    lockNow(store);
    const before = store.state;
    bridge.failing.add('write_app_file:passcode.sha256');
    bridge.calls = [];
    expect(await done(store, createLock(store, 'abcd'))).toBe(false);
    expect(notes).toContain('Lock change failed');
    expect(store.state).toBe(before);
    expect(bridge.calls).not.toContain('write_app_file library.json');
  });

  it('keeps the lock as created when the hash cannot be taken back, matching the files', async () => {
    const { bridge, store } = await desktop({ 'library.json': indentedJson(sample) });
    lockNow(store);
    bridge.failing.add('write_app_file:library.json');
    bridge.failing.add('delete_app_file:passcode.sha256');
    expect(await done(store, createLock(store, 'abcd'))).toBe(false);
    // The files hold a hash beside the plain library: a lock that this passcode opens.
    expect(bridge.files.get('passcode.sha256')).toBe(sha('abcd'));
    expect(store.state).toMatchObject({ hasPasscode: true, passcodeHash: sha('abcd'), libraryEncrypted: false, locked: false });
    bridge.failing.clear();
    store.setLibrary(other);
    await store.settled();
    expect(await decryptLibrary(JSON.parse(bridge.files.get('library.json')!), 'abcd')).toEqual(other);
  });
});

describe('in an ordinary browser', () => {
  it('keeps the hash in browser storage and never encrypts the library', async () => {
    const storage = new MemoryStorage();
    const notes: string[] = [];
    const store = new AppStore({ storage, notify: (m) => notes.push(m), log: () => {} });
    await store.loadAppData();
    store.setLibrary(sample);
    lockNow(store);
    expect(await createLock(store, ' abcd')).toBe(true);
    expect(storage.getItem(PASSCODE_HASH_KEY)).toBe(sha(' abcd'));
    expect(JSON.parse(storage.getItem(LIBRARY_KEY)!)).toEqual(sample);
    expect(store.state.libraryEncrypted).toBe(false);
    lockNow(store);

    // A new page finds the hash and opens on the lock screen.
    const next = new AppStore({ storage, notify: (m) => notes.push(m), log: () => {} });
    await next.loadAppData();
    expect(pair(next)).toEqual([true, true]);
    expect(await unlock(next, 'abcd')).toBe(false);
    expect(await unlock(next, ' abcd')).toBe(true);
    expect(next.state.libraryEncrypted).toBe(false);
    lockNow(next);
    expect(await removeLock(next)).toBe(true);
    expect(storage.getItem(PASSCODE_HASH_KEY)).toBeNull();
    expect(pair(next)).toEqual([false, false]);
    expect(next.state.library).toEqual(sample);
  });
});
