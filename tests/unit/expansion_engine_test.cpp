/*
 * Tests the text-expansion engine: how keys and typed characters map to buffer effects, Unicode
 * trimming and lower-casing, shortcut normalisation, and matching the typed buffer against
 * shortcuts. They also check `ShortcutIndex` against a linear scan, the `set_expansion_shortcuts`
 * command, and how `MatchResponder` carries out an outcome. Most tests register a list with
 * `replace_shortcuts(normalize_shortcuts(...))`, feed keys through `handle_key_down` or
 * `handle_key_effect`, and collect every outcome other than PassOn with its key's position.
 * `ExpansionState` keeps the typed buffer: at most `kTypedCapacity` (80) bytes, dropped from the
 * front a whole character at a time. The buffer empties on a match, on registration, on clearing
 * keys and on `forget_typed`.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/text_helpers.hpp"
#include "bridge/args.hpp"
#include "expansion/expansion_commands.hpp"
#include "expansion/expansion_state.hpp"
#include "expansion/expansion_text.hpp"
#include "expansion/key_char.hpp"
#include "expansion/match_response.hpp"
#include "expansion/shortcut_index.hpp"
#include "text/unicode_text.hpp"
#include "unit/virtual_keys.hpp"

namespace pravel {
namespace {

// Windows virtual-key codes for the keys the tests press by name.
constexpr std::uint32_t kBack = 0x08, kTab = 0x09, kEnter = 0x0D, kEscape = 0x1B, kShift = 0x10,
                        kCapital = 0x14, kLeft = 0x25, kNumpad1 = 0x61, kComma = 0xBC;

// A plain text snippet: no title and AI mode off; the remaining fields keep their defaults.
ExpansionShortcut text_entry(std::string shortcut, std::string content) {
  return {std::move(shortcut), std::move(content), std::nullopt, false};
}

// For AI entries the content field carries the instructions.
ExpansionShortcut ai_entry(std::string shortcut, std::string instructions,
                           std::optional<std::string> title) {
  return {std::move(shortcut), std::move(instructions), std::move(title), true};
}

// The virtual-key code that appends `c`.
std::uint32_t vk_of(char c) {
  if (auto vk = virtual_key_for(c)) return *vk;
  ADD_FAILURE() << "no key for " << c;
  return 0;
}

// Registers `entries` and presses `keys`; returns every outcome that is not PassOn, with the
// position of its key.
struct Fired {
  std::size_t key;
  KeyOutcome outcome;
  friend bool operator==(const Fired&, const Fired&) = default;
};

std::vector<Fired> press(ExpansionState& state, const std::vector<std::uint32_t>& keys) {
  std::vector<Fired> fired;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    KeyOutcome outcome = handle_key_down(state, keys[i]);
    if (!std::holds_alternative<PassOn>(outcome)) fired.push_back({i, std::move(outcome)});
  }
  return fired;
}

std::vector<std::uint32_t> letters(std::string_view s) {
  std::vector<std::uint32_t> keys;
  for (char c : s) keys.push_back(vk_of(c));
  return keys;
}

// With no layout known, letters and digits append lower-case and a fixed set of punctuation
// appends. Backspace erases and Tab, Enter and Escape clear the buffer; every other key gives the
// empty effect, which leaves the buffer as it is.
TEST(KeyChar, TableOfKeys) {
  using Kind = KeyEffect::Kind;
  struct Case {
    std::uint32_t vk;
    KeyEffect effect;
  };
  const Case cases[] = {
      {0x30, {Kind::append, '0'}},
      {0x39, {Kind::append, '9'}},
      {0x41, {Kind::append, 'a'}},
      {0x5A, {Kind::append, 'z'}},
      {0x20, {Kind::append, ' '}},
      {0xBA, {Kind::append, ';'}},
      {0xBD, {Kind::append, '-'}},
      {0xBE, {Kind::append, '.'}},
      {0xBF, {Kind::append, '/'}},
      {0xDB, {Kind::append, '['}},
      {0xDD, {Kind::append, ']'}},
      {0xDE, {Kind::append, '\''}},
      {kBack, {Kind::erase, 0}},
      {kTab, {Kind::clear, 0}},
      {kEnter, {Kind::clear, 0}},
      {kEscape, {Kind::clear, 0}},
      {0xBB, {}},
      {kComma, {}},
      {0xC0, {}},
      {0xDC, {}},
      {kNumpad1, {}},
      {kShift, {}},
      {kCapital, {}},
      {kLeft, {}},
      {0x2E, {}},
      {0x70, {}},
      {0x40, {}},
      {0x5B, {}},
      {0x2F, {}},
      {0x3A, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(key_char(c.vk), c.effect) << std::hex << c.vk;
}

// ASCII capitals append lower-cased with the third field set to remember the case, while other
// capitals such as П append as typed. Controls, DEL, the soft hyphen, surrogates and values past
// the Unicode range give the empty effect.
TEST(KeyChar, CharactersTheLayoutTyped) {
  using Kind = KeyEffect::Kind;
  struct Case {
    char32_t typed;
    KeyEffect effect;
  };
  const Case cases[] = {
      {U'a', {Kind::append, U'a'}},
      {U'S', {Kind::append, U's', true}},  // stored lower-cased; the case is remembered
      {U'7', {Kind::append, U'7'}},   // AZERTY's digits are its shifted level
      {U';', {Kind::append, U';'}},
      {U'!', {Kind::append, U'!'}},   // Shift symbols append as typed
      {U',', {Kind::append, U','}},
      {U':', {Kind::append, U':'}},
      {U'~', {Kind::append, U'~'}},
      {0x7F, {}},                     // DEL
      {U'\t', {}},
      {0, {}},
      {U'\u043F', {Kind::append, U'\u043F'}},  // п
      {U'\u041F', {Kind::append, U'\u041F'}},  // П (the buffer stores it lower-cased)
      {U'\u00E9', {Kind::append, U'\u00E9'}},  // é
      {U'\u00DF', {Kind::append, U'\u00DF'}},  // ß
      {0x85, {}},                    // a C1 control
      {0x00AD, {}},                  // soft hyphen
      {0xD800, {}},
      {0x110000, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typed_character_effect(c.typed), c.effect) << std::hex << std::uint32_t{c.typed};
  }
}

// A printable typed character wins over the key's table entry. With 0 the US table is used, erase
// and clear come from the key, and keypad keys stay ignored even when they type a digit.
TEST(KeyChar, LayoutTranslationKeepsTheUsTable) {
  using Kind = KeyEffect::Kind;
  struct Case {
    std::uint32_t vk;
    char32_t typed;
    KeyEffect effect;
  };
  const Case cases[] = {
      {0x47, U'\u043F', {Kind::append, U'\u043F'}},  // Russian: the G key types п
      {0x32, U'\u00E9', {Kind::append, U'\u00E9'}},  // French: the 2 key types é unshifted
      {0x32, U'2', {Kind::append, U'2'}},             // ... and 2 with Shift
      {0x31, U'!', {Kind::append, U'!'}},             // US Shift+1 types "!"
      {0xBA, U':', {Kind::append, U':'}},             // US Shift+; types ":"
      {0x32, U'@', {Kind::append, U'@'}},             // US Shift+2 types "@"
      {0x41, U'A', {Kind::append, U'a', true}},
      {0x41, 0, {Kind::append, U'a'}},               // nothing known: the table
      {kComma, U',', {Kind::append, U','}},
      {kComma, U'\u0431', {Kind::append, U'\u0431'}},  // Russian: the comma key types б
      {kBack, 0x08, {Kind::erase, 0}},
      {kEnter, U'\r', {Kind::clear, 0}},
      {kTab, 0, {Kind::clear, 0}},
      {kNumpad1, U'1', {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_key_effect(c.vk, c.typed), c.effect)
        << std::hex << c.vk << " " << std::uint32_t{c.typed};
  }
}

// Trimming uses the Unicode White_Space set, so the zero-width space stays. Lower-casing uses the
// full per-character mapping: İ becomes two characters, there is no final-sigma rule, and the
// result is not case folding.
TEST(UnicodeText, TrimAndLowerCase) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  Sig ", "sig"},
      {"\t\n\v\f\rAb\xC2\x85", "ab"},                  // ASCII controls, NEL
      {"\xC2\xA0\xE3\x80\x80X Y\xE2\x80\xA8", "x y"},  // NBSP, ideographic space, LS
      {"\xE2\x80\x8B"
       "ab",
       "\xE2\x80\x8B"
       "ab"},                                      // zero width space is not White_Space
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ
      {"\xC4\xB0X", "i\xCC\x87x"},                 // İ -> i + combining dot
      {"\xE2\x84\xAA"
       "A",
       "ka"},                                                    // KELVIN SIGN -> k
      {"\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x83\xCE\xBF\xCF\x83"},  // ΣΟΣ, no final-sigma rule
      {"\xD0\x9F\xD1\x80\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"},  // ПрИ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                  // DESERET CAPITAL LONG I
      {"\xE1\xBE\x88", "\xE1\xBE\x80"},                          // ᾈ -> ᾀ (not the full fold)
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // emoji unchanged
      {"\xFF"
       "A",
       "\xFF"
       "a"},  // stray byte kept
      {"   ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower_full(trim_white_space(c.in)), c.out) << c.in;
  }
  // One-, two- and four-byte UTF-8 characters count as one scalar value each: 3.
  EXPECT_EQ(count_scalar_values("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(NormalizeShortcuts, TrimsLowersDropsAndOrders) {
  std::vector<ExpansionShortcut> in = {
      text_entry("ab", "1"),
      text_entry(" Sig ", "2"),
      text_entry("x", "dropped: one byte"),
      text_entry("\xC3\xA9", "kept: two bytes"),
      text_entry("empty", ""),
      text_entry("spaces", " "),
      ai_entry("ai", "", std::nullopt),
      text_entry("cd", "3"),
      text_entry("ab", "4"),
  };
  // Shortcuts are trimmed and lower-cased, then sorted by byte length, longest first, with equal
  // lengths kept in input order. Text entries with a one-byte shortcut or empty content are
  // dropped, but "é" (two bytes) stays, an AI entry with empty instructions stays, and the
  // duplicate "ab" stays after the first.
  auto out = normalize_shortcuts(in);
  std::vector<std::string> order;
  for (auto& e : out) order.push_back(e.shortcut + "=" + e.content);
  EXPECT_EQ(order, (std::vector<std::string>{"spaces= ", "sig=2", "ab=1",
                                             "\xC3\xA9=kept: two bytes", "ai=", "cd=3", "ab=4"}));
}

struct MatchCase {
  const char* name;
  std::vector<ExpansionShortcut> shortcuts;
  std::vector<std::uint32_t> keys;
  std::vector<Fired> fired;
};

std::vector<std::uint32_t> concat(std::initializer_list<std::vector<std::uint32_t>> parts) {
  std::vector<std::uint32_t> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Expand's first field is the number of characters to erase, one less than the shortcut because
// its last key is held back: "cab" fires on key 2 with 2. After the first match empties the
// buffer, "abc" can never complete. An 81-character shortcut never fits the 80-character buffer.
TEST(HandleKeyDown, EdgeCases) {
  std::string eighty(80, 'q');
  const MatchCase cases[] = {
      {"shorter fires first when typed straight",
       {text_entry("ab", "AB"), text_entry("abc", "ABC")},
       letters("abc"),
       {{1, Expand{1, "AB"}}}},
      {"longest first",
       {text_entry("ab", "AB"), text_entry("cab", "CAB")},
       letters("cab"),
       {{2, Expand{2, "CAB"}}}},
      {"equal shortcuts: the earlier one",
       {text_entry("hi", "first"), text_entry("HI", "second")},
       letters("hi"),
       {{1, Expand{1, "first"}}}},
      {"shift and caps lock are not consulted",
       {text_entry("Sig ", "Best")},
       {kShift, vk_of('s'), kCapital, vk_of('i'), vk_of('g')},
       {{4, Expand{2, "Best"}}}},
      {"backspace removes one character",
       {text_entry("sig", "S")},
       {vk_of('s'), vk_of('x'), kBack, vk_of('i'), vk_of('g')},
       {{4, Expand{2, "S"}}}},
      {"backspace on an empty buffer",
       {text_entry("sig", "S")},
       concat({{kBack, kBack}, letters("sig")}),
       {{4, Expand{2, "S"}}}},
      {"tab clears", {text_entry("sig", "S")}, {vk_of('s'), vk_of('i'), kTab, vk_of('g')}, {}},
      {"enter clears", {text_entry("sig", "S")}, {vk_of('s'), vk_of('i'), kEnter, vk_of('g')}, {}},
      {"escape clears",
       {text_entry("sig", "S")},
       {vk_of('s'), vk_of('i'), kEscape, vk_of('g')},
       {}},
      {"keys outside the table leave the buffer alone",
       {text_entry("sig", "S")},
       {vk_of('s'), vk_of('i'), kLeft, 0x2E, 0x70, vk_of('g')},
       {{5, Expand{2, "S"}}}},
      {"keypad digits are ignored", {text_entry("x1", "one")}, {vk_of('x'), kNumpad1}, {}},
      {"characters no key appends never fire",
       {text_entry(",x", "c"), text_entry("x!", "e"), text_entry("\xC3\xA9t", "accent")},
       {kComma, vk_of('x'), 0x31, vk_of('t')},
       {}},
      {"no word boundary", {text_entry("sig", "S")}, letters("xsig"), {{3, Expand{2, "S"}}}},
      {"every punctuation key",
       {text_entry(";-./[]'0 9", "P")},
       letters(";-./[]'0 9"),
       {{9, Expand{9, "P"}}}},
      {"the buffer keeps the last 80 characters; longer shortcuts never fire",
       {text_entry("w" + eighty, "long81"), text_entry(eighty, "q80")},
       concat({letters("w"), letters(eighty)}),
       {{80, Expand{79, "q80"}}}},
      {"a shortcut of exactly 80 characters fires",
       {text_entry("w" + eighty.substr(1), "long80")},
       concat({letters("w"), letters(eighty)}),
       {{79, Expand{79, "long80"}}}},
      {"a match empties the buffer",
       {text_entry("aa", "A")},
       letters("aaaa"),
       {{1, Expand{1, "A"}}, {3, Expand{1, "A"}}}},
      {"ai snippet without a title",
       {ai_entry("?ai", "explain", std::nullopt), ai_entry("qq", "x", std::nullopt)},
       letters("qq"),
       {{1, AiTrigger{1, "qq", "x", "AI Help"}}}},
      {"ai snippet with an empty title",
       {ai_entry("Qq", "explain", "")},
       letters("qq"),
       {{1, AiTrigger{1, "qq", "explain", ""}}}},
      {"ai snippet with a title",
       {ai_entry("fix", "", "Fixer")},
       letters("fix"),
       {{2, AiTrigger{2, "fix", "", "Fixer"}}}},
      {"kelvin sign lower-cases to k",
       {text_entry("\xE2\x84\xAA"
                   "m",
                   "km")},
       letters("km"),
       {{1, Expand{1, "km"}}}},
      {"empty list", {}, letters("anything"), {}},
  };
  // A fresh state per case, so no buffer carries over.
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpansionState state;
    ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts(c.shortcuts)));
    EXPECT_EQ(press(state, c.keys), c.fired);
  }
}

// 81 letters into an 80-byte buffer: only the first letter is dropped.
TEST(HandleKeyDown, EightyByteCapDropsTheOldestCharacter) {
  ExpansionState state;
  ASSERT_TRUE(state.replace_shortcuts({}));
  std::string typed;
  for (int i = 0; i < 81; ++i) {
    char c = static_cast<char>('a' + i % 26);
    typed += c;
    handle_key_down(state, vk_of(c));
  }
  EXPECT_EQ(state.typed(), typed.substr(1));
}

// Keys as a layout adapter reports them: the characters the application received.
std::vector<Fired> type_characters(ExpansionState& state, std::u32string_view text) {
  std::vector<Fired> fired;
  for (std::size_t i = 0; i < text.size(); ++i) {
    KeyOutcome outcome = handle_key_effect(state, typed_character_effect(text[i]));
    if (!std::holds_alternative<PassOn>(outcome)) fired.push_back({i, std::move(outcome)});
  }
  return fired;
}

TEST(HandleKeyEffect, ShortcutsBeyondAscii) {
  ExpansionState state;
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({
      text_entry(" \u041F\u0440 ", "privet"),      // "Пр", stored as "пр"
      text_entry("caf\u00E9", "coffee"),
      text_entry("a\u043F\u0440", "longer"),      // mixed scripts, longest first
      text_entry("sig", "Best"),
  })));
  EXPECT_EQ(type_characters(state, U"x\u043F\u0440"),
            (std::vector<Fired>{{2, Expand{1, "privet"}}}));
  EXPECT_EQ(type_characters(state, U"\u041F\u0420"),  // with Shift or Caps Lock
            (std::vector<Fired>{{1, Expand{1, "privet"}}}));
  EXPECT_EQ(type_characters(state, U"a\u043F\u0440"),
            (std::vector<Fired>{{2, Expand{2, "longer"}}}));
  EXPECT_EQ(type_characters(state, U"CAF\u00C9"), (std::vector<Fired>{{3, Expand{3, "coffee"}}}));
  // Backspace takes the whole character back.
  type_characters(state, U"\u043F\u0436");
  handle_key_down(state, kBack);
  EXPECT_EQ(type_characters(state, U"\u0440"), (std::vector<Fired>{{0, Expand{1, "privet"}}}));
  // A forgotten buffer (focus moved, mouse click) completes nothing.
  type_characters(state, U"si");
  // `forget_typed` empties the buffer, so the "si" typed before it cannot join the "g" after it.
  forget_typed(state);
  EXPECT_EQ(state.typed(), "");
  EXPECT_EQ(type_characters(state, U"g"), std::vector<Fired>{});
}

// The last character's key is held back, so the erase count is one less than the shortcut.
TEST(HandleKeyEffect, ShortcutsOfShiftSymbols) {
  ExpansionState state;
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({
      text_entry(":sig", "Ada"),
      text_entry("#addr", "1 Main Street"),
      text_entry("@@", "ada@example.org"),
      text_entry(";\u043F\u0440", "privet"),
      text_entry("sig", "plain"),
  })));
  EXPECT_EQ(type_characters(state, U"x:sig"), (std::vector<Fired>{{4, Expand{3, "Ada"}}}));
  EXPECT_EQ(type_characters(state, U"sig"), (std::vector<Fired>{{2, Expand{2, "plain"}}}));
  EXPECT_EQ(type_characters(state, U"#ADDR"), (std::vector<Fired>{{4, Expand{4, "1 Main Street"}}}));
  // "a@@" fires on its second @, erasing one character.
  EXPECT_EQ(type_characters(state, U"a@@"), (std::vector<Fired>{{2, Expand{1, "ada@example.org"}}}));
  EXPECT_EQ(type_characters(state, U";\u041F\u0420"), (std::vector<Fired>{{2, Expand{2, "privet"}}}));
  // The same through a Windows layout's translation: Shift+; then s, i, g.
  handle_key_effect(state, layout_key_effect(0xBA, U':'));
  for (char c : std::string("si")) handle_key_effect(state, layout_key_effect(vk_of(c), c));
  EXPECT_EQ(handle_key_effect(state, layout_key_effect(vk_of('g'), U'g')), (KeyOutcome{Expand{3, "Ada"}}));
}

// ж and я take two UTF-8 bytes each, so 39 * 2 + 1 = 79 bytes. Adding я makes 81, and one whole ж
// goes, leaving 38 ж, x and я: 79 bytes and 40 characters.
TEST(HandleKeyEffect, FullBufferDropsWholeCharacters) {
  ExpansionState state;
  ASSERT_TRUE(state.replace_shortcuts({}));
  // 39 two-byte letters and a one-byte one: 79 bytes; one more two-byte letter leaves the
  // first letter out whole.
  std::u32string text(39, U'\u0436');
  text += U'x';
  type_characters(state, text);
  EXPECT_EQ(state.typed().size(), 79u);
  type_characters(state, U"\u044F");
  const std::string typed = state.typed();
  EXPECT_EQ(typed.size(), 79u);
  EXPECT_EQ(count_scalar_values(typed), 40u);
  EXPECT_TRUE(typed.ends_with("x\xD1\x8F")) << typed;
}

TEST(HandleKeyDown, RegistrationEmptiesTheBuffer) {
  ExpansionState state;
  auto list = normalize_shortcuts({text_entry("sig", "S")});
  ASSERT_TRUE(state.replace_shortcuts(list));
  press(state, letters("si"));
  // Registering again, even the same list, empties the buffer, so the "si" typed before cannot
  // join the "g" after.
  ASSERT_TRUE(state.replace_shortcuts(list));
  EXPECT_EQ(state.typed(), "");
  EXPECT_EQ(press(state, letters("g")), std::vector<Fired>{});
}

TEST(ExpansionState, FailedHolderMakesTheStateUnusable) {
  ExpansionState state;
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({text_entry("sig", "S")})));
  // When the callable passed as the second argument throws, the exception reaches the caller. From
  // then on the state refuses every replacement with a fixed text and matches nothing, not even
  // the old list.
  EXPECT_THROW(state.replace_shortcuts({}, [] { throw std::runtime_error("failed"); }),
               std::runtime_error);
  auto again = state.replace_shortcuts({});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "shortcut state is unavailable");
  EXPECT_EQ(press(state, letters("sig")), std::vector<Fired>{});
}

// The straightforward reading: the first entry, in normalised order, that ends the buffer.
std::uint32_t linear_find(const std::vector<ExpansionShortcut>& list, std::string_view typed) {
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    const std::string& s = list[i].shortcut;
    if (s.size() <= typed.size() && typed.substr(typed.size() - s.size()) == s) return i;
  }
  return ShortcutIndex::kNone;
}

// Random lists and keystrokes with a fixed seed, so a failing round repeats exactly. Every tenth
// round allows shortcuts up to 90 characters, longer than the buffer.
TEST(ShortcutIndex, AgreesWithALinearScan) {
  // A small alphabet makes overlapping shortcuts, shared suffixes and duplicates common.
  const std::string alphabet = "ab;. ";
  const std::string stray[] = {",", "!", "\xC3\xA9", "A", "\xD0\xBF"};
  const std::string wide[] = {"\xC3\xA9", "\xD0\xBF", "\xD1\x80"};
  std::mt19937 random(12345);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::size_t matches = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<ExpansionShortcut> raw;
    std::size_t count = pick(30);
    for (std::size_t i = 0; i < count; ++i) {
      std::string s;
      std::size_t length = 1 + pick(round % 10 == 0 ? 90 : 6);
      for (std::size_t k = 0; k < length; ++k) s += alphabet[pick(alphabet.size())];
      if (pick(10) == 0) s.insert(pick(s.size() + 1), stray[pick(5)]);
      if (pick(5) == 0) s.insert(pick(s.size() + 1), wide[pick(3)]);
      raw.push_back(text_entry(s, std::to_string(i)));
    }
    auto list = normalize_shortcuts(raw);
    ShortcutIndex index(list);
    std::string typed;
    for (int key = 0; key < 200; ++key) {
      if (pick(6) == 0) {
        typed += wide[pick(3)];
      } else {
        typed += alphabet[pick(alphabet.size())];
      }
      // Mirrors the engine's cap: drop bytes from the front until `kTypedCapacity` fits, then drop
      // UTF-8 continuation bytes (10xxxxxx) so the buffer starts on a character boundary.
      while (typed.size() > kTypedCapacity) {
        typed.erase(0, 1);
        while (!typed.empty() && (static_cast<unsigned char>(typed[0]) & 0xC0) == 0x80) typed.erase(0, 1);
      }
      std::uint32_t expected = linear_find(list, typed);
      ASSERT_EQ(index.find(typed), expected) << "round " << round << " typed '" << typed << "'";
      if (expected != ShortcutIndex::kNone) {
        ++matches;
        // A match empties the engine's buffer, so the model clears too.
        typed.clear();
      }
    }
  }
  // Checks that the random input made matches common rather than hardly ever tested.
  EXPECT_GT(matches, 10000u);
}

TEST(SetExpansionShortcuts, DecodingErrors) {
  struct Case {
    Json args;
    std::string error;
  };
  const std::string prefix = "invalid args `shortcuts` for command `set_expansion_shortcuts`: ";
  const Case cases[] = {
      {Json::array(), prefix +
                          "command set_expansion_shortcuts expected a value for key shortcuts but "
                          "the IPC call used a bytes payload"},
      {Json::object(), prefix + "command set_expansion_shortcuts missing required key shortcuts"},
      {{{"shortcuts", nullptr}}, prefix + "invalid type: null, expected a sequence"},
      {{{"shortcuts", {{"shortcut", "a"}}}}, prefix + "invalid type: map, expected a sequence"},
      {{{"shortcuts", {1}}},
       prefix + "invalid type: integer `1`, expected struct ExpansionShortcut"},
      {{{"shortcuts", {{{"content", "x"}}}}}, prefix + "missing field `shortcut`"},
      {{{"shortcuts", {{{"shortcut", "sig"}}}}}, prefix + "missing field `content`"},
      {{{"shortcuts", {{{"shortcut", 5}, {"content", "x"}}}}},
       prefix + "invalid type: integer `5`, expected a string"},
      {{{"shortcuts", {{{"content", nullptr}}}}}, prefix + "invalid type: null, expected a string"},
      {{{"shortcuts", {{{"shortcut", "ab"}, {"content", "x"}, {"title", 1}}}}},
       prefix + "invalid type: integer `1`, expected a string"},
      {{{"shortcuts", {{{"shortcut", "ab"}, {"content", "x"}, {"aiMode", "yes"}}}}},
       prefix + "invalid type: string \"yes\", expected a boolean"},
      {{{"shortcuts", {{{"shortcut", "ab"}, {"content", "x"}}, {{"shortcut", "cd"}}}}},
       prefix + "missing field `content`"},
      {{{"shortcuts", {{{"shortcut", "ab"}, {"content", "x"}, {"paste", 1}}}}},
       prefix + "invalid type: integer `1`, expected a boolean"},
      {{{"shortcuts", Json::array()}, {"pasteAbove", -1}},
       "invalid args `pasteAbove` for command `set_expansion_shortcuts`: invalid type: integer "
       "`-1`, expected a character count"},
      {{{"shortcuts", Json::array()}, {"pasteAbove", "200"}},
       "invalid args `pasteAbove` for command `set_expansion_shortcuts`: invalid type: string "
       "\"200\", expected a character count"},
      {{{"shortcuts", {{{"shortcut", "ab"}, {"content", "x"}, {"placeholders", 1}}}}},
       prefix + "invalid type: integer `1`, expected a boolean"},
      {{{"shortcuts", {{{"shortcut", "ab"}, {"content", "x"}, {"matchCase", nullptr}}}}},
       prefix + "invalid type: null, expected a boolean"},
  };
  // Each case first registers "old". A decoding failure must keep that list active, leave
  // `started` false and never call the start callback.
  for (const Case& c : cases) {
    ExpansionState state;
    ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({text_entry("old", "kept")})));
    std::atomic<bool> started{false};
    int starts = 0;
    Args args("set_expansion_shortcuts", c.args);
    auto result = set_expansion_shortcuts(args, state, started, [&] { ++starts; });
    ASSERT_FALSE(result) << c.args.dump();
    EXPECT_EQ(result.error(), c.error) << c.args.dump();
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(started);
    EXPECT_EQ(press(state, letters("old")).size(), 1u) << "the old list stays active";
  }
}

TEST(SetExpansionShortcuts, RegistersAndStartsTheHookOnce) {
  ExpansionState state;
  std::atomic<bool> started{false};
  int starts = 0;
  // A null title and an unknown key `extra` are accepted, and " Sig" is stored as "sig". The
  // result on success is JSON null.
  Json first = {{"shortcuts",
                 {{{"shortcut", " Sig"}, {"content", "Best"}, {"title", nullptr}, {"extra", 1}},
                  {{"shortcut", "ai"}, {"content", "why"}, {"aiMode", true}}}}};
  auto result = set_expansion_shortcuts(Args("set_expansion_shortcuts", first), state, started,
                                        [&] { ++starts; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(press(state, letters("sig")), (std::vector<Fired>{{2, Expand{2, "Best"}}}));
  EXPECT_EQ(press(state, letters("ai")),
            (std::vector<Fired>{{1, AiTrigger{1, "ai", "why", "AI Help"}}}));

  Json empty = {{"shortcuts", Json::array()}};
  // Registering an empty list disables the old shortcuts; the hook, already started, is not
  // started again, so `starts` stays 1.
  ASSERT_TRUE(set_expansion_shortcuts(Args("set_expansion_shortcuts", empty), state, started,
                                      [&] { ++starts; }));
  EXPECT_EQ(press(state, letters("sig")), std::vector<Fired>{});
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(started);
}

TEST(SetExpansionShortcuts, PastesWhatTheSnippetAsksAndTextOverTheLimit) {
  struct Case {
    Json paste_above;  // null: not given
    bool short_pasted;
    bool long_pasted;
  };
  // Without `pasteAbove` only entries with `paste` true paste. With 10, the 13-character text
  // pastes even though its entry says `paste` false, while the 5-character one is typed. With 0
  // every text pastes.
  const Case cases[] = {
      {nullptr, false, false},
      {10, false, true},
      {0, true, true},
  };
  for (const Case& c : cases) {
    ExpansionState state;
    std::atomic<bool> started{false};
    Json args = {{"shortcuts",
                  {{{"shortcut", "sh"}, {"content", "short"}},
                   {{"shortcut", "lo"}, {"content", "a longer text"}, {"paste", false}},
                   {{"shortcut", "as"}, {"content", "short"}, {"paste", true}}}}};
    if (!c.paste_above.is_null()) args["pasteAbove"] = c.paste_above;
    ASSERT_TRUE(set_expansion_shortcuts(Args("set_expansion_shortcuts", args), state, started, {}));
    EXPECT_EQ(press(state, letters("sh")),
              (std::vector<Fired>{{1, Expand{1, "short", false, TypedCase::as_stored, c.short_pasted}}}))
        << c.paste_above.dump();
    EXPECT_EQ(press(state, letters("lo")),
              (std::vector<Fired>{{1, Expand{1, "a longer text", false, TypedCase::as_stored, c.long_pasted}}}))
        << c.paste_above.dump();
    EXPECT_EQ(press(state, letters("as")), (std::vector<Fired>{{1, Expand{1, "short", false, TypedCase::as_stored, true}}}))
        << c.paste_above.dump();
  }
}

// An injector that records what it was asked to do.
struct RecordingInjector : Injector {
  std::vector<std::string>* log;
  explicit RecordingInjector(std::vector<std::string>* l) : log(l) {}
  void send(std::span<const TypingEvent>) override { log->push_back("send"); }
  WindowId foreground_window() override {
    log->push_back("foreground");
    return 42;
  }
  void set_foreground_window(WindowId) override {}
};

TEST(MatchResponder, CarriesOutTheOutcomeInOrder) {
  struct Case {
    KeyOutcome outcome;
    std::size_t extra;
    bool capture_fails;
    bool swallowed;
    std::vector<std::string> log;
  };
  // `extra` adds to the erase count: Expand{2} with extra 1 types or pastes over 3. A moved cursor
  // adds a `send` after the typing, and text holding key presses goes out through `send` alone. An
  // AI trigger erases its shortcut by typing empty text, captures the screen, records the
  // foreground window as paste target, and posts with the image or an empty string when capture
  // fails. PassOn does nothing and is not swallowed.
  const Case cases[] = {
      {PassOn{}, 1, false, false, {}},
      {Expand{2, "Best"}, 0, false, true, {"type 2 Best"}},
      {Expand{2, "Best"}, 1, false, true, {"type 3 Best"}},
      {Expand{2, "Best", false, TypedCase::as_stored, true}, 1, false, true, {"paste 3 Best"}},
      // Composed on the typist: filled in, in the typed case, then the cursor moved back.
      {Expand{2, "a{{cursor}}b", true, TypedCase::all_caps}, 0, false, true, {"type 2 AB", "send"}},
      {Expand{2, "a{{cursor}}", true, TypedCase::as_stored}, 0, false, true, {"type 2 a"}},
      // Key presses go out in order with the text, typed in one batch even where it would paste.
      {Expand{2, "a{{key:Tab}}b", true, TypedCase::as_stored, true}, 0, false, true, {"send"}},
      {AiTrigger{1, "ai", "why", "T"},
       0,
       false,
       true,
       {"type 1 ", "capture", "foreground", "target 42", "post T|ai|why|data:png"}},
      {AiTrigger{1, "ai", "why", "T"},
       1,
       true,
       true,
       {"type 2 ", "capture", "foreground", "target 42", "post T|ai|why|"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    MatchHooks hooks;
    hooks.type_text = [&](Injector&, std::size_t n, std::string_view text) {
      log.push_back("type " + std::to_string(n) + " " + std::string(text));
    };
    hooks.paste_text = [&](Injector&, std::size_t n, std::string_view text) {
      log.push_back("paste " + std::to_string(n) + " " + std::string(text));
    };
    hooks.capture = [&]() -> std::expected<std::string, std::string> {
      log.push_back("capture");
      if (c.capture_fails) return std::unexpected(std::string("no screen"));
      return std::string("data:png");
    };
    hooks.set_paste_target = [&](WindowId w) { log.push_back("target " + std::to_string(w)); };
    hooks.compose = [](const Expand& e) { return compose_expansion(e, {}); };
    hooks.post = [&](const AiTrigger& t, std::string shot) {
      log.push_back("post " + t.title + "|" + t.shortcut + "|" + t.instructions + "|" + shot);
    };
    MatchResponder responder(std::make_shared<RecordingInjector>(&log), hooks);
    EXPECT_EQ(responder.respond(c.outcome, c.extra), c.swallowed);
    // Waits until the responder has finished the outcome's work, so the log is complete before it
    // is compared.
    responder.wait_idle();
    EXPECT_EQ(log, c.log);
  }
}

}  // namespace
}  // namespace pravel
