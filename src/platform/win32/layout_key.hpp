#pragma once

// The character a key types in a given keyboard layout, as the application that receives it
// reads it: ToUnicodeEx with the layout of the foreground window's thread.

#include <windows.h>

#include "expansion/key_char.hpp"

namespace pravel {

struct LayoutCharacter {
  char32_t character = 0;  // 0: the key types nothing (or only a control character)
  bool dead = false;       // a dead key: it waits for the next key
};

// `keys` is a keyboard state as GetKeyboardState gives it (0x80: down; bit 0 of VK_CAPITAL:
// Caps Lock on). Leaves the dead-key state of the calling thread untouched.
LayoutCharacter layout_character(UINT vk, UINT scan, const BYTE* keys, HKL layout);

// Reads each key-down as the foreground window's layout types it: a shortcut typed on AZERTY,
// QWERTZ or a Cyrillic layout matches what the user sees. Dead keys append nothing, and the key
// after one empties the buffer (its composed character is the application's to make).
class LayoutKeyReader {
 public:
  KeyEffect effect(UINT vk, UINT scan);

 private:
  bool dead_pending_ = false;
};

}  // namespace pravel
