#pragma once

// The Unicode operations shortcut normalising needs besides trimming (ai/ai_text.hpp).

#include <cstddef>
#include <string>
#include <string_view>

namespace pravel {

// The full lower-case mapping of every code point (U+0130 becomes "i\u0307"; no
// context-dependent rules). Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_full(std::string_view text);

// One code point's full lower-case mapping in UTF-8 (at most three code points), without
// allocating: what the typed buffer stores for a typed character.
struct LowerBytes {
  char bytes[12] = {};
  std::size_t size = 0;
  LowerBytes& operator+=(char c);
  std::string_view view() const { return {bytes, size}; }
};
LowerBytes lower_utf8(char32_t c);

// Number of Unicode scalar values (an invalid byte counts as one).
std::size_t count_scalar_values(std::string_view text);

}  // namespace pravel
