#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "expansion/key_outcome.hpp"
#include "expansion/placeholders.hpp"

namespace pravel {

// What an expansion types, and how far the cursor moves back afterwards.
struct ExpansionText {
  std::string text;
  std::size_t cursor_back = 0;  // Left-arrow presses after the text and the steps
  // Sent after `text`, in order, when the snippet presses keys or pauses.
  std::vector<ExpansionStep> steps;
  // Whether a key is pressed: what was sent then cannot be taken back by erasing characters.
  bool has_key_presses() const;
  friend bool operator==(const ExpansionText&, const ExpansionText&) = default;
};

// The text of an expansion: placeholders filled in (when the snippet asks for it), then the
// case the shortcut was typed in applied to it. Capitalising takes the first character with case,
// after the cursor when nothing before it has case.
ExpansionText compose_expansion(const Expand& expand, const PlaceholderSources& sources);

}  // namespace pravel
