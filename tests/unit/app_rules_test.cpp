#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bridge/args.hpp"
#include "expansion/app_rules.hpp"
#include "expansion/expansion_commands.hpp"
#include "expansion/expansion_state.hpp"
#include "expansion/shortcut_index.hpp"
#include "unit/virtual_keys.hpp"

namespace pravel {
namespace {

TEST(AppRules, Decision) {
  struct Case {
    AppRules rules;
    std::string app;
    bool allowed;
  };
  const Case cases[] = {
      {{}, "xterm", true},
      {{}, "", true},
      {{{"xterm"}, {}}, "xterm", true},
      {{{"xterm"}, {}}, "firefox", false},
      {{{"xterm"}, {}}, "", false},  // unknown application: only-in never allows
      {{{"xterm", "keepass.exe"}, {}}, "keepass.exe", true},
      {{{}, {"xterm"}}, "xterm", false},
      {{{}, {"xterm"}}, "firefox", true},
      {{{}, {"xterm"}}, "", true},               // unknown application: not-in always allows
      {{{"xterm"}, {"xterm"}}, "xterm", false},  // not-in wins
      {{{"xterm.exe"}, {}}, "xterm", false},     // names are compared whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules_allow(c.rules, c.app), c.allowed)
        << "only " << c.rules.only_in.size() << " not " << c.rules.not_in.size() << " in '" << c.app
        << "'";
  }
}

TEST(AppRules, NamesAreComparedWithoutCase) {
  EXPECT_EQ(application_key(" KeePass.EXE\t"), "keepass.exe");
  EXPECT_EQ(application_key("\xC3\x89"
                            "diteur"),
            "\xC3\xA9"
            "diteur");
  EXPECT_EQ(application_keys({"XTerm", "", "  ", "xterm", "Firefox"}),
            (std::vector<std::string>{"xterm", "firefox"}));
  const std::vector<std::string> keys{"keepass.exe"};
  EXPECT_TRUE(lists_application(keys, "keepass.exe"));
  EXPECT_FALSE(lists_application(keys, "keepass"));
  EXPECT_FALSE(lists_application(keys, ""));
}

ExpansionShortcut entry(std::string shortcut, std::string content, AppRules apps = {}) {
  ExpansionShortcut e;
  e.shortcut = std::move(shortcut);
  e.content = std::move(content);
  e.apps = std::move(apps);
  return e;
}

// The text typed when `keys` are pressed with `app` focused, or "" when nothing fires.
std::string fire(ExpansionState& state, std::string_view app, std::string_view keys) {
  set_focused_application(state, app);
  std::string fired;
  for (char c : keys) {
    KeyOutcome outcome = handle_key_down(state, *virtual_key_for(c));
    if (auto* expand = std::get_if<Expand>(&outcome)) fired += expand->text;
  }
  return fired;
}

// Among the snippets the focused application allows, the usual rule picks: the longest shortcut
// that ends the typed text, and among equal shortcuts the first in the list.
TEST(AppRules, WhichSnippetFires) {
  const std::vector<ExpansionShortcut> list = {
      entry("sig", "plain signature", {{}, {"Thunderbird"}}),
      entry("sig", "mail signature", {{"thunderbird"}, {}}),
      entry("xsig", "only in xterm", {{"XTerm"}, {}}),
      entry("addr", "address"),
      entry("pw", "never in the vault", {{}, {"keepassxc"}}),
  };
  const std::vector<std::string> off = {"Vault-App"};
  struct Case {
    std::string app;
    std::string keys;
    std::string fired;
  };
  const Case cases[] = {
      {"firefox", "sig", "plain signature"},
      {"THUNDERBIRD", "sig", "mail signature"},
      {"xterm", "xsig", "only in xterm"},
      {"firefox", "xsig", "plain signature"},  // the longer one is left out, the shorter fires
      {"", "xsig", "plain signature"},         // unknown application
      {"firefox", "addr", "address"},
      {"keepassxc", "pw addr", "address"},
      {"keepassxc", "pw", ""},
      {"vault-app", "addr sig", ""},  // expansion off
  };
  for (const Case& c : cases) {
    ExpansionState state;
    ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts(list), {}, off));
    EXPECT_TRUE(state.uses_application_rules());
    EXPECT_EQ(fire(state, c.app, c.keys), c.fired) << c.app << " " << c.keys;
  }
}

TEST(AppRules, OffApplicationKeepsNothingTyped) {
  ExpansionState state;
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({entry("sig", "S")}), {}, {"vault"}));
  EXPECT_EQ(fire(state, "vault", "si"), "");
  EXPECT_EQ(state.typed(), "");
  // Back in another application, shortcuts fire again.
  EXPECT_EQ(fire(state, "xterm", "sig"), "S");
}

TEST(AppRules, WithoutRulesNothingChanges) {
  ExpansionState state;
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({entry("sig", "S")})));
  EXPECT_FALSE(state.uses_application_rules());
  EXPECT_EQ(fire(state, "anything", "sig"), "S");
}

TEST(AppRules, RulesFollowANewList) {
  ExpansionState state;
  set_focused_application(state, "xterm");
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({entry("sig", "S", {{}, {"xterm"}})})));
  EXPECT_EQ(fire(state, "xterm", "sig"), "");
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({entry("sig", "S")})));
  EXPECT_EQ(fire(state, "xterm", "sig"), "S");
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({entry("sig", "S")}), {}, {"XTERM"}));
  EXPECT_EQ(fire(state, "xterm", "sig"), "");
  // A list of the same length keeps nothing of the answers worked out for the one before.
  ASSERT_TRUE(state.replace_shortcuts(
      normalize_shortcuts({entry("sig", "S", {{}, {"xterm"}}), entry("adr", "A", {{}, {"vim"}})})));
  EXPECT_EQ(fire(state, "xterm", "sig adr"), "A");
  ASSERT_TRUE(state.replace_shortcuts(
      normalize_shortcuts({entry("sig", "S"), entry("adr", "A", {{}, {"vim"}})})));
  EXPECT_EQ(fire(state, "xterm", "sig adr"), "SA");
}

// The first allowed entry, in normalised order, that ends the buffer.
std::uint32_t linear_find(const std::vector<ExpansionShortcut>& list,
                          const std::vector<std::uint8_t>& allowed, std::string_view typed) {
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    if (allowed[i] && typed.ends_with(list[i].shortcut)) return i;
  }
  return ShortcutIndex::kNone;
}

TEST(ShortcutIndex, LeavingEntriesOutAgreesWithALinearScan) {
  const std::string alphabet = "ab; ";
  const std::string wide[] = {"\xC3\xA9", "\xD0\xBF"};
  std::mt19937 random(4321);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<ExpansionShortcut> raw;
    std::size_t count = pick(25);
    for (std::size_t i = 0; i < count; ++i) {
      std::string s;
      std::size_t length = 1 + pick(5);
      for (std::size_t k = 0; k < length; ++k) s += alphabet[pick(alphabet.size())];
      if (pick(5) == 0) s.insert(pick(s.size() + 1), wide[pick(2)]);
      raw.push_back(entry(s, std::to_string(i)));
    }
    auto list = normalize_shortcuts(raw);
    std::vector<std::uint8_t> allowed(list.size());
    for (auto& a : allowed) a = pick(3) != 0;
    ShortcutIndex index(list);
    std::string typed;
    for (int key = 0; key < 100; ++key) {
      typed += pick(6) == 0 ? wide[pick(2)] : std::string(1, alphabet[pick(alphabet.size())]);
      if (typed.size() > 20) typed.erase(0, typed.size() - 20);
      while (!typed.empty() && (static_cast<unsigned char>(typed[0]) & 0xC0) == 0x80) {
        typed.erase(0, 1);
      }
      std::uint32_t expected = linear_find(list, allowed, typed);
      ASSERT_EQ(index.find(typed, allowed), expected) << "round " << round << " '" << typed << "'";
      if (expected != ShortcutIndex::kNone) typed.clear();
    }
  }
}

TEST(SetExpansionShortcuts, ApplicationRules) {
  ExpansionState state;
  std::atomic<bool> started{false};
  Json args = {{"shortcuts",
                {{{"shortcut", "sig"}, {"content", "S"}, {"notInApps", Json::array({"XTerm"})}},
                 {{"shortcut", "adr"}, {"content", "A"}, {"onlyInApps", Json::array({"firefox"})}},
                 {{"shortcut", "tel"}, {"content", "T"}, {"onlyInApps", nullptr}}}},
               {"expansionOffApps", Json::array({"KeePass.exe"})}};
  ASSERT_TRUE(set_expansion_shortcuts(Args("set_expansion_shortcuts", args), state, started, {}));
  EXPECT_EQ(fire(state, "xterm", "sig adr tel"), "T");
  EXPECT_EQ(fire(state, "firefox", "sig adr tel"), "SAT");
  EXPECT_EQ(fire(state, "keepass.exe", "sig adr tel"), "");

  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"shortcuts", {{{"shortcut", "ab"}, {"content", "x"}, {"onlyInApps", "xterm"}}}}},
       "invalid args `shortcuts` for command `set_expansion_shortcuts`: invalid type: string "
       "\"xterm\", expected a sequence"},
      {{{"shortcuts", {{{"shortcut", "ab"}, {"content", "x"}, {"notInApps", Json::array({1})}}}}},
       "invalid args `shortcuts` for command `set_expansion_shortcuts`: invalid type: integer "
       "`1`, expected a string"},
      {{{"shortcuts", Json::array()},
        {"expansionOffApps", Json::array({Json::object({{"a", 1}})})}},
       "invalid args `expansionOffApps` for command `set_expansion_shortcuts`: invalid type: map, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    auto result =
        set_expansion_shortcuts(Args("set_expansion_shortcuts", c.args), state, started, {});
    ASSERT_FALSE(result) << c.args.dump();
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(fire(state, "firefox", "sig"), "S") << "the list stays as it was";
}

}  // namespace
}  // namespace pravel
