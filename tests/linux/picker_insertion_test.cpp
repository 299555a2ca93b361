// Where the picker's choice goes, driven by a fake desktop (windows, focus, a window manager that
// may be slow) and a fake hotkey. The same logic decides on Windows, where the foreground window
// is GetForegroundWindow's.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/page_rest.hpp"
#include "app/picker.hpp"
#include "bridge/app_handle.hpp"
#include "bridge/command_table.hpp"
#include "bridge/responder.hpp"

namespace pravel {
namespace {

using namespace std::chrono_literals;

// Runs a sync command; its failure text, or nothing when it succeeded.
std::optional<std::string> call(const CommandTable& table, std::string_view name, Json args) {
  std::optional<std::string> failure = "not answered";
  table.handle(name, std::move(args), Responder([&](bool ok, const Json& value) {
                 failure = ok ? std::nullopt : std::optional<std::string>(value.dump());
               }));
  return failure;
}

class FakeDesktop final : public Injector {
 public:
  std::mutex lock;
  std::set<WindowId> windows;
  WindowId focus = 0;
  // Requests for the focus the window manager lets pass before it acts on one.
  int slow = 0;
  std::map<WindowId, std::size_t> typed;  // key events per window

  void send(std::span<const TypingEvent> events) override {
    std::lock_guard guard(lock);
    typed[focus] += events.size();
  }
  WindowId foreground_window() override {
    std::lock_guard guard(lock);
    return focus;
  }
  void set_foreground_window(WindowId window) override {
    std::lock_guard guard(lock);
    if (!windows.contains(window)) return;
    if (slow > 0) {
      --slow;
      return;
    }
    focus = window;
  }
};

class FakeHotkey final : public GlobalHotkey {
 public:
  std::function<void()> press;
  std::expected<void, std::string> set(std::optional<Hotkey>,
                                       std::function<void()> on_press) override {
    press = std::move(on_press);
    return {};
  }
};

class RecordingHandle final : public AppHandle {
 public:
  std::mutex lock;
  std::vector<std::string> calls;
  void record(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
  }
  bool has_main_window() override { return true; }
  void show_main() override { record("show"); }
  void hide_main() override {}
  void focus_main() override {}
  void restore_main() override {}
  void set_main_fullscreen(bool) override {}
  void set_main_keep_above(bool) override {}
  void emit(std::string_view event, const Json& payload) override {
    if (event == "picker-failed") record(payload.value("message", std::string()));
  }
  void exit(int) override {}
};

TEST(PickerInsertion, GoesOnlyIntoTheWindowThePickerWasOpenedOver) {
  auto handle = std::make_shared<RecordingHandle>();
  store_app_handle(handle);
  if (app_handle() != handle.get()) GTEST_SKIP() << "another test of this process holds the handle";

  // The page is kept from the hotkey until the insertion is over: that is the signal to wait for.
  std::mutex rest_lock;
  std::condition_variable rest_changed;
  int rest_changes = 0;
  page_rest().on_change([&] {
    std::lock_guard guard(rest_lock);
    ++rest_changes;
    rest_changed.notify_all();
  });

  constexpr WindowId victim = 11, chat = 22;
  const std::string gone = "The window you opened the picker over is gone; nothing was inserted.";
  struct Case {
    const char* what;
    bool victim_stays;
    int slow;
    bool chosen;  // a snippet, or Escape
    std::size_t into_victim, into_chat;
    std::vector<std::string> shown;
  };
  // "Hi": two characters, down and up each.
  const Case cases[] = {
      {"victim there", true, 0, true, 4, 0, {}},
      {"slow window manager", true, 2, true, 4, 0, {}},
      {"victim closed", false, 0, true, 0, 0, {"show", gone}},
      {"victim closed, Escape", false, 0, false, 0, 0, {}},
  };
  // The process keeps one hotkey, made on first use.
  auto desktop = std::make_shared<FakeDesktop>();
  auto hotkey = std::make_shared<FakeHotkey>();
  CommandTable table;
  register_picker_commands(table, desktop, [hotkey] { return hotkey; });
  ASSERT_EQ(call(table, "set_picker_hotkey", Json{{"hotkey", "Ctrl+Alt+Space"}}), std::nullopt);
  ASSERT_TRUE(hotkey->press);
  for (const Case& c : cases) {
    desktop->windows = {victim, chat};
    desktop->focus = victim;
    desktop->typed.clear();
    {
      std::lock_guard guard(rest_lock);
      rest_changes = 0;
    }
    hotkey->press();
    {
      // Closed while the picker is open: the focus goes to another window.
      std::lock_guard guard(desktop->lock);
      if (!c.victim_stays) desktop->windows.erase(victim);
      desktop->focus = chat;
      desktop->slow = c.slow;
    }
    handle->calls.clear();
    const Json choice = c.chosen ? Json{{"shortcut", nullptr}, {"content", "Hi"}}
                                 : Json{{"shortcut", nullptr}, {"content", nullptr}};
    ASSERT_EQ(call(table, "finish_picker", choice), std::nullopt) << c.what;
    {
      std::unique_lock guard(rest_lock);
      ASSERT_TRUE(rest_changed.wait_for(guard, 10s, [&] { return rest_changes == 2; }))
          << c.what << ": the insertion did not end";
    }
    std::lock_guard guard(desktop->lock);
    EXPECT_EQ(desktop->typed[victim], c.into_victim) << c.what;
    EXPECT_EQ(desktop->typed[chat], c.into_chat) << c.what;
    std::lock_guard calls_guard(handle->lock);
    EXPECT_EQ(handle->calls, c.shown) << c.what;
  }
  page_rest().on_change({});
}

}  // namespace
}  // namespace pravel
