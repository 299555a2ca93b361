// Keeps the expansion engine's shortcut list in step with the library. Each call replaces the
// engine's whole list; one call runs at a time and only the newest waiting list is sent next, so
// the engine always ends with the list of the latest change.
//
// A page that replaces one the hidden window let go (the bridge says `resumed`) starts locked
// when the library is encrypted, while the engine still expands with the list the previous,
// unlocked page registered: that list stays until this page is unlocked (or locked on purpose
// after that), instead of being emptied by a lock the user never chose.
import type { ExpansionShortcut, RegistrationOptions } from '../model/commands';
import { Commands, type Invoke } from '../model/commands';
import { LatestOnly, type ErrorLog, type Notifier } from '../model/storage';

export interface RegistrarOptions {
  // Keep the engine's list while the page is locked, until its first unlocked registration.
  holdWhileLocked?: boolean;
  // After the first registration has ended (or was held).
  settled?: () => void;
}

export class ShortcutRegistrar {
  private readonly runner = new LatestOnly();
  private readonly commands: Commands;
  private holding: boolean;

  constructor(
    invoke: Invoke,
    private readonly notify: Notifier,
    private readonly log: ErrorLog,
    private readonly options: RegistrarOptions = {},
  ) {
    this.commands = new Commands(invoke);
    this.holding = options.holdWhileLocked === true;
  }

  // `locked`: the page is on its lock screen (the list is then empty).
  register(list: ExpansionShortcut[], options: RegistrationOptions & { locked?: boolean } = {}): Promise<void> {
    const { locked = false, ...sent } = options;
    if (this.holding) {
      if (locked) {
        this.options.settled?.();
        return Promise.resolve();
      }
      this.holding = false;
    }
    return this.runner.run(async () => {
      try {
        await this.commands.setExpansionShortcuts(list, sent);
      } catch (error) {
        this.log('Unable to register expansion shortcuts', error);
        this.notify('Expansion engine failed');
      }
      this.options.settled?.();
    });
  }

  idle(): Promise<void> {
    return this.runner.idle();
  }
}
