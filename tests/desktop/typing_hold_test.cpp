// Keys the user types while an expansion is being typed, end to end: `pravelctl engine` watches
// the keyboard while xterm (running cat) has the focus, and a person keeps typing through the
// Xvfb keyboard device right after the shortcut. Everything they typed must arrive after the
// expansion, in order, none lost, and still count towards the next shortcut.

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
#include <X11/keysym.h>

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::wait_for_value;

class TypingHold : public testing::EngineTest {
 protected:
  void TearDown() override {
    xterm_.reset();
    EngineTest::TearDown();
  }

  void start(const Json& shortcuts) {
    start_engine(shortcuts);
    if (HasFatalFailure()) return;
    xterm_.emplace(dir_ / "out.txt");
    ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
    ASSERT_TRUE(xterm_->focused());
  }

  std::optional<testing::Terminal> xterm_;
};

// 400 characters, none of which the person types.
std::string long_text() {
  std::string text;
  while (text.size() < 400) text += "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  text.resize(400);
  return text;
}

TEST_F(TypingHold, KeysTypedDuringAnExpansionArriveAfterItInOrder) {
  const std::string expansion = long_text();
  start(Json::array({{{"shortcut", "zq"}, {"content", expansion}},
                     {{"shortcut", "sig"}, {"content", "Best regards"}}}));
  ASSERT_FALSE(HasFailure());
  // About 15 keys a second, from the key right after the shortcut; "sig" comes while the
  // expansion is still being typed.
  testing::PhysicalKeyboard keyboard(66ms);
  ASSERT_TRUE(keyboard.ready());
  const std::string typed = "sig and Then 1 2 3 xyz";
  const std::string line = expansion + "Best regards and Then 1 2 3 xyz\n";
  std::string want;
  for (int run = 0; run < 20; ++run) {
    keyboard.type("zq" + typed + "\n");
    want += line;
    const std::string got =
        wait_for_value([&] { return read_file(dir_ / "out.txt"); },
                       [&](const std::string& text) { return text.size() >= want.size(); }, 10s);
    ASSERT_EQ(got, want) << "run " << run;
  }
}

// Keys typed faster than an expansion is typed all wait behind it together; a shortcut among
// them is expanded before the keys after it arrive.
TEST_F(TypingHold, AShortcutAmongHeldKeysExpandsBeforeTheKeysAfterIt) {
  const std::string expansion = long_text();
  start(Json::array({{{"shortcut", "zq"}, {"content", expansion}},
                     {{"shortcut", "sig"}, {"content", "Best regards"}}}));
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard(5ms);
  ASSERT_TRUE(keyboard.ready());
  std::string want;
  for (int run = 0; run < 3; ++run) {
    keyboard.type("zqsig and more\n");
    want += expansion + "Best regards and more\n";
    const std::string got =
        wait_for_value([&] { return read_file(dir_ / "out.txt"); },
                       [&](const std::string& text) { return text.size() >= want.size(); }, 10s);
    ASSERT_EQ(got, want) << "run " << run;
  }
}

// A Shift still held from the shortcut's last key changes nothing in the expansion, and once the
// expansion is in, the keys typed with it held are capitals again.
TEST_F(TypingHold, ShiftHeldAcrossAnExpansion) {
  const std::string expansion = long_text();
  start(Json::array({{{"shortcut", "zq"}, {"content", expansion}}}));
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  std::string want;
  for (int run = 0; run < 3; ++run) {
    keyboard.type("z");
    keyboard.press(XK_Shift_L, true);
    keyboard.key(XK_q);
    // Let go in the middle of the typing on the first run; after it on the others.
    if (run == 0) std::this_thread::sleep_for(20ms);
    if (run == 0) keyboard.press(XK_Shift_L, false);
    std::this_thread::sleep_for(1s);
    keyboard.type("ok");
    keyboard.press(XK_Shift_L, false);
    keyboard.type("\n");
    want += expansion + (run == 0 ? "ok\n" : "OK\n");
    ASSERT_EQ(wait_for_value([&] { return read_file(dir_ / "out.txt"); }, want, 10s), want)
        << "run " << run;
  }
}

// A program that ends while the user still holds Shift from across an expansion leaves no Shift
// down behind it: the next program to type gets its capitals.
TEST_F(TypingHold, ShiftHeldWhenTheProgramEndsIsNotLeftDownForTheNext) {
  start(Json::array({{{"shortcut", "zq"}, {"content", "Best regards"}}}));
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("z");
  keyboard.press(XK_Shift_L, true);
  keyboard.key(XK_q);
  std::this_thread::sleep_for(1s);  // the hold ends; Shift is pressed again for the user
  testing::stop_process(engine_);
  engine_ = 0;
  keyboard.press(XK_Shift_L, false);
  keyboard.type("\n");
  std::string want = "Best regards\n";
  ASSERT_EQ(wait_for_value([&] { return read_file(dir_ / "out.txt"); }, want, 10s), want);

  start_engine(Json::array({{{"shortcut", "sg"}, {"content", "Signed"}}}));
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(xterm_->focus());
  keyboard.type("sg");
  std::this_thread::sleep_for(500ms);
  keyboard.type("\n");
  want += "Signed\n";
  EXPECT_EQ(wait_for_value([&] { return read_file(dir_ / "out.txt"); }, want, 10s), want);
}

}  // namespace
}  // namespace pravel
