#include "platform/win32/layout_key.hpp"

#include <initializer_list>

namespace pravel {

namespace {

// ToUnicodeEx: keep the kernel's dead-key state as it is (Windows 10 1607 and later).
constexpr UINT kKeepKeyboardState = 0x4;

}  // namespace

LayoutCharacter layout_character(UINT vk, UINT scan, const BYTE* keys, HKL layout) {
  wchar_t out[8] = {};
  const int n = ToUnicodeEx(vk, scan, keys, out, 8, kKeepKeyboardState, layout);
  if (n < 0) return {0, true};
  if (n == 1 && out[0] >= 0x20) return {static_cast<char32_t>(out[0]), false};
  if (n == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    return {0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00), false};
  }
  return {};
}

KeyEffect LayoutKeyReader::effect(UINT vk, UINT scan) {
  const KeyEffect table = key_char(vk);
  if (table.kind == KeyEffect::Kind::erase || table.kind == KeyEffect::Kind::clear) {
    dead_pending_ = false;
    return table;
  }
  const HWND foreground = GetForegroundWindow();
  const HKL layout =
      GetKeyboardLayout(foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0);
  // The hook thread's own key state is not the foreground thread's: read the keys that pick a
  // level (Shift, AltGr) and Caps Lock from the system.
  BYTE keys[256] = {};
  for (int key : {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU,
                  VK_LMENU, VK_RMENU}) {
    if (GetAsyncKeyState(key) & 0x8000) keys[key] = 0x80;
  }
  if (GetKeyState(VK_CAPITAL) & 1) keys[VK_CAPITAL] = 0x01;
  const LayoutCharacter typed = layout_character(vk, scan, keys, layout);
  if (typed.dead) {
    dead_pending_ = true;
    return {};
  }
  if (dead_pending_ && (typed.character != 0 || table.kind == KeyEffect::Kind::append)) {
    dead_pending_ = false;
    return {KeyEffect::Kind::clear, 0};
  }
  return layout_key_effect(vk, typed.character);
}

}  // namespace pravel
