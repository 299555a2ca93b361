#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "expansion/expansion_text.hpp"
#include "expansion/injector.hpp"
#include "expansion/key_outcome.hpp"

namespace pravel {

// What a fired shortcut sets off in the other rooms, given as functions so that the engine
// depends on none of them (the application wires the real ones).
struct MatchHooks {
  // Erases `erase_count` characters and types `text`, in one batch.
  std::function<void(Injector& injector, std::size_t erase_count, std::string_view text)> type_text;
  // Erases `erase_count` characters and pastes `text` through the clipboard; without it, the
  // text is typed.
  std::function<void(Injector& injector, std::size_t erase_count, std::string_view text)>
      paste_text;
  // The screenshot as a data URL, or a failure text.
  std::function<std::expected<std::string, std::string>()> capture;
  // Remembers the window the AI answer is pasted into later.
  std::function<void(WindowId window)> set_paste_target;
  // Hands the AI help request over (screenshot empty when the capture failed).
  std::function<void(const AiTrigger& trigger, std::string screenshot)> post;
  // The text of an expansion that fills in placeholders or follows the case (reads the clock
  // and the clipboard); without it such text is typed as stored.
  std::function<ExpansionText(const Expand& expand)> compose;
};

// Carries out key outcomes off the hook thread. Windows removes a low-level keyboard hook for
// good when one call overruns its timeout, so the hook only decides and hands the work over here.
//
// Two long-lived workers, each taking its work in the order it was handed over:
// - the typist sends the typing of each outcome (and keys held behind it) and never waits for
//   anything slow, so expansions are never delayed by a capture and never interleave;
// - the capturer, woken by the typist right after it has sent an AI shortcut's erase, captures
//   the screen, remembers the paste target and hands the AI help request over.
class MatchResponder {
 public:
  MatchResponder(std::shared_ptr<Injector> injector, MatchHooks hooks);
  // Finishes what was handed over, then ends the workers.
  ~MatchResponder();
  MatchResponder(const MatchResponder&) = delete;
  MatchResponder& operator=(const MatchResponder&) = delete;

  // Hands the outcome's work over and returns at once: true when the key is swallowed.
  // `extra_erase` counts the characters that reached the application although they completed
  // the shortcut (where the key cannot be withheld).
  bool respond(const KeyOutcome& outcome, std::size_t extra_erase = 0);
  // Whether respond hands work over for this outcome (a shortcut completed).
  static bool responds_to(const KeyOutcome& outcome);

  // For platforms that can withhold keys: while typing is pending, a key event (a physical one,
  // not ours) must not overtake it. Queues the event to be sent again after that typing and
  // returns true (swallow it); returns false when nothing is pending.
  bool hold(const TypingEvent& key);

  // Waits until everything handed over so far is done.
  void wait_idle();

 private:
  // One batch for the typist: an outcome's erase and text, or keys held behind earlier typing.
  struct Typing {
    std::size_t erase_count = 0;
    std::string text;
    // An expansion whose text is composed when its turn comes (placeholders, case).
    std::optional<Expand> compose;
    std::vector<TypingEvent> held;
    std::optional<AiTrigger> trigger;  // handed to the capturer once the erase is out
    bool paste = false;
  };

  void push_typing(Typing job);
  void type_loop();
  void capture_loop();
  bool idle() const;

  std::shared_ptr<Injector> injector_;
  MatchHooks hooks_;

  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<Typing> typing_;
  std::deque<AiTrigger> captures_;
  bool typing_busy_ = false;
  // Batches queued or being sent; read without the lock so that a key with nothing to wait
  // behind never contends with the workers.
  std::atomic<std::size_t> typing_pending_{0};
  bool capture_busy_ = false;
  bool stop_typist_ = false;
  bool stop_capturer_ = false;
  std::thread typist_;
  std::thread capturer_;
};

}  // namespace pravel
