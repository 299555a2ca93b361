#pragma once

#include <cstdint>

namespace pravel {

// What one key (a Windows virtual-key code) does to the typed buffer. Only the code counts:
// modifiers, Caps Lock and the keyboard layout are not consulted.
struct KeyEffect {
  enum class Kind : std::uint8_t {
    none,    // not in the table: the buffer is left alone
    append,  // a character key
    erase,   // Backspace
    clear,   // Tab, Enter, Escape
  };
  Kind kind = Kind::none;
  char character = 0;  // for append

  friend bool operator==(const KeyEffect&, const KeyEffect&) = default;
};

KeyEffect key_char(std::uint32_t vk);

// True for the characters a key can append (what a typed buffer can ever hold).
constexpr bool is_key_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == ' ' || c == ';' || c == '-' ||
         c == '.' || c == '/' || c == '[' || c == ']' || c == '\'';
}

}  // namespace pravel
