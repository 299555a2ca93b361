// The page's side of the command bridge. Inside the desktop shell, a document-start script of the
// shell installs window.__PRAVEL_IPC__ (it carries the shell's invocation key); in an ordinary
// browser it is absent and the page keeps its data in browser storage.

export interface PravelIpc {
  // Resolves with the command's JSON result; rejects with its failure text (a string).
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Calls handler with each event's JSON payload; returns a function that stops listening.
  listen(event: string, handler: (payload: unknown) => void): () => void;
  // This page replaces one that the hidden window let go to free its memory.
  readonly resumed?: boolean;
}

declare global {
  interface Window {
    __PRAVEL_IPC__?: PravelIpc;
  }
}

function ipc(): PravelIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__PRAVEL_IPC__;
}

export const inDesktopShell: boolean = ipc() !== undefined;
export const resumedPage: boolean = ipc()?.resumed === true;

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = ipc();
  if (!bridge) return Promise.reject('The desktop bridge is not available.');
  return bridge.invoke(command, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const bridge = ipc();
  if (!bridge) return () => {};
  return bridge.listen(event, handler as (payload: unknown) => void);
}
