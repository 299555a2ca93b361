#include "expansion/keyboard_hook.hpp"

namespace pravel {

bool hook_key_event(ExpansionState& state, MatchResponder& responder, const PhysicalKey& key) {
  // Held keys are decided on as they come, so a shortcut typed behind pending typing still fires.
  if (!key.key_up) {
    const KeyEffect effect = key.effect ? *key.effect : key_char(key.vk);
    if (responder.respond(handle_key_effect(state, effect))) return true;
  }
  return responder.hold({.vk = static_cast<std::uint16_t>(key.vk),
                         .unit = 0,
                         .key_up = key.key_up,
                         .scan = key.scan,
                         .extended = key.extended});
}

}  // namespace pravel
