// The page's side of letting a hidden window's page go. The back end lets this page go once the
// window has been hidden for the time the settings give, unless the page says it is busy: a
// dialog or the AI overlay is open, and letting go would lose what is on screen. A page that has
// not spoken yet is never let go, so the first word comes once the start-up load is done and the
// shortcuts are registered.
import { releaseHiddenAfter } from './model/settings';
import type { Commands } from './model/commands';
import type { AppState } from './model/storage';

export interface RestSources {
  // A modal dialog or the AI overlay is open.
  busy(): boolean;
  // Whether the page knows yet if it was brought back for work (an AI request waiting for it);
  // until then it says nothing. Always ready without it.
  ready?(): boolean;
}

export function documentBusy(doc: Document = document): boolean {
  return doc.querySelector('[aria-modal="true"]') !== null;
}

export class PageRest {
  private last = '';
  private state: AppState | null = null;
  private settled = false;

  constructor(private readonly commands: Commands, private readonly sources: RestSources = { busy: () => documentBusy() }) {}

  // After every change of the state; says nothing before the load has ended.
  update(state: AppState): void {
    this.state = state;
    this.tell();
  }

  // The start-up is over: the shortcuts are registered (or held, see ShortcutRegistrar).
  settle(): void {
    this.settled = true;
    this.tell();
  }

  // Tells the back end what holds now, when it differs from what it was told last.
  tell(): void {
    const state = this.state;
    if (!this.settled || !state || !state.loaded || this.sources.ready?.() === false) return;
    const releaseAfterSeconds = releaseHiddenAfter(state.settings);
    const busy = this.sources.busy();
    const said = `${releaseAfterSeconds}:${busy}`;
    if (said === this.last) return;
    this.last = said;
    this.commands.setPageRest(releaseAfterSeconds, busy).catch((error) => {
      this.last = '';
      console.error('Unable to tell when the hidden window may let the page go', error);
    });
  }
}
