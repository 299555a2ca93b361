#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <vector>

#include "platform/linux/x11_keysym.hpp"

namespace pravel {
namespace {

using Kind = KeyEffect::Kind;

// The symbols a layout produces for the key the user pressed, in the active group at the
// level the modifiers pick, and what each does to the typed buffer.
TEST(X11KeyEffect, SymbolsOfEveryGroupAndLevel) {
  struct Case {
    unsigned long keysym;
    bool command_held;
    KeyEffect effect;
  };
  const Case cases[] = {
      {XK_g, false, {Kind::append, U'g'}},                 // US, level 1
      {XK_G, false, {Kind::append, U'g', true}},           // US, Shift or Caps Lock
      {XK_Cyrillic_pe, false, {Kind::append, U'\u043F'}},  // Russian, the G key
      {XK_Cyrillic_PE, false, {Kind::append, U'\u041F'}},  // ... upper case, stored lower
      {XK_Cyrillic_be, false, {Kind::append, U'\u0431'}},  // Russian, the comma key
      {XK_ampersand, false, {Kind::append, U'&'}},        // French, the 1 key unshifted
      {XK_1, false, {Kind::append, U'1'}},                 // ... with Shift
      {XK_eacute, false, {Kind::append, U'\u00E9'}},       // French, the 2 key unshifted
      {XK_z, false, {Kind::append, U'z'}},                 // German, the Y key
      {XK_ssharp, false, {Kind::append, U'\u00DF'}},
      {XK_exclam, false, {Kind::append, U'!'}},
      {XK_semicolon, false, {Kind::append, U';'}},
      {XK_space, false, {Kind::append, U' '}},
      {XK_KP_1, false, {}},  // keypad keys never count
      {XK_KP_Decimal, false, {}},
      {XK_Left, false, {}},
      {XK_F5, false, {}},
      {XF86XK_AudioMute, false, {}},
      {XK_BackSpace, false, {Kind::erase, 0}},
      {XK_BackSpace, true, {Kind::clear, 0}},  // Ctrl+Backspace: a word
      {XK_Return, false, {Kind::clear, 0}},
      {XK_KP_Enter, false, {Kind::clear, 0}},
      {XK_ISO_Left_Tab, false, {Kind::clear, 0}},
      {XK_Escape, false, {Kind::clear, 0}},
      {XK_g, true, {Kind::clear, 0}},  // Ctrl/Alt/Super+g: a command
      {XK_Cyrillic_pe, true, {Kind::clear, 0}},
      {XK_Shift_L, false, {}},
      {XK_ISO_Level3_Shift, false, {}},
      {XK_ISO_Next_Group, false, {}},
      {0, false, {}},
  };
  for (const Case& c : cases) {
    X11KeyReading reading;
    EXPECT_EQ(x11_key_effect(c.keysym, c.command_held, reading), c.effect)
        << std::hex << c.keysym << (c.command_held ? " with a command modifier" : "");
  }
}

// A dead key appends nothing, and the character composed from it and the next key is never
// read as the plain letter: the buffer is emptied instead.
TEST(X11KeyEffect, DeadKeysNeverYieldAWrongCharacter) {
  X11KeyReading reading;
  std::vector<KeyEffect> effects;
  for (unsigned long sym : {XK_dead_acute, XK_Shift_L, XK_e, XK_e}) {
    effects.push_back(x11_key_effect(sym, false, reading));
  }
  EXPECT_EQ(effects, (std::vector<KeyEffect>{{}, {}, {Kind::clear, 0}, {Kind::append, U'e'}}));
  x11_key_effect(XK_dead_circumflex, false, reading);
  EXPECT_EQ(x11_key_effect(XK_BackSpace, false, reading), (KeyEffect{Kind::erase, 0}));
  EXPECT_EQ(x11_key_effect(XK_a, false, reading), (KeyEffect{Kind::append, U'a'}));
}

}  // namespace
}  // namespace pravel
