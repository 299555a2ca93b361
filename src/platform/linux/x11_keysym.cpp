#include "platform/linux/x11_keysym.hpp"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace pravel {

namespace {

bool is_dead(unsigned long sym) {
  return sym >= 0xFE50 && sym <= 0xFE9F;
}

bool is_modifier(unsigned long sym) {
  return (sym >= XK_Shift_L && sym <= XK_Hyper_R) ||
         (sym >= XK_ISO_Lock && sym <= XK_ISO_Last_Group_Lock) || sym == XK_Mode_switch ||
         sym == XK_Num_Lock;
}

bool is_keypad(unsigned long sym) {
  return sym >= XK_KP_Space && sym <= XK_KP_Equal;
}

}  // namespace

KeyEffect x11_key_effect(unsigned long sym, bool command_held, X11KeyReading& reading) {
  using Kind = KeyEffect::Kind;
  switch (sym) {
    case XK_BackSpace:
      reading.dead_pending = false;
      // Ctrl+Backspace takes a whole word.
      return command_held ? KeyEffect{Kind::clear, 0} : KeyEffect{Kind::erase, 0};
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_Return:
    case XK_KP_Enter:
    case XK_Escape:
      reading.dead_pending = false;
      return {Kind::clear, 0};
    default:
      break;
  }
  if (sym == 0 || is_modifier(sym)) return {};
  if (is_dead(sym)) {
    if (command_held) return {Kind::clear, 0};
    reading.dead_pending = true;
    return {};
  }
  if (is_keypad(sym)) return {};
  const char32_t typed = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
  if (typed == 0) return {};  // arrows, function keys, ...
  const bool after_dead = reading.dead_pending;
  reading.dead_pending = false;
  if (command_held || after_dead) return {Kind::clear, 0};
  return typed_character_effect(typed);
}

}  // namespace pravel
