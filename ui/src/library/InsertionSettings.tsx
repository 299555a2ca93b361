// The library window's "Typing and pasting" button and its dialog: above how many characters a
// snippet's text is pasted through the clipboard instead of typed. Every edit is stored at once.
import { ClipboardPaste } from '../icons';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { DEFAULT_PASTE_ABOVE } from '../model/settings';
import { PickerHotkeyField } from '../picker/PickerHotkeyField';
import { Modal } from './Modal';
import type { ActionSlotProps } from './slots';

// The count the field holds, or undefined while it holds no whole number of 0 or more.
export function parsePasteAbove(text: string): number | undefined {
  const trimmed = text.trim();
  if (!/^\d{1,7}$/.test(trimmed)) return undefined;
  return Number(trimmed);
}

export function InsertionSettingsButton({ store, state }: ActionSlotProps) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" class="icon-button" aria-label="Typing and pasting settings" title="Typing and pasting settings" onClick={() => setOpen(true)}>
        <ClipboardPaste size={17} aria-hidden="true" />
      </button>
      {open && (
        <InsertionSettingsDialog
          pasteAbove={state.settings.pasteAbove}
          onChange={(pasteAbove) => store.updateSettings((s) => ({ ...s, pasteAbove }))}
          onClose={() => setOpen(false)}
        >
          {store.commands && (
            <PickerHotkeyField
              commands={store.commands}
              hotkey={state.settings.pickerHotkey}
              onChange={(pickerHotkey) => store.updateSettings((s) => ({ ...s, pickerHotkey }))}
            />
          )}
        </InsertionSettingsDialog>
      )}
    </>
  );
}

export function InsertionSettingsDialog(props: {
  pasteAbove: number | null;
  onChange: (pasteAbove: number | null) => void;
  onClose: () => void;
  // More settings of how snippets go in (the picker's hotkey in the desktop app).
  children?: ComponentChildren;
}) {
  const { pasteAbove, onChange } = props;
  const [text, setText] = useState(String(pasteAbove ?? DEFAULT_PASTE_ABOVE));
  const enabled = pasteAbove !== null;
  const valid = parsePasteAbove(text) !== undefined;
  return (
    <Modal labelledBy="insertion-title" describedBy="insertion-hint" class="insertion-dialog" onClose={props.onClose}>
      <header class="dialog-header">
        <h2 id="insertion-title">Typing and pasting</h2>
        <button type="button" class="button" onClick={props.onClose}>
          Close
        </button>
      </header>
      <div class="insertion-body">
        <label class="insertion-check">
          <input
            type="checkbox"
            checked={enabled}
            onChange={(e) => onChange(e.currentTarget.checked ? parsePasteAbove(text) ?? DEFAULT_PASTE_ABOVE : null)}
          />
          Paste long text instead of typing it
        </label>
        <label class="field">
          <span>Paste text longer than (characters)</span>
          <input
            type="number"
            min={0}
            step={1}
            inputMode="numeric"
            value={text}
            disabled={!enabled}
            aria-invalid={!valid}
            onInput={(e) => {
              const next = e.currentTarget.value;
              setText(next);
              const count = parsePasteAbove(next);
              if (count !== undefined) onChange(count);
            }}
          />
        </label>
        {enabled && !valid && <p class="field-error">Enter a whole number of characters, 0 or more.</p>}
        <p id="insertion-hint" class="insertion-hint">
          Pasted text goes in through the clipboard in one piece: it is quick, and its line breaks never send a chat
          message early. What the clipboard held before comes back afterwards. A snippet can also ask to be pasted
          whatever its length, in its editor.
        </p>
        {props.children}
      </div>
    </Modal>
  );
}
