#include "app/picker.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "app/expansion_engine.hpp"
#include "app/page_rest.hpp"
#include "bridge/app_handle.hpp"
#include "bridge/async_runner.hpp"
#include "expansion/expansion_state.hpp"
#include "expansion/typing.hpp"

namespace pravel {

namespace {

// After the picker has closed, an insertion that could not be made: {message}.
constexpr const char* kFailedEvent = "picker-failed";
constexpr const char* kTargetGone =
    "The window you opened the picker over is gone; nothing was inserted.";

struct PickerState {
  std::mutex lock;
  std::shared_ptr<GlobalHotkey> hotkey;
  bool open = false;
  // Pressed, and the picker not shown yet: a page let go while hidden comes back on the event
  // and takes this instead.
  bool requested = false;
  WindowId target = 0;
};

PickerState& picker_state() {
  static PickerState state;
  return state;
}

AppHandle* main_window_handle() {
  AppHandle* handle = app_handle();
  return handle && handle->has_main_window() ? handle : nullptr;
}

// On the hotkey's thread: remember where the user was, then ask the page to open the picker.
void on_hotkey(const std::shared_ptr<Injector>& injector) {
  PickerState& state = picker_state();
  const WindowId focused = injector ? injector->foreground_window() : 0;
  {
    std::lock_guard guard(state.lock);
    // Pressed again while the picker is open: it stays, and so does the window to insert into.
    if (!state.open) state.target = focused;
    state.open = true;
    state.requested = true;
  }
  // The page stays (or comes back, on the event) until the picker closes.
  page_rest().set_kept(true);
  if (AppHandle* handle = main_window_handle()) handle->emit(kPickerEvent, Json::object());
}

CommandResult set_hotkey_command(const Args& args, const std::shared_ptr<Injector>& injector,
                                 const std::function<std::shared_ptr<GlobalHotkey>()>& make) {
  auto text = args.text("hotkey");
  if (!text) return std::unexpected(text.error());
  std::optional<Hotkey> hotkey;
  if (!text->empty()) {
    auto parsed = parse_hotkey(*text);
    if (!parsed) return std::unexpected(parsed.error());
    hotkey = *parsed;
  }
  PickerState& state = picker_state();
  std::shared_ptr<GlobalHotkey> holder;
  {
    std::lock_guard guard(state.lock);
    if (!state.hotkey && hotkey) state.hotkey = make();
    holder = state.hotkey;
  }
  if (!holder) {
    if (hotkey) return std::unexpected(std::string("system-wide hotkeys are not available"));
    return Json{{"hotkey", ""}};
  }
  auto set = holder->set(hotkey, [injector] { on_hotkey(injector); });
  if (!set) return std::unexpected(set.error());
  return Json{{"hotkey", hotkey ? hotkey_text(*hotkey) : std::string()}};
}

CommandResult take_request_command(const Args&) {
  PickerState& state = picker_state();
  std::lock_guard guard(state.lock);
  const bool requested = state.requested;
  state.requested = false;
  return Json(requested);
}

CommandResult show_command(const Args&) {
  AppHandle* handle = main_window_handle();
  if (!handle) return Json(nullptr);
  {
    // Opened from the page itself (no hotkey): insert into whatever had the focus before.
    PickerState& state = picker_state();
    std::lock_guard guard(state.lock);
    state.open = true;
    state.requested = false;
  }
  handle->set_main_picker(true);
  handle->show_main();
  handle->restore_main();
  handle->focus_main();
  return Json(nullptr);
}

// Tells the user, in the window, about an insertion that was not made after the picker closed.
void report_failure(const std::string& message) {
  AppHandle* handle = main_window_handle();
  if (!handle) return;
  handle->show_main();
  handle->restore_main();
  handle->focus_main();
  handle->emit(kFailedEvent, Json{{"message", message}});
}

// Gives the focus back to the window the picker was opened over; whether it arrived there (as
// the window is named when the hotkey is pressed). The window manager may take a moment, so it is
// asked a few times; a window that has gone never gets it.
bool give_focus_back(Injector& injector, WindowId target) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    injector.set_foreground_window(target);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (injector.foreground_window() == target) return true;
  }
  return false;
}

// Inserts into the window the picker was opened over, and only there: once that window has gone,
// the focus lands on some other window, which must not get the text.
void insert_later(const std::shared_ptr<Injector>& injector, WindowId target,
                  std::optional<KeyOutcome> outcome) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (injector) {
    const bool back = target ? give_focus_back(*injector, target) : true;
    if (!outcome) {
      // Nothing to insert.
    } else if (!back) {
      report_failure(kTargetGone);
    } else if (auto responder = running_responder()) {
      responder->respond(*outcome);
    } else if (const auto* expand = std::get_if<Expand>(&*outcome)) {
      type_text(*injector, 0, expand->text);
    }
  }
  // The page was kept for the notice; it may go now, unless the picker opened again meanwhile.
  PickerState& state = picker_state();
  std::lock_guard guard(state.lock);
  if (!state.open) page_rest().set_kept(false);
}

CommandResult finish_command(const Args& args, const std::shared_ptr<Injector>& injector) {
  auto shortcut = args.text_or_null("shortcut");
  if (!shortcut) return std::unexpected(shortcut.error());
  auto content = args.text_or_null("content");
  if (!content) return std::unexpected(content.error());
  std::optional<KeyOutcome> outcome;
  if (*content && (*content)->empty()) return std::unexpected(std::string("there is no text to insert"));
  if (*content) {
    outcome = Expand{0, std::move(**content)};
  } else if (*shortcut) {
    outcome = outcome_for_shortcut(*expansion_state(), **shortcut);
    if (!outcome) {
      return std::unexpected("no snippet has the shortcut \"" + **shortcut + "\"");
    }
  }
  WindowId target = 0;
  {
    PickerState& state = picker_state();
    std::lock_guard guard(state.lock);
    target = state.target;
    state.open = false;
    state.requested = false;
    state.target = 0;
  }
  if (AppHandle* handle = main_window_handle()) handle->set_main_picker(false);
  auto started = start_detached(
      [injector, target, outcome = std::move(outcome)] { insert_later(injector, target, outcome); });
  if (!started) {
    page_rest().set_kept(false);
    return std::unexpected("the snippet could not be inserted: " + started.error());
  }
  return Json(nullptr);
}

}  // namespace

void register_picker_commands(CommandTable& table, std::shared_ptr<Injector> injector,
                              std::function<std::shared_ptr<GlobalHotkey>()> hotkey) {
  table.add("set_picker_hotkey", [injector, hotkey = std::move(hotkey)](const Args& args) {
    return set_hotkey_command(args, injector, hotkey);
  });
  table.add("show_picker_window", show_command);
  table.add("take_picker_request", take_request_command);
  table.add("finish_picker",
            [injector = std::move(injector)](const Args& args) { return finish_command(args, injector); });
}

}  // namespace pravel
