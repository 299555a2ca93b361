#pragma once

#include <cstddef>
#include <string>

#include "expansion/key_outcome.hpp"
#include "expansion/placeholders.hpp"

namespace pravel {

// What an expansion types, and how far the cursor moves back afterwards.
struct ExpansionText {
  std::string text;
  std::size_t cursor_back = 0;  // Left-arrow presses after the text
  friend bool operator==(const ExpansionText&, const ExpansionText&) = default;
};

// The text of an expansion: placeholders filled in (when the snippet asks for it), then the
// case the shortcut was typed in applied to it. Capitalising takes the first character with case,
// after the cursor when nothing before it has case.
ExpansionText compose_expansion(const Expand& expand, const PlaceholderSources& sources);

}  // namespace pravel
