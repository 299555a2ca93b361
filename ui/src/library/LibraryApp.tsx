// The page's top level: the notification area, the choice of screen, and the registration of
// the library's shortcuts with the expansion engine.
import { useEffect, useMemo } from 'preact/hooks';
import type { AppStore } from '../model/storage';
import { PickerHost } from '../picker/PickerHost';
import { buildShortcutList } from './logic';
import { LibraryWindow } from './LibraryWindow';
import type { ShortcutRegistrar } from './registration';
import { LoadingScreen } from './Screens';
import { useSlots } from './slots';
import { Toast, useToast } from './Toast';
import { useAppState } from './useStore';

export function LibraryApp({ store, registrar }: { store: AppStore; registrar?: ShortcutRegistrar }) {
  const state = useAppState(store);
  const { lockScreen: LockScreen, overlays } = useSlots();
  const { toast, notify, dismiss } = useToast();

  useEffect(() => {
    store.notify = notify;
    const waiting = store.waitingNotice;
    store.waitingNotice = null;
    if (waiting) notify(waiting.message, waiting.action);
  }, [store, notify]);

  // After the load, and after every change of the snippets, of the lock or of the off list.
  const snippets = state.library.snippets;
  const pasteAbove = state.settings.pasteAbove;
  const offApps = state.settings.expansionOffApps;
  useEffect(() => {
    if (!registrar || !state.loaded) return;
    void registrar.register(buildShortcutList(snippets, state.locked), {
      pasteAbove,
      expansionOffApps: offApps,
      locked: state.locked,
    });
  }, [registrar, state.loaded, state.locked, snippets, pasteAbove, offApps]);

  const theme = state.settings.theme;
  useEffect(() => {
    document.documentElement.dataset.theme = theme;
  }, [theme]);

  const slotProps = useMemo(() => ({ store, state, notify }), [store, state, notify]);

  return (
    <>
      {!state.loaded ? (
        <LoadingScreen />
      ) : state.locked ? (
        LockScreen && <LockScreen {...slotProps} />
      ) : (
        <LibraryWindow {...slotProps} />
      )}
      {state.loaded && overlays.map((Overlay, i) => <Overlay key={i} {...slotProps} />)}
      <PickerHost
        commands={store.commands}
        loaded={state.loaded}
        locked={state.locked}
        library={state.library}
        settings={state.settings}
        notify={notify}
      />
      <Toast toast={toast} dismiss={dismiss} />
    </>
  );
}
