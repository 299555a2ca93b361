#pragma once

#include <cstdint>
#include <optional>

namespace pravel {

// The Windows virtual-key code whose press appends `c` on a US layout (without Shift), for
// driving handle_key_down from text in tests and benchmarks; none for other characters.
inline std::optional<std::uint32_t> virtual_key_for(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c);
  switch (c) {
    case ' ':
      return 0x20;
    case ';':
      return 0xBA;
    case '-':
      return 0xBD;
    case '.':
      return 0xBE;
    case '/':
      return 0xBF;
    case '[':
      return 0xDB;
    case ']':
      return 0xDD;
    case '\'':
      return 0xDE;
    default:
      return std::nullopt;
  }
}

}  // namespace pravel
