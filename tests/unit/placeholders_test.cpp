#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bridge/json.hpp"
#include "expansion/placeholders.hpp"

namespace pravel {
namespace {

// Sunday 2026-03-01 14:05:09, as in the shared table.
constexpr LocalTime kNow{2026, 3, 1, 14, 5, 9};

PlaceholderSources fixed_sources(std::optional<std::string> clipboard = "Clip \u2713") {
  return {[] { return kNow; }, [clipboard] { return clipboard; }};
}

Json shared_cases() {
  std::ifstream in(std::string(PRAVEL_SOURCE_DIR) + "/tests/data/placeholder_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// Steps written as the shared table writes them: {"text": ...}, {"key": "Ctrl+Enter"}, {"delay":
// 250}.
Json steps_as_json(const std::vector<ExpansionStep>& steps) {
  Json out = Json::array();
  for (const ExpansionStep& step : steps) {
    Json one = Json::object();
    switch (step.kind) {
      case ExpansionStep::Kind::text:
        one["text"] = step.text;
        break;
      case ExpansionStep::Kind::key:
        one["key"] = key_press_name(step.key);
        break;
      case ExpansionStep::Kind::pause:
        one["delay"] = step.pause_ms;
        break;
    }
    out.push_back(std::move(one));
  }
  return out;
}

// The same table runs against the page's parser, so that the editor refuses exactly what the
// engine cannot read and its preview shows what the engine types.
TEST(Placeholders, SharedTableOfTextsFillsOrIsRefused) {
  const Json cases = shared_cases();
  ASSERT_FALSE(cases["cases"].empty());
  for (const Json& c : cases["cases"]) {
    const std::string content = c["content"].get<std::string>();
    SCOPED_TRACE(content);
    const auto parsed = parse_placeholders(content);
    if (c.contains("error")) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_NE(parsed.error().find(c["error"].get<std::string>()), std::string::npos)
          << parsed.error();
      // Never checked by the editor: typed as written.
      EXPECT_EQ(fill_placeholders(content, fixed_sources()), (FilledText{content, "", {}}));
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const FilledText filled = fill_placeholders(content, fixed_sources());
    EXPECT_EQ(filled.before, c["before"].get<std::string>());
    EXPECT_EQ(filled.after, c["after"].get<std::string>());
    EXPECT_EQ(steps_as_json(filled.steps), c.value("steps", Json::array()));
  }
}

TEST(Placeholders, ClipboardWithoutTextFillsNothingAndIsReadOnce) {
  int reads = 0;
  PlaceholderSources sources{[] { return kNow; },
                             [&reads]() -> std::optional<std::string> {
                               ++reads;
                               return std::nullopt;
                             }};
  EXPECT_EQ(fill_placeholders("[{{clipboard}}|{{clipboard}}]", sources),
            (FilledText{"[|]", "", {}}));
  EXPECT_EQ(reads, 1);
  // Nothing is read for a text that does not ask for it.
  fill_placeholders("{{date}}", sources);
  EXPECT_EQ(reads, 1);
}

TEST(Placeholders, DayOffsetsFollowTheCalendar) {
  struct Case {
    LocalTime from;
    int days;
    LocalTime want;
  };
  const Case cases[] = {
      {{2024, 2, 28, 23, 59, 0}, 1, {2024, 2, 29, 23, 59, 0}},  // leap day
      {{2023, 2, 28, 8, 0, 0}, 1, {2023, 3, 1, 8, 0, 0}},
      {{2026, 12, 31, 0, 0, 0}, 1, {2027, 1, 1, 0, 0, 0}},
      {{2026, 1, 1, 0, 0, 0}, -1, {2025, 12, 31, 0, 0, 0}},
      {{2026, 3, 1, 0, 0, 0}, 36500, {2126, 2, 5, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(add_days(c.from, c.days), c.want) << c.days;
}

TEST(Placeholders, EscapedTextReadsBackAsItself) {
  for (std::string_view text : {"{{date}}", "a\\{{b}}\\", "\\\\{", "plain", ""}) {
    const auto pieces = parse_placeholders(escape_placeholders(text));
    ASSERT_TRUE(pieces.has_value()) << text;
    std::string back;
    for (const auto& p : *pieces) back += p.value;
    EXPECT_EQ(back, text);
  }
}

TEST(Placeholders, CursorStepsCountWhatTheCursorStepsOver) {
  struct Case {
    std::string_view text;
    std::size_t steps;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\r\nb\nc\r", 6},                       // CRLF is one line break, as typed
      {"\u00e9e\u0301", 2},                     // precomposed, and e + combining acute
      {"\xF0\x9F\x98\x80", 1},                  // one emoji (a surrogate pair when typed)
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},  // thumbs up + skin tone
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},  // woman + ZWJ + laptop
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},  // two flags
      {"\u2764\uFE0F!", 2},  // heart + variation selector
      {"\xFF", 1},           // an invalid byte is typed as U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(cursor_steps(c.text), c.steps) << c.text;
}

}  // namespace
}  // namespace pravel
