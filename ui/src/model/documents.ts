// Where the page's documents live: app-data files reached through the command bridge inside the
// desktop shell, or the browser's key-value storage in an ordinary browser. The store talks to
// one of these and never asks which setting it runs in.
import type { AppFileName, Commands } from './commands';

export type StoredItem = 'library' | 'settings' | 'passcode' | 'keys' | 'legacyKey';

export const LIBRARY_KEY = 'pravel-library-v1';
export const SETTINGS_KEY = 'pravel-settings-v1';
export const PASSCODE_HASH_KEY = 'pravel-passcode-hash-v1';

export type KeyValueStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
// Where "storage" events of other pages arrive (the window in a browser).
export type StorageEvents = Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;

const browserKeys: Partial<Record<StoredItem, string>> = {
  library: LIBRARY_KEY,
  settings: SETTINGS_KEY,
  passcode: PASSCODE_HASH_KEY,
};

const appFiles: Record<StoredItem, AppFileName> = {
  library: 'library.json',
  settings: 'settings.json',
  passcode: 'passcode.sha256',
  keys: 'ai-keys.dat',
  legacyKey: 'gemini.key',
};

export function fileName(item: StoredItem): AppFileName {
  return appFiles[item];
}

export interface DocumentStorage {
  // App-data files: the library is encrypted under a lock and API keys are kept protected.
  readonly desktop: boolean;
  // The stored text; null when there is none (an empty text counts as none).
  read(item: StoredItem): Promise<string | null>;
  write(item: StoredItem, text: string): Promise<void>;
  remove(item: StoredItem): Promise<void>;
  // Indented JSON for files, compact JSON for browser storage.
  json(value: unknown): string;
  protect(plaintext: string): Promise<string>;
  reveal(ciphertext: string): Promise<string>;
  // What browser storage holds for the item, read at once before the first screen: the stored
  // value itself in a browser, a copy an earlier version left behind inside the desktop shell.
  peek(item: StoredItem): string | null;
  // Removes such a copy once the app-data file holds what it held (nothing to do in a browser).
  dropCopy(item: StoredItem): void;
  // Calls the listener when another page (another browser tab) changes an item.
  watch(listener: (item: StoredItem, text: string | null) => void): () => void;
}

export function indentedJson(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

function peekKey(kv: KeyValueStore | null, item: StoredItem): string | null {
  const key = browserKeys[item];
  if (!kv || !key) return null;
  try {
    return kv.getItem(key);
  } catch {
    return null;
  }
}

export class AppFileStorage implements DocumentStorage {
  readonly desktop = true;

  constructor(private readonly commands: Commands, private readonly copies: KeyValueStore | null) {}

  async read(item: StoredItem): Promise<string | null> {
    return (await this.commands.readAppFile(appFiles[item])) || null;
  }

  write(item: StoredItem, text: string): Promise<void> {
    return this.commands.writeAppFile(appFiles[item], text);
  }

  remove(item: StoredItem): Promise<void> {
    return this.commands.deleteAppFile(appFiles[item]);
  }

  json(value: unknown): string {
    return indentedJson(value);
  }

  protect(plaintext: string): Promise<string> {
    return this.commands.protectSecret(plaintext);
  }

  reveal(ciphertext: string): Promise<string> {
    return this.commands.revealSecret(ciphertext);
  }

  peek(item: StoredItem): string | null {
    return peekKey(this.copies, item);
  }

  dropCopy(item: StoredItem): void {
    const key = browserKeys[item];
    if (!this.copies || !key) return;
    try {
      this.copies.removeItem(key);
    } catch {
      // Browser storage refused; the copy is tried again at the next chance.
    }
  }

  watch(): () => void {
    return () => {};
  }
}

export class BrowserStorage implements DocumentStorage {
  readonly desktop = false;

  constructor(private readonly kv: KeyValueStore | null, private readonly events: StorageEvents | null = null) {}

  async read(item: StoredItem): Promise<string | null> {
    return peekKey(this.kv, item) || null;
  }

  // API keys are held only while the page is open: their items are never stored.
  async write(item: StoredItem, text: string): Promise<void> {
    const key = browserKeys[item];
    if (this.kv && key) this.kv.setItem(key, text);
  }

  async remove(item: StoredItem): Promise<void> {
    const key = browserKeys[item];
    if (this.kv && key) this.kv.removeItem(key);
  }

  json(value: unknown): string {
    return JSON.stringify(value);
  }

  protect(): Promise<string> {
    return Promise.reject(new Error('Secrets are not stored in the browser.'));
  }

  reveal(): Promise<string> {
    return Promise.reject(new Error('Secrets are not stored in the browser.'));
  }

  peek(item: StoredItem): string | null {
    return peekKey(this.kv, item);
  }

  dropCopy(): void {}

  watch(listener: (item: StoredItem, text: string | null) => void): () => void {
    const target = this.events;
    if (!target) return () => {};
    const onStorage = (event: Event) => {
      const { key, newValue, storageArea } = event as StorageEvent;
      if (storageArea && storageArea !== this.kv) return;
      // A cleared storage (key null) changes every item.
      for (const [item, itemKey] of Object.entries(browserKeys) as [StoredItem, string][]) {
        if (key === null) listener(item, null);
        else if (key === itemKey) listener(item, newValue);
      }
    };
    target.addEventListener('storage', onStorage);
    return () => target.removeEventListener('storage', onStorage);
  }
}
