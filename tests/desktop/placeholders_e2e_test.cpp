// Snippets that fill in placeholders and follow the case of their shortcut, end to end:
// `pravelctl engine` watches the keyboard while the test's GTK text client has the focus, and the
// test types the way a user does (through the Xvfb keyboard device).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bridge/json.hpp"
#include "support.hpp"
#include "text_client.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TextClient;
using testing::wait_for_value;

// The local date `days` from now in a strftime format (the test's own clock, not the engine's).
std::string local_date(const char* format, int days = 0) {
  const std::time_t when = std::time(nullptr) + days * 24 * 3600;
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

class PlaceholdersEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_NE(std::getenv("PRAVELCTL"), nullptr);
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    client_.reset();
    testing::stop_process(engine_);
  }

  // Starts the engine with these shortcuts and the text client with the given clipboard, and
  // gives the client's first window the focus.
  void start(const Json& shortcuts, std::vector<std::string> client_args = {}) {
    std::ofstream(dir_ / "shortcuts.json") << shortcuts.dump();
    engine_ = testing::spawn_process(
        {std::getenv("PRAVELCTL"), "engine", (dir_ / "shortcuts.json").string()},
        dir_ / "engine.out", dir_ / "engine.err");
    const std::string first = wait_for_value([&] { return read_file(dir_ / "engine.out"); },
                                             "{\"ready\":true}\n", 10s);
    ASSERT_EQ(first, "{\"ready\":true}\n") << read_file(dir_ / "engine.err");
    client_.emplace(std::move(client_args));
    ASSERT_TRUE(client_->ready());
    ASSERT_TRUE(TextClient::activate(client_->window_a()));
  }

  testing::TempDir tmp_{"pravel-placeholders"};
  fs::path dir_;
  pid_t engine_ = 0;
  std::optional<TextClient> client_;
};

TEST_F(PlaceholdersEndToEnd, DateCursorAndCaseFilledInWhenExpanding) {
  start(Json::parse(R"([
    {"shortcut": ";dt", "content": "On {{date:%Y-%m-%d}} ({{date+1d:%A}}): <{{cursor}}>.", "title": "Dated",
     "placeholders": true},
    {"shortcut": ";sig", "content": "best regards, \u00e9mile", "title": "Signature", "matchCase": true},
    {"shortcut": ";raw", "content": "{{date}}", "title": "Literal"}
  ])"));
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());

  // The text goes out whole, then the cursor moves back between the brackets, where the next
  // key lands. (Run across midnight, the dates would differ.)
  const auto dated = [](const std::string& inner) {
    return "a On " + local_date("%Y-%m-%d") + " (" + local_date("%A", 1) + "): <" + inner + ">.";
  };
  keyboard.type("a ;dt");
  EXPECT_EQ(client_->wait_a(dated("")), dated(""));
  keyboard.type("x");
  EXPECT_EQ(client_->wait_a(dated("x")), dated("x"));

  // Case following, Unicode-aware; a snippet without the option types its text as written. The
  // cursor is still between the brackets.
  std::string inner = "x ";
  keyboard.type(" ;Sig");
  inner += "Best regards, \u00e9mile";
  EXPECT_EQ(client_->wait_a(dated(inner)), dated(inner));
  keyboard.type(" ;SIG");
  inner += " BEST REGARDS, \u00c9MILE";
  EXPECT_EQ(client_->wait_a(dated(inner)), dated(inner));
  keyboard.type(" ;raw");
  inner += " {{date}}";
  EXPECT_EQ(client_->wait_a(dated(inner)), dated(inner)) << read_file(dir_ / "engine.err");
}

// Needs the platform clipboard (make_clipboard); enable once it reads the X clipboard.
TEST_F(PlaceholdersEndToEnd, DISABLED_ClipboardTextFilledInWhenExpanding) {
  start(Json::parse(R"([
    {"shortcut": ";cb", "content": "[{{clipboard}}]", "title": "Clip", "placeholders": true}
  ])"),
        {"--clipboard", "copied \u2713 text"});
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("a ;cb");
  EXPECT_EQ(client_->wait_a("a [copied \u2713 text]"), "a [copied \u2713 text]");
}

}  // namespace
}  // namespace pravel
