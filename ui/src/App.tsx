// The page's screens. Inside the desktop shell the data lives in app-data files reached through
// the command bridge; in a browser it lives in localStorage. The library window's places for the
// lock and the AI parts are filled in here.
import { invoke, inDesktopShell, resumedPage } from './bridge';
import { AiHelpOverlay, AiSettingsButton } from './ai/AiSettingsAction';
import { InsertionSettingsButton } from './library/InsertionSettings';
import { LibraryApp } from './library/LibraryApp';
import { ShortcutRegistrar } from './library/registration';
import { SlotsProvider, type WindowSlots } from './library/slots';
import { LockActions } from './lock/LockActions';
import { LockScreen } from './lock/LockScreen';
import { AppStore } from './model/storage';
import { documentBusy, PageRest } from './pageRest';

performance.mark('pravel-start');
export const appStore = new AppStore({ invoke: inDesktopShell ? invoke : undefined });
// Inside the shell: when the hidden window may let this page go (see PageRest). A page brought
// back for an AI shortcut first takes the request and opens its overlay, then speaks.
const rest = appStore.commands
  ? new PageRest(appStore.commands, {
      busy: () => documentBusy() || appStore.aiHelp.state.aiOverlayOpen,
      ready: () => appStore.aiHelp.checked,
    })
  : undefined;
const registrar = inDesktopShell
  ? new ShortcutRegistrar(invoke, (m, a) => appStore.notify(m, a), (m, e) => appStore.log(m, e), {
      holdWhileLocked: resumedPage,
      settled: () => rest?.settle(),
    })
  : undefined;
if (rest) {
  appStore.subscribe((state) => rest.update(state));
  // After the overlay has left the document.
  appStore.aiHelp.subscribe(() => setTimeout(() => rest.tell(), 50));
  // Dialogs open and close only while the window shows; when it hides, what is open stays open.
  // The look is taken a moment later too, after what the hiding itself closes.
  document.addEventListener('visibilitychange', () => {
    rest.tell();
    setTimeout(() => rest.tell(), 500);
  });
}

const slots: WindowSlots = {
  lockScreen: LockScreen,
  // The lock button and the security notes button, the AI settings button, then typing and pasting.
  appActions: [LockActions, AiSettingsButton, InsertionSettingsButton],
  notices: [],
  overlays: [AiHelpOverlay],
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
