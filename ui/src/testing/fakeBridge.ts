// Fixtures for tests of the page's data layer: a stand-in for the desktop shell's command bridge
// that keeps app-data files in memory, browser storage in a map, and an AppStore wired to both.
// Only test files import this module, so the production bundle never contains it.
import { AppStore, type KeyValueStore, type StoreOptions } from '../model/storage';

// How the fake shell seals a secret: reversible, and never the plaintext itself.
export const protect = (text: string) => 'P:' + Buffer.from(text).toString('base64');

export interface FakeBridgeOptions {
  // Milliseconds every call waits on a timer before it answers (0 still yields to other tasks);
  // without it, a call answers after a single microtask.
  delay?: number;
}

// App-data files behind the command bridge, with an older installation's directory beside them:
// a read falls back to it, writes and deletes never touch it. Every call is recorded.
export class FakeBridge {
  calls: string[] = [];
  files = new Map<string, string>();
  legacy = new Map<string, string>();
  failing = new Set<string>(); // "command:filename", or a bare command name for every file
  inFlight = 0;
  maxInFlight = 0;
  delay: number | undefined;
  // Every write, in order: [file, content].
  history: [string, string][] = [];
  // After this many more writes the shell is gone: every later call fails (a crash or power cut).
  writesLeft = Infinity;

  constructor(files: Record<string, string> = {}, options: FakeBridgeOptions = {}) {
    for (const [name, content] of Object.entries(files)) this.files.set(name, content);
    this.delay = options.delay;
  }

  invoke = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    const file = (args.filename as string | undefined) ?? '';
    this.calls.push(file ? `${command} ${file}` : command);
    this.inFlight++;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      if (this.delay === undefined) await Promise.resolve();
      else await new Promise((r) => setTimeout(r, this.delay));
      if (this.writesLeft <= 0) throw 'The shell has ended.';
      if (this.failing.has(`${command}:${file}`) || this.failing.has(command)) throw 'Access is denied. (os error 5)';
      switch (command) {
        case 'read_app_file': return this.files.get(file) ?? this.legacy.get(file) ?? null;
        case 'write_app_file':
          this.files.set(file, args.content as string);
          this.history.push([file, args.content as string]);
          this.writesLeft--;
          return null;
        case 'delete_app_file': this.files.delete(file); return null;
        case 'protect_secret': return protect(args.plaintext as string);
        case 'reveal_secret': {
          const c = args.ciphertext as string;
          if (!c.startsWith('P:')) throw 'The data is invalid. (0x8007000D)';
          return Buffer.from(c.slice(2), 'base64').toString();
        }
        default: throw `Command ${command} not found`;
      }
    } finally {
      this.inFlight--;
    }
  };

  writesTo(file: string) {
    return this.calls.filter((c) => c === `write_app_file ${file}`).length;
  }
}

export class MemoryStorage implements KeyValueStore {
  map = new Map<string, string>();
  getItem(k: string) { return this.map.get(k) ?? null; }
  setItem(k: string, v: string) { this.map.set(k, v); }
  removeItem(k: string) { this.map.delete(k); }
}

// Browser storage shared by several tabs. Each tab gets its own view of it and an events target;
// a change made through one view is announced to every other tab as a "storage" event whose
// storageArea is that tab's view, as browsers do.
export class SharedStorage extends MemoryStorage {
  private tabs: { view: KeyValueStore; events: EventTarget }[] = [];

  tab(): { storage: KeyValueStore; events: EventTarget } {
    const shared = this;
    const view: KeyValueStore = {
      getItem: (k) => shared.getItem(k),
      setItem: (k, v) => {
        shared.setItem(k, v);
        shared.announce(view, k, v);
      },
      removeItem: (k) => {
        shared.removeItem(k);
        shared.announce(view, k, null);
      },
    };
    const tab = { view, events: new EventTarget() };
    this.tabs.push(tab);
    return { storage: view, events: tab.events };
  }

  private announce(from: KeyValueStore, key: string, newValue: string | null) {
    for (const tab of this.tabs) {
      if (tab.view === from) continue;
      tab.events.dispatchEvent(Object.assign(new Event('storage'), { key, newValue, storageArea: tab.view }));
    }
  }
}

// An AppStore over the given bridge and storage that records its notifications and log lines.
export function createStore(bridge = new FakeBridge(), storage = new MemoryStorage(), options: StoreOptions = {}) {
  const notes: string[] = [];
  const logs: string[] = [];
  const store = new AppStore({ invoke: bridge.invoke, storage, notify: (m) => notes.push(m), log: (m) => logs.push(m), ...options });
  return { bridge, store, notes, logs, storage };
}

// The same, after start-up has loaded the app data and every save it caused has finished.
export async function loadStore(bridge = new FakeBridge(), storage = new MemoryStorage(), options: StoreOptions = {}) {
  const t = createStore(bridge, storage, options);
  await t.store.loadAppData();
  await t.store.settled();
  return t;
}
