#pragma once

#include <functional>
#include <memory>

#include "ai/ai_help.hpp"
#include "expansion/injector.hpp"
#include "expansion/match_response.hpp"

namespace pravel {

// The responses of a fired shortcut with the real pieces: typing through `injector`, the screen
// capture, the paste target and the pending AI help request. Starts the responder's workers
// (throws when a thread cannot be started).
std::shared_ptr<MatchResponder> make_match_responder(std::shared_ptr<Injector> injector);

// Starts the keyboard hook thread over the process-wide state (set_expansion_shortcuts calls it
// once, on its first success).
void start_expansion_hook(std::shared_ptr<Injector> injector);

// The responder of the running hook, for insertions that come from elsewhere (the picker); null
// until the hook has started.
std::shared_ptr<MatchResponder> running_responder();

// Gives back the screen-sized buffers the AI capture keeps between captures (the shell calls it
// when it lets its page go: the process is about to rest).
void release_capture_buffers();

// Sees every AI help request the hook posts, after it was posted (pravelctl prints them).
// Replaces any earlier observer; an empty function removes it.
void set_ai_help_observer(std::function<void(const AiHelpRequest&)> observer);

}  // namespace pravel
