import { describe, expect, it } from 'vitest';
import { ShortcutRegistrar } from './registration';

const hey = [{ shortcut: ';hey', content: 'Hello', title: 'Greeting', aiMode: false }];

describe('ShortcutRegistrar on a page that replaces one let go', () => {
  const setup = (holdWhileLocked: boolean) => {
    const sent: unknown[] = [];
    let settled = 0;
    const registrar = new ShortcutRegistrar(
      async (_command, args) => {
        sent.push(args.shortcuts);
        return null;
      },
      () => {},
      () => {},
      { holdWhileLocked, settled: () => settled++ },
    );
    return { sent, registrar, settledYet: () => settled > 0 };
  };

  it('keeps the engine list while locked, then registers once unlocked and on a chosen lock after that', async () => {
    const { sent, registrar, settledYet } = setup(true);
    await registrar.register([], { locked: true });
    expect(sent).toEqual([]);
    expect(settledYet()).toBe(true);
    await registrar.register(hey, { locked: false });
    await registrar.register([], { locked: true });
    expect(sent).toEqual([hey, []]);
  });

  it('a page started as usual registers the empty list of a locked start', async () => {
    const { sent, registrar, settledYet } = setup(false);
    expect(settledYet()).toBe(false);
    await registrar.register([], { locked: true });
    expect(sent).toEqual([[]]);
    expect(settledYet()).toBe(true);
  });
});
