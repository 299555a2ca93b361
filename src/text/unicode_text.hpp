#pragma once

// Case mapping and code-point stepping over UTF-8 (trimming is in text/text_helpers.hpp).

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

// Whether c has case: it is a letter with an upper- or lower-case form (a, Ж, é; not 1 or ;).
bool is_cased(char32_t c);

// The full upper-case mapping of every code point ("ß" becomes "SS"; no context-dependent
// rules). Bytes that are not valid UTF-8 are kept as they are.
std::string to_upper_full(std::string_view text);

// The text with its first cased character in title case ("émile" -> "Émile", "ǆ" -> "ǅ");
// everything else is kept.
std::string capitalize_first(std::string_view text);

// The code point at text[i] (U+FFFD for an invalid byte), advancing i past it.
char32_t next_scalar_value(std::string_view text, std::size_t& i);

// Number of Unicode scalar values (an invalid byte counts as one).
std::size_t count_scalar_values(std::string_view text);

}  // namespace pravel
