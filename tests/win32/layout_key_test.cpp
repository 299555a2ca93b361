#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "platform/win32/layout_key.hpp"

namespace pravel {
namespace {

// What ToUnicodeEx makes of keys in the layout the system has (Wine offers only the layout of
// its X keymap, the US one here, whatever LoadKeyboardLayoutW is asked for), and what the hook
// then appends: the character typed.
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
      {'1', true, U'!', {Kind::append, U'!'}},  // a Shift symbol counts as typed
      {VK_OEM_COMMA, false, U',', {Kind::append, U','}},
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

// Keyboard tables as the layouts document them, in place of the system's ToUnicodeEx: Wine has
// only the US layout. A level is what Shift and AltGr (Ctrl+Alt) pick.
enum Level : int { plain = 0, shift = 1, altgr = 2 };
struct Output {
  std::u16string text;
  bool dead = false;
};

const HKL kFrench = reinterpret_cast<HKL>(static_cast<std::uintptr_t>(0x040C040C));
const HKL kGerman = reinterpret_cast<HKL>(static_cast<std::uintptr_t>(0x04070407));
const HKL kRussian = reinterpret_cast<HKL>(static_cast<std::uintptr_t>(0x04190419));

class TableLayouts final : public KeyboardLayoutSource {
 public:
  TableLayouts() {
    // AZERTY: dead circumflex (Shift: dead diaeresis) right of P, accented letters on the digits.
    add(kFrench, 'A', plain, u"a");
    add(kFrench, 'A', shift, u"A");
    add(kFrench, 'E', plain, u"e");
    add(kFrench, 'E', shift, u"E");
    add(kFrench, 'E', altgr, u"\u20AC");
    add(kFrench, 'Q', plain, u"q");
    add(kFrench, 'X', plain, u"x");
    add(kFrench, '2', plain, u"\u00E9");
    add(kFrench, '0', plain, u"\u00E0");
    add(kFrench, '0', altgr, u"@");
    add(kFrench, VK_OEM_6, plain, u"^", true);
    add(kFrench, VK_OEM_6, shift, u"\u00A8", true);
    add(kFrench, VK_SPACE, plain, u" ");
    // QWERTZ: Z and Y swapped, umlauts, AltGr for @ and the euro, dead circumflex left of 1 and
    // dead acute left of Backspace.
    add(kGerman, 'Q', plain, u"q");
    add(kGerman, 'Q', altgr, u"@");
    add(kGerman, 'E', plain, u"e");
    add(kGerman, 'E', altgr, u"\u20AC");
    add(kGerman, 'O', plain, u"o");
    add(kGerman, 'Z', plain, u"z");
    add(kGerman, 'Y', plain, u"y");
    add(kGerman, VK_OEM_1, plain, u"\u00FC");
    add(kGerman, VK_OEM_1, shift, u"\u00DC");
    add(kGerman, VK_OEM_5, plain, u"^", true);
    add(kGerman, VK_OEM_6, plain, u"\u00B4", true);
    add(kGerman, VK_SPACE, plain, u" ");
    // Russian (ЙЦУКЕН).
    add(kRussian, 'Q', plain, u"\u0439");
    add(kRussian, 'Q', shift, u"\u0419");
    add(kRussian, 'T', plain, u"\u0435");
    add(kRussian, VK_OEM_3, plain, u"\u0451");
    add(kRussian, VK_OEM_COMMA, plain, u"\u0431");
  }

  HKL layout = kFrench;
  int level = plain;
  int calls = 0;

  HKL foreground_layout() override { return layout; }
  void held_keys(BYTE* keys) override {
    if (level & shift) keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
    if (level & altgr) keys[VK_CONTROL] = keys[VK_LCONTROL] = keys[VK_MENU] = keys[VK_RMENU] = 0x80;
  }
  int to_unicode(UINT vk, UINT, const BYTE* keys, wchar_t* out, int size, HKL in) override {
    ++calls;
    const int picked = ((keys[VK_SHIFT] & 0x80) ? shift : plain) |
                       ((keys[VK_CONTROL] & 0x80) && (keys[VK_MENU] & 0x80) ? altgr : plain);
    const auto found = table_.find({in, vk, picked});
    if (found == table_.end()) return 0;
    const Output& o = found->second;
    for (std::size_t k = 0; k < o.text.size() && static_cast<int>(k) < size; ++k)
      out[k] = o.text[k];
    return o.dead ? -1 : static_cast<int>(o.text.size());
  }

 private:
  void add(HKL in, UINT vk, int at, std::u16string text, bool dead = false) {
    table_[{in, vk, at}] = {std::move(text), dead};
  }
  std::map<std::tuple<HKL, UINT, int>, Output> table_;
};

struct Press {
  UINT vk;
  int level;
  KeyEffect effect;
};

struct Sequence {
  const char* what;
  HKL layout;
  std::vector<Press> presses;
};

// Each sequence starts with nothing pending; a dead key appends nothing, the key after it
// appends what the application received once.
TEST(LayoutKeyReader, ReadsDeadKeysAndAltGrAsTheLayoutsTypeThem) {
  using Kind = KeyEffect::Kind;
  const KeyEffect nothing{};
  auto append = [](char32_t c, bool upper = false) { return KeyEffect{Kind::append, c, upper}; };
  const Sequence sequences[] = {
      {"dead circumflex, then e",
       kFrench,
       {{VK_OEM_6, plain, nothing}, {'E', plain, append(U'\u00EA')}}},
      {"dead diaeresis, then e",
       kFrench,
       {{VK_OEM_6, shift, nothing}, {'E', plain, append(U'\u00EB')}}},
      {"dead circumflex, Shift, then E",
       kFrench,
       {{VK_OEM_6, plain, nothing}, {VK_SHIFT, shift, nothing}, {'E', shift, append(U'\u00CA')}}},
      {"dead diaeresis, then space",
       kFrench,
       {{VK_OEM_6, shift, nothing}, {VK_SPACE, plain, append(U'\u00A8')}}},
      {"dead circumflex, then space",
       kFrench,
       {{VK_OEM_6, plain, nothing}, {VK_SPACE, plain, append(U'^')}, {'A', plain, append(U'a')}}},
      {"dead circumflex, then x: two characters",
       kFrench,
       {{VK_OEM_6, plain, nothing}, {'X', plain, {Kind::clear, 0}}, {'X', plain, append(U'x')}}},
      {"dead circumflex twice",
       kFrench,
       {{VK_OEM_6, plain, nothing}, {VK_OEM_6, plain, {Kind::clear, 0}}}},
      {"dead circumflex, then Backspace",
       kFrench,
       {{VK_OEM_6, plain, nothing},
        {VK_BACK, plain, {Kind::erase, 0}},
        {'E', plain, append(U'e')}}},
      {"AZERTY letters and digits",
       kFrench,
       {{'A', plain, append(U'a')},
        {'Q', plain, append(U'q')},
        {'A', shift, append(U'a', true)},
        {'2', plain, append(U'\u00E9')},
        {'0', plain, append(U'\u00E0')}}},
      {"AZERTY AltGr", kFrench, {{'E', altgr, append(U'\u20AC')}, {'0', altgr, append(U'@')}}},
      {"QWERTZ AltGr: @ and the euro, not q and e",
       kGerman,
       {{'Q', altgr, append(U'@')}, {'E', altgr, append(U'\u20AC')}, {'Q', plain, append(U'q')}}},
      {"Ctrl+Alt shortcut types nothing",
       kGerman,
       {{'Z', altgr, nothing}, {'Z', plain, append(U'z')}}},
      {"QWERTZ letters",
       kGerman,
       {{'Z', plain, append(U'z')},
        {'Y', plain, append(U'y')},
        {VK_OEM_1, plain, append(U'\u00FC')},
        {VK_OEM_1, shift, append(U'\u00DC')}}},
      {"dead acute, then e",
       kGerman,
       {{VK_OEM_6, plain, nothing}, {'E', plain, append(U'\u00E9')}}},
      {"dead circumflex, then o",
       kGerman,
       {{VK_OEM_5, plain, nothing}, {'O', plain, append(U'\u00F4')}}},
      {"dead acute, then space",
       kGerman,
       {{VK_OEM_6, plain, nothing}, {VK_SPACE, plain, append(U'\u00B4')}}},
      {"Cyrillic",
       kRussian,
       {{'Q', plain, append(U'\u0439')},
        {'Q', shift, append(U'\u0419')},
        {'T', plain, append(U'\u0435')},
        {VK_OEM_3, plain, append(U'\u0451')},
        {VK_OEM_COMMA, plain, append(U'\u0431')}}},
  };
  for (const Sequence& s : sequences) {
    TableLayouts layouts;
    layouts.layout = s.layout;
    LayoutKeyReader reader(layouts);
    for (std::size_t k = 0; k < s.presses.size(); ++k) {
      layouts.level = s.presses[k].level;
      EXPECT_EQ(reader.effect(s.presses[k].vk, 0), s.presses[k].effect)
          << s.what << ", key " << k + 1;
    }
  }
}

// Every key is read in the layout the foreground window has at the time.
TEST(LayoutKeyReader, FollowsTheForegroundWindowsLayout) {
  TableLayouts layouts;
  LayoutKeyReader reader(layouts);
  EXPECT_EQ(reader.effect('Q', 0), (KeyEffect{KeyEffect::Kind::append, U'q'}));
  layouts.layout = kRussian;
  EXPECT_EQ(reader.effect('Q', 0), (KeyEffect{KeyEffect::Kind::append, U'\u0439'}));
  layouts.layout = kGerman;
  EXPECT_EQ(reader.effect('Z', 0), (KeyEffect{KeyEffect::Kind::append, U'z'}));
}

}  // namespace
}  // namespace pravel
