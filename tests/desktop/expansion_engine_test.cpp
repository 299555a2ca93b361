// Expansion end to end: `pravelctl engine` watches the keyboard while a real X client (xterm
// running cat) has the focus, and the test types the way a user does, through the Xvfb
// keyboard device. Keys from the XTEST device (xdotool's) are synthetic by design and would be
// ignored by the engine.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "bridge/json.hpp"
#include "support.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::wait_for_value;

class ExpansionEngine : public testing::EngineTest {
 protected:
  void TearDown() override {
    xterm_.reset();
    EngineTest::TearDown();
  }

  // Starts xterm running cat into out.txt and gives it the focus.
  void start_xterm() {
    xterm_.emplace(dir_ / "out.txt");
    ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
    ASSERT_TRUE(xterm_->focused());
  }

  std::string typed_text() const { return read_file(dir_ / "out.txt"); }

  std::optional<testing::Terminal> xterm_;
};

TEST_F(ExpansionEngine, ExpandsShortcutsTypedIntoAnXClient) {
  // Each text ends with a line break, so that cat has written the whole expansion before the
  // test types on (physical keys typed during an expansion would land inside it).
  Json shortcuts = Json::parse(R"([
    {"shortcut": "sig", "content": "Best regards\nAnn\ud83d\ude00\n", "title": "Signature"},
    {"shortcut": " ;CAF ", "content": "Caf\u00e9 cr\u00e8me\n", "aiMode": false},
    {"shortcut": "ask", "content": "Explain the error", "title": null, "aiMode": true},
    {"shortcut": "never", "content": ""}
  ])");
  start_engine(shortcuts);
  ASSERT_FALSE(HasFailure());
  start_xterm();
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());

  // Shift and Caps do not matter; the completing key is erased with the rest.
  keyboard.type("x SIg");
  std::string want = "x Best regards\nAnn\xF0\x9F\x98\x80\n";
  ASSERT_EQ(wait_for_value([&] { return typed_text(); }, want, 10s), want);

  keyboard.type(";caf");
  want += "Caf\xC3\xA9 cr\xC3\xA8me\n";
  ASSERT_EQ(wait_for_value([&] { return typed_text(); }, want, 10s), want);

  // "never" has no content and was dropped; the AI shortcut is erased and reported.
  keyboard.type(" 1 never ask");
  wait_for_value([&] { return engine_output(); },
                 [](const std::string& out) { return out.find("\"ask\"") != std::string::npos; }, 10s);
  keyboard.type("\n");
  want += " 1 never \n";
  EXPECT_EQ(wait_for_value([&] { return typed_text(); }, want, 10s), want);

  std::istringstream in(engine_output());
  std::string line;
  std::getline(in, line);  // ready
  ASSERT_TRUE(std::getline(in, line));
  Json request = Json::parse(line, nullptr, false);
  ASSERT_FALSE(request.is_discarded()) << line;
  EXPECT_EQ(request["title"], "AI Help");
  EXPECT_EQ(request["shortcut"], "ask");
  EXPECT_EQ(request["instructions"], "Explain the error");
  EXPECT_GT(request["screenshotLength"].get<std::size_t>(), 0u);
  EXPECT_FALSE(std::getline(in, line)) << "one request only";
}

}  // namespace
}  // namespace pravel
