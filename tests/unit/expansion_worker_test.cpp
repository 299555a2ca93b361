// The hook's side of a fired shortcut: the hook call decides and returns; typing, capture and the
// hand-over run later on the responder's workers, in the order the keys came.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "expansion/expansion_state.hpp"
#include "expansion/keyboard_hook.hpp"
#include "expansion/match_response.hpp"
#include "expansion/typing.hpp"
#include "unit/virtual_keys.hpp"

namespace pravel {
namespace {

using namespace std::chrono_literals;

// Long enough for any machine; a broken engine fails the test instead of hanging it.
constexpr auto kPatience = 10s;

// Opens once. Waiting is bounded: a hook that waits for the capture (or the typing) it set off
// would otherwise wait for ever.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(lock_);
    opened_.wait_for(lock, kPatience, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

// What the workers did, in order.
class WorkLog {
 public:
  void add(std::string entry) {
    {
      std::lock_guard lock(lock_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(lock_);
    return entries_;
  }
  bool contains(const std::string& entry) {
    std::lock_guard lock(lock_);
    return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
  }
  // Waits (bounded) until the log holds `entry`.
  bool wait_for(const std::string& entry) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kPatience, [&] {
      return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Records every event it is asked to send; its first batch waits for `first_send` to open.
class GatedInjector : public Injector {
 public:
  GatedInjector(WorkLog& log, Gate* first_send) : log_(log), first_send_(first_send) {}
  void send(std::span<const TypingEvent> events) override {
    if (first_send_ && !sent_once_) first_send_->wait();
    sent_once_ = true;
    {
      std::lock_guard lock(lock_);
      events_.insert(events_.end(), events.begin(), events.end());
    }
    log_.add("send " + std::to_string(events.size()));
  }
  WindowId foreground_window() override {
    log_.add("foreground");
    return 7;
  }
  void set_foreground_window(WindowId) override {}
  std::vector<TypingEvent> events() {
    std::lock_guard lock(lock_);
    return events_;
  }

 private:
  WorkLog& log_;
  Gate* first_send_;
  bool sent_once_ = false;  // only the typing worker sends
  std::mutex lock_;
  std::vector<TypingEvent> events_;
};

std::shared_ptr<ExpansionState> state_with(std::vector<ExpansionShortcut> shortcuts) {
  auto state = std::make_shared<ExpansionState>();
  EXPECT_TRUE(state->replace_shortcuts(normalize_shortcuts(std::move(shortcuts))));
  return state;
}

std::uint32_t vk(char c) {
  return virtual_key_for(c).value_or(0);
}

TEST(ExpansionWorker, HookReturnsBeforeTheCaptureAndTypingIsOrderedAroundIt) {
  auto state = state_with({{"ask", "why", "T", true}, {"sig", "Best", std::nullopt, false}});
  WorkLog log;
  Gate capture_gate;
  std::atomic<bool> captured{false};
  MatchHooks hooks;
  hooks.type_text = [&](Injector&, std::size_t n, std::string_view text) {
    log.add("type " + std::to_string(n) + " " + std::string(text));
  };
  hooks.capture = [&]() -> std::expected<std::string, std::string> {
    log.add("capture begins");
    capture_gate.wait();
    captured = true;
    log.add("capture ends");
    return std::string("data:png");
  };
  hooks.set_paste_target = [&](WindowId w) { log.add("target " + std::to_string(w)); };
  hooks.post = [&](const AiTrigger& t, std::string shot) {
    log.add("post " + t.title + "|" + t.shortcut + "|" + t.instructions + "|" + shot);
  };
  MatchResponder responder(std::make_shared<GatedInjector>(log, nullptr), hooks);
  const auto press = [&](char c) { return responder.respond(handle_key_down(*state, vk(c))); };

  EXPECT_FALSE(press('a'));
  EXPECT_FALSE(press('s'));
  EXPECT_TRUE(press('k'));
  EXPECT_FALSE(captured) << "the hook call waited for the capture";
  // The worker starts the capture without waiting for anything else.
  ASSERT_TRUE(log.wait_for("capture begins"));

  // A text shortcut typed while the capture runs is typed at once, not after the capture.
  EXPECT_FALSE(press('s'));
  EXPECT_FALSE(press('i'));
  EXPECT_TRUE(press('g'));
  EXPECT_TRUE(log.wait_for("type 2 Best"));
  EXPECT_FALSE(captured);

  capture_gate.open();
  ASSERT_TRUE(log.wait_for("post T|ask|why|data:png"));
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"type 2 ", "capture begins", "type 2 Best", "capture ends",
                                      "foreground", "target 7", "post T|ask|why|data:png"}));
}

// Where keys can be withheld, keys that come while typing is still pending wait behind it and go
// out after it, as they were (scan code, extended flag, up or down), while still counting
// towards the next shortcut.
TEST(ExpansionWorker, KeysBehindPendingTypingAreHeldAndSentAfterIt) {
  auto state = state_with({{"sig", "Best", std::nullopt, false}});
  WorkLog log;
  Gate first_send;
  auto injector = std::make_shared<GatedInjector>(log, &first_send);
  MatchHooks hooks;
  hooks.type_text = [](Injector& target, std::size_t n, std::string_view text) {
    type_text(target, n, text);
  };
  MatchResponder responder(injector, hooks);
  const auto key = [&](char c, bool up) {
    return hook_key_event(
        *state, responder,
        {.vk = vk(c), .scan = static_cast<std::uint16_t>(c), .extended = c == 'x', .key_up = up,
         .effect = std::nullopt});
  };
  const auto held = [](char c, bool up) {
    return TypingEvent{.vk = static_cast<std::uint16_t>(vk(c)),
                       .unit = 0,
                       .key_up = up,
                       .scan = static_cast<std::uint16_t>(c),
                       .extended = c == 'x'};
  };

  struct Step {
    char c;
    bool up;
    bool swallowed;
  };
  const Step steps[] = {
      {'s', false, false},
      {'s', true, false},
      {'i', false, false},
      {'i', true, false},
      {'g', false, true},  // completes "sig": its typing now waits in the
                           // first batch
      {'g', true, true},
      {'x', false, true},
      {'x', true, true},
      {'s', false, true},
      {'s', true, true},
      {'i', false, true},
      {'i', true, true},
      {'g', false, true},  // completes "sig" again, though its keys are held
      {'g', true, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(key(s.c, s.up), s.swallowed) << s.c << (s.up ? " up" : " down");
  }
  first_send.open();
  responder.wait_idle();

  std::vector<TypingEvent> want = build_typing_events(2, "Best");
  for (auto [c, up] : {std::pair{'g', true},
                       {'x', false},
                       {'x', true},
                       {'s', false},
                       {'s', true},
                       {'i', false},
                       {'i', true}}) {
    want.push_back(held(c, up));
  }
  const auto again = build_typing_events(2, "Best");
  want.insert(want.end(), again.begin(), again.end());
  want.push_back(held('g', true));
  EXPECT_EQ(injector->events(), want);

  // Nothing pending: keys pass on again.
  EXPECT_FALSE(key('z', false));
  EXPECT_FALSE(key('z', true));
}

}  // namespace
}  // namespace pravel
