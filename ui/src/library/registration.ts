// Keeps the expansion engine's shortcut list in step with the library. Each call replaces the
// engine's whole list; one call runs at a time and only the newest waiting list is sent next, so
// the engine always ends with the list of the latest change.
import type { ExpansionShortcut, RegistrationOptions } from '../model/commands';
import { Commands, type Invoke } from '../model/commands';
import { LatestOnly, type ErrorLog, type Notifier } from '../model/storage';

export class ShortcutRegistrar {
  private readonly runner = new LatestOnly();
  private readonly commands: Commands;

  constructor(invoke: Invoke, private readonly notify: Notifier, private readonly log: ErrorLog) {
    this.commands = new Commands(invoke);
  }

  register(list: ExpansionShortcut[], options: RegistrationOptions = {}): Promise<void> {
    return this.runner.run(async () => {
      try {
        await this.commands.setExpansionShortcuts(list, options);
      } catch (error) {
        this.log('Unable to register expansion shortcuts', error);
        this.notify('Expansion engine failed');
      }
    });
  }

  idle(): Promise<void> {
    return this.runner.idle();
  }
}
