#include "expansion/hotkey.hpp"

#include <array>
#include <cctype>
#include <vector>

namespace pravel {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr std::uint16_t kVkSpace = 0x20;
constexpr std::uint16_t kVkF1 = 0x70;

// The key's virtual-key code, or 0 when it is not one a hotkey may use.
std::uint16_t key_code(std::string_view name) {
  const std::string key = lower(name);
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>('A' + (c - 'a'));
    if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c);
    return 0;
  }
  if (key == "space") return kVkSpace;
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(key[i]))) return 0;
      n = n * 10 + (key[i] - '0');
    }
    if (key[1] != '0' && n >= 1 && n <= 24) return static_cast<std::uint16_t>(kVkF1 + n - 1);
  }
  return 0;
}

std::string key_name(std::uint16_t vk) {
  if (vk == kVkSpace) return "Space";
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, static_cast<char>(vk));
  if (vk >= kVkF1 && vk < kVkF1 + 24) return "F" + std::to_string(vk - kVkF1 + 1);
  return "?";
}

}  // namespace

std::expected<Hotkey, std::string> parse_hotkey(std::string_view text) {
  const std::string shown(trim(text));
  const auto refuse = [&](const std::string& why) -> std::unexpected<std::string> {
    return std::unexpected("\"" + shown + "\" is not a hotkey Pravel can use: " + why);
  };
  if (shown.empty()) return refuse("it is empty");
  std::vector<std::string_view> parts;
  std::string_view rest = shown;
  while (true) {
    const auto plus = rest.find('+');
    parts.push_back(trim(rest.substr(0, plus)));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  Hotkey hotkey;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string part = lower(parts[i]);
    bool* flag = part == "ctrl" || part == "control" ? &hotkey.ctrl
                 : part == "alt"                      ? &hotkey.alt
                 : part == "shift"                    ? &hotkey.shift
                 : part == "win" || part == "super" || part == "meta" ? &hotkey.win
                                                                      : nullptr;
    if (!flag) {
      if (part.empty()) return refuse("a part between \"+\" is empty");
      return refuse("\"" + std::string(parts[i]) + "\" is not Ctrl, Alt, Shift or Win");
    }
    if (*flag) return refuse("\"" + std::string(parts[i]) + "\" is named twice");
    *flag = true;
  }
  if (parts.back().empty()) return refuse("the key is missing");
  hotkey.vk = key_code(parts.back());
  if (hotkey.vk == 0) {
    return refuse("the key \"" + std::string(parts.back()) +
                  "\" is not a letter, a digit, Space or F1 to F24");
  }
  if (!hotkey.ctrl && !hotkey.alt && !hotkey.win) {
    return refuse("it needs Ctrl, Alt or Win, or typing would trigger it");
  }
  return hotkey;
}

std::string hotkey_text(const Hotkey& hotkey) {
  std::string text;
  if (hotkey.ctrl) text += "Ctrl+";
  if (hotkey.alt) text += "Alt+";
  if (hotkey.shift) text += "Shift+";
  if (hotkey.win) text += "Win+";
  return text + key_name(hotkey.vk);
}

std::string hotkey_taken_text(const Hotkey& hotkey) {
  return hotkey_text(hotkey) + " is already used by another program";
}

}  // namespace pravel
