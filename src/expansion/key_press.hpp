#pragma once

// Key presses and pauses that a snippet sends between its pieces of text: {{key:Ctrl+Enter}},
// {{delay:250}}.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pravel {

// Modifier keys held around a key press, as bits.
enum KeyModifier : std::uint8_t {
  kModCtrl = 1,
  kModAlt = 2,
  kModShift = 4,
  kModSuper = 8,
};

// One named key (a Windows virtual-key code) pressed with modifiers.
struct KeyChord {
  std::uint16_t vk = 0;
  std::uint8_t modifiers = 0;
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// The longest pause a snippet may ask for, in milliseconds (the shortest is 1).
inline constexpr unsigned kMaxPauseMs = 5000;

// Reads a key name with optional modifiers: "Tab", "Shift+Tab", "ctrl + alt + F4". Names and
// modifiers are compared without regard to case; each modifier may be given once. The failure
// says what is wrong with the name (the caller adds where it was written).
std::expected<KeyChord, std::string> parse_key_press(std::string_view name);

// The name as written canonically: modifiers in the order Ctrl, Alt, Shift, Super, then the key
// ("Ctrl+Shift+Tab").
std::string key_press_name(const KeyChord& key);

// Whether Windows sends this key with the extended-key flag (the arrows, Home, End, Page Up,
// Page Down, Delete and the Windows key are not the keypad's keys).
bool is_extended_key(std::uint16_t vk);

// One step of what an expansion sends after its first piece of text.
struct ExpansionStep {
  enum class Kind : std::uint8_t { text, key, pause };
  Kind kind = Kind::text;
  std::string text;       // text: typed as it stands
  KeyChord key;           // key
  unsigned pause_ms = 0;  // pause
  friend bool operator==(const ExpansionStep&, const ExpansionStep&) = default;
};

}  // namespace pravel
