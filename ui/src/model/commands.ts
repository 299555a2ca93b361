// Typed wrappers over the back end's commands that the page uses for its storage.
import { invoke as bridgeInvoke } from '../bridge';

export type AppFileName = 'library.json' | 'settings.json' | 'passcode.sha256' | 'gemini.key' | 'ai-keys.dat';

export interface ExpansionShortcut {
  shortcut: string;
  content: string;
  title: string;
  aiMode: boolean;
}

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

// Failure texts from the bridge are plain strings; keep them as Errors with that message.
function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === 'string' ? reason : String(reason));
}

export class Commands {
  constructor(private readonly invoke: Invoke = bridgeInvoke) {}

  private async call<T>(command: string, args: Record<string, unknown>): Promise<T> {
    try {
      return (await this.invoke(command, args)) as T;
    } catch (reason) {
      throw asError(reason);
    }
  }

  // null when the file exists nowhere.
  async readAppFile(filename: AppFileName): Promise<string | null> {
    const text = await this.call<string | null>('read_app_file', { filename });
    return typeof text === 'string' ? text : null;
  }

  async writeAppFile(filename: AppFileName, content: string): Promise<void> {
    await this.call('write_app_file', { filename, content });
  }

  async deleteAppFile(filename: AppFileName): Promise<void> {
    await this.call('delete_app_file', { filename });
  }

  async protectSecret(plaintext: string): Promise<string> {
    return this.call<string>('protect_secret', { plaintext });
  }

  // What protects API keys on this machine, named to follow "encrypted with".
  async secretProtection(): Promise<string> {
    return this.call<string>('secret_protection', {});
  }

  async revealSecret(ciphertext: string): Promise<string> {
    return this.call<string>('reveal_secret', { ciphertext });
  }

  async setExpansionShortcuts(shortcuts: ExpansionShortcut[]): Promise<void> {
    await this.call('set_expansion_shortcuts', { shortcuts });
  }
}
