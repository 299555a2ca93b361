#pragma once

#include <optional>
#include <string>
#include <vector>

#include "expansion/app_rules.hpp"

namespace pravel {

// One registered shortcut, as the page sends it.
struct ExpansionShortcut {
  std::string shortcut;
  std::string content;               // the text to type, or an AI snippet's instructions
  std::optional<std::string> title;  // missing is distinct from empty
  bool aiMode = false;
  bool placeholders = false;  // fill in {{...}} when expanding (expansion/placeholders.hpp)
  bool matchCase = false;     // the text follows the case the shortcut was typed in
  // The text goes in through the clipboard instead of being typed.
  bool paste = false;
  AppRules apps = {};  // where it may fire; empty: everywhere

  friend bool operator==(const ExpansionShortcut&, const ExpansionShortcut&) = default;
};

// Trims (White_Space) and lower-cases (full mapping) every shortcut, drops the entries that can
// never be used (shortcut under 2 bytes, text snippet without content) and orders the rest by
// shortcut byte length, longest first, keeping the given order among equal lengths. Application
// names become keys (application_keys).
std::vector<ExpansionShortcut> normalize_shortcuts(std::vector<ExpansionShortcut> shortcuts);

}  // namespace pravel
