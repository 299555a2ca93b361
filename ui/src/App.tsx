// The page's screens. Inside the desktop shell the data lives in app-data files reached through
// the command bridge; in a browser it lives in localStorage.
import { invoke, inDesktopShell } from './bridge';
import { LibraryApp } from './library/LibraryApp';
import { ShortcutRegistrar } from './library/registration';
import { AppStore } from './model/storage';

performance.mark('pravel-start');
export const appStore = new AppStore({ invoke: inDesktopShell ? invoke : undefined });
const registrar = inDesktopShell
  ? new ShortcutRegistrar(invoke, (m, a) => appStore.notify(m, a), (m, e) => appStore.log(m, e))
  : undefined;

if (typeof window !== 'undefined') window.addEventListener('pagehide', () => appStore.close());
void appStore.loadAppData();

export function App() {
  return <LibraryApp store={appStore} registrar={registrar} />;
}
