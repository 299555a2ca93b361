import { describe, expect, it } from 'vitest';
import { Commands } from './model/commands';
import { makeDefaultSettings, normalizeSettings } from './model/settings';
import type { AppState } from './model/storage';
import { PageRest } from './pageRest';

function stateWith(loaded: boolean, settings: unknown = {}): AppState {
  return { loaded, settings: normalizeSettings(settings) } as AppState;
}

describe('PageRest', () => {
  const setup = () => {
    const sent: unknown[] = [];
    let busy = false;
    const commands = new Commands(async (command, args) => {
      sent.push({ command, ...args });
      return null;
    });
    let ready = true;
    const rest = new PageRest(commands, { busy: () => busy, ready: () => ready });
    return { sent, rest, setBusy: (b: boolean) => (busy = b), setReady: (r: boolean) => (ready = r) };
  };

  it('says nothing before the load and the registration, then the delay of the settings and the busy state when they change', async () => {
    const { sent, rest, setBusy } = setup();
    rest.update(stateWith(false));
    rest.settle();
    rest.update(stateWith(true));
    rest.update(stateWith(true));
    setBusy(true);
    rest.tell();
    rest.update(stateWith(true, { releaseHiddenAfterSeconds: null }));
    await Promise.resolve();
    expect(sent).toEqual([
      { command: 'set_page_rest', releaseAfterSeconds: 120, busy: false },
      { command: 'set_page_rest', releaseAfterSeconds: 120, busy: true },
      { command: 'set_page_rest', releaseAfterSeconds: null, busy: true },
    ]);
  });
});

describe('PageRest before the page knows why it came', () => {
  it('says nothing until the page has checked for AI help waiting for it', async () => {
    const sent: unknown[] = [];
    let ready = false;
    let busy = false;
    const commands = new Commands(async (command, args) => {
      sent.push({ command, ...args });
      return null;
    });
    const rest = new PageRest(commands, { busy: () => busy, ready: () => ready });
    rest.settle();
    rest.update(stateWith(true));
    rest.tell();
    await Promise.resolve();
    expect(sent).toEqual([]);
    // The check found a request: the overlay is open by the time the page first speaks.
    ready = true;
    busy = true;
    rest.tell();
    await Promise.resolve();
    expect(sent).toEqual([{ command: 'set_page_rest', releaseAfterSeconds: 120, busy: true }]);
  });
});

describe('releaseHiddenAfterSeconds', () => {
  it('is kept when it is a wait in seconds or null, and left out otherwise', () => {
    const cases: [unknown, number | null | undefined][] = [
      [undefined, undefined],
      [null, null],
      [0, 0],
      [30.4, 30],
      [1e12, 86400],
      [-5, undefined],
      ['60', undefined],
      [Number.NaN, undefined],
    ];
    for (const [stored, kept] of cases) {
      const settings = normalizeSettings({ ...makeDefaultSettings(), releaseHiddenAfterSeconds: stored });
      expect(settings.releaseHiddenAfterSeconds, String(stored)).toBe(kept);
      expect('releaseHiddenAfterSeconds' in settings, String(stored)).toBe(kept !== undefined);
    }
  });
});
