// The page's screens. Inside the desktop shell the data lives in app-data files reached through
// the command bridge; in a browser it lives in localStorage. The library window's places for the
// lock and the AI parts are filled in here.
import { invoke, inDesktopShell } from './bridge';
import { AiSettingsButton } from './ai/AiSettingsAction';
import { InsertionSettingsButton } from './library/InsertionSettings';
import { LibraryApp } from './library/LibraryApp';
import { ShortcutRegistrar } from './library/registration';
import { SlotsProvider, type WindowSlots } from './library/slots';
import { LockActions } from './lock/LockActions';
import { LockScreen } from './lock/LockScreen';
import { AppStore } from './model/storage';

performance.mark('pravel-start');
export const appStore = new AppStore({ invoke: inDesktopShell ? invoke : undefined });
const registrar = inDesktopShell
  ? new ShortcutRegistrar(invoke, (m, a) => appStore.notify(m, a), (m, e) => appStore.log(m, e))
  : undefined;

const slots: WindowSlots = {
  lockScreen: LockScreen,
  // The lock button and the security notes button, the AI settings button, then typing and pasting.
  appActions: [LockActions, AiSettingsButton, InsertionSettingsButton],
  notices: [],
};

if (typeof window !== 'undefined') window.addEventListener('pagehide', () => appStore.close());
void appStore.loadAppData();

export function App() {
  return (
    <SlotsProvider value={slots}>
      <LibraryApp store={appStore} registrar={registrar} />
    </SlotsProvider>
  );
}
