#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pravel {

// A system-wide key combination such as "Ctrl+Alt+Space": at least one of Ctrl, Alt and Win,
// and one key, named by its Windows virtual-key code (letters, digits, Space, F1 to F24).
struct Hotkey {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool win = false;
  std::uint16_t vk = 0;

  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

inline constexpr std::string_view kDefaultPickerHotkey = "Ctrl+Alt+Space";

// Reads "Ctrl+Alt+Space", "ctrl + shift + f12", "Win+K": parts joined by "+", any case, any order
// of the modifiers, the key last. Fails with a text that names what is wrong.
std::expected<Hotkey, std::string> parse_hotkey(std::string_view text);

// The canonical text: modifiers in the order Ctrl, Alt, Shift, Win, then the key.
std::string hotkey_text(const Hotkey& hotkey);

// Holds one system-wide hotkey at a time for the process. Presses are reported on a thread of
// the implementation's own; `on_press` must return quickly.
class GlobalHotkey {
 public:
  virtual ~GlobalHotkey() = default;
  // Replaces the hotkey held so far (nullopt: none). When another program holds the combination,
  // or it cannot be taken, fails with a text, and nothing is held.
  virtual std::expected<void, std::string> set(std::optional<Hotkey> hotkey,
                                               std::function<void()> on_press) = 0;
};

// The platform's implementation; one per process.
std::shared_ptr<GlobalHotkey> make_global_hotkey();

// The text a refused combination gets: "Ctrl+Alt+Space is already used by another program".
std::string hotkey_taken_text(const Hotkey& hotkey);

}  // namespace pravel
