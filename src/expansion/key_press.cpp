#include "expansion/key_press.hpp"

#include <array>

namespace pravel {

namespace {

struct NamedKey {
  std::string_view name;
  std::uint16_t vk;
};

constexpr std::array<NamedKey, 25> kKeys = {{
    {"Tab", 0x09}, {"Enter", 0x0D},  {"Escape", 0x1B},   {"Backspace", 0x08}, {"Delete", 0x2E},
    {"Up", 0x26},  {"Down", 0x28},   {"Left", 0x25},     {"Right", 0x27},     {"Home", 0x24},
    {"End", 0x23}, {"PageUp", 0x21}, {"PageDown", 0x22}, {"F1", 0x70},        {"F2", 0x71},
    {"F3", 0x72},  {"F4", 0x73},     {"F5", 0x74},       {"F6", 0x75},        {"F7", 0x76},
    {"F8", 0x77},  {"F9", 0x78},     {"F10", 0x79},      {"F11", 0x7A},       {"F12", 0x7B},
}};

struct NamedModifier {
  std::string_view name;
  std::uint8_t bit;
};

// In the order they go down.
constexpr std::array<NamedModifier, 4> kModifiers = {{
    {"Ctrl", kModCtrl},
    {"Alt", kModAlt},
    {"Shift", kModShift},
    {"Super", kModSuper},
}};

constexpr std::string_view kKeyList =
    "Tab, Enter, Escape, Backspace, Delete, Up, Down, Left, Right, Home, End, PageUp, PageDown "
    "and F1 to F12, with Ctrl+, Alt+, Shift+ or Super+ before them if wanted";

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const NamedModifier* find_modifier(std::string_view name) {
  for (const NamedModifier& m : kModifiers) {
    if (same_name(m.name, name)) return &m;
  }
  return nullptr;
}

}  // namespace

std::expected<KeyChord, std::string> parse_key_press(std::string_view name) {
  const auto no_name = [] {
    return std::unexpected(
        std::string("write a key name, such as {{key:Tab}} or {{key:Ctrl+Enter}}."));
  };
  KeyChord key;
  std::string_view rest = name;
  for (std::size_t plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
    const std::string_view part = trim_spaces(rest.substr(0, plus));
    rest = rest.substr(plus + 1);
    if (part.empty()) return no_name();
    const NamedModifier* modifier = find_modifier(part);
    if (!modifier) {
      return std::unexpected(
          std::string(part) +
          " is not a modifier. The modifiers are Ctrl+, Alt+, Shift+ and Super+.");
    }
    if (key.modifiers & modifier->bit) {
      return std::unexpected(std::string(modifier->name) + "+ is written twice.");
    }
    key.modifiers |= modifier->bit;
  }
  const std::string_view last = trim_spaces(rest);
  if (last.empty()) return no_name();
  for (const NamedKey& k : kKeys) {
    if (same_name(k.name, last)) {
      key.vk = k.vk;
      return key;
    }
  }
  if (const NamedModifier* modifier = find_modifier(last)) {
    return std::unexpected("name the key to press with " + std::string(modifier->name) +
                           "+, such as {{key:" + std::string(modifier->name) + "+Enter}}.");
  }
  return std::unexpected(std::string(last) + " is not a key name. The keys are " +
                         std::string(kKeyList) + ".");
}

std::string key_press_name(const KeyChord& key) {
  std::string out;
  for (const NamedModifier& m : kModifiers) {
    if (key.modifiers & m.bit) out += std::string(m.name) + "+";
  }
  for (const NamedKey& k : kKeys) {
    if (k.vk == key.vk) return out + std::string(k.name);
  }
  return out + "?";
}

bool is_extended_key(std::uint16_t vk) {
  // Page Up .. Down, Delete, the left Windows key.
  return (vk >= 0x21 && vk <= 0x28) || vk == 0x2E || vk == 0x5B;
}

}  // namespace pravel
