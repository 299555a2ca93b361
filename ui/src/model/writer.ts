// Ordered writing of stored documents. Each lane runs one task at a time, in the order given.
// A save waiting at the end of a lane is replaced by a newer save (it would write an older state),
// so a burst of changes writes only the first and the last; exclusive tasks (changes of the lock
// files) are never dropped or passed, so saves and lock changes never interleave.

interface Entry {
  run: () => Promise<unknown>;
  coalesce: boolean;
  waiters: { resolve: (value: unknown) => void; reject: (error: unknown) => void }[];
}

export class WriteLane {
  private readonly queue: Entry[] = [];
  private running = false;
  private idleWaiters: (() => void)[] = [];

  // A save reads the state it writes when it runs, so replacing a waiting save loses nothing.
  save(task: () => Promise<void>): Promise<void> {
    return new Promise<unknown>((resolve, reject) => {
      const last = this.queue[this.queue.length - 1];
      if (last?.coalesce) {
        last.run = task;
        last.waiters.push({ resolve, reject });
      } else {
        this.queue.push({ run: task, coalesce: true, waiters: [{ resolve, reject }] });
      }
      void this.pump();
    }).then(() => undefined, () => undefined);
  }

  exclusive<T>(task: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.queue.push({ run: task, coalesce: false, waiters: [{ resolve: resolve as (v: unknown) => void, reject }] });
      void this.pump();
    });
  }

  // Resolves once nothing is running or waiting.
  idle(): Promise<void> {
    if (!this.running && this.queue.length === 0) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  private async pump(): Promise<void> {
    if (this.running) return;
    this.running = true;
    for (let entry = this.queue.shift(); entry; entry = this.queue.shift()) {
      try {
        const value = await entry.run();
        for (const w of entry.waiters) w.resolve(value);
      } catch (error) {
        for (const w of entry.waiters) w.reject(error);
      }
    }
    this.running = false;
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const resolve of waiters) resolve();
  }
}
