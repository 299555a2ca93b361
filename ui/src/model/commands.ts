// Typed wrappers over the back end's commands and its one event. The rest of the page reaches the
// command bridge only through these.
import { invoke as bridgeInvoke, listen as bridgeListen } from '../bridge';

export type AppFileName = 'library.json' | 'settings.json' | 'passcode.sha256' | 'gemini.key' | 'ai-keys.dat';

export interface ExpansionShortcut {
  shortcut: string;
  content: string;
  title: string;
  aiMode: boolean;
  // Pasted instead of typed, whatever its length.
  paste?: boolean;
  // Sent only when on.
  placeholders?: boolean;
  matchCase?: boolean;
  onlyInApps?: string[];
  notInApps?: string[];
}

export interface AiGenerateRequest {
  provider: string;
  model: string;
  baseUrl: string;
  apiKey: string;
  prompt: string;
  imageBase64: string;
  mimeType: string;
  temperature: number;
  maxTokens: number;
}

// What a registration carries beside the shortcuts.
export interface RegistrationOptions {
  pasteAbove?: number | null;
  expansionOffApps?: readonly string[];
}

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;
export type Listen = (event: string, handler: (payload: unknown) => void) => () => void;

export const AI_HELP_REQUESTED = 'ai-help-requested';
export const PICKER_REQUESTED = 'picker-requested';
export const PICKER_FAILED = 'picker-failed';

// What the picker inserts: a registered snippet by its shortcut, or text as it stands.
export type PickerChoice = { shortcut: string } | { content: string };

// Failure texts from the bridge are plain strings; keep them as Errors with that message.
function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === 'string' ? reason : String(reason));
}

export class Commands {
  constructor(
    private readonly invoke: Invoke = bridgeInvoke,
    private readonly listen: Listen = bridgeListen,
  ) {}

  private async call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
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

  // Empty, or why API keys cannot be protected now (a locked keyring that keeps their key).
  async secretProtectionNotice(): Promise<string> {
    return this.call<string>('secret_protection_notice', {});
  }

  async revealSecret(ciphertext: string): Promise<string> {
    return this.call<string>('reveal_secret', { ciphertext });
  }

  // Text longer than `pasteAbove` characters is pasted instead of typed (null or absent: never
  // for length); nothing expands in `expansionOffApps` (sent only when there are some).
  async setExpansionShortcuts(shortcuts: ExpansionShortcut[], options: RegistrationOptions = {}): Promise<void> {
    const { pasteAbove = null, expansionOffApps = [] } = options;
    await this.call(
      'set_expansion_shortcuts',
      expansionOffApps.length > 0 ? { shortcuts, pasteAbove, expansionOffApps } : { shortcuts, pasteAbove },
    );
  }

  // The applications with a window on the desktop now (executables or window classes), sorted.
  async listRunningApplications(): Promise<string[]> {
    const names = await this.call<unknown>('list_running_applications');
    return Array.isArray(names) ? names.filter((n): n is string => typeof n === 'string') : [];
  }

  // The model's reply as the back end gives it; rejects with the back end's failure text.
  async aiGenerate(request: AiGenerateRequest): Promise<unknown> {
    return this.call('ai_generate', { request });
  }

  // The waiting AI help request (checked by the caller), or null.
  async takePendingAiHelp(): Promise<unknown> {
    return this.call('take_pending_ai_help');
  }

  async showAiOverlayWindow(): Promise<void> {
    await this.call('show_ai_overlay_window');
  }

  // Hides the overlay window; with `paste`, the clipboard is pasted into the remembered window.
  async finishAiCapture(paste: boolean, content: string | null = null): Promise<void> {
    await this.call('finish_ai_capture', { content, paste });
  }

  // Takes the system-wide hotkey that opens the picker ("" for none); resolves to its canonical
  // text, rejects with the back end's text (for example when another program holds it).
  async setPickerHotkey(hotkey: string): Promise<string> {
    const answer = await this.call<{ hotkey?: unknown } | null>('set_picker_hotkey', { hotkey });
    return typeof answer?.hotkey === 'string' ? answer.hotkey : hotkey;
  }

  // Turns the window into the small picker box, on top of everything.
  async showPickerWindow(): Promise<void> {
    await this.call('show_picker_window');
  }

  // Puts the window back as it was and inserts the choice into the window the picker was opened
  // over (nothing with null).
  async finishPicker(choice: PickerChoice | null): Promise<void> {
    await this.call('finish_picker', {
      shortcut: choice && 'shortcut' in choice ? choice.shortcut : null,
      content: choice && 'content' in choice ? choice.content : null,
    });
  }

  // Whether the hotkey was pressed before this page could hear it (a page brought back by it).
  async takePickerRequest(): Promise<boolean> {
    return (await this.call<unknown>('take_picker_request')) === true;
  }

  onPickerRequested(handler: () => void): () => void {
    return this.listen(PICKER_REQUESTED, () => handler());
  }

  // Calls the handler with the text of each insertion the picker could not make after it closed
  // (the window it was opened over went away, for example).
  onPickerFailed(handler: (message: string) => void): () => void {
    return this.listen(PICKER_FAILED, (payload) => {
      const message = (payload as { message?: unknown } | null)?.message;
      if (typeof message === 'string' && message) handler(message);
    });
  }

  // How long the hidden window keeps this page (seconds, null: always) and whether the page is
  // busy (a dialog or the AI overlay is open) and must stay.
  async setPageRest(releaseAfterSeconds: number | null, busy: boolean): Promise<void> {
    await this.call('set_page_rest', { releaseAfterSeconds, busy });
  }

  // Calls the handler with each "ai-help-requested" payload; returns a function that stops it.
  onAiHelpRequested(handler: (payload: unknown) => void): () => void {
    return this.listen(AI_HELP_REQUESTED, handler);
  }
}
