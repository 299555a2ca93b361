#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "expansion/expansion_state.hpp"
#include "expansion/key_char.hpp"
#include "expansion/match_response.hpp"

namespace pravel {

// One physical key event as a keyboard hook reports it, in Windows terms.
struct PhysicalKey {
  std::uint32_t vk = 0;
  std::uint16_t scan = 0;
  bool extended = false;
  bool key_up = false;
  // A key-down's effect as the active layout translated it; without it, the US table decides.
  std::optional<KeyEffect> effect;
};

// The whole decision of a hook that can withhold keys, for one physical key event: a key-down
// that completes a shortcut is swallowed and its response handed to the responder; any other
// event that comes while typing is still pending is swallowed and sent again after that typing,
// so that the user's next keys land after the expansion. Returns true when the event is
// swallowed. Never waits for the responder's work.
bool hook_key_event(ExpansionState& state, MatchResponder& responder, const PhysicalKey& key);

// The hook thread's body, one per platform: watches every physical key-down, feeds it to
// handle_key_down and hands the outcome to the responder. Returns only when the keyboard
// cannot be watched (nothing is retried).
void run_keyboard_hook(std::shared_ptr<ExpansionState> state,
                       std::shared_ptr<MatchResponder> responder);

}  // namespace pravel
