import { useRef } from 'preact/hooks';

type Actions = Record<string, (...args: never[]) => unknown>;

// One object for the whole life of the component whose methods call the latest `actions`: rows
// given it as a prop stay equal from render to render, so unchanged rows are not drawn again.
export function useStableActions<T extends Actions>(actions: T): T {
  const latest = useRef(actions);
  latest.current = actions;
  const stable = useRef<T | null>(null);
  if (!stable.current) {
    const forward: Actions = {};
    for (const name of Object.keys(actions)) {
      forward[name] = (...args: never[]) => latest.current[name](...args);
    }
    stable.current = forward as T;
  }
  return stable.current;
}
