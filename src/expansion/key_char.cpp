#include "expansion/key_char.hpp"

namespace pravel {

KeyEffect key_char(std::uint32_t vk) {
  using Kind = KeyEffect::Kind;
  if (vk >= 0x30 && vk <= 0x39) return {Kind::append, static_cast<char>(vk)};
  if (vk >= 0x41 && vk <= 0x5A) return {Kind::append, static_cast<char>(vk | 0x20)};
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

}  // namespace pravel
