#include "expansion/key_char.hpp"

namespace pravel {

KeyEffect key_char(std::uint32_t vk) {
  using Kind = KeyEffect::Kind;
  if (vk >= 0x30 && vk <= 0x39) return {Kind::append, static_cast<char32_t>(vk)};
  if (vk >= 0x41 && vk <= 0x5A) return {Kind::append, static_cast<char32_t>(vk | 0x20)};
  switch (vk) {
    case 0x20:
      return {Kind::append, ' '};
    case 0xBA:
      return {Kind::append, ';'};
    case 0xBD:
      return {Kind::append, '-'};
    case 0xBE:
      return {Kind::append, '.'};
    case 0xBF:
      return {Kind::append, '/'};
    case 0xDB:
      return {Kind::append, '['};
    case 0xDD:
      return {Kind::append, ']'};
    case 0xDE:
      return {Kind::append, '\''};
    case 0x08:
      return {Kind::erase, 0};
    case 0x09:
    case 0x0D:
    case 0x1B:
      return {Kind::clear, 0};
    default:
      return {};
  }
}

namespace {

bool is_printable_beyond_ascii(char32_t c) {
  if (c < 0xA0 || c > 0x10FFFF) return false;  // ASCII and the C1 controls
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;
  if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)) return false;
  return true;
}

}  // namespace

KeyEffect typed_character_effect(char32_t typed) {
  using Kind = KeyEffect::Kind;
  if (typed < 0x80) {
    const char lower = static_cast<char>(typed >= 'A' && typed <= 'Z' ? typed | 0x20 : typed);
    if (typed >= 0x20 && typed < 0x7F) {
      return {Kind::append, static_cast<char32_t>(lower), lower != static_cast<char>(typed)};
    }
    return {};
  }
  if (is_printable_beyond_ascii(typed)) return {Kind::append, typed};
  return {};
}

KeyEffect layout_key_effect(std::uint32_t vk, char32_t typed) {
  const KeyEffect table = key_char(vk);
  if (table.kind == KeyEffect::Kind::erase || table.kind == KeyEffect::Kind::clear) return table;
  // Beyond ASCII, and the symbols a key types with Shift or AltGr (":" from Shift+;), the
  // character typed is what counts; keypad keys keep the table (they append nothing).
  const bool keypad = vk >= 0x60 && vk <= 0x6F;
  const bool letter = (typed >= 'A' && typed <= 'Z') || (typed >= 'a' && typed <= 'z');
  if (typed >= 0x80 || (typed > 0x20 && typed < 0x7F && !letter && !keypad)) {
    const KeyEffect effect = typed_character_effect(typed);
    if (effect.kind != KeyEffect::Kind::none) return effect;
  }
  // The table's letter, in the case the layout typed it.
  if (table.kind == KeyEffect::Kind::append && typed >= 'A' && typed <= 'Z' &&
      static_cast<char32_t>(typed | 0x20) == table.character) {
    return {KeyEffect::Kind::append, table.character, true};
  }
  return table;
}

}  // namespace pravel
