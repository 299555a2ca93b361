#pragma once

#include <memory>

#include "expansion/expansion_state.hpp"
#include "expansion/match_response.hpp"

namespace pravel {

// The hook thread's body, one per platform: watches every physical key-down, feeds it to
// handle_key_down and has the responder carry out the outcome. Returns only when the keyboard
// cannot be watched (nothing is retried).
void run_keyboard_hook(std::shared_ptr<ExpansionState> state,
                       std::shared_ptr<MatchResponder> responder);

}  // namespace pravel
