// Holds the picker's hotkey for the page and opens the picker when the back end says it was
// pressed. Outside the desktop shell (no commands) it does nothing.
import { useEffect, useState } from 'preact/hooks';
import type { Library, Settings } from '../model';
import type { Notifier } from '../model/storage';
import type { Commands, PickerChoice } from '../model/commands';
import { DEFAULT_PICKER_HOTKEY } from '../model/settings';
import { Picker } from './Picker';

export function PickerHost(props: {
  commands: Commands | null;
  loaded: boolean;
  locked: boolean;
  library: Library;
  settings: Settings;
  notify: Notifier;
}) {
  const { commands, loaded, locked, library, settings, notify } = props;
  const [open, setOpen] = useState(false);
  const hotkey = settings.pickerHotkey ?? DEFAULT_PICKER_HOTKEY;

  useEffect(() => {
    if (!commands || !loaded) return;
    commands.setPickerHotkey(hotkey).catch((error: Error) => notify(`The snippet picker has no hotkey: ${error.message}`));
  }, [commands, loaded, hotkey]);

  useEffect(() => commands?.onPickerRequested(() => setOpen(true)), [commands]);
  // Nothing was inserted: the notice stays until dismissed, as the chosen text went nowhere.
  useEffect(
    () => commands?.onPickerFailed((message) => notify(message, { label: 'OK', run: () => undefined })),
    [commands],
  );
  // A page started by the hotkey itself (the hidden window had let its page go) missed the event.
  useEffect(() => {
    if (!commands || !loaded) return;
    commands.takePickerRequest().then((requested) => requested && setOpen(true)).catch(() => undefined);
  }, [commands, loaded]);

  useEffect(() => {
    if (!open || !commands) return;
    commands.showPickerWindow().catch((error: Error) => console.error('Unable to show the picker', error));
  }, [open, commands]);

  if (!open || !commands) return null;
  const close = (choice: PickerChoice | null) => {
    setOpen(false);
    commands.finishPicker(choice).catch((error: Error) => notify(error.message));
  };
  return <Picker library={library} locked={locked || !loaded} onClose={close} />;
}
