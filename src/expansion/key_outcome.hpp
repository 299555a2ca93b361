#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace pravel {

// The key goes on to the application untouched.
struct PassOn {
  friend bool operator==(const PassOn&, const PassOn&) = default;
};

// How the user typed a shortcut whose snippet follows the case: "sig", "Sig" or "SIG".
enum class TypedCase { as_stored, capitalized, all_caps };

// Swallow the key, erase `erase_count` characters and type `text` (or paste it, with `paste`).
struct Expand {
  std::size_t erase_count = 0;
  std::string text;
  bool placeholders = false;  // `text` holds placeholders to fill in first
  TypedCase typed_case = TypedCase::as_stored;
  bool paste = false;
  friend bool operator==(const Expand&, const Expand&) = default;
};

// Swallow the key, erase `erase_count` characters and ask for AI help.
struct AiTrigger {
  std::size_t erase_count = 0;
  std::string shortcut;  // normalised
  std::string instructions;
  std::string title;  // "AI Help" when the snippet has none
  friend bool operator==(const AiTrigger&, const AiTrigger&) = default;
};

using KeyOutcome = std::variant<PassOn, Expand, AiTrigger>;

}  // namespace pravel
