// The page's store: the data in memory and its storage (start-up load, saving after every
// change, the protected API keys, export and import), the lock state, and the AI help part.
//
// Everything is stored through one DocumentStorage: app-data files inside the desktop shell,
// browser storage in an ordinary browser. Every write of a stored document goes through this
// store's write lanes, so saves and changes of the lock files never interleave.
import { AiHelp } from '../ai/aiHelp';
import { UnlockAttempts } from './attempts';
import { Commands, type Invoke, type Listen } from './commands';
import { checkVerifier, decryptLibrary, encryptLibrary, isEncryptedLibrary, type EncryptedLibrary } from './crypto';
import {
  AppFileStorage, BrowserStorage, fileName, indentedJson, type DocumentStorage, type KeyValueStore, type StorageEvents,
  type StoredItem,
} from './documents';
import { emptyLibrary, isRecord, normalizeLibrary } from './library';
import { defaultSettings, normalizeSettings } from './settings';
import type { Library, Settings } from './types';
import { WriteLane } from './writer';

export { indentedJson, LIBRARY_KEY, PASSCODE_HASH_KEY, SETTINGS_KEY } from './documents';
export type { KeyValueStore } from './documents';

// Model id -> trimmed API key, in model order; only models with a key. A Map, so that any text
// (also "__proto__") can be a model id.
export type AiKeyMap = Map<string, string>;

export type NotifyAction = { label: string; run: () => void };
export type Notifier = (message: string, action?: NotifyAction) => void;
export type ErrorLog = (message: string, error: unknown) => void;

export interface AppState {
  library: Library;
  settings: Settings;
  loaded: boolean;
  libraryEncrypted: boolean;
  pendingEncryptedLibrary: EncryptedLibrary | null;
  // The stored passcode verifier (or an older bare hash), or empty when no lock is set.
  passcodeHash: string;
  hasPasscode: boolean;
  locked: boolean;
  passcode: string;
  // Stored files (or browser-storage keys) whose content could not be taken in at start; the
  // automatic saves of this run leave them untouched.
  unsavedFiles: string[];
  // Why the last save of the API keys failed (the keys stay in the settings until one works), or
  // empty.
  keysNotSaved: string;
}

export type LockState = Pick<AppState, 'passcodeHash' | 'hasPasscode' | 'locked' | 'passcode' | 'libraryEncrypted' | 'pendingEncryptedLibrary'>;

// What a change of the lock may do to the stored files, inside a lock transaction.
export interface LockFiles {
  write(item: 'library' | 'passcode', text: string): Promise<void>;
  remove(item: 'passcode'): Promise<void>;
  json(value: unknown): string;
}

export interface StoreOptions {
  // Present inside the desktop shell, absent in an ordinary browser.
  invoke?: Invoke;
  listen?: Listen;
  // Browser storage: the documents in a browser; inside the shell, copies an earlier version left.
  storage?: KeyValueStore | null;
  // Where "storage" events of other browser tabs arrive; the window by default.
  events?: StorageEvents | null;
  notify?: Notifier;
  log?: ErrorLog;
  now?: () => number;
  // Runs the first saves once the window has been drawn (see afterFirstDrawing below).
  afterFirstDrawing?: (run: () => void) => void;
}

// After the next frame has been drawn; a hidden window draws none, so a second later at most.
// Without a document (tests), at once on a timer.
function afterFirstDrawing(run: () => void): void {
  if (typeof requestAnimationFrame !== 'function' || typeof document === 'undefined') {
    setTimeout(run, 0);
    return;
  }
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    run();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 1000);
}

export function buildAiKeyMap(settings: Settings): AiKeyMap {
  const map: AiKeyMap = new Map();
  for (const model of settings.models) {
    const key = model.apiKey.trim();
    if (key) map.set(model.id, key);
  }
  return map;
}

// The compact JSON object of the map, members in map order.
export function aiKeyMapJson(map: AiKeyMap): string {
  return JSON.stringify(Object.fromEntries(map));
}

// The text members of a parsed key map.
export function parseAiKeyMap(value: unknown): AiKeyMap {
  const map: AiKeyMap = new Map();
  if (!isRecord(value)) return map;
  for (const [id, key] of Object.entries(value)) if (typeof key === 'string') map.set(id, key);
  return map;
}

export function settingsWithoutKeys(settings: Settings): Settings {
  return { ...settings, models: settings.models.map((m) => ({ ...m, apiKey: '' })) };
}

// Keys held in memory survive settings that arrive without them (from another tab or a file).
function withKeysOf(settings: Settings, keysFrom: Settings): Settings {
  const keys = new Map(keysFrom.models.map((m) => [m.id, m.apiKey]));
  return { ...settings, models: settings.models.map((m) => (m.apiKey ? m : { ...m, apiKey: keys.get(m.id) ?? '' })) };
}

export function backupFileName(now: Date = new Date()): string {
  return `pravel-backup-${now.toISOString().slice(0, 10)}.json`;
}

// Runs one task at a time; while one runs, only the newest waiting task is kept (the expansion
// shortcut registration, where each call replaces the whole list).
export class LatestOnly {
  private readonly lane = new WriteLane();

  run(task: () => Promise<void>): Promise<void> {
    return this.lane.save(task);
  }

  idle(): Promise<void> {
    return this.lane.idle();
  }
}

function defaultStorage(): KeyValueStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export class AppStore {
  readonly desktop: boolean;
  readonly commands: Commands | null;
  readonly aiHelp: AiHelp;
  readonly attempts: UnlockAttempts;
  notify: Notifier;
  log: ErrorLog;

  waitingNotice: { message: string; action?: NotifyAction } | null = null;
  private readonly documents: DocumentStorage;
  private current: AppState;
  private listeners = new Set<(state: AppState) => void>();
  private closing = false;
  private firstSaves: Promise<void> = Promise.resolve();
  // Work started beside the window that ends in a write (renewing the passcode verifier).
  private background = new Set<Promise<unknown>>();
  private stopWatching: () => void = () => {};
  private readonly afterFirstDrawing: (run: () => void) => void;
  // The texts the stored library and settings are known to hold (as read at start, or as last
  // written here); the first saves leave out a write of the same text.
  private storedTexts: { library?: string; settings?: string } = {};

  // library.json and passcode.sha256 (with every lock change), settings.json, and the key files.
  private readonly libraryLane = new WriteLane();
  private readonly settingsLane = new WriteLane();
  private readonly keysLane = new WriteLane();
  // What may not be replaced this run (see AppState.unsavedFiles).
  private blocked = { library: false, settings: false, keys: false };
  // gemini.key holds a key that no model took in: it is kept.
  private legacyKeyKept = false;

  constructor(options: StoreOptions = {}) {
    this.commands = options.invoke ? new Commands(options.invoke, options.listen) : null;
    const kv = options.storage === undefined ? defaultStorage() : options.storage;
    const events = options.events === undefined ? (typeof window === 'undefined' ? null : window) : options.events;
    this.documents = this.commands ? new AppFileStorage(this.commands, kv) : new BrowserStorage(kv, events);
    this.desktop = this.documents.desktop;
    this.aiHelp = new AiHelp(this.commands);
    this.attempts = new UnlockAttempts(kv, options.now);
    // Until the window attaches its notification area, the latest notification waits for it.
    this.notify = options.notify ?? ((message, action) => {
      this.waitingNotice = { message, action };
    });
    this.log = options.log ?? ((message, error) => console.error(message, error));
    this.afterFirstDrawing = options.afterFirstDrawing ?? afterFirstDrawing;
    this.current = this.provisionalState();
  }

  get state(): AppState {
    return this.current;
  }

  subscribe(listener: (state: AppState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<AppState>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of this.listeners) listener(this.current);
  }

  // Stops the start-up load from announcing itself when the page goes away.
  close(): void {
    this.closing = true;
    this.stopWatching();
    this.aiHelp.stop();
  }

  private provisionalState(): AppState {
    const unsavedFiles: string[] = [];
    const desktop = this.desktop;
    let library = emptyLibrary();
    const rawLibrary = this.documents.peek('library');
    if (rawLibrary !== null) {
      try {
        library = normalizeLibrary(JSON.parse(rawLibrary));
        if (!desktop) this.storedTexts.library = rawLibrary;
      } catch {
        // In the browser this key is the only copy: keep it rather than overwrite it.
        if (!desktop) {
          this.blocked.library = true;
          unsavedFiles.push('the stored library');
        }
      }
    }
    let settings = defaultSettings;
    const rawSettings = this.documents.peek('settings');
    if (rawSettings !== null) {
      try {
        settings = normalizeSettings(JSON.parse(rawSettings));
        if (!desktop) this.storedTexts.settings = rawSettings;
      } catch {
        if (!desktop) {
          this.blocked.settings = true;
          unsavedFiles.push('the stored settings');
        }
      }
    }
    const passcodeHash = this.documents.peek('passcode') ?? '';
    return {
      library,
      settings,
      loaded: !desktop,
      libraryEncrypted: false,
      pendingEncryptedLibrary: null,
      passcodeHash,
      hasPasscode: passcodeHash !== '',
      locked: passcodeHash !== '',
      passcode: '',
      unsavedFiles,
      keysNotSaved: '',
    };
  }

  private markUnsaved(item: 'library' | 'settings' | 'keys'): void {
    this.blocked[item] = true;
    const file = fileName(item);
    if (!this.current.unsavedFiles.includes(file)) this.set({ unsavedFiles: [...this.current.unsavedFiles, file] });
  }

  private async reveal(ciphertext: string): Promise<string | undefined> {
    try {
      return await this.documents.reveal(ciphertext);
    } catch (error) {
      this.log('Unable to reveal secret', error);
      return undefined;
    }
  }

  // The start-up load. In the browser the provisional values are final and only the first saves
  // run; inside the shell the app-data files are read and taken in step by step, and the copies
  // in browser storage that an earlier version left are taken over, then removed.
  async loadAppData(): Promise<void> {
    const documents = this.documents;
    if (!documents.desktop) {
      this.stopWatching = documents.watch((item, text) => this.fromOtherPage(item, text));
      this.afterLoad();
      return;
    }
    // Which files have been taken in; a failure leaves the rest untouched for this run.
    let stage: 'read' | 'library' | 'settings' | 'keys' | 'passcode' | 'done' = 'read';
    try {
      const [libraryText, settingsText, hashText] = await Promise.all([
        documents.read('library'),
        documents.read('settings'),
        documents.read('passcode'),
      ]);

      stage = 'library';
      if (libraryText) {
        const parsed: unknown = JSON.parse(libraryText);
        if (isEncryptedLibrary(parsed)) {
          // Locked at once: whatever fails later, only its passcode shows this library.
          this.set({ pendingEncryptedLibrary: parsed, libraryEncrypted: true, locked: true });
        } else {
          this.set({ library: normalizeLibrary(parsed), libraryEncrypted: false });
          this.storedTexts.library = libraryText;
        }
        documents.dropCopy('library');
      } else {
        const stored = documents.peek('library');
        const library = stored !== null ? normalizeLibrary(JSON.parse(stored)) : this.current.library;
        this.set({ library });
        const text = indentedJson(library);
        await documents.write('library', text);
        this.storedTexts.library = text;
        this.set({ libraryEncrypted: false });
        documents.dropCopy('library');
      }

      stage = 'settings';
      let settings: Settings;
      if (settingsText) {
        settings = normalizeSettings(JSON.parse(settingsText));
        this.storedTexts.settings = settingsText;
      } else {
        const stored = documents.peek('settings');
        settings = stored !== null ? normalizeSettings(JSON.parse(stored)) : this.current.settings;
      }

      stage = 'keys';
      settings = await this.loadKeys(settings);
      this.set({ settings });

      stage = 'passcode';
      let passcodeHash = hashText ?? '';
      if (!passcodeHash) {
        const stored = documents.peek('passcode') ?? '';
        if (stored) await documents.write('passcode', stored);
        passcodeHash = stored;
      }
      documents.dropCopy('passcode');
      this.set({
        passcodeHash,
        hasPasscode: passcodeHash !== '',
        locked: passcodeHash !== '' || this.current.pendingEncryptedLibrary !== null,
      });
      stage = 'done';
    } catch (error) {
      this.log('Unable to load app data files', error);
      this.notify('AppData load failed');
      // Files whose content was not taken in stay as they are for this run.
      if (stage === 'read' || stage === 'library') this.markUnsaved('library');
      if (stage !== 'passcode') this.markUnsaved('settings');
      if (stage !== 'passcode') this.markUnsaved('keys');
    }
    if (!this.closing) this.afterLoad();
  }

  // Gives the models their keys from ai-keys.dat, or from the older gemini.key when that file is
  // absent. A key file that cannot be revealed or read as JSON keeps its content for this run.
  private async loadKeys(settings: Settings): Promise<Settings> {
    const documents = this.documents;
    const keysText = await documents.read('keys');
    if (keysText) {
      const revealed = await this.reveal(keysText);
      if (revealed === undefined) {
        this.markUnsaved('keys');
        return settings;
      }
      if (!revealed) return settings;
      let map: AiKeyMap;
      try {
        map = parseAiKeyMap(JSON.parse(revealed));
      } catch (error) {
        this.log('Unable to parse AI key map', error);
        this.markUnsaved('keys');
        return settings;
      }
      return { ...settings, models: settings.models.map((m) => (map.has(m.id) ? { ...m, apiKey: map.get(m.id)! } : m)) };
    }
    const legacyText = await documents.read('legacyKey');
    if (!legacyText) return settings;
    const legacyKey = await this.reveal(legacyText);
    if (legacyKey === undefined) {
      this.legacyKeyKept = true;
      return settings;
    }
    if (!legacyKey) return settings;
    const index = settings.models.findIndex((m) => m.provider === 'gemini' && m.apiKey === '');
    if (index < 0) {
      this.legacyKeyKept = true;
      return settings;
    }
    const models = settings.models.slice();
    models[index] = { ...models[index], apiKey: legacyKey };
    return { ...settings, models };
  }

  private afterLoad(): void {
    this.set({ loaded: true });
    // The first saves write back what taking the files in changed (an older form, a settings key
    // moved to the key file); the window is drawn before they run.
    this.firstSaves = new Promise((resolve) => this.afterFirstDrawing(() => {
      void this.saveSettings(true);
      void this.saveLibrary(true);
      resolve();
    }));
  }

  // Another browser tab saved an item: take its value in, so that the next save here keeps it.
  private fromOtherPage(item: StoredItem, text: string | null): void {
    try {
      if (item === 'library' && text !== null) {
        this.blocked.library = false;
        this.storedTexts.library = undefined;
        this.set({ library: normalizeLibrary(JSON.parse(text)), unsavedFiles: this.current.unsavedFiles.filter((f) => f !== 'the stored library') });
      } else if (item === 'settings' && text !== null) {
        this.blocked.settings = false;
        this.storedTexts.settings = undefined;
        this.set({
          settings: withKeysOf(normalizeSettings(JSON.parse(text)), this.current.settings),
          unsavedFiles: this.current.unsavedFiles.filter((f) => f !== 'the stored settings'),
        });
      } else if (item === 'passcode') {
        const passcodeHash = text ?? '';
        if (passcodeHash === this.current.passcodeHash) return;
        // A new lock set in another tab locks this one too; a verifier renewed there for the
        // passcode this tab was opened with leaves it open.
        const known = this.current.passcode;
        const take = (sameLock: boolean) => {
          if (this.documents.peek('passcode') !== text) return; // superseded by a later change
          this.set({
            passcodeHash,
            hasPasscode: passcodeHash !== '',
            passcode: sameLock ? known : '',
            locked: passcodeHash !== '' && !sameLock ? true : this.current.locked,
          });
        };
        if (known && passcodeHash) void checkVerifier(passcodeHash, known).then(take, () => take(false));
        else take(false);
      }
    } catch (error) {
      this.log('Unable to read a change made in another tab', error);
    }
  }

  // ----- changes -----

  setLibrary(library: Library): void {
    this.set({ library });
    void this.saveLibrary();
  }

  updateLibrary(change: (library: Library) => Library): void {
    this.setLibrary(change(this.current.library));
  }

  // Replaces the whole library (an imported backup, or a merge of one); gives back the library it
  // replaced, for an undo.
  replaceLibrary(library: Library): Library {
    const previous = this.current.library;
    this.setLibrary(library);
    return previous;
  }

  setSettings(settings: Settings): void {
    this.set({ settings });
    void this.saveSettings();
  }

  updateSettings(change: (settings: Settings) => Settings): void {
    this.setSettings(change(this.current.settings));
  }

  // For the lock: any change of the lock state is followed by a library save.
  setLockState(patch: Partial<LockState>): void {
    this.set(patch);
    void this.saveLibrary();
  }

  // Runs a change of the lock files after every write queued before it and before any queued
  // after it. The work sets the lock state itself once its files are written.
  lockTransaction<T>(work: (files: LockFiles) => Promise<T>): Promise<T> {
    const documents = this.documents;
    const files: LockFiles = {
      write: async (item, text) => {
        if (item === 'library') this.storedTexts.library = undefined;
        await documents.write(item, text);
        if (item === 'library') documents.dropCopy('library');
        if (item === 'passcode') documents.dropCopy('passcode');
      },
      remove: (item) => documents.remove(item),
      json: (value) => documents.json(value),
    };
    return this.libraryLane.exclusive(() => work(files));
  }

  // ----- saving -----

  // onlyIfChanged: nothing is written when the stored library is known to hold the same text.
  saveLibrary(onlyIfChanged = false): Promise<void> {
    const state = this.current;
    if (!state.loaded || state.locked) return Promise.resolve();
    return this.libraryLane.save(() => this.writeLibrary(onlyIfChanged));
  }

  // Writes the library as the state is when the write runs.
  private async writeLibrary(onlyIfChanged: boolean): Promise<void> {
    const state = this.current;
    // A library read encrypted at start and never decrypted must not be replaced by the one in
    // memory, which is not the stored one.
    if (!state.loaded || this.blocked.library || state.pendingEncryptedLibrary) return;
    const documents = this.documents;
    if (documents.desktop && (state.passcodeHash || state.libraryEncrypted)) {
      // Without the passcode the library cannot be encrypted: nothing is written.
      if (!state.passcode) return;
      try {
        const encrypted = await encryptLibrary(state.library, state.passcode);
        this.storedTexts.library = undefined;
        await documents.write('library', indentedJson(encrypted));
        this.set({ libraryEncrypted: true });
        documents.dropCopy('library');
      } catch (error) {
        this.log('Unable to save encrypted library', error);
        this.notify('Encrypted save failed');
      }
      return;
    }
    try {
      const text = documents.json(state.library);
      if (onlyIfChanged && text === this.storedTexts.library) return;
      this.storedTexts.library = undefined;
      await documents.write('library', text);
      this.storedTexts.library = text;
      if (documents.desktop) this.set({ libraryEncrypted: false });
      documents.dropCopy('library');
    } catch (error) {
      this.log('Unable to save library', error);
      this.notify('Library save failed');
    }
  }

  // onlyIfChanged: settings.json (or its browser-storage key) is not written when it is known to
  // hold the same text; the key files are written as always.
  saveSettings(onlyIfChanged = false): Promise<void> {
    if (!this.current.loaded) return Promise.resolve();
    const documents = this.documents;
    const settingsDone = this.blocked.settings ? Promise.resolve() : this.settingsLane.save(async () => {
      try {
        const text = documents.json(settingsWithoutKeys(this.current.settings));
        if (onlyIfChanged && text === this.storedTexts.settings) return;
        this.storedTexts.settings = undefined;
        await documents.write('settings', text);
        this.storedTexts.settings = text;
        documents.dropCopy('settings');
      } catch (error) {
        this.log('Unable to save settings', error);
        this.notify('Settings save failed');
      }
    });
    // Keys are stored only as app-data files; a browser holds them while the page is open.
    const keysDone = this.blocked.keys || !documents.desktop
      ? Promise.resolve()
      : this.keysLane.save(() => this.writeKeys(buildAiKeyMap(this.current.settings)));
    return Promise.all([settingsDone, keysDone]).then(() => undefined);
  }

  // gemini.key goes only once ai-keys.dat holds the keys, and never while it holds a key that no
  // model took in.
  private async writeKeys(map: AiKeyMap): Promise<void> {
    const documents = this.documents;
    const removeQuietly = async (item: StoredItem) => {
      try {
        await documents.remove(item);
      } catch {
        // Nothing to clean up, or nothing we can do about it.
      }
    };
    if (map.size === 0) {
      if (this.current.keysNotSaved) this.set({ keysNotSaved: '' });
      await removeQuietly('keys');
      if (!this.legacyKeyKept) await removeQuietly('legacyKey');
      return;
    }
    const notSaved = (error: unknown) => {
      this.notify('Key protection failed');
      this.set({ keysNotSaved: error instanceof Error && error.message ? error.message : 'Key protection failed' });
    };
    let protectedText: string;
    try {
      protectedText = await documents.protect(aiKeyMapJson(map));
    } catch (error) {
      this.log('Unable to protect secret', error);
      notSaved(error);
      return;
    }
    if (typeof protectedText !== 'string' || !protectedText) {
      notSaved(undefined);
      return;
    }
    try {
      await documents.write('keys', protectedText);
    } catch (error) {
      this.log('Unable to protect AI keys', error);
      notSaved(error);
      return;
    }
    if (this.current.keysNotSaved) this.set({ keysNotSaved: '' });
    if (!this.legacyKeyKept) await removeQuietly('legacyKey');
  }

  // Runs work beside the window; settled() waits for it too.
  runInBackground(work: Promise<unknown>): void {
    const tracked = work.catch(() => undefined).finally(() => this.background.delete(tracked));
    this.background.add(tracked);
  }

  // Resolves when every save started so far has finished (tests and orderly shutdown).
  async settled(): Promise<void> {
    await this.firstSaves;
    while (this.background.size) await Promise.all([...this.background]);
    await Promise.all([this.libraryLane.idle(), this.settingsLane.idle(), this.keysLane.idle()]);
  }

  // ----- backup -----

  exportText(): string {
    return indentedJson(this.current.library);
  }

  exportLibrary(): void {
    const blob = new Blob([this.exportText()], { type: 'application/json' });
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = backupFileName();
    link.rel = 'noopener';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  // Puts an imported library (read and checked, and merged when the user chose so) in place of
  // the library and saves it; gives back the library it replaced, for "Undo".
  importLibrary(library: Library): Library {
    return this.replaceLibrary(library);
  }

  // Decrypts the library read at start (used by the lock).
  decryptPending(passcode: string): Promise<Library> {
    const pending = this.current.pendingEncryptedLibrary;
    if (!pending) return Promise.reject(new Error('No encrypted library'));
    return decryptLibrary(pending, passcode);
  }

  // The stored passcode verifier as browser storage holds it now (another tab may have set it).
  storedVerifier(): string {
    return this.documents.desktop ? this.current.passcodeHash : this.documents.peek('passcode') ?? '';
  }
}
