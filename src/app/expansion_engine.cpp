#include "app/expansion_engine.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "ai/screen_capture.hpp"
#include "bridge/app_handle.hpp"
#include "bridge/async_runner.hpp"
#include "expansion/clipboard.hpp"
#include "expansion/keyboard_hook.hpp"
#include "expansion/local_clock.hpp"
#include "expansion/paste_target.hpp"
#include "expansion/pasting.hpp"
#include "expansion/typing.hpp"

namespace pravel {

namespace {

std::mutex g_responder_lock;
std::shared_ptr<MatchResponder> g_responder;

std::mutex g_capture_lock;
std::weak_ptr<ScreenCapture> g_capture;

std::mutex g_observer_lock;
std::shared_ptr<const std::function<void(const AiHelpRequest&)>> g_observer;

std::shared_ptr<const std::function<void(const AiHelpRequest&)>> current_observer() {
  std::lock_guard lock(g_observer_lock);
  return g_observer;
}

}  // namespace

void release_capture_buffers() {
  std::shared_ptr<ScreenCapture> capture;
  {
    std::lock_guard lock(g_capture_lock);
    capture = g_capture.lock();
  }
  if (capture) capture->release_buffers();
}

void set_ai_help_observer(std::function<void(const AiHelpRequest&)> observer) {
  auto next =
      observer
          ? std::make_shared<const std::function<void(const AiHelpRequest&)>>(std::move(observer))
          : nullptr;
  std::lock_guard lock(g_observer_lock);
  g_observer = std::move(next);
}

std::shared_ptr<MatchResponder> make_match_responder(std::shared_ptr<Injector> injector) {
  MatchHooks hooks;
  hooks.type_text = [](Injector& target, std::size_t erase_count, std::string_view text) {
    type_text(target, erase_count, text);
  };
  // One clipboard for pasting and for the clipboard placeholder. Without one (no display to
  // reach) the text is typed.
  std::shared_ptr<Clipboard> clipboard = make_clipboard();
  hooks.paste_text = [clipboard](Injector& target, std::size_t erase_count,
                                                    std::string_view text) {
    if (clipboard) {
      paste_text(target, *clipboard, erase_count, text);
    } else {
      type_text(target, erase_count, text);
    }
  };
  // Made when the hook starts, so that its buffers are kept from one AI shortcut to the next.
  std::shared_ptr<ScreenCapture> screen = make_screen_capture();
  {
    std::lock_guard lock(g_capture_lock);
    g_capture = screen;
  }
  hooks.capture = [capture = std::move(screen)]() -> std::expected<std::string, std::string> {
    if (!capture) return std::unexpected(std::string("screen capture is not available"));
    // A page let go while hidden starts coming back now, beside the capture, rather than once
    // the request is posted. The window stays hidden, out of the picture.
    if (AppHandle* handle = app_handle(); handle && handle->has_main_window()) handle->prepare_page();
    return capture->capture_screen_data_url();
  };
  hooks.set_paste_target = [](WindowId window) { set_paste_target(window); };
  // Runs on the typist only.
  hooks.compose = [clipboard](const Expand& expand) {
    PlaceholderSources sources{local_now, [&clipboard]() -> std::optional<std::string> {
                                 return clipboard ? clipboard->text() : std::nullopt;
                               }};
    return compose_expansion(expand, sources);
  };
  hooks.post = [](const AiTrigger& trigger, std::string screenshot) {
    AiHelpRequest request{trigger.title, trigger.shortcut, trigger.instructions,
                          std::move(screenshot)};
    auto observer = current_observer();
    if (observer) {
      AiHelpRequest seen = request;
      post_ai_help_request(std::move(request));
      (*observer)(seen);
    } else {
      post_ai_help_request(std::move(request));
    }
  };
  return std::make_shared<MatchResponder>(std::move(injector), std::move(hooks));
}

std::shared_ptr<MatchResponder> running_responder() {
  std::lock_guard lock(g_responder_lock);
  return g_responder;
}

void start_expansion_hook(std::shared_ptr<Injector> injector) {
  // Expansion would be off without anyone knowing: a thread that cannot start ends the process.
  const auto give_up = [](const std::string& why) {
    std::fprintf(stderr, "pravel: cannot start the keyboard hook thread: %s\n", why.c_str());
    std::terminate();
  };
  std::shared_ptr<MatchResponder> responder;
  try {
    responder = make_match_responder(std::move(injector));
  } catch (const std::exception& e) {
    give_up(e.what());
  }
  {
    std::lock_guard lock(g_responder_lock);
    g_responder = responder;
  }
  auto started = start_detached([state = expansion_state(), responder = std::move(responder)] {
    run_keyboard_hook(state, responder);
  });
  if (!started) give_up(started.error());
}

}  // namespace pravel
