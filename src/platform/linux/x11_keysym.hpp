#pragma once

// What a key symbol, as the active layout produced it, does to the typed buffer. Pure: no
// display connection, so it is tested with a table of symbols.

#include "expansion/key_char.hpp"

namespace pravel {

// Carries what the keys before told about the one being read: a dead key waits for the next
// character, which the application then receives composed.
struct X11KeyReading {
  bool dead_pending = false;
};

// `keysym` is the symbol the key produced for the active group and shift level. With a command
// modifier held (Ctrl, Alt, Super) a character key is a command for the application: it never
// completes a shortcut and the buffer is emptied. A dead key appends nothing; the character
// after it is one we cannot name for sure (composed, or the accent alone), so it empties the
// buffer instead of appending a wrong one. Keypad keys leave the buffer alone.
KeyEffect x11_key_effect(unsigned long keysym, bool command_held, X11KeyReading& reading);

}  // namespace pravel
