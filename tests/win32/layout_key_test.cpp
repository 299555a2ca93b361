#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/layout_key.hpp"

namespace pravel {
namespace {

// What ToUnicodeEx makes of keys in the layout the system has (Wine offers only the layout of
// its X keymap, the US one here, whatever LoadKeyboardLayoutW is asked for), and what the hook
// then appends: the same as the US table.
TEST(LayoutCharacter, UsLayoutKeysAsTheApplicationReadsThem) {
  const HKL layout = GetKeyboardLayout(0);
  struct Case {
    UINT vk;
    bool shift;
    char32_t character;
    KeyEffect effect;
  };
  using Kind = KeyEffect::Kind;
  const Case cases[] = {
      {'G', false, U'g', {Kind::append, U'g'}},
      {'G', true, U'G', {Kind::append, U'g', true}},
      {'1', false, U'1', {Kind::append, U'1'}},
      {'1', true, U'!', {Kind::append, U'1'}},  // as the US table has always read it
      {VK_OEM_COMMA, false, U',', {}},
      {VK_OEM_1, false, U';', {Kind::append, U';'}},
      {VK_SPACE, false, U' ', {Kind::append, U' '}},
      {VK_BACK, false, 0, {Kind::erase, 0}},
      {VK_RETURN, false, 0, {Kind::clear, 0}},
      {VK_LEFT, false, 0, {}},
  };
  for (const Case& c : cases) {
    BYTE keys[256] = {};
    if (c.shift) keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
    const UINT scan = MapVirtualKeyExW(c.vk, MAPVK_VK_TO_VSC, layout);
    const LayoutCharacter typed = layout_character(c.vk, scan, keys, layout);
    EXPECT_EQ(typed.character, c.character) << std::hex << c.vk;
    EXPECT_FALSE(typed.dead);
    EXPECT_EQ(layout_key_effect(c.vk, typed.character), c.effect) << std::hex << c.vk;
  }
}

}  // namespace
}  // namespace pravel
