// Pasted expansions end to end: `pravelctl engine` watches the keyboard while the test's GTK
// client plays a chat's message box (Enter sends), and the test types the shortcut on the Xvfb
// keyboard device as a person would.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/json.hpp"
#include "expansion/clipboard.hpp"
#include "support.hpp"
#include "text_client.hpp"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TextClient;
using testing::wait_for_value;

class PasteExpansion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_NE(std::getenv("PRAVELCTL"), nullptr);
    ASSERT_FALSE(tmp_.path().empty());
  }
  void TearDown() override { testing::stop_process(engine_); }

  void start_engine(const Json& shortcuts) {
    const auto dir = tmp_.path();
    std::ofstream(dir / "shortcuts.json") << shortcuts.dump();
    engine_ = testing::spawn_process(
        {std::getenv("PRAVELCTL"), "engine", (dir / "shortcuts.json").string()}, dir / "engine.out",
        dir / "engine.err");
    const std::string first =
        wait_for_value([&] { return read_file(dir / "engine.out"); }, "{\"ready\":true}\n", 10s);
    ASSERT_EQ(first, "{\"ready\":true}\n") << read_file(dir / "engine.err");
  }

  testing::TempDir tmp_{"pravel-paste"};
  pid_t engine_ = 0;
};

TEST_F(PasteExpansion, MultiLineTextArrivesAsOnePasteAndTheClipboardKeepsItsText) {
  const std::string message = "Hello team,\nthe build is green.\nSee you \xF0\x9F\x98\x80";
  start_engine(Json::array({
      {{"shortcut", "hlo"}, {"content", message}, {"paste", true}},
      {{"shortcut", "tpd"}, {"content", "typed\nline"}},
  }));
  ASSERT_FALSE(HasFailure());
  TextClient client({"--chat", "--clipboard", "copied before"});
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(TextClient::activate(client.window_a()));
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  ASSERT_EQ(clipboard->text(), std::optional<std::string>("copied before"));
  testing::PhysicalKeyboard keyboard{20ms};
  ASSERT_TRUE(keyboard.ready());

  // Typed, a line break is an Enter key: the chat sends the first line on its own.
  keyboard.type("tpd");
  EXPECT_EQ(wait_for_value([&] { return client.sent(); }, "typed\n", 10s), "typed\n");
  EXPECT_EQ(client.wait_a("line"), "line");
  keyboard.type("\n");
  ASSERT_EQ(wait_for_value([&] { return client.sent(); }, "typed\nline\n", 10s), "typed\nline\n");

  // Pasted, the whole text waits in the box until the user sends it.
  keyboard.type("hlo");
  EXPECT_EQ(client.wait_a(message), message);
  EXPECT_EQ(client.sent(), "typed\nline\n");
  const auto restored =
      wait_for_value([&] { return clipboard->text().value_or("(no text)"); }, "copied before", 10s);
  EXPECT_EQ(restored, "copied before");
  keyboard.type("\n");
  EXPECT_EQ(wait_for_value([&] { return client.sent(); }, "typed\nline\n" + message + "\n", 10s),
            "typed\nline\n" + message + "\n");
}

}  // namespace
}  // namespace pravel
