// When a hidden window lets its page go, as the page's own set_page_rest calls decide.

#include "app/page_rest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bridge/responder.hpp"

namespace pravel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What the command's responder was given; ok stays false if no answer came.
struct Call {
  bool ok = false;
  Json value;
};

Call call(CommandTable& table, const Json& args) {
  Call result;
  // handle returns whether the command is known. The answer is read as soon as handle returns, so
  // a reply sent later would leave the default Call.
  EXPECT_TRUE(table.handle("set_page_rest", args, Responder([&](bool ok, const Json& value) {
                             result = {ok, value};
                           })));
  return result;
}

TEST(PageRest, AStartingPageStaysUntilItHasSpoken) {
  PageRest rest;
  EXPECT_EQ(rest.release_due(std::chrono::hours(5)), std::nullopt);
  rest.page_settled(seconds(120), false);
  // Settled with a 120 s delay and not busy: after 20 s the release is due in 120 − 20 = 100 s,
  // and at 120 s it is due now.
  EXPECT_EQ(rest.release_due(seconds(20)), milliseconds(100000));
  EXPECT_EQ(rest.release_due(seconds(120)), milliseconds(0));
  // A new page starts over.
  rest.page_started();
  EXPECT_EQ(rest.release_due(std::chrono::hours(5)), std::nullopt);
}

TEST(PageRest, TheCommandSetsTheDelayAndTheBusyFlag) {
  struct Case {
    Json args;
    std::optional<milliseconds> due_after_one_second;  // nullopt: the page stays
  };
  // Each result is read at one second. A 3 s delay leaves 2000 ms. A 0.5 s delay has already
  // passed and gives 0, not a negative wait. busy or a null delay keeps the page. An empty object
  // falls back to default_delay.
  const Case cases[] = {
      {{{"releaseAfterSeconds", 3}, {"busy", false}}, milliseconds(2000)},
      {{{"releaseAfterSeconds", 0.5}}, milliseconds(0)},
      {{{"releaseAfterSeconds", 3}, {"busy", true}}, std::nullopt},
      {{{"releaseAfterSeconds", nullptr}, {"busy", false}}, std::nullopt},
      {Json::object(), PageRest::default_delay - seconds(1)},
  };
  for (const Case& c : cases) {
    PageRest rest;
    bool told = false;
    rest.on_change([&] { told = true; });
    CommandTable table;
    register_page_rest_commands(table, rest);
    Call answer = call(table, c.args);
    EXPECT_TRUE(answer.ok) << c.args.dump() << " " << answer.value.dump();
    EXPECT_EQ(rest.release_due(seconds(1)), c.due_after_one_second) << c.args.dump();
    // Every accepted call must notify on_change, even when the page stays.
    EXPECT_TRUE(told) << "the shell was not told of " << c.args.dump();
  }
}

TEST(PageRest, BadArgumentsAreRefusedAndChangeNothing) {
  // Refused: a delay given as a string, a negative or very large delay, and a busy flag that is
  // not a boolean.
  const Json cases[] = {
      {{"releaseAfterSeconds", "120"}},
      {{"releaseAfterSeconds", -1}},
      {{"releaseAfterSeconds", 1e9}},
      {{"releaseAfterSeconds", 5}, {"busy", "yes"}},
  };
  for (const Json& args : cases) {
    PageRest rest;
    rest.page_settled(seconds(10), false);
    CommandTable table;
    register_page_rest_commands(table, rest);
    Call answer = call(table, args);
    EXPECT_FALSE(answer.ok) << args.dump();
    EXPECT_NE(answer.value.get<std::string>().find("set_page_rest"), std::string::npos)
        << answer.value.dump();
    // The earlier 10 s settle still holds, so at one second 9000 ms remain.
    EXPECT_EQ(rest.release_due(seconds(1)), milliseconds(9000)) << args.dump();
  }
}

}  // namespace
}  // namespace pravel
