import { useEffect, useState } from 'preact/hooks';
import type { AppState, AppStore } from '../model/storage';

export function useAppState(store: AppStore): AppState {
  const [state, setState] = useState(store.state);
  useEffect(() => {
    setState(store.state);
    return store.subscribe(setState);
  }, [store]);
  return state;
}
