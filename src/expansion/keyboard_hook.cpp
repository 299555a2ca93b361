#include "expansion/keyboard_hook.hpp"

#include <cstdio>
#include <exception>

#include "bridge/async_runner.hpp"

namespace pravel {

void start_keyboard_hook(std::shared_ptr<ExpansionState> state,
                         std::shared_ptr<MatchResponder> responder) {
  auto started = start_detached([state = std::move(state), responder = std::move(responder)] {
    run_keyboard_hook(state, responder);
  });
  if (!started) {
    std::fprintf(stderr, "pravel: cannot start the keyboard hook thread: %s\n",
                 started.error().c_str());
    std::terminate();
  }
}

}  // namespace pravel
