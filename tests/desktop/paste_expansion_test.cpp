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

class PasteExpansion : public testing::EngineTest {};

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

// xterm takes no paste from Ctrl+V (it passes the key to the program): the text is typed
// instead of being lost, and the clipboard keeps what it held.
TEST_F(PasteExpansion, AProgramThatTakesNoPasteGetsTheTextTyped) {
  start_engine(Json::array({{{"shortcut", "sgn"}, {"content", "Signed, Pravel\n"}, {"paste", true}}}));
  ASSERT_FALSE(HasFailure());
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(clipboard->set_text("copied before"));
  testing::Terminal xterm(dir_ / "out.txt");
  ASSERT_TRUE(xterm.ready()) << xterm.errors();
  ASSERT_TRUE(xterm.focused());
  testing::PhysicalKeyboard keyboard{20ms};
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("sgn");
  const std::string want = "Signed, Pravel\n";
  EXPECT_EQ(wait_for_value([&] { return read_file(dir_ / "out.txt"); }, want, 15s), want)
      << engine_output();
  EXPECT_EQ(clipboard->text(), std::optional<std::string>("copied before"));
}

}  // namespace
}  // namespace pravel
