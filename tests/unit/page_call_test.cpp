#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/command_table.hpp"
#include "bridge/page_call.hpp"

namespace pravel {
namespace {

constexpr const char* key = "0123456789abcdef0123456789abcdef";

// Every answer one call received, in order (from any thread).
struct Answers {
  std::mutex lock;
  std::vector<PageAnswer> all;
  std::function<void(PageAnswer)> reply() {
    return [this](PageAnswer answer) {
      std::lock_guard hold(lock);
      all.push_back(std::move(answer));
    };
  }
  std::size_t count() {
    std::lock_guard hold(lock);
    return all.size();
  }
};

// The call message the page's bridge makes: the arguments as JSON text inside the envelope.
std::string message(std::string_view call_key, std::string_view command, std::string_view args_text,
                    int id = 7) {
  return Json{{"key", std::string(call_key)},
              {"id", id},
              {"command", std::string(command)},
              {"args", std::string(args_text)}}
      .dump();
}

class PageCallsTest : public testing::Test {
 protected:
  PageCallsTest() {
    table_.add("echo", [this](const Args& args) -> CommandResult {
      auto text = args.text("text");
      if (!text) return std::unexpected(text.error());
      ++runs_;  // decoded: the body's work would start here
      return Json(*text);
    });
    table_.add("app_data_dir", [](const Args&) -> CommandResult { return Json("/data"); });
  }
  PageCalls calls(PageCommandHandler extra = nullptr) {
    return PageCalls(key, [this, extra](std::string_view name, Json args, const Responder& r) {
      if (extra && extra(name, args, r)) return true;
      return table_.handle(name, std::move(args), r);
    });
  }

  CommandTable table_;
  int runs_ = 0;
};

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(PageCallsTest, EveryMessageGetsExactlyOneAnswer) {
  struct Case {
    const char* name;
    std::string message;
    bool accepted;
    Json answer;  // {"id", "ok", "value"}
    int runs;
  };
  const std::string refused = "call refused: unknown caller";
  const Case cases[] = {
      {"a call", message(key, "echo", R"({"text":"hi"})"), true,
       Json{{"id", 7}, {"ok", true}, {"value", "hi"}}, 1},
      {"an argument failure", message(key, "echo", "{}"), true,
       Json{{"id", 7},
            {"ok", false},
            {"value",
             "invalid args `text` for command `echo`: command echo missing required key text"}},
       0},
      {"an unknown command", message(key, "Echo", "{}"), true,
       Json{{"id", 7}, {"ok", false}, {"value", "Command Echo not found"}}, 0},
      {"no arguments at all", Json{{"key", key}, {"id", 2}, {"command", "app_data_dir"}}.dump(),
       true, Json{{"id", 2}, {"ok", true}, {"value", "/data"}}, 0},
      {"arguments as an object",
       Json{{"key", key}, {"id", 3}, {"command", "echo"}, {"args", {{"text", "o"}}}}.dump(), true,
       Json{{"id", 3}, {"ok", true}, {"value", "o"}}, 1},
      // What JSON.stringify makes of half an emoji, in the arguments and in the name.
      {"half an emoji in the arguments", message(key, "echo", R"({"text":"a\ud83d"})"), true,
       Json{{"id", 7}, {"ok", true}, {"value", "a\uFFFD"}}, 1},
      {"half an emoji in the name",
       R"({"key":")" + std::string(key) + R"(","id":7,"command":"echo\ud83d","args":"{}"})", true,
       Json{{"id", 7}, {"ok", false}, {"value", "Command echo\uFFFD not found"}}, 0},
      {"arguments nested too deep", message(key, "echo", R"({"text":)" + nested(300000) + "}"),
       true,
       Json{{"id", 7},
            {"ok", false},
            {"value", "invalid args `text` for command `echo`: nesting deeper than 128 levels"}},
       0},
      {"a command without arguments ignores deep ones",
       message(key, "app_data_dir", nested(300000)), true,
       Json{{"id", 7}, {"ok", true}, {"value", "/data"}}, 0},
      {"broken argument text", message(key, "echo", "{"), true,
       Json{{"id", 7},
            {"ok", false},
            {"value",
             "invalid args for command `echo`: parse error at line 1, column 2: syntax error while "
             "parsing object key - unexpected end of input; expected string literal"}},
       0},
      {"a wrong key", message("00000000000000000000000000000000", "echo", R"({"text":"x"})"), false,
       Json{{"id", 7}, {"ok", false}, {"value", refused}}, 0},
      {"a shorter key", message("0123", "echo", R"({"text":"x"})"), false,
       Json{{"id", 7}, {"ok", false}, {"value", refused}}, 0},
      {"no key", Json{{"id", 4}, {"command", "echo"}, {"args", R"({"text":"x"})"}}.dump(), false,
       Json{{"id", 4}, {"ok", false}, {"value", refused}}, 0},
      {"a key that is no text", Json{{"key", 1}, {"id", 4}, {"command", "echo"}}.dump(), false,
       Json{{"id", 4}, {"ok", false}, {"value", refused}}, 0},
      {"no command", Json{{"key", key}, {"id", 4}}.dump(), false,
       Json{{"id", 4}, {"ok", false}, {"value", refused}}, 0},
      {"not JSON", "{", false, Json{{"id", nullptr}, {"ok", false}, {"value", refused}}, 0},
      {"not an object", "[1]", false, Json{{"id", nullptr}, {"ok", false}, {"value", refused}}, 0},
      {"an envelope nested too deep",
       "{\"key\":\"" + std::string(key) + "\",\"x\":" + nested(300000) + "}", false,
       Json{{"id", nullptr}, {"ok", false}, {"value", refused}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runs_ = 0;
    Answers answers;
    calls().receive(c.message, answers.reply());
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_EQ(answers.all[0].accepted, c.accepted);
    EXPECT_EQ(Json::parse(answers.all[0].json), c.answer);
    EXPECT_EQ(runs_, c.runs);
  }
  EXPECT_EQ(PageCalls::refusal().accepted, false);
  EXPECT_EQ(Json::parse(PageCalls::refusal().json),
            (Json{{"id", nullptr}, {"ok", false}, {"value", "call refused: unknown caller"}}));
}

TEST_F(PageCallsTest, ACommandThatEndsWithoutAnsweringStillAnswersOnce) {
  std::promise<Responder> kept;
  auto page = calls([&kept](std::string_view name, const Json&, const Responder& r) {
    if (name == "drops") return true;  // lets its responder go unanswered
    if (name == "twice") {
      r.resolve(Json(1));
      r.reject("second");
      return true;
    }
    if (name == "later") {
      kept.set_value(r);
      return true;
    }
    return false;
  });

  Answers dropped;
  page.receive(message(key, "drops", "{}"), dropped.reply());
  ASSERT_EQ(dropped.count(), 1u);
  EXPECT_EQ(Json::parse(dropped.all[0].json),
            (Json{{"id", 7}, {"ok", false}, {"value", "the command ended without an answer"}}));

  Answers twice;
  page.receive(message(key, "twice", "{}"), twice.reply());
  ASSERT_EQ(twice.count(), 1u);
  EXPECT_EQ(Json::parse(twice.all[0].json), (Json{{"id", 7}, {"ok", true}, {"value", 1}}));

  // Answered on another thread after receive returned; then the responder goes away there.
  Answers later;
  page.receive(message(key, "later", "{}"), later.reply());
  EXPECT_EQ(later.count(), 0u);
  std::thread([responder = kept.get_future().get()]() mutable {
    responder.resolve(Json("done"));
  }).join();
  ASSERT_EQ(later.count(), 1u);
  EXPECT_EQ(Json::parse(later.all[0].json), (Json{{"id", 7}, {"ok", true}, {"value", "done"}}));
}

TEST(PageBridgeScript, CarriesTheKeyAndTheTransport) {
  std::string fetch = page_bridge_script(
      key, {PageTransport::Kind::fetch, "app://localhost", "app://localhost/ipc"});
  std::string message =
      page_bridge_script(key, {PageTransport::Kind::web_message, "https://pravel.localhost", ""});
  for (const std::string* script : {&fetch, &message}) {
    EXPECT_NE(script->find("const key = \"0123456789abcdef0123456789abcdef\";"), std::string::npos);
    EXPECT_NE(script->find("__PRAVEL_IPC__"), std::string::npos);
    EXPECT_EQ(script->find('@'), std::string::npos) << "a placeholder is left";
  }
  EXPECT_NE(fetch.find("location.origin !== \"app://localhost\""), std::string::npos);
  EXPECT_NE(fetch.find("const address = \"app://localhost/ipc\";"), std::string::npos);
  EXPECT_EQ(fetch.find("chrome.webview"), std::string::npos);
  EXPECT_NE(message.find("location.origin !== \"https://pravel.localhost\""), std::string::npos);
  EXPECT_NE(message.find("window.chrome.webview"), std::string::npos);
  EXPECT_EQ(message.find("fetch"), std::string::npos);
  // A page that replaces one let go by the hidden window is told so.
  EXPECT_NE(fetch.find("resumed: false,"), std::string::npos);
  std::string resumed = page_bridge_script(
      key, {PageTransport::Kind::fetch, "app://localhost", "app://localhost/ipc"}, true);
  EXPECT_NE(resumed.find("resumed: true,"), std::string::npos);

  EXPECT_EQ(Json::parse(page_event_message("ai-help-requested", Json{{"title", "t"}})),
            (Json{{"event", "ai-help-requested"}, {"payload", {{"title", "t"}}}}));
  EXPECT_EQ(page_event_script("e", nullptr),
            R"(window.__PRAVEL_EMIT__&&window.__PRAVEL_EMIT__({"event":"e","payload":null}))");
}

}  // namespace
}  // namespace pravel
