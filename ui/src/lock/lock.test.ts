import { createHash, pbkdf2Sync } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { ATTEMPTS_KEY, waitAfter } from '../model/attempts';
import { decryptLibrary, encryptLibrary, isEncryptedLibrary, makeVerifier } from '../model/crypto';
import { AppStore, indentedJson, PASSCODE_HASH_KEY, LIBRARY_KEY } from '../model/storage';
import { FakeBridge, loadStore, MemoryStorage } from '../testing/fakeBridge';
import type { Library } from '../model/types';
import {
  createLock, disableLock, libraryPending, lockNow, lockScreenCanBePassed, removeLock, setupError, skipLock, unlock,
} from './lock';
import { noteForPlatform, SECURITY_NOTES, TEXT, waitText } from './texts';

const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

// A salted PBKDF2-SHA-256 verifier of the passcode with 600000 rounds, checked independently.
function isVerifierOf(text: string | null | undefined, passcode: string): boolean {
  const match = /^pbkdf2-sha256\$600000\$([A-Za-z0-9+/]{22}==)\$([A-Za-z0-9+/]{43}=)$/.exec(text ?? '');
  if (!match) return false;
  const salt = Buffer.from(match[1], 'base64');
  return pbkdf2Sync(passcode, salt, 600000, 32, 'sha256').toString('base64') === match[2];
}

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

  it('starts locked for an encrypted library without a verifier; its passcode opens it and writes one', async () => {
    const files = await encryptedFiles(sample, 'abcd');
    const { bridge, store } = await desktop({ 'library.json': files['library.json'] });
    expect(pair(store)).toEqual([false, true]);
    expect(libraryPending(store.state)).toBe(true);
    expect(lockScreenCanBePassed(store.state)).toBe(false);
    expect(await done(store, unlock(store, 'abcd'))).toBe(true);
    expect(store.state.library).toEqual(sample);
    expect(isVerifierOf(bridge.files.get('passcode.sha256'), 'abcd')).toBe(true);
    expect(pair(store)).toEqual([true, false]);
  });
});

describe('createLock inside the shell', () => {
  it('writes the encrypted library, then a salted slow verifier, both correct', async () => {
    const { bridge, store } = await desktop({ 'library.json': indentedJson(sample) });
    lockNow(store);
    bridge.calls = [];
    expect(await done(store, createLock(store, ' pass word '))).toBe(true);
    const writes = bridge.calls.filter((c) => c.startsWith('write_app_file'));
    expect(writes.slice(0, 2)).toEqual(['write_app_file library.json', 'write_app_file passcode.sha256']);
    const hash = bridge.files.get('passcode.sha256')!;
    expect(isVerifierOf(hash, ' pass word ')).toBe(true);
    expect(isVerifierOf(hash, 'pass word')).toBe(false);
    // Two locks with the same passcode get different salts.
    expect(await makeVerifier(' pass word ')).not.toBe(hash);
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
    const plain = indentedJson(sample);
    const setups: [Record<string, string>, string][] = [
      [files, 'Secret'],
      [{ ...files, 'library.json': indentedJson(damaged) }, 'secret'],
      [{ 'library.json': plain, 'passcode.sha256': sha('secret') + '\n' }, 'secret'],
      [{ 'library.json': plain, 'passcode.sha256': sha('secret').toUpperCase() }, 'secret'],
      [{ 'library.json': plain, 'passcode.sha256': await makeVerifier('secret') }, 'secret '],
      // A planted round count is not derived at all.
      [{ 'library.json': plain, 'passcode.sha256': 'pbkdf2-sha256$99999999999$AAAAAAAAAAAAAAAAAAAAAA==$' + 'A'.repeat(43) + '=' }, 'secret'],
    ];
    for (const [setup, passcode] of setups) {
      const { bridge, store } = await desktop(setup);
      const before = store.state;
      bridge.calls = [];
      expect(await done(store, unlock(store, passcode))).toBe(false);
      expect(store.state).toBe(before);
      expect(bridge.calls).toEqual([]);
    }
  });

  it.each([
    ['missing', null],
    ['of another passcode', sha('another')],
    ['with a line break', sha('secret') + '\n'],
    ['a verifier of another passcode', 'another'],
    ['not a verifier', 'garbage'],
  ])('takes a passcode that decrypts the library when passcode.sha256 is %s, and writes a verifier', async (_, verifier) => {
    const files: Record<string, string> = await encryptedFiles(sample, 'secret');
    if (verifier === null) delete files['passcode.sha256'];
    else files['passcode.sha256'] = verifier === 'another' ? await makeVerifier('another') : verifier;
    const { bridge, store } = await desktop(files);
    expect(await done(store, unlock(store, 'secret'))).toBe(true);
    expect(store.state.library).toEqual(sample);
    expect(isVerifierOf(bridge.files.get('passcode.sha256'), 'secret')).toBe(true);
  });

  it('replaces an older bare hash by a verifier at the next unlock, and leaves a current one alone', async () => {
    const { bridge, store } = await desktop({ 'library.json': indentedJson(sample), 'passcode.sha256': sha('1234') });
    expect(await done(store, unlock(store, '1234'))).toBe(true);
    const verifier = bridge.files.get('passcode.sha256')!;
    expect(isVerifierOf(verifier, '1234')).toBe(true);
    expect(store.state.passcodeHash).toBe(verifier);

    const next = await loadStore(bridge);
    bridge.calls = [];
    expect(await done(next.store, unlock(next.store, '1234'))).toBe(true);
    expect(bridge.calls).not.toContain('write_app_file passcode.sha256');
    expect(await decryptLibrary(JSON.parse(bridge.files.get('library.json')!), '1234')).toEqual(sample);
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
    expect(bridge.files.get('passcode.sha256')).toBe(before.passcodeHash);
    expect(isVerifierOf(before.passcodeHash, 'secret')).toBe(true);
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

describe('while the library file is encrypted', () => {
  // The lock screen after: an encrypted file read at start; a lock created in this run; an unlock
  // in this run.
  const cases: [string, () => Promise<{ bridge: FakeBridge; store: AppStore }>][] = [
    ['read encrypted at start', async () => desktop(await encryptedFiles(sample, 'secret'))],
    ['encrypted in this run', async () => {
      const t = await desktop({ 'library.json': indentedJson(sample) });
      await done(t.store, createLock(t.store, 'secret'));
      lockNow(t.store);
      return t;
    }],
    ['opened in this run', async () => {
      const t = await desktop(await encryptedFiles(sample, 'secret'));
      await done(t.store, unlock(t.store, 'secret'));
      lockNow(t.store);
      return t;
    }],
  ];

  it.each(cases)('%s: nothing on the lock screen but the passcode shows, re-keys or writes it', async (_, open) => {
    const { bridge, store } = await open();
    const files = new Map(bridge.files);
    expect(lockScreenCanBePassed(store.state)).toBe(false);
    // "Reset" then "Skip for now", "Reset" then "Create lock", "Remove passcode lock".
    expect(skipLock(store)).toBe(false);
    expect(await done(store, createLock(store, 'a new code'))).toBe(false);
    expect(await done(store, removeLock(store))).toBe(false);
    expect(store.state.locked).toBe(true);
    expect(bridge.files).toEqual(files);
    expect(await done(store, unlock(store, 'a new code'))).toBe(false);
    expect(await done(store, unlock(store, 'secret'))).toBe(true);
    expect(store.state.library).toEqual(sample);
    expect(await decryptLibrary(JSON.parse(bridge.files.get('library.json')!), 'secret')).toEqual(sample);
  });

  it('stays locked when the start-up load stopped after reading it', async () => {
    const files = await encryptedFiles(sample, 'secret');
    const { bridge, store, notes } = await desktop({ ...files, 'settings.json': '{ not json' });
    expect(notes).toContain('AppData load failed');
    expect(store.state.locked).toBe(true);
    expect(skipLock(store)).toBe(false);
    expect(await done(store, unlock(store, 'secret'))).toBe(true);
    expect(store.state.library).toEqual(sample);
    expect(bridge.files.get('settings.json')).toBe('{ not json');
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

describe('a passcode change cut short between its two writes', () => {
  // The shell ends after the first write of the change (a crash or a power cut), or the second
  // write fails.
  const cuts: [string, (bridge: FakeBridge) => void][] = [
    ['after the first write', (bridge) => { bridge.writesLeft = 1; }],
    ['by a failing second write', (bridge) => { bridge.failing.add('write_app_file:passcode.sha256'); }],
  ];

  it.each(cuts)('%s: the new passcode opens the library at the next start', async (_, cut) => {
    const bridge = new FakeBridge(await encryptedFiles(sample, 'old code'));
    const first = await loadStore(bridge);
    await done(first.store, unlock(first.store, 'old code'));
    cut(bridge);
    await done(first.store, createLock(first.store, 'new code'));

    bridge.writesLeft = Infinity;
    bridge.failing.clear();
    const opened: string[] = [];
    for (const passcode of ['old code', 'new code']) {
      const next = await loadStore(bridge);
      if (await done(next.store, unlock(next.store, passcode))) {
        opened.push(passcode);
        expect(next.store.state.library).toEqual(sample);
      }
    }
    expect(opened).toEqual(['new code']);
  });
});

describe('the store is the only writer', () => {
  it('a change made while a lock is created is saved encrypted, never in the clear after it', async () => {
    const bridge = new FakeBridge({ 'library.json': indentedJson(sample) }, { delay: 1 });
    const { store } = await loadStore(bridge);
    bridge.maxInFlight = 0;
    const creating = createLock(store, 'abcd');
    await new Promise((r) => setTimeout(r, 5));
    store.setLibrary(other);
    await done(store, creating);
    const lockWritten = bridge.history.findIndex(([file]) => file === 'passcode.sha256');
    expect(lockWritten).toBeGreaterThanOrEqual(0);
    for (const [file, content] of bridge.history.slice(lockWritten)) {
      if (file === 'library.json') expect(isEncryptedLibrary(JSON.parse(content))).toBe(true);
    }
    expect(await decryptLibrary(JSON.parse(bridge.files.get('library.json')!), 'abcd')).toEqual(other);
    expect(bridge.maxInFlight).toBe(1);
  });
});

describe('wrong passcodes in a row', () => {
  it('wait 30 seconds after five, twice as long after each further one, up to 15 minutes', () => {
    expect([1, 4, 5, 6, 7, 9, 10, 40].map(waitAfter)).toEqual([0, 0, 30000, 60000, 120000, 480000, 900000, 900000]);
    expect(waitText(30000)).toBe('Too many attempts. Try again in 30 seconds.');
    expect(waitText(1)).toBe('Too many attempts. Try again in 1 second.');
    expect(waitText(120000)).toBe('Too many attempts. Try again in 2 minutes.');
  });

  it('refuse even the right passcode during the wait, which outlives a reload, and count afresh after', async () => {
    let now = 1_000_000;
    const clock = { now: () => now };
    const files = { 'library.json': indentedJson(sample), 'passcode.sha256': sha('1234') };
    const { bridge, storage } = await loadStore(new FakeBridge(files), new MemoryStorage(), clock);
    let { store } = await loadStore(bridge, storage, clock);
    for (let i = 0; i < 5; i++) expect(await unlock(store, 'wrong')).toBe(false);
    expect(store.attempts.remaining()).toBe(30000);
    expect(await unlock(store, '1234')).toBe(false);

    // A reloaded page waits too.
    ({ store } = await loadStore(bridge, storage, clock));
    now += 29000;
    expect(store.attempts.remaining()).toBe(1000);
    expect(await unlock(store, '1234')).toBe(false);
    now += 1000;
    expect(await unlock(store, 'wrong')).toBe(false);
    expect(store.attempts.remaining()).toBe(60000);
    now += 60000;
    expect(await done(store, unlock(store, '1234'))).toBe(true);
    expect(storage.getItem(ATTEMPTS_KEY)).toBeNull();
    lockNow(store);
    expect(await unlock(store, 'wrong')).toBe(false);
    expect(store.attempts.remaining()).toBe(0);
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

  it('a failing verifier write leaves a lock that the new passcode opens', async () => {
    const { bridge, store, notes } = await desktop({ 'library.json': indentedJson(sample) });
    lockNow(store);
    bridge.failing.add('write_app_file:passcode.sha256');
    expect(await done(store, createLock(store, 'abcd'))).toBe(false);
    expect(notes).toContain('Lock change failed');
    expect(store.state).toMatchObject({ hasPasscode: true, libraryEncrypted: true, locked: false, passcode: 'abcd' });
    expect(bridge.files.has('passcode.sha256')).toBe(false);
    bridge.failing.clear();
    const next = await loadStore(bridge);
    expect(await done(next.store, unlock(next.store, 'abcd'))).toBe(true);
    expect(next.store.state.library).toEqual(sample);
    expect(isVerifierOf(bridge.files.get('passcode.sha256'), 'abcd')).toBe(true);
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
    expect(isVerifierOf(storage.getItem(PASSCODE_HASH_KEY), ' abcd')).toBe(true);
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

describe('security notes on each system', () => {
  const all = [SECURITY_NOTES.storage[1], ...SECURITY_NOTES.rest.map(([, text]) => text)];
  it.each(['Win32', 'Windows'])('read as written on %s', (platform) => {
    for (const text of all) expect(noteForPlatform(text, platform)).toBe(text);
  });
  it.each(['Linux x86_64', 'Linux aarch64', 'MacIntel', ''])('never name Windows on "%s"', (platform) => {
    const notes = all.map((text) => noteForPlatform(text, platform));
    for (const text of notes) expect(text).not.toMatch(/Windows/);
    expect(notes).toContain(SECURITY_NOTES.storage[1].replace('this Windows account', 'this user account'));
    expect(notes.join(' ')).toMatch(/The keyboard monitor keeps only a short in-memory trigger buffer/);
  });
});
