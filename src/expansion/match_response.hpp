#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "expansion/injector.hpp"
#include "expansion/key_outcome.hpp"

namespace pravel {

// What a fired shortcut sets off in the other rooms, given as functions so that the engine
// depends on none of them (the application wires the real ones).
struct MatchHooks {
  // Erases `erase_count` characters and types `text`, in one batch.
  std::function<void(Injector& injector, std::size_t erase_count, std::string_view text)> type_text;
  // The screenshot as a data URL, or a failure text.
  std::function<std::expected<std::string, std::string>()> capture;
  // Remembers the window the AI answer is pasted into later.
  std::function<void(WindowId window)> set_paste_target;
  // Hands the AI help request over (screenshot empty when the capture failed).
  std::function<void(const AiTrigger& trigger, std::string screenshot)> post;
};

// Carries out a key outcome on the hook thread. Called with the state lock released: the
// typing re-enters the hook on some systems before it returns.
class MatchResponder {
 public:
  MatchResponder(std::shared_ptr<Injector> injector, MatchHooks hooks)
      : injector_(std::move(injector)), hooks_(std::move(hooks)) {}

  // `extra_erase` counts the characters that reached the application although they completed
  // the shortcut (where the key cannot be withheld). Returns true when the key is swallowed.
  bool respond(const KeyOutcome& outcome, std::size_t extra_erase = 0);

 private:
  void type(std::size_t erase_count, std::string_view text);

  std::shared_ptr<Injector> injector_;
  MatchHooks hooks_;
};

}  // namespace pravel
