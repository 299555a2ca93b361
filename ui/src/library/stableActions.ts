import { useRef } from 'preact/hooks';

type Actions = Record<string, (...args: never[]) => unknown>;

// One object for the whole life of the component whose methods call the latest `actions`: rows
// given it as a prop stay equal from render to render, so unchanged rows are not drawn again.
export function useStableActions<T extends { [K in keyof T]: (...args: never[]) => unknown }>(actions: T): T {
  const latest = useRef<Actions>(actions as unknown as Actions);
  latest.current = actions as unknown as Actions;
  const stable = useRef<T | null>(null);
  if (!stable.current) {
    const forward: Actions = {};
    for (const name of Object.keys(latest.current)) {
      forward[name] = (...args: never[]) => latest.current[name](...args);
    }
    stable.current = forward as unknown as T;
  }
  return stable.current;
}
