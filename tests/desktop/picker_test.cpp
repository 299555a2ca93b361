// The snippet picker: its system-wide hotkey, taken with a passive grab that another client can
// hold first, and the picker itself, opened over another application by that hotkey, inserting
// the chosen snippet there.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bridge/json.hpp"
#include "expansion/hotkey.hpp"
#include "support.hpp"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(GlobalHotkeyX11, FiresOnPressAndIsRefusedWhileAnotherClientHoldsIt) {
  // Not Ctrl+Alt+F12: X keeps Ctrl+Alt+function keys for switching terminals.
  const Hotkey hotkey{.ctrl = true, .alt = true, .vk = 'K'};
  auto first = make_global_hotkey();
  auto second = make_global_hotkey();
  std::atomic<int> presses{0};
  ASSERT_TRUE(first->set(hotkey, [&] { ++presses; }));

  auto taken = second->set(hotkey, [] {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Ctrl+Alt+K is already used by another program");

  // Pressed with Num Lock on too: still the same combination. Held down, it is one press.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto key = [&](KeySym sym, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, CurrentTime);
  };
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      key(XK_Num_Lock, true);
      key(XK_Num_Lock, false);
    }
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_k, true);
    key(XK_k, true);  // a repeat
    key(XK_k, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    XSync(display, False);
    EXPECT_TRUE(wait_for([&] { return presses == round + 1; }, 5s)) << "round " << round;
  }
  key(XK_Num_Lock, true);
  key(XK_Num_Lock, false);
  XSync(display, False);
  XCloseDisplay(display);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(presses, 2);

  // X acts on Ctrl+Alt+F1 to F12 itself (terminal switching): refused instead of never firing.
  auto terminal = second->set(Hotkey{.ctrl = true, .alt = true, .vk = 0x7B}, [] {});
  ASSERT_FALSE(terminal);
  EXPECT_EQ(terminal.error(),
            "Ctrl+Alt+F12 cannot be used: X keeps Ctrl+Alt with F1 to F12 for switching terminals");

  // Let go, the combination is free for the other.
  ASSERT_TRUE(first->set(std::nullopt, [] {}));
  EXPECT_TRUE(second->set(hotkey, [] {}));
}

// Runs once the page has loaded: waits for the library window behind the hidden window.
constexpr const char* loaded_probe = R"JS(
await until(() => document.querySelector('.view-heading'), 'the library window');
return JSON.stringify({ cards: document.querySelectorAll('article').length });
)JS";

class PickerEndToEnd : public testing::PravelWindowTest {
 protected:
  void prepare() override {
    ASSERT_TRUE(x_.ok());
    const fs::path app = dir_ / "data" / "com.velmar.desktop";
    fs::create_directories(app);
    const auto snippet = [](const char* id, const char* title, const char* shortcut,
                            const char* content) {
      return Json{{"id", id}, {"title", title}, {"shortcut", shortcut}, {"content", content}};
    };
    Json snippets = Json::array({snippet("s1", "Greeting", ";hey", "Hello from Pravel"),
                                 snippet("s2", "Home address", "", "12 Long Road"),
                                 snippet("s3", "Other", ";zz", "zzz")});
    std::ofstream(app / "library.json")
        << Json{{"groups", Json::array()}, {"snippets", snippets}}.dump(2);
    if (release_at_once_) std::ofstream(app / "settings.json") << R"({"releaseHiddenAfterSeconds": 0})";
  }

  bool release_at_once_ = false;

  // Presses the hotkey and waits for the picker box.
  void open_picker(testing::PhysicalKeyboard& keyboard) {
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_space});
    std::optional<unsigned long> window;
    ASSERT_TRUE(wait_for(
        [&] {
          window = x_.find(pravel_->pid(), "Pravel");
          return window && x_.viewable(*window);
        },
        20s))
        << "the picker did not open\n"
        << pravel_->errors() << [&] {
             std::string events;
             for (const Json& line : pravel_->report()) events += line.dump() + "\n";
             return events;
           }();
    EXPECT_EQ(x_.size(*window), std::make_optional(std::pair{640, 440}));
    // The list is drawn and the search field has the keys.
    std::this_thread::sleep_for(700ms);
  }

  void wait_closed() {
    EXPECT_TRUE(wait_for(
        [&] {
          auto window = x_.find(pravel_->pid(), "Pravel");
          return !(window && x_.viewable(*window));
        },
        10s))
        << "the picker stayed open";
  }

  testing::XWindows x_;
  // Ended in the reverse order: the terminal first.
  std::optional<testing::PravelRun> pravel_;
  std::optional<testing::Terminal> xterm_;
};

TEST_F(PickerEndToEnd, HotkeyOpensThePickerOverAnotherApplicationAndInsertsTheChoice) {
  pravel_.emplace(dir_, std::string(testing::probe_helpers) + loaded_probe, true,
                  std::vector<std::string>{"--hidden"});
  ASSERT_TRUE(pravel_->started());
  Json loaded = pravel_->probe(90s);
  ASSERT_FALSE(loaded.contains("error")) << loaded.dump() << "\n" << pravel_->errors();
  // The hotkey is taken and the shortcuts registered after the load.
  std::this_thread::sleep_for(1s);

  xterm_.emplace(dir_ / "out.txt");
  ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
  ASSERT_TRUE(xterm_->focused());
  testing::PhysicalKeyboard keyboard(40ms);
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("a ");

  // A snippet with a shortcut, found by its title.
  ASSERT_NO_FATAL_FAILURE(open_picker(keyboard));
  keyboard.type("greet\n");
  wait_closed();
  std::this_thread::sleep_for(800ms);
  keyboard.type(" ");

  // One without a shortcut (the keyboard monitor could never type it), found by its text; the
  // arrows move past it and back.
  ASSERT_NO_FATAL_FAILURE(open_picker(keyboard));
  keyboard.type("o");
  keyboard.key(XK_Down);
  keyboard.key(XK_Up);
  keyboard.type("ad\n");
  wait_closed();
  std::this_thread::sleep_for(800ms);

  // Escape inserts nothing.
  ASSERT_NO_FATAL_FAILURE(open_picker(keyboard));
  keyboard.type("zz");
  keyboard.key(XK_Escape);
  wait_closed();
  std::this_thread::sleep_for(800ms);
  keyboard.type(" b\n");

  const std::string want = "a Hello from Pravel 12 Long Road b\n";
  const std::string seen = testing::wait_for_file(
      dir_ / "out.txt", [&](const std::string& text) { return text == want; }, 10s);
  EXPECT_EQ(seen, want) << pravel_->errors();
}

// Runs once the page has loaded: waits for the notice the page shows, and gives its text.
constexpr const char* notice_probe = R"JS(
const shown = await until(() => document.querySelector('.toast-message'), 'a notice', 120000);
return JSON.stringify(shown.textContent);
)JS";

TEST_F(PickerEndToEnd, NothingIsTypedWhenTheWindowItWasOpenedOverIsGone) {
  pravel_.emplace(dir_, std::string(testing::probe_helpers) + notice_probe, true,
                  std::vector<std::string>{"--hidden"});
  ASSERT_TRUE(pravel_->started());
  ASSERT_TRUE(wait_for([&] { return pravel_->event("load-finished").has_value(); }, 90s))
      << pravel_->errors();

  // "Chat" is where the focus goes once "Victim" and the picker are gone.
  xterm_.emplace(dir_ / "chat.txt");
  ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
  std::optional<testing::Terminal> victim(std::in_place, dir_ / "victim.txt");
  ASSERT_TRUE(victim->ready()) << victim->errors();
  ASSERT_TRUE(victim->focused());
  const unsigned long victim_window = victim->window();
  testing::PhysicalKeyboard keyboard(40ms);
  ASSERT_TRUE(keyboard.ready());

  // The page takes the hotkey a little after it has loaded: pressed until the picker opens.
  ASSERT_TRUE(wait_for(
      [&] {
        keyboard.chord({XK_Control_L, XK_Alt_L, XK_space});
        return wait_for(
            [&] {
              auto window = x_.find(pravel_->pid(), "Pravel");
              return window && x_.viewable(*window);
            },
            5s);
      },
      90s))
      << "the picker did not open\n"
      << pravel_->errors();
  std::this_thread::sleep_for(700ms);
  keyboard.type("greet");
  victim.reset();
  ASSERT_TRUE(wait_for([&] { return !x_.viewable(victim_window); }, 10s)) << "Victim stayed";
  keyboard.type("\n");

  Json notice = pravel_->probe(60s);
  EXPECT_EQ(notice, "The window you opened the picker over is gone; nothing was inserted.")
      << pravel_->errors();
  ASSERT_TRUE(xterm_->focus());
  keyboard.type("b\n");
  const std::string seen = testing::wait_for_file(
      dir_ / "chat.txt", [](const std::string& text) { return text.ends_with("b\n"); }, 10s);
  EXPECT_EQ(seen, "b\n") << "the snippet went into another window";
}

// A hidden window that has let its page go: the hotkey brings a new page, which opens the picker.
class PickerAfterRelease : public PickerEndToEnd {
 protected:
  void prepare() override {
    release_at_once_ = true;
    PickerEndToEnd::prepare();
  }
};

TEST_F(PickerAfterRelease, HotkeyBringsThePageBackWithThePicker) {
  pravel_.emplace(dir_, std::string(testing::probe_helpers) + loaded_probe, true,
                  std::vector<std::string>{"--hidden"});
  ASSERT_TRUE(pravel_->started());
  Json loaded = pravel_->probe(90s);
  ASSERT_FALSE(loaded.contains("error")) << loaded.dump() << "\n" << pravel_->errors();
  ASSERT_TRUE(wait_for([&] { return pravel_->event("page-released").has_value(); }, 30s))
      << "the page was not let go\n"
      << pravel_->errors();

  xterm_.emplace(dir_ / "out.txt");
  ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
  ASSERT_TRUE(xterm_->focused());
  testing::PhysicalKeyboard keyboard(40ms);
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("a ");
  ASSERT_NO_FATAL_FAILURE(open_picker(keyboard));
  keyboard.type("greet\n");
  wait_closed();
  std::this_thread::sleep_for(800ms);
  keyboard.type(" b\n");

  const std::string want = "a Hello from Pravel b\n";
  const std::string seen = testing::wait_for_file(
      dir_ / "out.txt", [&](const std::string& text) { return text == want; }, 10s);
  EXPECT_EQ(seen, want) << pravel_->errors();
}

}  // namespace
}  // namespace pravel
