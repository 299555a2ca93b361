#include <gtest/gtest.h>

#include <string>

#include "bridge/json.hpp"

namespace pravel {
namespace {

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(ParseJson, NestingIsBoundedWithoutRecursion) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"arrays at the limit", nested_arrays(json_max_depth), true},
      {"objects at the limit", nested_objects(json_max_depth), true},
      {"arrays one deeper", nested_arrays(json_max_depth + 1), false},
      {"objects one deeper", nested_objects(json_max_depth + 1), false},
      {"arrays 300 000 deep", nested_arrays(300000), false},
      {"objects 300 000 deep", nested_objects(300000), false},
      {"unclosed 300 000 deep", std::string(300000, '['), false},
      {"deep inside a wide array", "[1,2," + nested_arrays(json_max_depth) + "]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ordered = parse_json(c.text);
    auto plain = parse_json_as<PlainJson>(c.text);
    EXPECT_EQ(ordered.has_value(), c.ok);
    EXPECT_EQ(plain.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(ordered.error().kind, JsonFailure::Kind::too_deep);
      EXPECT_EQ(ordered.error().text, "nesting deeper than 128 levels");
      EXPECT_EQ(plain.error().kind, JsonFailure::Kind::too_deep);
    }
  }
}

TEST(ParseJson, LoneSurrogatesReadAsReplacementCharacters) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {R"("\ud83d")", "\uFFFD"},            // the first half of an emoji
      {R"("\ude00")", "\uFFFD"},            // the second half alone
      {R"("a\uD83Dx")", "a\uFFFDx"},        // upper-case digits
      {R"("\ud83d\ude00")", "\U0001F600"},  // a whole pair stays whole
      {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
      {R"("\ud83d\u0041")", "\uFFFDA"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {R"("\\ud83d")", "\\ud83d"},  // an escaped backslash, then text
      {R"("\\\ud83d")", "\\\uFFFD"},
      {R"("\ud83d\n")", "\uFFFD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed) << parsed.error().text;
    EXPECT_EQ(parsed->get<std::string>(), c.value);
  }
  // Inside members' names and nested values too.
  auto parsed = parse_json(R"({"\ud83d":["\udc00"]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (Json{{"\uFFFD", Json::array({"\uFFFD"})}}));
}

TEST(ParseJson, KeepsMemberOrderAndTheReadersTexts) {
  auto ordered = parse_json(R"({"b":1,"a":[true,null,2.5,-3,"x"],"b":4})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"b":4,"a":[true,null,2.5,-3,"x"]})");
  auto plain = parse_json_as<PlainJson>(R"({"b":1,"a":2})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->dump(), R"({"a":2,"b":1})");

  for (const char* broken : {"{", "", "[1,]", "\"\\ud83d", "nul", "1 2", "\"\xff\""}) {
    SCOPED_TRACE(broken);
    auto parsed = parse_json(broken);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, JsonFailure::Kind::syntax);
    EXPECT_TRUE(parsed.error().text.starts_with("parse error at ")) << parsed.error().text;
  }
}

}  // namespace
}  // namespace pravel
