// Fixtures for tests of the page's data layer: a stand-in for the desktop shell's command bridge
// that keeps app-data files in memory, browser storage in a map, and an AppStore wired to both.
// Only test files import this module, so the production bundle never contains it.
import { AppStore, type KeyValueStore } from '../model/storage';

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
      if (this.failing.has(`${command}:${file}`) || this.failing.has(command)) throw 'Access is denied. (os error 5)';
      switch (command) {
        case 'read_app_file': return this.files.get(file) ?? this.legacy.get(file) ?? null;
        case 'write_app_file': this.files.set(file, args.content as string); return null;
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

// An AppStore over the given bridge and storage that records its notifications and log lines.
export function createStore(bridge = new FakeBridge(), storage = new MemoryStorage()) {
  const notes: string[] = [];
  const logs: string[] = [];
  const store = new AppStore({ invoke: bridge.invoke, storage, notify: (m) => notes.push(m), log: (m) => logs.push(m) });
  return { bridge, store, notes, logs, storage };
}

// The same, after start-up has loaded the app data and every save it caused has finished.
export async function loadStore(bridge = new FakeBridge(), storage = new MemoryStorage()) {
  const t = createStore(bridge, storage);
  await t.store.loadAppData();
  await t.store.settled();
  return t;
}
