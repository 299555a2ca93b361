// The snippet picker's hotkey in the settings: taken when the field is left or Enter is pressed.
// The back end checks it (a combination it can read, and one no other program holds) before it is
// stored; a refused one leaves the stored hotkey as it was and says why.
import { useState } from 'preact/hooks';
import type { Commands } from '../model/commands';
import { DEFAULT_PICKER_HOTKEY } from '../model/settings';

export function PickerHotkeyField(props: { commands: Commands; hotkey: string | undefined; onChange: (hotkey: string) => void }) {
  const stored = props.hotkey ?? DEFAULT_PICKER_HOTKEY;
  const [text, setText] = useState(stored);
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);

  const apply = async () => {
    const wanted = text.trim();
    if (wanted === stored || busy) {
      setProblem('');
      return;
    }
    setBusy(true);
    try {
      const taken = await props.commands.setPickerHotkey(wanted);
      setText(taken);
      setProblem('');
      props.onChange(taken);
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
      // The stored hotkey stays in force.
      await props.commands.setPickerHotkey(stored).catch(() => undefined);
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <label class="field">
        <span>Snippet picker hotkey</span>
        <input
          type="text"
          value={text}
          spellcheck={false}
          placeholder="Off"
          aria-invalid={problem !== ''}
          aria-describedby="picker-hotkey-hint"
          onInput={(e) => setText(e.currentTarget.value)}
          onBlur={() => void apply()}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void apply();
            }
          }}
        />
      </label>
      {problem && <p class="field-error" role="alert">{problem}</p>}
      <p id="picker-hotkey-hint" class="insertion-hint">
        Opens a small list of your snippets over any application: type to find one, Enter inserts it where you were.
        For example Ctrl+Alt+Space or Win+Shift+V; leave it empty to turn the picker off.
      </p>
    </>
  );
}
