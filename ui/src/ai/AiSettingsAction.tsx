// The library window's "Open AI settings" button with the AI Models dialog it opens, and the AI
// help overlay.
import { Bot } from '../icons';
import { useState } from 'preact/hooks';
import type { ActionSlotProps } from '../library/slots';
import { AiModelsDialog } from './AiModelsDialog';
import { AiHelpHost } from './AiOverlay';

export function AiSettingsButton({ store, state }: ActionSlotProps) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" class="icon-button" aria-label="Open AI settings" title="Open AI settings" onClick={() => setOpen(true)}>
        <Bot size={17} aria-hidden="true" />
      </button>
      {open && (
        <AiModelsDialog
          settings={state.settings}
          keysNotSaved={state.keysNotSaved}
          onChange={(next) => store.setSettings(next)}
          onSaveAgain={() => void store.saveSettings()}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}

// The AI help overlay, drawn over the library window and the lock screen alike: models and keys
// are not part of the encrypted library.
export function AiHelpOverlay({ store, state }: ActionSlotProps) {
  if (!store.aiHelp.commands) return null;
  return <AiHelpHost help={store.aiHelp} models={state.settings.models} activeModelId={state.settings.activeModelId} />;
}
