// The places of the library window that other parts of the page fill in: the lock screen, the
// buttons of the top bar's "Application actions" group (each with any dialog it opens), lasting
// notices above the command row and overlays above everything. The page's top level provides them, so this folder
// imports nothing from the lock or the AI parts; a place left empty renders nothing.
import { createContext, type ComponentType } from 'preact';
import { useContext } from 'preact/hooks';
import type { AppState, AppStore, Notifier } from '../model/storage';

export interface ActionSlotProps {
  store: AppStore;
  state: AppState;
  notify: Notifier;
}

export interface WindowSlots {
  lockScreen?: ComponentType<ActionSlotProps>;
  // In the order they appear, after the theme button.
  appActions: ComponentType<ActionSlotProps>[];
  notices: ComponentType<ActionSlotProps>[];
  // Drawn over whatever shows once the data is loaded, the lock screen included (the AI overlay:
  // an AI shortcut works without unlocking).
  overlays: ComponentType<ActionSlotProps>[];
}

const SlotsContext = createContext<WindowSlots>({ appActions: [], notices: [], overlays: [] });

export const SlotsProvider = SlotsContext.Provider;

export function useSlots(): WindowSlots {
  return useContext(SlotsContext);
}
