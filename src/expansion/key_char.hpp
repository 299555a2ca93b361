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
// the layout in use produced it. Printable characters append (ASCII letters lower-cased; Shift
// symbols such as ":" or "@", Cyrillic, accented letters, ...); control characters and anything
// else leave the buffer alone.
KeyEffect typed_character_effect(char32_t typed);

// The effect of a virtual key whose translation by the active layout typed `typed` (0: nothing,
// or not known). Backspace, Tab, Enter and Escape act by their code; a key that typed a
// character outside ASCII, or an ASCII symbol or digit off the keypad, appends that character;
// every other key keeps the US table (a letter's case follows `typed`).
KeyEffect layout_key_effect(std::uint32_t vk, char32_t typed);

// True for the characters of the US table's unshifted keys: the alphabet of the shortcut
// index's trie (shortcuts with any other character are compared whole).
constexpr bool is_key_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == ' ' || c == ';' || c == '-' ||
         c == '.' || c == '/' || c == '[' || c == ']' || c == '\'';
}

}  // namespace pravel
