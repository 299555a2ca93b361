// Snippets that follow the case of their typed shortcut, and the registration of snippets that
// fill in placeholders (their options and nested snippets).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "bridge/args.hpp"
#include "expansion/case_following.hpp"
#include "expansion/expansion_commands.hpp"
#include "expansion/expansion_state.hpp"
#include "expansion/expansion_text.hpp"
#include "expansion/key_char.hpp"

namespace pravel {
namespace {

// Types `text` as the keyboard adapters report it and returns the last outcome.
KeyOutcome type(ExpansionState& state, std::u32string_view text) {
  KeyOutcome last = PassOn{};
  for (char32_t c : text) last = handle_key_effect(state, typed_character_effect(c));
  return last;
}

TEST(CaseFollowing, TypedCaseOfTheShortcut) {
  ExpansionState state;
  ExpansionShortcut follows{";sig", "best regards", std::nullopt, false, false, true};
  ExpansionShortcut plain{"bye", "see you", std::nullopt, false, false, false};
  ExpansionShortcut cyrillic{"\u043F\u0440", "\u043F\u0440\u0438\u0432\u0435\u0442",
                             std::nullopt,   false,
                             false,          true};  // "пр" -> "привет"
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({follows, plain, cyrillic})));
  struct Case {
    std::u32string typed;
    Expand want;
  };
  const Case cases[] = {
      {U";sig", {3, "best regards", false, TypedCase::as_stored}},
      {U";Sig", {3, "best regards", false, TypedCase::capitalized}},
      {U";SIG", {3, "best regards", false, TypedCase::all_caps}},
      {U";sIG", {3, "best regards", false, TypedCase::as_stored}},
      {U";SiG", {3, "best regards", false, TypedCase::as_stored}},
      {U"x;sig", {3, "best regards", false, TypedCase::as_stored}},
      {U"X;Sig", {3, "best regards", false, TypedCase::capitalized}},  // before it: not counted
      {U"BYE", {2, "see you", false, TypedCase::as_stored}},           // the option is off
      {U"\u041F\u0440", {1, "\u043F\u0440\u0438\u0432\u0435\u0442", false, TypedCase::capitalized}},
      {U"\u041F\u0420", {1, "\u043F\u0440\u0438\u0432\u0435\u0442", false, TypedCase::all_caps}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(type(state, c.typed), KeyOutcome(c.want))
        << std::string(c.typed.begin(), c.typed.end());
  }
  // The case of characters that left the buffer from the front never mixes with new ones.
  type(state, std::u32string(100, U'Q'));
  EXPECT_EQ(type(state, U";sig"),
            KeyOutcome(Expand{3, "best regards", false, TypedCase::as_stored}));
}

TEST(CaseFollowing, TextInTheTypedCase) {
  struct Case {
    std::string text;
    TypedCase typed;
    std::string want;
  };
  const Case cases[] = {
      {"best regards", TypedCase::capitalized, "Best regards"},
      {"best regards", TypedCase::all_caps, "BEST REGARDS"},
      {"best regards", TypedCase::as_stored, "best regards"},
      {"\u00e9lan vital", TypedCase::capitalized, "\u00c9lan vital"},
      {"stra\u00dfe", TypedCase::all_caps, "STRASSE"},
      {"\u043f\u0440\u0438\u0432\u0435\u0442", TypedCase::all_caps,
       "\u041f\u0420\u0418\u0412\u0415\u0422"},
      {"\u01c6emal", TypedCase::capitalized, "\u01c5emal"},  // title case, not upper case
      {"\u00dfa", TypedCase::capitalized, "Ssa"},
      {"1. item", TypedCase::capitalized, "1. Item"},
      {"-- \xF0\x9F\x98\x80 ok", TypedCase::capitalized, "-- \xF0\x9F\x98\x80 Ok"},
      {"123", TypedCase::all_caps, "123"},
      {"bad \xFF byte", TypedCase::all_caps, "BAD \xFF BYTE"},
  };
  for (const Case& c : cases) EXPECT_EQ(follow_case(c.text, c.typed), c.want) << c.text;
}

ExpansionStep key(std::string_view name) {
  return {
      .kind = ExpansionStep::Kind::key, .text = {}, .key = *parse_key_press(name), .pause_ms = 0};
}
ExpansionStep text(std::string value) {
  return {.kind = ExpansionStep::Kind::text, .text = std::move(value), .key = {}, .pause_ms = 0};
}
ExpansionStep pause(unsigned ms) {
  return {.kind = ExpansionStep::Kind::pause, .text = {}, .key = {}, .pause_ms = ms};
}

TEST(CaseFollowing, ComposedWithPlaceholdersAndCursor) {
  PlaceholderSources sources{[] { return LocalTime{2026, 3, 1, 14, 5, 9}; },
                             [] { return std::optional<std::string>("clip"); }};
  struct Case {
    Expand expand;
    ExpansionText want;
  };
  const Case cases[] = {
      {{0, "Dear {{cursor}},", true, TypedCase::as_stored}, {"Dear ,", 1, {}}},
      {{0, "{{cursor}}hello", true, TypedCase::capitalized}, {"Hello", 5, {}}},
      {{0, "<{{cursor}}b>", true, TypedCase::all_caps}, {"<B>", 2, {}}},
      {{0, "{{date:%A}} {{clipboard}}", true, TypedCase::all_caps}, {"SUNDAY CLIP", 0, {}}},
      {{0, "{{date}}", false, TypedCase::capitalized}, {"{{Date}}", 0, {}}},  // option off: literal
      // Key presses and pauses: the case runs over the text on both sides of them, and the text
      // after the cursor ends the steps.
      {{0, "hi{{key:Tab}}there", true, TypedCase::capitalized},
       {"Hi", 0, {key("Tab"), text("there")}}},
      {{0, "{{key:Tab}}there{{cursor}} you", true, TypedCase::capitalized},
       {"", 4, {key("Tab"), text("There you")}}},
      {{0, "a{{delay:5}}b{{cursor}}c", true, TypedCase::all_caps},
       {"A", 1, {pause(5), text("BC")}}},
      {{0, "{{key:Tab}}", false, TypedCase::as_stored}, {"{{key:Tab}}", 0, {}}},  // option off
  };
  for (const Case& c : cases)
    EXPECT_EQ(compose_expansion(c.expand, sources), c.want) << c.expand.text;
}

// Undo by Backspace cannot take back a key press: what was composed says whether it holds one.
TEST(CaseFollowing, ComposedTextTellsWhetherItPressesKeys) {
  const auto composed = [](std::string text) {
    return compose_expansion(Expand{0, std::move(text), true, TypedCase::as_stored}, {});
  };
  EXPECT_FALSE(composed("plain{{cursor}} text").has_key_presses());
  EXPECT_FALSE(composed("wait{{delay:10}}ed").has_key_presses());
  EXPECT_TRUE(composed("a{{key:Enter}}").has_key_presses());
}

// The text each entry types once registered, by shortcut.
std::string registered_text(ExpansionState& state, std::u32string_view shortcut) {
  const KeyOutcome outcome = type(state, shortcut);
  const auto* expand = std::get_if<Expand>(&outcome);
  return expand ? compose_expansion(*expand, {}).text : "(nothing)";
}

TEST(NestedSnippets, ResolvedWhenRegistered) {
  Json entries = Json::array();
  const auto add = [&](std::string shortcut, std::string content, bool placeholders,
                       bool ai = false) {
    entries.push_back({{"shortcut", shortcut},
                       {"content", content},
                       {"placeholders", placeholders},
                       {"aiMode", ai}});
  };
  add(";sig", "Ann {{snippet: ;CO }}", true);  // found as shortcuts are: trimmed, lower-cased
  add(";co", "Acme {{literal}}", false);       // its text is typed as written
  add(";nest", "[{{snippet:;sig}}]", true);    // two levels
  add(";loop", "a{{snippet:;pool}}", true);    // a cycle never loops
  add(";pool", "b{{snippet:;loop}}", true);
  add(";self", "x{{snippet:;self}}y", true);
  add(";gone", "<{{snippet:;nothing}}>", true);
  add(";ask", "why", false, true);
  add(";useai", "<{{snippet:;ask}}>", true);      // AI snippets are not text
  add(";off", "{{snippet:;co}}", false);          // the option is off: typed as written
  add(";bad", "{{snippet:;co}} {{nope}}", true);  // never checked: typed as written
  ExpansionState state;
  std::atomic<bool> started{true};
  ASSERT_TRUE(set_expansion_shortcuts(Args("set_expansion_shortcuts", {{"shortcuts", entries}}),
                                      state, started, {}));
  EXPECT_EQ(registered_text(state, U";sig"), "Ann Acme {{literal}}");
  EXPECT_EQ(registered_text(state, U";nest"), "[Ann Acme {{literal}}]");
  EXPECT_EQ(registered_text(state, U";loop"), "ab");
  EXPECT_EQ(registered_text(state, U";self"), "xy");
  EXPECT_EQ(registered_text(state, U";gone"), "<>");
  EXPECT_EQ(registered_text(state, U";useai"), "<>");
  EXPECT_EQ(registered_text(state, U";off"), "{{snippet:;co}}");
  EXPECT_EQ(registered_text(state, U";bad"), "{{snippet:;co}} {{nope}}");
}

TEST(NestedSnippets, TextsThatNestEachOtherManyTimesStayBounded) {
  // Each level holds the next one eight times: 8^16 copies unless capped.
  std::vector<ExpansionShortcut> list;
  for (int level = 0; level < 20; ++level) {
    std::string content = "x";
    for (int k = 0; k < 8; ++k) content += "{{snippet:;n" + std::to_string(level + 1) + "}}";
    list.push_back({";n" + std::to_string(level), content, std::nullopt, false, true, false});
  }
  resolve_nested_snippets(list);
  EXPECT_LE(list[0].content.size(), std::size_t{1} << 20);
  EXPECT_EQ(list[0].content.substr(0, 3), "xxx");
}

}  // namespace
}  // namespace pravel
