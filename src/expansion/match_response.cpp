#include "expansion/match_response.hpp"

#include "expansion/typing.hpp"

namespace pravel {

MatchResponder::MatchResponder(std::shared_ptr<Injector> injector, MatchHooks hooks)
    : injector_(std::move(injector)), hooks_(std::move(hooks)) {
  typist_ = std::thread([this] { type_loop(); });
  try {
    capturer_ = std::thread([this] { capture_loop(); });
  } catch (...) {
    {
      std::lock_guard lock(lock_);
      stop_typist_ = true;
    }
    work_.notify_all();
    typist_.join();
    throw;
  }
}

MatchResponder::~MatchResponder() {
  // The typist may still hand a capture over, so the capturer is told to stop only after it.
  {
    std::lock_guard lock(lock_);
    stop_typist_ = true;
  }
  work_.notify_all();
  typist_.join();
  {
    std::lock_guard lock(lock_);
    stop_capturer_ = true;
  }
  work_.notify_all();
  capturer_.join();
}

bool MatchResponder::respond(const KeyOutcome& outcome, std::size_t extra_erase) {
  if (const auto* expand = std::get_if<Expand>(&outcome)) {
    if (expand->placeholders || expand->typed_case != TypedCase::as_stored) {
      push_typing({expand->erase_count + extra_erase, {}, *expand, {}, std::nullopt, expand->paste});
    } else {
      push_typing({expand->erase_count + extra_erase, expand->text, std::nullopt, {}, std::nullopt,
                   expand->paste});
    }
    return true;
  }
  const auto* trigger = std::get_if<AiTrigger>(&outcome);
  if (trigger == nullptr) return false;
  push_typing({trigger->erase_count + extra_erase, {}, std::nullopt, {}, *trigger, false});
  return true;
}

bool MatchResponder::responds_to(const KeyOutcome& outcome) {
  return std::holds_alternative<Expand>(outcome) || std::holds_alternative<AiTrigger>(outcome);
}

bool MatchResponder::hold(const TypingEvent& key) {
  if (typing_pending_.load(std::memory_order_acquire) == 0) return false;
  {
    std::lock_guard lock(lock_);
    if (typing_pending_.load(std::memory_order_relaxed) == 0) return false;
    // Keys held one after another go out in one batch.
    if (!typing_.empty() && !typing_.back().held.empty()) {
      typing_.back().held.push_back(key);
      return true;
    }
    typing_.push_back({0, {}, std::nullopt, {key}, std::nullopt, false});
    typing_pending_.fetch_add(1, std::memory_order_relaxed);
  }
  work_.notify_all();
  return true;
}

void MatchResponder::wait_idle() {
  std::unique_lock lock(lock_);
  idle_.wait(lock, [&] { return idle(); });
}

void MatchResponder::push_typing(Typing job) {
  {
    std::lock_guard lock(lock_);
    typing_.push_back(std::move(job));
    typing_pending_.fetch_add(1, std::memory_order_relaxed);
  }
  work_.notify_all();
}

bool MatchResponder::idle() const {
  return typing_.empty() && captures_.empty() && !typing_busy_ && !capture_busy_;
}

void MatchResponder::type_loop() {
  std::unique_lock lock(lock_);
  for (;;) {
    work_.wait(lock, [&] { return stop_typist_ || !typing_.empty(); });
    if (typing_.empty()) return;
    Typing job = std::move(typing_.front());
    typing_.pop_front();
    typing_busy_ = true;
    lock.unlock();
    if (injector_) {
      if (!job.held.empty()) {
        injector_->send(job.held);
      } else {
        ExpansionText composed{std::move(job.text), 0, {}};
        if (job.compose) {
          composed = hooks_.compose ? hooks_.compose(*job.compose)
                                    : ExpansionText{std::move(job.compose->text), 0, {}};
        }
        if (!composed.steps.empty()) {
          // Keys and pauses must come in order after the text before them, and a paste per
          // piece would swap the clipboard at every key: all of it is typed, in one batch.
          injector_->send(build_expansion_events(job.erase_count, composed.text, composed.steps));
        } else if (job.paste && hooks_.paste_text) {
          hooks_.paste_text(*injector_, job.erase_count, composed.text);
        } else if (hooks_.type_text) {
          hooks_.type_text(*injector_, job.erase_count, composed.text);
        }
        if (composed.cursor_back > 0) {
          injector_->send(build_cursor_back_events(composed.cursor_back));
        }
      }
    }
    lock.lock();
    typing_busy_ = false;
    typing_pending_.fetch_sub(1, std::memory_order_release);
    if (job.trigger) {
      captures_.push_back(std::move(*job.trigger));
      work_.notify_all();
    }
    if (idle()) idle_.notify_all();
  }
}

void MatchResponder::capture_loop() {
  std::unique_lock lock(lock_);
  for (;;) {
    work_.wait(lock, [&] { return stop_capturer_ || !captures_.empty(); });
    if (captures_.empty()) return;
    AiTrigger trigger = std::move(captures_.front());
    captures_.pop_front();
    capture_busy_ = true;
    lock.unlock();
    // A failed capture still hands the request over, with an empty screenshot.
    std::string screenshot;
    if (hooks_.capture) {
      auto captured = hooks_.capture();
      if (captured) screenshot = std::move(*captured);
    }
    if (hooks_.set_paste_target && injector_) {
      hooks_.set_paste_target(injector_->foreground_window());
    }
    if (hooks_.post) hooks_.post(trigger, std::move(screenshot));
    lock.lock();
    capture_busy_ = false;
    if (idle()) idle_.notify_all();
  }
}

}  // namespace pravel
