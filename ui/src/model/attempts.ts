// Wrong passcodes in a row and the wait they impose: after five, each further try waits, 30
// seconds first and twice as long after every further wrong passcode, up to 15 minutes. The count
// is kept in browser storage, so reloading the page does not reset it; it holds no secret.
import type { KeyValueStore } from './documents';

export const ATTEMPTS_KEY = 'pravel-unlock-attempts-v1';
export const FREE_ATTEMPTS = 5;
const FIRST_WAIT_MS = 30_000;
const LONGEST_WAIT_MS = 15 * 60_000;

// The wait after the given number of wrong passcodes in a row.
export function waitAfter(failures: number): number {
  if (failures < FREE_ATTEMPTS) return 0;
  return Math.min(LONGEST_WAIT_MS, FIRST_WAIT_MS * 2 ** Math.min(failures - FREE_ATTEMPTS, 20));
}

export class UnlockAttempts {
  private failures = 0;
  private until = 0;

  constructor(private readonly kv: KeyValueStore | null, private readonly now: () => number = Date.now) {
    try {
      const saved: unknown = JSON.parse(kv?.getItem(ATTEMPTS_KEY) ?? 'null');
      if (saved && typeof saved === 'object') {
        const { failures, until } = saved as Record<string, unknown>;
        if (Number.isSafeInteger(failures) && (failures as number) > 0) this.failures = failures as number;
        if (typeof until === 'number' && Number.isFinite(until)) this.until = until;
      }
    } catch {
      // Nothing usable stored: start counting afresh.
    }
  }

  // Milliseconds before the next passcode may be tried; 0 when it may be tried now. A clock set
  // back never makes the wait longer than its length.
  remaining(): number {
    return Math.max(0, Math.min(this.until - this.now(), waitAfter(this.failures)));
  }

  failed(): void {
    this.failures++;
    this.until = this.now() + waitAfter(this.failures);
    this.persist();
  }

  succeeded(): void {
    if (this.failures === 0 && this.until === 0) return;
    this.failures = 0;
    this.until = 0;
    this.persist();
  }

  private persist(): void {
    try {
      if (this.failures === 0) this.kv?.removeItem(ATTEMPTS_KEY);
      else this.kv?.setItem(ATTEMPTS_KEY, JSON.stringify({ failures: this.failures, until: this.until }));
    } catch {
      // Browser storage refused: the count still holds for this run.
    }
  }
}
