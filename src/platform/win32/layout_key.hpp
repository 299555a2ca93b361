#pragma once

// The character a key types in a given keyboard layout, as the application that receives it
// reads it: ToUnicodeEx with the layout of the foreground window's thread.

#include <windows.h>

#include "expansion/key_char.hpp"

namespace pravel {

struct LayoutCharacter {
  char32_t character = 0;  // 0: the key types nothing (or only a control character); when dead,
                           // the accent's spacing form, if the layout gives one
  bool dead = false;       // a dead key: it waits for the next key
};

// What the reader asks the system: the layout, the keys held and ToUnicodeEx. Tests put tables of
// other layouts in its place (Wine has the US one only).
class KeyboardLayoutSource {
 public:
  virtual ~KeyboardLayoutSource() = default;
  // The layout of the foreground window's thread.
  virtual HKL foreground_layout() = 0;
  // Fills `keys` (zeroed, 256 entries) as GetKeyboardState would for the keys that pick a level
  // (Shift, Ctrl, Alt, each side) and Caps Lock.
  virtual void held_keys(BYTE* keys) = 0;
  // ToUnicodeEx, leaving the dead-key state of every thread untouched.
  virtual int to_unicode(UINT vk, UINT scan, const BYTE* keys, wchar_t* out, int size,
                         HKL layout) = 0;
};

// The running system's.
KeyboardLayoutSource& system_keyboard_layout();

// `keys` is a keyboard state as GetKeyboardState gives it (0x80: down; bit 0 of VK_CAPITAL:
// Caps Lock on). Leaves the dead-key state of the calling thread untouched.
LayoutCharacter layout_character(KeyboardLayoutSource& source, UINT vk, UINT scan, const BYTE* keys,
                                 HKL layout);
LayoutCharacter layout_character(UINT vk, UINT scan, const BYTE* keys, HKL layout);

// The character a dead key's accent (its spacing form, as ToUnicodeEx gives it) makes with the
// next key's character: the composed letter, the accent itself after a space, or 0 when the two
// do not compose (the application then receives both).
char32_t compose_dead_key(char32_t accent, char32_t next);

// Reads each key-down as the foreground window's layout types it: a shortcut typed on AZERTY,
// QWERTZ or a Cyrillic layout matches what the user sees. A dead key appends nothing; the key
// after it appends the character the two compose, once (a key that does not compose with it
// empties the buffer, the application receiving two characters). With Ctrl and Alt held (AltGr
// is both), a key counts by what it types: AltGr's characters append and a Ctrl+Alt shortcut
// types nothing.
class LayoutKeyReader {
 public:
  explicit LayoutKeyReader(KeyboardLayoutSource& source = system_keyboard_layout())
      : source_(source) {}
  KeyEffect effect(UINT vk, UINT scan);

 private:
  KeyboardLayoutSource& source_;
  bool dead_pending_ = false;
  char32_t dead_accent_ = 0;
};

}  // namespace pravel
