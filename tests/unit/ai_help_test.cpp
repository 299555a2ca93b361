#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "ai/ai_help.hpp"
#include "bridge/app_handle.hpp"
#include "expansion/paste_target.hpp"
#include "expansion/typing.hpp"

namespace pravel {
namespace {

// Records every window step and event; "main" exists only while main_exists is set.
class FakeAppHandle : public AppHandle {
 public:
  bool has_main_window() override { return main_exists; }
  void show_main() override { log.push_back("show"); }
  void hide_main() override { log.push_back("hide"); }
  void focus_main() override { log.push_back("focus"); }
  void restore_main() override { log.push_back("restore"); }
  void set_main_fullscreen(bool on) override { log.push_back(on ? "fullscreen" : "windowed"); }
  void set_main_keep_above(bool on) override { log.push_back(on ? "above" : "not above"); }
  void emit(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  void exit(int) override {}

  bool main_exists = false;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, Json>> events;
};

class RecordingInjector : public Injector {
 public:
  void send(std::span<const TypingEvent> events) override {
    std::lock_guard guard(lock);
    sent.insert(sent.end(), events.begin(), events.end());
  }
  WindowId foreground_window() override { return 0; }
  void set_foreground_window(WindowId) override {}
  std::mutex lock;
  std::vector<TypingEvent> sent;
};

// The process has one application handle; these tests install theirs (if nobody did before).
FakeAppHandle* fake_handle() {
  static std::shared_ptr<FakeAppHandle> fake = [] {
    auto f = std::make_shared<FakeAppHandle>();
    return store_app_handle(f) ? f : nullptr;
  }();
  return fake.get();
}

struct Answer {
  bool ok = false;
  Json value;
};

class AiHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    while (take_pending_ai_help().value()) {
    }
    fake = fake_handle();
    if (fake) {
      fake->main_exists = true;
      fake->log.clear();
      fake->events.clear();
    }
    register_ai_help_commands(table, injector, [this](std::function<void()> work) -> std::expected<void, std::string> {
      if (refuse_threads) return std::unexpected("no threads left");
      workers.push_back(std::move(work));
      return {};
    });
  }

  Answer call(std::string_view name, Json args = Json::object()) {
    Answer answer;
    Responder responder([&](bool ok, const Json& value) { answer = {ok, value}; });
    EXPECT_TRUE(table.handle(name, std::move(args), responder));
    return answer;
  }

  FakeAppHandle* fake = nullptr;
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  CommandTable table;
  std::vector<std::function<void()>> workers;
  bool refuse_threads = false;
};

AiHelpRequest sample(std::string shortcut) {
  return {"AI Help", std::move(shortcut), "Explain the error", "data:image/png;base64,AAAA"};
}

TEST_F(AiHelp, PendingSlotIsTakenOnceAndTheLatestRequestWins) {
  EXPECT_EQ(call("take_pending_ai_help").value, Json(nullptr));

  post_ai_help_request(sample(";one"));
  post_ai_help_request(sample(";two"));
  const Answer first = call("take_pending_ai_help");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value.dump(),
            R"({"title":"AI Help","shortcut":";two","instructions":"Explain the error","screenshot":"data:image/png;base64,AAAA"})");
  EXPECT_EQ(call("take_pending_ai_help").value, Json(nullptr));

  if (!fake) GTEST_SKIP() << "another application handle is installed";
  ASSERT_EQ(fake->events.size(), 2u);  // one event per trigger, the slot kept only the last
  EXPECT_EQ(fake->events[0].first, "ai-help-requested");
  EXPECT_EQ(fake->events[0].second["shortcut"], ";one");
  EXPECT_EQ(fake->events[1].second, first.value);
}

TEST_F(AiHelp, WithoutAMainWindowTheRequestWaitsInTheSlot) {
  if (!fake) GTEST_SKIP() << "another application handle is installed";
  fake->main_exists = false;
  AiHelpRequest failed_capture = sample(";x");
  failed_capture.screenshot = "";
  post_ai_help_request(failed_capture);
  EXPECT_TRUE(fake->events.empty());
  const Answer taken = call("take_pending_ai_help");
  EXPECT_EQ(taken.value["screenshot"], "");  // present and empty, not missing

  EXPECT_EQ(call("show_ai_overlay_window").value, Json(nullptr));
  EXPECT_TRUE(call("finish_ai_capture", {{"paste", true}}).ok);
  EXPECT_TRUE(fake->log.empty());
  EXPECT_EQ(workers.size(), 1u);  // the paste still starts
}

TEST_F(AiHelp, OverlayWindowStepsInOrder) {
  if (!fake) GTEST_SKIP() << "another application handle is installed";
  EXPECT_EQ(call("show_ai_overlay_window").value, Json(nullptr));
  EXPECT_EQ(fake->log, (std::vector<std::string>{"fullscreen", "above", "show", "restore", "focus"}));
}

TEST_F(AiHelp, FinishHidesTheWindowAndStartsTheRightWorker) {
  struct Case {
    const char* name;
    Json args;
    std::vector<TypingEvent> typed;  // what the worker sends; empty: no worker
  };
  const std::vector<TypingEvent> ctrl_v = {{kVkControl, 0, false}, {kVkV, 0, false}, {kVkV, 0, true}, {kVkControl, 0, true}};
  const Case cases[] = {
      {"no arguments", Json::object(), {}},
      {"nulls", {{"content", nullptr}, {"paste", nullptr}}, {}},
      {"paste ignores content", {{"content", "typed?"}, {"paste", true}}, ctrl_v},
      {"content without paste is typed", {{"content", "ok\n"}, {"paste", false}}, build_typing_events(0, "ok\n")},
  };
  set_paste_target(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    workers.clear();
    injector->sent.clear();
    if (fake) fake->log.clear();
    const Answer answer = call("finish_ai_capture", c.args);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json(nullptr));
    if (fake) {
      EXPECT_EQ(fake->log, (std::vector<std::string>{"hide", "windowed", "not above"}));
    }
    ASSERT_EQ(workers.size(), c.typed.empty() ? 0u : 1u);
    EXPECT_TRUE(injector->sent.empty());  // nothing happens before the worker runs
    for (auto& w : workers) w();
    EXPECT_EQ(injector->sent, c.typed);
  }
}

TEST_F(AiHelp, FinishArgumentErrorsAndAWorkerThatCannotStart) {
  const Answer bad_paste = call("finish_ai_capture", {{"paste", "yes"}});
  EXPECT_FALSE(bad_paste.ok);
  EXPECT_EQ(bad_paste.value.get<std::string>().rfind("invalid args `paste` for command `finish_ai_capture`", 0), 0u)
      << bad_paste.value;
  const Answer bad_content = call("finish_ai_capture", {{"content", 5}});
  EXPECT_FALSE(bad_content.ok);
  EXPECT_EQ(bad_content.value.get<std::string>().rfind("invalid args `content`", 0), 0u) << bad_content.value;
  EXPECT_TRUE(workers.empty());

  refuse_threads = true;
  const Answer refused = call("finish_ai_capture", {{"paste", true}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "the answer could not be delivered: no threads left");
}

}  // namespace
}  // namespace pravel
