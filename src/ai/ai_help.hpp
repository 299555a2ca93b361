#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/command_table.hpp"
#include "bridge/json.hpp"
#include "expansion/injector.hpp"

namespace pravel {

// One request for AI help, handed over by the keyboard hook when an AI snippet's shortcut fires.
struct AiHelpRequest {
  std::string title;         // "AI Help" when the snippet has none
  std::string shortcut;
  std::string instructions;  // the snippet's content
  std::string screenshot;    // data URL, or empty when the capture failed

  friend bool operator==(const AiHelpRequest&, const AiHelpRequest&) = default;
};

inline constexpr const char* kAiHelpEvent = "ai-help-requested";
inline constexpr const char* kAiHelpStateUnavailable = "AI help state is unavailable";

// {"title", "shortcut", "instructions", "screenshot"}, in that order.
Json to_json(const AiHelpRequest& request);

// Keeps the request in the pending slot (replacing any earlier one), then tells the page when the
// application handle is set and the main window exists. Never fails.
void post_ai_help_request(AiHelpRequest request);

// Moves the request out of the pending slot (empty afterwards).
std::expected<std::optional<AiHelpRequest>, std::string> take_pending_ai_help();

// Starts a detached worker; fails with a text when no thread can be started.
using WorkerStarter = std::function<std::expected<void, std::string>(std::function<void()>)>;

// take_pending_ai_help, show_ai_overlay_window and finish_ai_capture. The paste and typing
// workers use injector; start_worker defaults to a detached thread.
void register_ai_help_commands(CommandTable& table, std::shared_ptr<Injector> injector,
                               WorkerStarter start_worker = {});

}  // namespace pravel
