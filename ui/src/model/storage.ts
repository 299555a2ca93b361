// The page's data in memory and its storage: start-up load, saving after every change, the
// protected API keys, export and import.
//
// Inside the desktop shell everything lives in app-data files reached through the command
// bridge; in an ordinary browser the library, the settings and the passcode hash live in
// localStorage and API keys are held only in memory.
import { Commands, type AppFileName, type Invoke } from './commands';
import { decryptLibrary, encryptLibrary, isEncryptedLibrary, type EncryptedLibrary } from './crypto';
import { emptyLibrary, isRecord, normalizeLibrary } from './library';
import { defaultSettings, normalizeSettings } from './settings';
import type { Library, Settings } from './types';

export const LIBRARY_KEY = 'pravel-library-v1';
export const SETTINGS_KEY = 'pravel-settings-v1';
export const PASSCODE_HASH_KEY = 'pravel-passcode-hash-v1';

// Model id -> trimmed API key, in model order; only models with a key.
export type AiKeyMap = Record<string, string>;

export type KeyValueStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export type NotifyAction = { label: string; run: () => void };
export type Notifier = (message: string, action?: NotifyAction) => void;
export type ErrorLog = (message: string, error: unknown) => void;

export interface AppState {
  library: Library;
  settings: Settings;
  loaded: boolean;
  libraryEncrypted: boolean;
  pendingEncryptedLibrary: EncryptedLibrary | null;
  passcodeHash: string;
  hasPasscode: boolean;
  locked: boolean;
  passcode: string;
  // Stored files (or browser-storage keys) whose content could not be taken in at start; the
  // automatic saves of this run leave them untouched.
  unsavedFiles: string[];
}

export interface StoreOptions {
  // Present inside the desktop shell, absent in an ordinary browser.
  invoke?: Invoke;
  storage?: KeyValueStore | null;
  notify?: Notifier;
  log?: ErrorLog;
}

export function indentedJson(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

export function buildAiKeyMap(settings: Settings): AiKeyMap {
  const map: AiKeyMap = {};
  for (const model of settings.models) {
    const key = model.apiKey.trim();
    if (key) map[model.id] = key;
  }
  return map;
}

export function settingsWithoutKeys(settings: Settings): Settings {
  return { ...settings, models: settings.models.map((m) => ({ ...m, apiKey: '' })) };
}

export function backupFileName(now: Date = new Date()): string {
  return `pravel-backup-${now.toISOString().slice(0, 10)}.json`;
}

// Runs one task at a time; while one runs, only the newest waiting task is kept. The stored file
// therefore always ends with the latest state and saves never overtake each other.
export class LatestOnly {
  private running: Promise<void> | null = null;
  private waiting: (() => Promise<void>) | null = null;

  run(task: () => Promise<void>): Promise<void> {
    if (this.running) {
      this.waiting = task;
      return this.running.then(() => this.idle());
    }
    this.running = this.loop(task);
    return this.running;
  }

  // Resolves once nothing is running or waiting.
  async idle(): Promise<void> {
    while (this.running) await this.running;
  }

  private async loop(first: () => Promise<void>): Promise<void> {
    let task: (() => Promise<void>) | null = first;
    while (task) {
      try {
        await task();
      } catch {
        // Each task reports its own failures.
      }
      task = this.waiting;
      this.waiting = null;
    }
    this.running = null;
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
  // Read by the passcode lock, which writes the hash and the library itself.
  readonly commands: Commands | null;
  readonly storage: KeyValueStore | null;
  notify: Notifier;
  log: ErrorLog;

  waitingNotice: { message: string; action?: NotifyAction } | null = null;
  private current: AppState;
  private listeners = new Set<(state: AppState) => void>();
  private closing = false;
  private firstSaves: Promise<void> = Promise.resolve();

  private readonly libraryWriter = new LatestOnly();
  private readonly settingsWriter = new LatestOnly();
  private readonly keysWriter = new LatestOnly();
  // What may not be replaced this run (see AppState.unsavedFiles).
  private blocked = { library: false, settings: false, keys: false, geminiKey: false };

  constructor(options: StoreOptions = {}) {
    this.commands = options.invoke ? new Commands(options.invoke) : null;
    this.desktop = this.commands !== null;
    this.storage = options.storage === undefined ? defaultStorage() : options.storage;
    // Until the window attaches its notification area, the latest notification waits for it.
    this.notify = options.notify ?? ((message, action) => {
      this.waitingNotice = { message, action };
    });
    this.log = options.log ?? ((message, error) => console.error(message, error));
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
  }

  private readKey(key: string): string | null {
    try {
      return this.storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private provisionalState(): AppState {
    const unsavedFiles: string[] = [];
    let library = emptyLibrary();
    const rawLibrary = this.readKey(LIBRARY_KEY);
    if (rawLibrary !== null) {
      try {
        library = normalizeLibrary(JSON.parse(rawLibrary));
      } catch {
        // In the browser this key is the only copy: keep it rather than overwrite it.
        if (!this.desktop) {
          this.blocked.library = true;
          unsavedFiles.push('the stored library');
        }
      }
    }
    let settings = defaultSettings;
    const rawSettings = this.readKey(SETTINGS_KEY);
    if (rawSettings !== null) {
      try {
        settings = normalizeSettings(JSON.parse(rawSettings));
      } catch {
        if (!this.desktop) {
          this.blocked.settings = true;
          unsavedFiles.push('the stored settings');
        }
      }
    }
    const passcodeHash = this.readKey(PASSCODE_HASH_KEY) ?? '';
    return {
      library,
      settings,
      loaded: !this.desktop,
      libraryEncrypted: false,
      pendingEncryptedLibrary: null,
      passcodeHash,
      hasPasscode: passcodeHash !== '',
      locked: passcodeHash !== '',
      passcode: '',
      unsavedFiles,
    };
  }

  private markUnsaved(file: AppFileName): void {
    if (file === 'library.json') this.blocked.library = true;
    if (file === 'settings.json') this.blocked.settings = true;
    if (file === 'ai-keys.dat') this.blocked.keys = true;
    if (!this.current.unsavedFiles.includes(file)) this.set({ unsavedFiles: [...this.current.unsavedFiles, file] });
  }

  private async reveal(ciphertext: string): Promise<string | undefined> {
    try {
      return await this.commands!.revealSecret(ciphertext);
    } catch (error) {
      this.log('Unable to reveal secret', error);
      return undefined;
    }
  }

  // The start-up load. In the browser the provisional values are final and only the first saves
  // run; inside the shell the app-data files are read and taken in step by step.
  async loadAppData(): Promise<void> {
    if (!this.commands) {
      this.afterLoad();
      return;
    }
    const commands = this.commands;
    // Which files have been taken in; a failure leaves the rest untouched for this run.
    let stage: 'read' | 'library' | 'settings' | 'keys' | 'passcode' | 'done' = 'read';
    try {
      const [libraryText, settingsText, hashText] = await Promise.all([
        commands.readAppFile('library.json'),
        commands.readAppFile('settings.json'),
        commands.readAppFile('passcode.sha256'),
      ]);

      stage = 'library';
      let encryptedFound = false;
      if (libraryText) {
        const parsed: unknown = JSON.parse(libraryText);
        if (isEncryptedLibrary(parsed)) {
          encryptedFound = true;
          this.set({ pendingEncryptedLibrary: parsed, libraryEncrypted: true });
        } else {
          this.set({ library: normalizeLibrary(parsed), libraryEncrypted: false });
        }
      } else {
        const stored = this.readKey(LIBRARY_KEY);
        const library = stored !== null ? normalizeLibrary(JSON.parse(stored)) : this.current.library;
        this.set({ library });
        await commands.writeAppFile('library.json', indentedJson(library));
        this.set({ libraryEncrypted: false });
      }

      stage = 'settings';
      let settings: Settings;
      if (settingsText) {
        settings = normalizeSettings(JSON.parse(settingsText));
      } else {
        const stored = this.readKey(SETTINGS_KEY);
        settings = stored !== null ? normalizeSettings(JSON.parse(stored)) : this.current.settings;
      }

      stage = 'keys';
      settings = await this.loadKeys(settings);
      this.set({ settings });

      stage = 'passcode';
      let passcodeHash = hashText ?? '';
      if (!passcodeHash) {
        const stored = this.readKey(PASSCODE_HASH_KEY) ?? '';
        if (stored) await commands.writeAppFile('passcode.sha256', stored);
        passcodeHash = stored;
      }
      this.set({
        passcodeHash,
        hasPasscode: passcodeHash !== '',
        locked: passcodeHash !== '' || encryptedFound,
      });
      stage = 'done';
    } catch (error) {
      this.log('Unable to load app data files', error);
      this.notify('AppData load failed');
      // Files whose content was not taken in stay as they are for this run.
      if (stage === 'read' || stage === 'library') this.markUnsaved('library.json');
      if (stage !== 'passcode') this.markUnsaved('settings.json');
      if (stage !== 'passcode') this.markUnsaved('ai-keys.dat');
    }
    if (!this.closing) this.afterLoad();
  }

  // Gives the models their keys from ai-keys.dat, or from the older gemini.key when that file is
  // absent. A key file that cannot be revealed or read as JSON keeps its content for this run.
  private async loadKeys(settings: Settings): Promise<Settings> {
    const commands = this.commands!;
    const keysText = await commands.readAppFile('ai-keys.dat');
    if (keysText) {
      const revealed = await this.reveal(keysText);
      if (revealed === undefined) {
        this.markUnsaved('ai-keys.dat');
        return settings;
      }
      if (!revealed) return settings;
      let map: unknown;
      try {
        map = JSON.parse(revealed);
      } catch (error) {
        this.log('Unable to parse AI key map', error);
        this.markUnsaved('ai-keys.dat');
        return settings;
      }
      if (!isRecord(map)) return settings;
      return {
        ...settings,
        models: settings.models.map((m) => (typeof map[m.id] === 'string' ? { ...m, apiKey: map[m.id] as string } : m)),
      };
    }
    const legacyText = await commands.readAppFile('gemini.key');
    if (!legacyText) return settings;
    const legacyKey = await this.reveal(legacyText);
    if (legacyKey === undefined) {
      this.blocked.geminiKey = true;
      return settings;
    }
    if (!legacyKey) return settings;
    const index = settings.models.findIndex((m) => m.provider === 'gemini' && m.apiKey === '');
    if (index < 0) return settings;
    const models = settings.models.slice();
    models[index] = { ...models[index], apiKey: legacyKey };
    return { ...settings, models };
  }

  private afterLoad(): void {
    this.set({ loaded: true });
    // The first saves write what was just read; let the window draw before they run.
    this.firstSaves = new Promise((resolve) => setTimeout(() => {
      void this.saveSettings();
      void this.saveLibrary();
      resolve();
    }, 0));
  }

  // ----- changes -----

  setLibrary(library: Library): void {
    this.set({ library });
    void this.saveLibrary();
  }

  updateLibrary(change: (library: Library) => Library): void {
    this.setLibrary(change(this.current.library));
  }

  setSettings(settings: Settings): void {
    this.set({ settings });
    void this.saveSettings();
  }

  updateSettings(change: (settings: Settings) => Settings): void {
    this.setSettings(change(this.current.settings));
  }

  // For the lock: any change of the lock state is followed by a library save.
  setLockState(patch: Partial<Pick<AppState, 'passcodeHash' | 'hasPasscode' | 'locked' | 'passcode' | 'libraryEncrypted' | 'pendingEncryptedLibrary'>>): void {
    this.set(patch);
    void this.saveLibrary();
  }

  // ----- saving -----

  saveLibrary(): Promise<void> {
    const state = this.current;
    if (!state.loaded || state.locked || this.blocked.library) return Promise.resolve();
    // A library read encrypted at start and never decrypted must not be replaced by the one in
    // memory, which is not the stored one.
    if (state.pendingEncryptedLibrary && !state.passcode) return Promise.resolve();
    const library = state.library;
    if (!this.commands) {
      try {
        this.storage?.setItem(LIBRARY_KEY, JSON.stringify(library));
      } catch (error) {
        this.log('Unable to save library', error);
        this.notify('Library save failed');
      }
      return Promise.resolve();
    }
    const commands = this.commands;
    if (state.passcodeHash) {
      const passcode = state.passcode;
      if (!passcode) return Promise.resolve();
      return this.libraryWriter.run(async () => {
        try {
          const encrypted = await encryptLibrary(library, passcode);
          await commands.writeAppFile('library.json', indentedJson(encrypted));
          this.set({ libraryEncrypted: true });
        } catch (error) {
          this.log('Unable to save encrypted library', error);
          this.notify('Encrypted save failed');
        }
      });
    }
    return this.libraryWriter.run(async () => {
      try {
        await commands.writeAppFile('library.json', indentedJson(library));
        this.set({ libraryEncrypted: false });
      } catch (error) {
        this.log('Unable to save library', error);
        this.notify('Library save failed');
      }
    });
  }

  saveSettings(): Promise<void> {
    const state = this.current;
    if (!state.loaded) return Promise.resolve();
    const copy = settingsWithoutKeys(state.settings);
    if (!this.commands) {
      if (this.blocked.settings) return Promise.resolve();
      try {
        this.storage?.setItem(SETTINGS_KEY, JSON.stringify(copy));
      } catch (error) {
        this.log('Unable to save settings', error);
        this.notify('Settings save failed');
      }
      return Promise.resolve();
    }
    const commands = this.commands;
    const settingsDone = this.blocked.settings ? Promise.resolve() : this.settingsWriter.run(async () => {
      try {
        await commands.writeAppFile('settings.json', indentedJson(copy));
      } catch (error) {
        this.log('Unable to save settings', error);
        this.notify('Settings save failed');
      }
    });
    const keysDone = this.blocked.keys ? Promise.resolve() : this.saveKeys(buildAiKeyMap(state.settings));
    return Promise.all([settingsDone, keysDone]).then(() => undefined);
  }

  private saveKeys(map: AiKeyMap): Promise<void> {
    const commands = this.commands!;
    const keepLegacy = this.blocked.geminiKey;
    const deleteQuietly = async (file: AppFileName) => {
      if (file === 'gemini.key' && keepLegacy) return;
      try {
        await commands.deleteAppFile(file);
      } catch {
        // Nothing to clean up, or nothing we can do about it.
      }
    };
    return this.keysWriter.run(async () => {
      if (Object.keys(map).length === 0) {
        await deleteQuietly('ai-keys.dat');
        await deleteQuietly('gemini.key');
        return;
      }
      let protectedText: string;
      try {
        protectedText = await commands.protectSecret(JSON.stringify(map));
      } catch (error) {
        this.log('Unable to protect secret', error);
        this.notify('Key protection failed');
        return;
      }
      if (typeof protectedText !== 'string' || !protectedText) {
        this.notify('Key protection failed');
        return;
      }
      await deleteQuietly('gemini.key');
      try {
        await commands.writeAppFile('ai-keys.dat', protectedText);
      } catch (error) {
        this.log('Unable to protect AI keys', error);
        this.notify('Key protection failed');
      }
    });
  }

  // Resolves when every save started so far has finished (tests and orderly shutdown).
  async settled(): Promise<void> {
    await this.firstSaves;
    await Promise.all([this.libraryWriter.idle(), this.settingsWriter.idle(), this.keysWriter.idle()]);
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
  // the library; gives back the library it replaced, for "Undo".
  importLibrary(library: Library): Library {
    const before = this.current.library;
    this.setLibrary(library);
    return before;
  }

  // Decrypts the library read at start (used by the lock).
  decryptPending(passcode: string): Promise<Library> {
    const pending = this.current.pendingEncryptedLibrary;
    if (!pending) return Promise.reject(new Error('No encrypted library'));
    return decryptLibrary(pending, passcode);
  }
}
