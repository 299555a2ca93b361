// Expansion in other keyboard layouts, end to end: `pravelctl engine` watches the keyboard while
// xterm (running cat) has the focus, the layout is switched with setxkbmap as a user would, and
// the test types through the Xvfb keyboard device. What cat wrote is what the user would see.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bridge/json.hpp"
#include "support.hpp"

// Xlib last: its macros clash with C++ headers included after it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::wait_for_value;

// The keyboard's XKB state: locks the group or the Caps Lock modifier the way the keys would.
class XkbLocks {
 public:
  XkbLocks() : display_(XOpenDisplay(nullptr)) {}
  ~XkbLocks() {
    if (display_) XCloseDisplay(display_);
  }
  XkbLocks(const XkbLocks&) = delete;
  XkbLocks& operator=(const XkbLocks&) = delete;

  void caps_lock(bool on) {
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(display_, False);
  }
  unsigned group() {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.group;
  }

 private:
  Display* display_;
};

// setxkbmap, checked: a keymap sent before the server's keyboard is ready is lost.
bool set_layout(const std::string& layout, const std::string& options = "") {
  const std::string command =
      "setxkbmap -option '' -layout " + layout + (options.empty() ? "" : " -option " + options);
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (testing::run_command(command + " 2>/dev/null") == 0 &&
        testing::command_output("setxkbmap -query").find(layout) != std::string::npos) {
      // Clients (xterm, the engine) read the new keymap when they are told of it.
      std::this_thread::sleep_for(300ms);
      return true;
    }
    std::this_thread::sleep_for(250ms);
  }
  return false;
}

// AZERTY: the digits are the Shift level of the top row.
void type_a12_on_azerty(testing::PhysicalKeyboard& keyboard) {
  keyboard.key(XK_a);
  keyboard.key(XK_ampersand, true);
  keyboard.key(XK_eacute, true);
}

class LayoutExpansion : public testing::EngineTest {
 protected:
  void TearDown() override {
    XkbLocks().caps_lock(false);
    xterm_.reset();
    EngineTest::TearDown();
    set_layout("us");
  }

  void start(const Json& shortcuts) {
    start_engine(shortcuts);
    if (HasFatalFailure()) return;
    xterm_.emplace(dir_ / "out.txt");
    ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
    ASSERT_TRUE(xterm_->focused());
  }

  // Waits until cat has written `want` (everything so far).
  std::string received(const std::string& want) {
    return wait_for_value([&] { return read_file(dir_ / "out.txt"); }, want, 10s);
  }

  std::optional<testing::Terminal> xterm_;
};

TEST_F(LayoutExpansion, RussianAndUsGroups) {
  ASSERT_TRUE(set_layout("ru,us", "grp:caps_toggle"));
  start(Json::parse(R"([
    {"shortcut": "\u043f\u0440", "content": "Privet\n"},
    {"shortcut": "sig", "content": "Best regards\n"},
    {"shortcut": "ty", "content": "\u0441\u043f\u0430\u0441\u0438\u0431\u043e\n"}
  ])"));
  ASSERT_FALSE(HasFailure());
  XkbLocks locks;
  ASSERT_EQ(locks.group(), 0u);
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());

  // Russian: the keys g, h type "пр".
  keyboard.key(XK_Cyrillic_pe);
  keyboard.key(XK_Cyrillic_er);
  std::string want = "Privet\n";
  ASSERT_EQ(received(want), want);
  // Cyrillic text typed while Russian is active.
  keyboard.key(XK_Cyrillic_ie);
  keyboard.key(XK_Cyrillic_te);  // "ет": the second key is the t key
  keyboard.key(XK_Cyrillic_en);  // the y key: "ty" in US, not here
  keyboard.key(XK_Return);
  want += "\u0435\u0442\u043d\n";
  ASSERT_EQ(received(want), want);

  // Caps Lock switches to US.
  keyboard.key(XK_ISO_Next_Group);
  ASSERT_TRUE(testing::wait_until([&] { return locks.group() == 1; }, 2s));
  keyboard.type("sig");
  want += "Best regards\n";
  ASSERT_EQ(received(want), want);
  // Cyrillic content arrives as Cyrillic while US is active...
  keyboard.type("ty");
  want += "\u0441\u043f\u0430\u0441\u0438\u0431\u043e\n";
  ASSERT_EQ(received(want), want);
  // ... and in lower case with Caps Lock on; shortcuts typed in capitals still fire.
  locks.caps_lock(true);
  keyboard.type("ty");
  want += "\u0441\u043f\u0430\u0441\u0438\u0431\u043e\n";
  ASSERT_EQ(received(want), want);
  keyboard.type("sig");
  want += "Best regards\n";
  ASSERT_EQ(received(want), want);
}

TEST_F(LayoutExpansion, FrenchAndGermanLayouts) {
  ASSERT_TRUE(set_layout("fr"));
  start(Json::parse(R"([
    {"shortcut": "a12", "content": "azerty\n"},
    {"shortcut": "z\u00e9", "content": "accent\n"},
    {"shortcut": "yz", "content": "qwertz\n"}
  ])"));
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard french;
  ASSERT_TRUE(french.ready());
  type_a12_on_azerty(french);
  std::string want = "azerty\n";
  ASSERT_EQ(received(want), want);
  french.key(XK_z);
  french.key(XK_eacute);
  want += "accent\n";
  ASSERT_EQ(received(want), want);

  // The engine follows a keymap changed while it runs.
  ASSERT_TRUE(set_layout("de"));
  testing::PhysicalKeyboard german;
  german.key(XK_y);
  german.key(XK_z);
  want += "qwertz\n";
  ASSERT_EQ(received(want), want);
}

// Keys pressed while an expansion is being typed wait behind it; a keymap changed just before
// them is the one they are read in.
TEST_F(LayoutExpansion, KeysHeldBehindAnExpansionAreReadInTheKeymapChangedBeforeThem) {
  ASSERT_TRUE(set_layout("fr"));
  // Only keys that French and German place alike, so that it types the same in both.
  std::string lines;
  while (lines.size() < 24000) lines += "these frost bit pines do cover the hill\n";
  start(Json::array({{{"shortcut", "a12"}, {"content", lines}},
                     {{"shortcut", "yz"}, {"content", "qwertz\n"}}}));
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard french;
  ASSERT_TRUE(french.ready());
  type_a12_on_azerty(french);
  // At once (set_layout waits for clients to catch up): the typing is still under way.
  ASSERT_EQ(testing::run_command("setxkbmap -layout de"), 0);
  testing::PhysicalKeyboard german;
  ASSERT_LT(read_file(dir_ / "out.txt").size(), lines.size()) << "the expansion is typed already";
  german.key(XK_y);
  german.key(XK_z);
  std::string got = received(lines + "qwertz\n");
  ASSERT_EQ(got.substr(0, lines.size()), lines);
  ASSERT_EQ(got.substr(lines.size()), "qwertz\n") << engine_output();
  // The keyboard held while the layout changed types in the new one afterwards.
  german.key(XK_z);
  german.key(XK_y);
  german.key(XK_Return);
  got = received(lines + "qwertz\nzy\n");
  EXPECT_EQ(got.substr(lines.size()), "qwertz\nzy\n");
}

// Text typed before a click, a command key or in another window never completes a shortcut.
TEST_F(LayoutExpansion, ClicksCommandKeysAndFocusChangesForgetTheTypedText) {
  ASSERT_TRUE(set_layout("us"));
  start(Json::parse(R"([{"shortcut": "sig", "content": "Best regards\n"}])"));
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("si");
  // The click lands in the terminal itself, wherever an earlier test left the pointer.
  ASSERT_EQ(testing::xdotool("mousemove --window " + std::to_string(xterm_->window()) +
                             " 20 20 click 1"),
            0);
  keyboard.type("g\n");
  std::string want = "sig\n";
  ASSERT_EQ(received(want), want);
  // Ctrl+G is a command for the application (xterm sends BEL), not the end of "sig".
  keyboard.type("si");
  keyboard.key(XK_g, false, XK_Control_L);
  keyboard.type("\n");
  want += "si\x07\n";
  ASSERT_EQ(received(want), want);
  keyboard.type("sig");
  want += "Best regards\n";
  ASSERT_EQ(received(want), want);

  // "si" in this window and "g" in another: nothing fires in the other window.
  keyboard.type("si");
  testing::Terminal other(dir_ / "other.txt");
  ASSERT_TRUE(other.ready()) << other.errors();
  ASSERT_TRUE(other.focused());
  keyboard.type("g\n");
  EXPECT_EQ(wait_for_value([&] { return read_file(dir_ / "other.txt"); }, "g\n", 10s), "g\n");
}

}  // namespace
}  // namespace pravel
