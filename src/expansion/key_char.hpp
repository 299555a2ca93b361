#pragma once

#include <cstdint>

namespace pravel {

// What one key does to the typed buffer.
struct KeyEffect {
  enum class Kind : std::uint8_t {
    none,    // not in the table: the buffer is left alone
    append,  // a character key
    erase,   // Backspace
    clear,   // Tab, Enter, Escape
  };
  Kind kind = Kind::none;
  char32_t character = 0;  // for append; the buffer stores it lower-cased
  // For append: the key typed the character's upper-case form (an ASCII `character` is given
  // lower-cased; for the others the character itself tells).
  bool upper = false;

  friend bool operator==(const KeyEffect&, const KeyEffect&) = default;
};

// The effect of a Windows virtual-key code alone: modifiers, Caps Lock and the keyboard layout
// are not consulted (the US layout's unshifted keys).
KeyEffect key_char(std::uint32_t vk);

// The effect of a key that typed `typed` into the application (0: it typed nothing known), as
// the layout in use produced it. ASCII characters append when a key can append them (see
// is_key_character, after lower-casing); other printable characters (Cyrillic, accented
// letters, ...) always append; control characters and anything else leave the buffer alone.
KeyEffect typed_character_effect(char32_t typed);

// The effect of a virtual key whose translation by the active layout typed `typed` (0: nothing,
// or not known). Backspace, Tab, Enter and Escape act by their code; a key that typed a
// character outside ASCII appends that character; every other key keeps the US table (on a US
// layout, only the case of a letter follows `typed`).
KeyEffect layout_key_effect(std::uint32_t vk, char32_t typed);

// True for the characters a key can append (what a typed buffer can ever hold).
constexpr bool is_key_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == ' ' || c == ';' || c == '-' ||
         c == '.' || c == '/' || c == '[' || c == ']' || c == '\'';
}

}  // namespace pravel
