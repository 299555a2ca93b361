// Places in the top bar's "Application actions" group that other parts of the page fill in.
// Each renders its own buttons (and any dialog they open, using ./Modal); until then they render
// nothing, so the window never shows a button that does nothing.
import type { AppState, AppStore, Notifier } from '../model/storage';

export interface ActionSlotProps {
  store: AppStore;
  state: AppState;
  notify: Notifier;
}

// The lock button and the "Open security and privacy notes" button, in that order.
export { LockActions } from '../lock/LockActions';

// The "Open AI settings" button and the AI Models dialog (and the AI help overlay).
export { AiSettingsButton as AiSettingsAction } from '../ai/AiSettingsAction';
