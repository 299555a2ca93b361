#include "expansion/case_following.hpp"

#include "text/unicode_text.hpp"

namespace pravel {

TypedCase typed_case(std::string_view lowered, const bool* upper) {
  std::size_t cased = 0;
  std::size_t capitals = 0;
  bool first_capital = false;
  for (std::size_t i = 0; i < lowered.size();) {
    const std::size_t at = i;
    const char32_t c = next_scalar_value(lowered, i);
    if (!is_cased(c)) continue;
    if (upper[at]) {
      if (cased == 0) first_capital = true;
      ++capitals;
    }
    ++cased;
  }
  if (!first_capital) return TypedCase::as_stored;
  if (capitals == 1) return TypedCase::capitalized;
  return capitals == cased ? TypedCase::all_caps : TypedCase::as_stored;
}

std::string follow_case(std::string_view text, TypedCase typed) {
  switch (typed) {
    case TypedCase::capitalized:
      return capitalize_first(text);
    case TypedCase::all_caps:
      return to_upper_full(text);
    case TypedCase::as_stored:
      break;
  }
  return std::string(text);
}

bool has_cased_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (is_cased(next_scalar_value(text, i))) return true;
  }
  return false;
}

}  // namespace pravel
