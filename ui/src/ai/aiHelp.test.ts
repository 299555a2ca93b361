import { afterEach, describe, expect, it, vi } from 'vitest';
import { Commands } from '../model/commands';
import { AiHelp } from './aiHelp';

describe('AiHelp.checked', () => {
  afterEach(() => vi.useRealTimers());

  const helpWith = (take: () => Promise<unknown>) => {
    const commands = new Commands(
      async (command) => (command === 'take_pending_ai_help' ? take() : null),
      () => () => {},
    );
    return new AiHelp(commands);
  };

  it.each([
    ['a waiting request', () => Promise.resolve({ title: 'T', shortcut: ';t', instructions: 'I', screenshot: '' }), true],
    ['nothing waiting', () => Promise.resolve(null), false],
    ['a failed check', () => Promise.reject(new Error('bridge down')), false],
  ])('is false until the first check has answered, then true and told, with %s', async (_, take, opened) => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    const help = helpWith(() => gate.then(take));
    const told: boolean[] = [];
    help.subscribe((state) => told.push(help.checked && state.aiOverlayOpen === opened));
    help.start();
    expect(help.checked).toBe(false);
    answer();
    await vi.waitFor(() => expect(help.checked).toBe(true));
    // Subscribers hear of it with the overlay already open for a waiting request.
    expect(told.at(-1)).toBe(true);
    help.stop();
  });

  it('is true outside the desktop shell, where nothing is ever waiting', () => {
    expect(new AiHelp(null).checked).toBe(true);
  });
});
