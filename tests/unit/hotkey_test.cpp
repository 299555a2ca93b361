#include "expansion/hotkey.hpp"

#include <gtest/gtest.h>

namespace pravel {
namespace {

TEST(Hotkey, ReadsCombinationsInAnyCaseAndOrder) {
  struct Case {
    const char* text;
    Hotkey expected;
    const char* canonical;
  };
  const Case cases[] = {
      {"Ctrl+Alt+Space", {.ctrl = true, .alt = true, .vk = 0x20}, "Ctrl+Alt+Space"},
      {" alt + CTRL + space ", {.ctrl = true, .alt = true, .vk = 0x20}, "Ctrl+Alt+Space"},
      {"Win+k", {.win = true, .vk = 'K'}, "Win+K"},
      {"super+Shift+9", {.shift = true, .win = true, .vk = '9'}, "Shift+Win+9"},
      {"Control+F12", {.ctrl = true, .vk = 0x7B}, "Ctrl+F12"},
      {"Alt+f24", {.alt = true, .vk = 0x87}, "Alt+F24"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_hotkey(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
    EXPECT_EQ(hotkey_text(*parsed), c.canonical);
  }
}

TEST(Hotkey, RefusesWhatCannotBeAHotkeyWithAClearText) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"", "it is empty"},
      {"Space", "needs Ctrl, Alt or Win"},
      {"Shift+A", "needs Ctrl, Alt or Win"},
      {"Ctrl+", "the key is missing"},
      {"Ctrl++A", "a part between \"+\" is empty"},
      {"Ctrl+Ctrl+A", "\"Ctrl\" is named twice"},
      {"Hyper+A", "\"Hyper\" is not Ctrl, Alt, Shift or Win"},
      {"Ctrl+Enter", "the key \"Enter\" is not a letter"},
      {"Ctrl+F25", "the key \"F25\""},
      {"Ctrl+F0", "the key \"F0\""},
      {"Ctrl+ä", "the key \"ä\""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_hotkey(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.error().find(c.says), std::string::npos) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.error().rfind("\"", 0), 0u) << parsed.error();
  }
}

}  // namespace
}  // namespace pravel
