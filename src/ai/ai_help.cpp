#include "ai/ai_help.hpp"

#include <mutex>
#include <system_error>

#include "bridge/app_handle.hpp"
#include "bridge/async_runner.hpp"
#include "expansion/typing.hpp"

namespace pravel {

namespace {

struct PendingSlot {
  std::mutex lock;
  std::optional<AiHelpRequest> request;
};

PendingSlot& pending_ai_help() {
  static PendingSlot slot;
  return slot;
}

AppHandle* main_window_handle() {
  AppHandle* handle = app_handle();
  return handle && handle->has_main_window() ? handle : nullptr;
}

CommandResult take_command(const Args&) {
  auto taken = take_pending_ai_help();
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return Json(nullptr);
  return to_json(**taken);
}

CommandResult show_overlay_command(const Args&) {
  AppHandle* handle = main_window_handle();
  if (!handle) return Json(nullptr);
  // Each step may fail on its own; the next still runs.
  handle->set_main_fullscreen(true);
  handle->set_main_keep_above(true);
  handle->show_main();
  handle->restore_main();
  handle->focus_main();
  return Json(nullptr);
}

CommandResult finish_command(const Args& args, const std::shared_ptr<Injector>& injector,
                             const WorkerStarter& start_worker) {
  auto content = args.text_or_null("content");
  if (!content) return std::unexpected(content.error());
  auto paste = args.flag("paste");
  if (!paste) return std::unexpected(paste.error());

  if (AppHandle* handle = main_window_handle()) {
    handle->hide_main();
    handle->set_main_fullscreen(false);
    handle->set_main_keep_above(false);
  }

  std::function<void()> worker;
  if (*paste) {
    worker = [injector] { paste_into_foreground(injector); };
  } else if (*content) {
    worker = [injector, text = std::move(**content)]() mutable {
      type_text_later(injector, std::move(text));
    };
  }
  if (worker) {
    auto started = start_worker ? start_worker(std::move(worker)) : start_detached(std::move(worker));
    if (!started) return std::unexpected("the answer could not be delivered: " + started.error());
  }
  return Json(nullptr);
}

}  // namespace

Json to_json(const AiHelpRequest& request) {
  Json json = Json::object();
  json["title"] = request.title;
  json["shortcut"] = request.shortcut;
  json["instructions"] = request.instructions;
  json["screenshot"] = request.screenshot;
  return json;
}

void post_ai_help_request(AiHelpRequest request) {
  PendingSlot& slot = pending_ai_help();
  const Json payload = to_json(request);
  try {
    std::lock_guard guard(slot.lock);
    slot.request = std::move(request);
  } catch (const std::system_error&) {
    // The slot cannot be used: the page still gets the event.
  }
  if (AppHandle* handle = main_window_handle()) {
    try {
      handle->emit(kAiHelpEvent, payload);
    } catch (...) {
      // A failed delivery is ignored: the page finds the request on its next poll.
    }
  }
}

std::expected<std::optional<AiHelpRequest>, std::string> take_pending_ai_help() {
  PendingSlot& slot = pending_ai_help();
  try {
    std::lock_guard guard(slot.lock);
    std::optional<AiHelpRequest> taken = std::move(slot.request);
    slot.request.reset();
    return taken;
  } catch (const std::system_error&) {
    return std::unexpected(kAiHelpStateUnavailable);
  }
}

void register_ai_help_commands(CommandTable& table, std::shared_ptr<Injector> injector,
                               WorkerStarter start_worker) {
  table.add("take_pending_ai_help", take_command);
  table.add("show_ai_overlay_window", show_overlay_command);
  table.add("finish_ai_capture", [injector = std::move(injector), start_worker = std::move(start_worker)](
                                     const Args& args) { return finish_command(args, injector, start_worker); });
}

}  // namespace pravel
