#include "platform/win32/layout_key.hpp"

#include <initializer_list>

namespace pravel {

namespace {

// ToUnicodeEx: keep the kernel's dead-key state as it is (Windows 10 1607 and later).
constexpr UINT kKeepKeyboardState = 0x4;

class SystemKeyboardLayout final : public KeyboardLayoutSource {
 public:
  HKL foreground_layout() override {
    const HWND foreground = GetForegroundWindow();
    return GetKeyboardLayout(foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0);
  }
  void held_keys(BYTE* keys) override {
    // The hook thread's own key state is not the foreground thread's: read the keys that pick a
    // level (Shift, AltGr) and Caps Lock from the system.
    for (int key : {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CONTROL, VK_LCONTROL, VK_RCONTROL, VK_MENU,
                    VK_LMENU, VK_RMENU}) {
      if (GetAsyncKeyState(key) & 0x8000) keys[key] = 0x80;
    }
    if (GetKeyState(VK_CAPITAL) & 1) keys[VK_CAPITAL] = 0x01;
  }
  int to_unicode(UINT vk, UINT scan, const BYTE* keys, wchar_t* out, int size,
                 HKL layout) override {
    return ToUnicodeEx(vk, scan, keys, out, size, kKeepKeyboardState, layout);
  }
};

char32_t one_code_point(const wchar_t* units, int n) {
  if (n == 1 && (units[0] < 0xD800 || units[0] > 0xDFFF)) return units[0];
  if (n == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 &&
      units[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
  }
  return 0;
}

// The combining mark of an accent as dead keys give it (their spacing forms, and the ASCII ones of
// the international layouts).
wchar_t combining_mark(char32_t accent) {
  switch (accent) {
    case U'`':
      return 0x0300;
    case U'\u00B4':
    case U'\'':
      return 0x0301;
    case U'^':
    case U'\u02C6':
      return 0x0302;
    case U'~':
    case U'\u02DC':
      return 0x0303;
    case U'\u00AF':
      return 0x0304;
    case U'\u02D8':
      return 0x0306;
    case U'\u02D9':
      return 0x0307;
    case U'\u00A8':
    case U'"':
      return 0x0308;
    case U'\u02DA':
    case U'\u00B0':
      return 0x030A;
    case U'\u02DD':
      return 0x030B;
    case U'\u02C7':
      return 0x030C;
    case U'\u00B8':
      return 0x0327;
    case U'\u02DB':
      return 0x0328;
    default:
      return 0;
  }
}

bool held(const BYTE* keys, int vk) {
  return (keys[vk] & 0x80) != 0;
}

}  // namespace

KeyboardLayoutSource& system_keyboard_layout() {
  static SystemKeyboardLayout system;
  return system;
}

LayoutCharacter layout_character(KeyboardLayoutSource& source, UINT vk, UINT scan, const BYTE* keys,
                                 HKL layout) {
  wchar_t out[8] = {};
  const int n = source.to_unicode(vk, scan, keys, out, 8, layout);
  if (n < 0) return {out[0] >= 0x20 ? static_cast<char32_t>(out[0]) : 0, true};
  const char32_t typed = one_code_point(out, n);
  if (typed >= 0x20) return {typed, false};
  return {};
}

LayoutCharacter layout_character(UINT vk, UINT scan, const BYTE* keys, HKL layout) {
  return layout_character(system_keyboard_layout(), vk, scan, keys, layout);
}

char32_t compose_dead_key(char32_t accent, char32_t next) {
  if (next == U' ') return accent;
  const wchar_t mark = combining_mark(accent);
  if (mark == 0 || next == 0 || next > 0xFFFF) return 0;
  const wchar_t pair[2] = {static_cast<wchar_t>(next), mark};
  wchar_t composed[4] = {};
  const int n = NormalizeString(NormalizationC, pair, 2, composed, 4);
  const char32_t one = n > 0 ? one_code_point(composed, n) : 0;
  return one != next ? one : 0;
}

KeyEffect LayoutKeyReader::effect(UINT vk, UINT scan) {
  const KeyEffect table = key_char(vk);
  if (table.kind == KeyEffect::Kind::erase || table.kind == KeyEffect::Kind::clear) {
    dead_pending_ = false;
    return table;
  }
  BYTE keys[256] = {};
  source_.held_keys(keys);
  const LayoutCharacter typed =
      layout_character(source_, vk, scan, keys, source_.foreground_layout());
  if (dead_pending_) {
    // Keys that type nothing (Shift for a capital, say) leave the accent waiting.
    if (!typed.dead && typed.character == 0 && table.kind != KeyEffect::Kind::append) return {};
    dead_pending_ = false;
    const char32_t composed = typed.dead ? 0 : compose_dead_key(dead_accent_, typed.character);
    if (composed == 0) return {KeyEffect::Kind::clear, 0};
    return typed_character_effect(composed);
  }
  if (typed.dead) {
    dead_pending_ = true;
    dead_accent_ = typed.character;
    return {};
  }
  // AltGr (or Ctrl+Alt): the layout's character counts, never the key's letter.
  if (held(keys, VK_CONTROL) && held(keys, VK_MENU)) return typed_character_effect(typed.character);
  return layout_key_effect(vk, typed.character);
}

}  // namespace pravel
