import { createCipheriv, createHash, pbkdf2Sync } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { decryptLibrary, encryptLibrary, isEncryptedLibrary, sha256Hex } from './crypto';
import { createLock, lockNow, unlock } from '../lock/lock';
import { createStore, FakeBridge, loadStore, MemoryStorage, protect, SharedStorage } from '../testing/fakeBridge';
import { parseBackup } from './backup';
import { AppStore, backupFileName, indentedJson, LatestOnly } from './storage';
import type { Library } from './types';

const sample: Library = {
  groups: [{ id: 'g1', name: 'Work' }],
  snippets: [{
    id: 's1', title: 'Hello ✓', shortcut: '/hi', content: 'Hi there\n', aiMode: false, groupId: 'g1', favorite: true,
    kind: 'email', createdAt: '2025-01-01T00:00:00.000Z', updatedAt: '2025-01-02T00:00:00.000Z', deletedAt: null,
  }],
};

// Each call waits on a timer, so that overlapping saves would show.
const setup = (files: Record<string, string> = {}, storage = new MemoryStorage()) => createStore(new FakeBridge(files, { delay: 0 }), storage);
const load = (files: Record<string, string> = {}, storage = new MemoryStorage()) => loadStore(new FakeBridge(files, { delay: 0 }), storage);

describe('start-up load', () => {
  it('reads the three files together, then the keys, and writes the first saves', async () => {
    const { bridge, store, notes } = await load({ 'library.json': indentedJson(sample) });
    expect(bridge.calls.slice(0, 3).sort()).toEqual(['read_app_file library.json', 'read_app_file passcode.sha256', 'read_app_file settings.json']);
    expect(bridge.calls.slice(3, 5)).toEqual(['read_app_file ai-keys.dat', 'read_app_file gemini.key']);
    expect(store.state).toMatchObject({ loaded: true, locked: false, libraryEncrypted: false, unsavedFiles: [] });
    expect(store.state.library).toEqual(sample);
    expect(notes).toEqual([]);
    const settings = JSON.parse(bridge.files.get('settings.json')!);
    expect(settings.models.map((m: { apiKey: string }) => m.apiKey)).toEqual(['', '']);
    expect(bridge.files.get('library.json')).toBe(indentedJson(sample));
    // No key anywhere: both key files are deleted, never written.
    expect(bridge.calls).toContain('delete_app_file ai-keys.dat');
    expect(bridge.calls).not.toContain('protect_secret');
  });

  // What the load read comes back from the first saves only where taking it in changed it, and
  // only once the window has been drawn (a 3 MB library written before that delays the drawing).
  it.each([
    ['as read', false],
    ['changed before the first drawing', true],
  ])('first saves: library %s', async (_, change) => {
    const first = await load({ 'library.json': indentedJson(sample) });
    const files = Object.fromEntries(first.bridge.files);
    const drawn: (() => void)[] = [];
    const { bridge, store } = createStore(new FakeBridge(files, { delay: 0 }), new MemoryStorage(), {
      afterFirstDrawing: (run) => drawn.push(run),
    });
    await store.loadAppData();
    expect(store.state.library).toEqual(sample);
    if (change) store.updateLibrary((l) => ({ ...l, groups: [] }));
    const writes = () => bridge.calls.filter((c) => c.startsWith('write_app_file'));
    if (!change) expect(writes()).toEqual([]);
    drawn.forEach((run) => run());
    await store.settled();
    expect(writes()).toEqual(change ? ['write_app_file library.json'] : []);
  });

  it('first saves in a browser: nothing written back that was read unchanged', async () => {
    const writes: string[] = [];
    const storage = new MemoryStorage();
    storage.setItem('pravel-library-v1', JSON.stringify(sample));
    const seeded = new AppStore({ storage, notify: () => {}, log: () => {} });
    await seeded.loadAppData();
    await seeded.settled();
    const recording = Object.assign(new MemoryStorage(), { map: new Map(storage.map) });
    recording.setItem = (k: string, v: string) => { writes.push(k); storage.setItem(k, v); };
    const store = new AppStore({ storage: recording, events: null, notify: () => {}, log: () => {} });
    await store.loadAppData();
    await store.settled();
    expect(store.state.library).toEqual(sample);
    expect(writes).toEqual([]);
  });

  it('takes a legacy settings key into ai-keys.dat and out of settings.json', async () => {
    const { bridge, store } = await load({
      'library.json': indentedJson(sample),
      'settings.json': JSON.stringify({ geminiModel: ' gemini-pro ', geminiApiKey: 'SECRET', theme: 'dark' }),
    });
    const model = store.state.settings.models[0];
    expect(model).toMatchObject({ model: 'gemini-pro', apiKey: 'SECRET' });
    const saved = bridge.files.get('settings.json')!;
    expect(saved).not.toContain('SECRET');
    expect(saved).not.toContain('geminiApiKey');
    expect(saved).not.toContain('geminiModel');
    expect(JSON.parse(saved)).toMatchObject({ theme: 'dark', models: [{ id: model.id, model: 'gemini-pro', apiKey: '' }] });
    expect(bridge.files.get('ai-keys.dat')).toBe(protect(JSON.stringify({ [model.id]: 'SECRET' })));
  });

  it('gives keys from ai-keys.dat to listed models only; gemini.key is then not read', async () => {
    const settings = { models: [{ id: 'a', provider: 'gemini' }, { id: 'b', provider: 'openai' }], activeModelId: 'a' };
    const { bridge, store } = await load({
      'library.json': indentedJson(sample),
      'settings.json': JSON.stringify(settings),
      'ai-keys.dat': protect(JSON.stringify({ b: 'kb', removed: 'old', a: 'ka' })),
      'gemini.key': protect('legacy'),
    });
    expect(store.state.settings.models.map((m) => m.apiKey)).toEqual(['ka', 'kb']);
    expect(bridge.calls).not.toContain('read_app_file gemini.key');
    // The next save drops the removed model's key.
    expect(bridge.files.get('ai-keys.dat')).toBe(protect(JSON.stringify({ a: 'ka', b: 'kb' })));
  });

  it('gives gemini.key to the first Gemini model without a key, then deletes it', async () => {
    const settings = { models: [{ id: 'o', provider: 'ollama' }, { id: 'g1', provider: 'gemini', apiKey: 'own' }, { id: 'g2', provider: 'gemini' }, { id: 'g3', provider: 'gemini' }] };
    const { bridge, store } = await load({ 'settings.json': JSON.stringify(settings), 'gemini.key': protect('legacy') });
    expect(store.state.settings.models.map((m) => m.apiKey)).toEqual(['', 'own', 'legacy', '']);
    expect(bridge.files.has('gemini.key')).toBe(false);
    expect(JSON.parse(Buffer.from(bridge.files.get('ai-keys.dat')!.slice(2), 'base64').toString())).toEqual({ g1: 'own', g2: 'legacy' });
  });

  it('leaves an unrevealable ai-keys.dat alone for the whole run', async () => {
    const { bridge, store, logs, notes } = await load({ 'library.json': indentedJson(sample), 'ai-keys.dat': 'garbage' });
    expect(logs).toContain('Unable to reveal secret');
    expect(notes).toEqual([]);
    expect(store.state.unsavedFiles).toEqual(['ai-keys.dat']);
    store.updateSettings((s) => ({ ...s, models: s.models.map((m, i) => (i === 0 ? { ...m, apiKey: 'new' } : m)) }));
    await store.settled();
    expect(bridge.files.get('ai-keys.dat')).toBe('garbage');
    expect(bridge.calls.filter((c) => c.includes('ai-keys.dat') && !c.startsWith('read'))).toEqual([]);
  });

  it('logs a key map that is not JSON and keeps the file', async () => {
    const { bridge, logs } = await load({ 'library.json': indentedJson(sample), 'ai-keys.dat': protect('{oops') });
    expect(logs).toContain('Unable to parse AI key map');
    expect(bridge.files.get('ai-keys.dat')).toBe(protect('{oops'));
  });

  it('keeps an encrypted library pending and locks', async () => {
    const encrypted = await encryptLibrary(sample, 'pass');
    const { bridge, store } = await load({ 'library.json': indentedJson(encrypted) });
    expect(store.state).toMatchObject({ locked: true, hasPasscode: false, libraryEncrypted: true });
    expect(store.state.pendingEncryptedLibrary).toEqual(encrypted);
    expect(store.state.library).toEqual({ groups: [], snippets: [] });
    expect(bridge.calls).not.toContain('write_app_file library.json');
    expect(await store.decryptPending('pass')).toEqual(sample);
  });

  it.each([
    ['absent', undefined],
    ['empty', ''],
  ])('an %s library.json takes over browser storage and is written at once', async (_, content) => {
    const storage = new MemoryStorage();
    storage.setItem('pravel-library-v1', JSON.stringify(sample));
    storage.setItem('pravel-settings-v1', JSON.stringify({ theme: 'dark', sort: 'title' }));
    storage.setItem('pravel-passcode-hash-v1', 'a'.repeat(64));
    const files: Record<string, string> = content === undefined ? {} : { 'library.json': content };
    const { bridge, store } = await load(files, storage);
    expect(store.state.library).toEqual(sample);
    expect(store.state.settings).toMatchObject({ theme: 'dark', sort: 'title' });
    expect(store.state).toMatchObject({ passcodeHash: 'a'.repeat(64), hasPasscode: true, locked: true });
    expect(bridge.files.get('library.json')).toBe(indentedJson(sample));
    expect(bridge.files.get('passcode.sha256')).toBe('a'.repeat(64));
    expect(bridge.calls.indexOf('write_app_file library.json')).toBeLessThan(bridge.calls.indexOf('read_app_file ai-keys.dat'));
    // Once the app-data files hold them, the browser-storage copies are gone.
    expect([...storage.map.keys()]).toEqual([]);
  });

  it('leaves the browser-storage copies where the files could not take them over', async () => {
    const storage = new MemoryStorage();
    storage.setItem('pravel-library-v1', JSON.stringify(sample));
    storage.setItem('pravel-settings-v1', JSON.stringify({ theme: 'dark' }));
    const t = setup({}, storage);
    t.bridge.failing.add('write_app_file');
    await t.store.loadAppData();
    await t.store.settled();
    expect(storage.getItem('pravel-library-v1')).toBe(JSON.stringify(sample));
    expect(storage.getItem('pravel-settings-v1')).toBe(JSON.stringify({ theme: 'dark' }));
  });

  it.each([
    ['a failing read', { fail: 'read_app_file:settings.json', files: { 'library.json': indentedJson(sample), 'settings.json': '{}' } }, ['library.json', 'settings.json', 'ai-keys.dat']],
    ['a library that is not JSON', { files: { 'library.json': '{nope', 'settings.json': '{}' } }, ['library.json', 'settings.json', 'ai-keys.dat']],
    ['an invalid library', { files: { 'library.json': '[]', 'settings.json': '{}' } }, ['library.json', 'settings.json', 'ai-keys.dat']],
    ['settings that are not JSON', { files: { 'library.json': indentedJson(sample), 'settings.json': 'x' } }, ['settings.json', 'ai-keys.dat']],
  ] as [string, { fail?: string; files: Record<string, string> }, string[]][])('%s stops the load and leaves unread files untouched', async (_, { fail, files }, unsaved) => {
    const t = setup(files);
    if (fail) t.bridge.failing.add(fail);
    await t.store.loadAppData();
    await t.store.settled();
    expect(t.logs).toContain('Unable to load app data files');
    expect(t.notes).toEqual(['AppData load failed']);
    expect(t.store.state.loaded).toBe(true);
    expect(t.store.state.unsavedFiles).toEqual(unsaved);
    t.store.updateLibrary((l) => ({ ...l, groups: [...l.groups, { id: 'n', name: 'New' }] }));
    t.store.updateSettings((s) => ({ ...s, theme: 'dark' }));
    await t.store.settled();
    for (const [name, content] of Object.entries(files)) {
      if (unsaved.includes(name)) expect(t.bridge.files.get(name)).toBe(content);
    }
    if (!unsaved.includes('library.json')) expect(t.bridge.files.get('library.json')).toContain('"New"');
    expect(t.store.exportText()).toContain('"New"');
  });
});

describe('plain copies of the library', () => {
  it('none is left where the app wrote it once a lock is created', async () => {
    // An earlier version left a copy in browser storage beside library.json.
    const storage = new MemoryStorage();
    storage.setItem('pravel-library-v1', JSON.stringify(sample));
    const { bridge, store } = await load({ 'library.json': indentedJson(sample) }, storage);
    lockNow(store);
    expect(await createLock(store, 'abcd')).toBe(true);
    await store.settled();
    const everything = [...bridge.files.values(), ...storage.map.values()].join('\n');
    expect(everything).not.toContain('Hi there');
    expect(everything).not.toContain('Hello');
  });
});

describe('API keys', () => {
  it('keep any model id, "__proto__" included', async () => {
    const settings = { models: [{ id: '__proto__', provider: 'gemini' }, { id: 'constructor', provider: 'openai' }] };
    const { bridge, store } = await load({ 'library.json': indentedJson(sample), 'settings.json': JSON.stringify(settings) });
    store.updateSettings((s) => ({ ...s, models: s.models.map((m) => ({ ...m, apiKey: `key of ${m.id}` })) }));
    await store.settled();
    const next = await loadStore(bridge);
    expect(next.store.state.settings.models.map((m) => m.apiKey)).toEqual(['key of __proto__', 'key of constructor']);
  });

  it('gemini.key goes only once ai-keys.dat holds the keys', async () => {
    const files = { 'settings.json': JSON.stringify({ models: [{ id: 'g', provider: 'gemini' }] }), 'gemini.key': protect('legacy') };
    const t = setup(files);
    t.bridge.failing.add('write_app_file:ai-keys.dat');
    await t.store.loadAppData();
    await t.store.settled();
    expect(t.notes).toContain('Key protection failed');
    expect(t.bridge.files.get('gemini.key')).toBe(protect('legacy'));
    t.bridge.failing.clear();
    t.store.updateSettings((s) => s);
    await t.store.settled();
    expect(t.bridge.files.has('gemini.key')).toBe(false);
    expect((await loadStore(t.bridge)).store.state.settings.models[0].apiKey).toBe('legacy');
  });

  it('gemini.key whose key no model takes is kept', async () => {
    const { bridge } = await load({ 'settings.json': JSON.stringify({ models: [{ id: 'o', provider: 'ollama' }] }), 'gemini.key': protect('legacy') });
    expect(bridge.files.get('gemini.key')).toBe(protect('legacy'));
  });
});

describe('saving', () => {
  it('a burst of 1000 changes ends with the last state and never overlaps writes', async () => {
    const { bridge, store } = await load({ 'library.json': indentedJson(sample) });
    bridge.delay = 2;
    bridge.maxInFlight = 0;
    bridge.calls = [];
    for (let i = 0; i < 1000; i++) store.updateLibrary((l) => ({ ...l, groups: [{ id: 'g', name: `n${i}` }] }));
    await store.settled();
    expect(JSON.parse(bridge.files.get('library.json')!).groups).toEqual([{ id: 'g', name: 'n999' }]);
    expect(bridge.maxInFlight).toBe(1);
    expect(bridge.calls.length).toBeLessThanOrEqual(3);
  });

  it('encrypts with the passcode when a hash is set and writes nothing without it', async () => {
    const { bridge, store } = await load({ 'library.json': indentedJson(sample) });
    const hash = await sha256Hex('1234');
    store.setLockState({ passcodeHash: hash, hasPasscode: true });
    await store.settled();
    expect(JSON.parse(bridge.files.get('library.json')!)).toEqual(sample);
    store.setLockState({ passcode: '1234' });
    await store.settled();
    const stored = JSON.parse(bridge.files.get('library.json')!);
    expect(isEncryptedLibrary(stored)).toBe(true);
    expect(await decryptLibrary(stored, '1234')).toEqual(sample);
    expect(store.state.libraryEncrypted).toBe(true);
  });

  it('reports failed writes and keeps going', async () => {
    const { bridge, store, notes, logs } = await load({ 'library.json': indentedJson(sample), 'settings.json': '{}' });
    bridge.failing.add('write_app_file:library.json').add('write_app_file:settings.json').add('protect_secret');
    store.updateLibrary((l) => l);
    store.updateSettings((s) => ({ ...s, models: s.models.map((m) => ({ ...m, apiKey: 'k' })) }));
    await store.settled();
    expect(logs).toEqual(['Unable to save library', 'Unable to save settings', 'Unable to protect secret']);
    expect(notes).toEqual(['Library save failed', 'Settings save failed', 'Key protection failed']);
    bridge.failing.clear();
    store.updateLibrary((l) => ({ ...l, groups: [] }));
    await store.settled();
    expect(JSON.parse(bridge.files.get('library.json')!).groups).toEqual([]);
  });

  it('LatestOnly drops superseded tasks', async () => {
    const runner = new LatestOnly();
    const ran: number[] = [];
    for (let i = 0; i < 5; i++) void runner.run(async () => { ran.push(i); await new Promise((r) => setTimeout(r, 1)); });
    await runner.idle();
    expect(ran).toEqual([0, 4]);
  });
});

describe('browser storage', () => {
  it('keeps keys in memory only and stores compact JSON', async () => {
    const storage = new MemoryStorage();
    storage.setItem('pravel-library-v1', JSON.stringify(sample));
    const store = new AppStore({ storage, notify: () => {}, log: () => {} });
    expect(store.state.loaded).toBe(true);
    await store.loadAppData();
    store.updateSettings((s) => ({ ...s, models: s.models.map((m) => ({ ...m, apiKey: 'KEY' })) }));
    expect(storage.getItem('pravel-settings-v1')).not.toContain('KEY');
    expect(storage.getItem('pravel-library-v1')).toBe(JSON.stringify(sample));
    expect(store.state.settings.models[0].apiKey).toBe('KEY');
  });

  it('two tabs see each other\'s changes instead of the last writer winning', async () => {
    const storage = new SharedStorage();
    const [a, b] = [0, 1].map(() => new AppStore({ ...storage.tab(), notify: () => {}, log: () => {} }));
    await a.loadAppData();
    await b.loadAppData();
    a.updateLibrary((l) => ({ ...l, snippets: sample.snippets }));
    b.updateLibrary((l) => ({ ...l, groups: sample.groups }));
    b.updateSettings((s) => ({ ...s, theme: 'dark', models: s.models.map((m) => ({ ...m, apiKey: 'B' })) }));
    a.updateSettings((s) => ({ ...s, sort: 'title' }));
    await Promise.all([a.settled(), b.settled()]);
    expect(JSON.parse(storage.getItem('pravel-library-v1')!)).toEqual(sample);
    expect(JSON.parse(storage.getItem('pravel-settings-v1')!)).toMatchObject({ theme: 'dark', sort: 'title' });
    expect(a.state.library).toEqual(sample);
    // Keys stay in the memory of the tab they were typed in.
    expect(b.state.settings.models[0].apiKey).toBe('B');
    expect(a.state.settings.models[0].apiKey).toBe('');
  });

  it('a lock set in one tab locks the other; a verifier renewed for the same passcode does not', async () => {
    const storage = new SharedStorage();
    const [a, b] = [0, 1].map(() => new AppStore({ ...storage.tab(), notify: () => {}, log: () => {} }));
    await a.loadAppData();
    await b.loadAppData();
    lockNow(a);
    expect(await createLock(a, 'abcd')).toBe(true);
    expect(b.state).toMatchObject({ hasPasscode: true, locked: true });
    expect(await unlock(b, 'abcd')).toBe(true);
    await b.settled();
    // An older hash, opened in one tab, is renewed there; the other tab stays open.
    storage.tab().storage.setItem('pravel-passcode-hash-v1', await sha256Hex('abcd'));
    lockNow(a);
    expect(await unlock(a, 'abcd')).toBe(true);
    await a.settled();
    await vi.waitFor(() => expect(b.state.passcodeHash).toBe(storage.getItem('pravel-passcode-hash-v1')), { timeout: 20000 });
    expect(b.state.locked).toBe(false);
  }, 90000); // five slow key derivations: a loaded machine takes most of the default limit

  it('does not overwrite a stored library it could not read', async () => {
    const storage = new MemoryStorage();
    storage.setItem('pravel-library-v1', '{broken');
    const store = new AppStore({ storage, notify: () => {}, log: () => {} });
    await store.loadAppData();
    store.updateLibrary((l) => ({ ...l, groups: [{ id: 'x', name: 'x' }] }));
    expect(storage.getItem('pravel-library-v1')).toBe('{broken');
    expect(store.state.unsavedFiles).toEqual(['the stored library']);
  });
});

describe('library encryption', () => {
  it('matches an independent AES-GCM / PBKDF2 computation byte for byte', async () => {
    const salt = new Uint8Array(16).map((_, i) => i);
    const iv = new Uint8Array(12).map((_, i) => 0xa0 + i);
    const encrypted = await encryptLibrary(sample, 'correct horse', { salt, iv });
    const key = pbkdf2Sync('correct horse', salt, 250000, 32, 'sha256');
    const cipher = createCipheriv('aes-256-gcm', key, iv);
    const body = Buffer.concat([cipher.update(JSON.stringify(sample), 'utf8'), cipher.final(), cipher.getAuthTag()]);
    expect(indentedJson(encrypted)).toBe(indentedJson({
      version: 2, encrypted: true, algorithm: 'AES-GCM', kdf: 'PBKDF2-SHA256', iterations: 250000,
      salt: 'AAECAwQFBgcICQoLDA0ODw==', iv: Buffer.from(iv).toString('base64'),
      data: body.toString('base64'),
    }));
    expect(Object.keys(encrypted)).toEqual(['version', 'encrypted', 'algorithm', 'kdf', 'iterations', 'salt', 'iv', 'data']);
  });

  it('round-trips with fresh salt and nonce, and a wrong passcode fails', async () => {
    const a = await encryptLibrary(sample, 'pw');
    const b = await encryptLibrary(sample, 'pw');
    expect(a.salt).not.toBe(b.salt);
    expect(a.iv).not.toBe(b.iv);
    expect(await decryptLibrary(a, 'pw')).toEqual(sample);
    const before = JSON.stringify(a);
    await expect(decryptLibrary(a, 'pw ')).rejects.toThrow();
    expect(JSON.stringify(a)).toBe(before);
    // The stored count is not read: a damaged one neither breaks decryption nor stalls it.
    expect(await decryptLibrary({ ...a, iterations: 1e12 }, 'pw')).toEqual(sample);
  });

  it('sha256Hex gives 64 lower-case hex digits', async () => {
    expect(await sha256Hex('pässcode')).toBe(createHash('sha256').update('pässcode', 'utf8').digest('hex'));
  });
});

describe('backup', () => {
  it('names the file by the UTC date', () => {
    // 00:30 on the 5th in UTC+2 is still the 4th in UTC.
    expect(backupFileName(new Date('2025-03-04T22:30:00.000Z'))).toBe('pravel-backup-2025-03-04.json');
  });

  it('export then import gives back the same library, and the import hands back what it replaced', async () => {
    const { store } = await load({ 'library.json': indentedJson({ ...sample, snippets: [...sample.snippets, { ...sample.snippets[0], id: 't', deletedAt: '2025-02-02T00:00:00.000Z' }] }) });
    const before = store.state.library;
    const text = store.exportText();
    expect(text).toBe(JSON.stringify(before, null, 2));
    const empty = { groups: [], snippets: [] };
    store.setLibrary(empty);
    expect(store.importLibrary(parseBackup(text))).toBe(empty);
    expect(store.state.library).toEqual(before);
  });

  it('replaceLibrary saves the new library and gives back the one it replaced', async () => {
    const { bridge, store } = await load({ 'library.json': indentedJson(sample) });
    const empty = { groups: [], snippets: [] };
    expect(store.replaceLibrary(empty)).toEqual(sample);
    await store.settled();
    expect(JSON.parse(bridge.files.get('library.json')!)).toEqual(empty);
  });
});
