// Pasted expansions end to end: `pravelctl engine` watches the keyboard while the test's GTK
// client plays a chat's message box (Enter sends), and the test types the shortcut on the Xvfb
// keyboard device as a person would.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/json.hpp"
#include "expansion/clipboard.hpp"
#include "support.hpp"
#include "text_client.hpp"
// Last: Xlib's macros.
#include "x11_selection.hpp"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::read_selection;
using testing::read_targets;
using testing::SelectionOwner;
using testing::Served;
using testing::text_answer;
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
  start_engine(
      Json::array({{{"shortcut", "sgn"}, {"content", "Signed, Pravel\n"}, {"paste", true}}}));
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

// Bytes that are not text: every value from 0 to 255, over and over.
std::string binary(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

// What another program had copied (an image, HTML with its text, files) is served again after
// a pasted expansion: every target, with the same type and bytes.
TEST_F(PasteExpansion, TheClipboardKeepsEveryFormatItHeld) {
  struct Case {
    const char* name;
    std::map<std::string, Served> targets;
    std::size_t chunk = 1 << 20;
  };
  const std::string html = "<meta charset=\"utf-8\"><b>Bold</b> caf\xC3\xA9";
  const Case cases[] = {
      {"an image", {{"image/png", {"image/png", 8, binary(200'000)}}}},
      // Too long for one property: handed over in chunks both ways.
      {"a large image in chunks",
       {{"image/png", {"image/png", 8, binary(3'000'000)}},
        {"image/bmp", {"image/bmp", 8, binary(70'000)}}},
       64 * 1024},
      {"HTML and its text",
       {{"text/html", text_answer("text/html", html)},
        {"UTF8_STRING", text_answer("UTF8_STRING", "Bold caf\xC3\xA9")},
        {"STRING", text_answer("STRING", "Bold caf\xE9")},
        {"text/plain;charset=utf-8", text_answer("text/plain;charset=utf-8", "Bold caf\xC3\xA9")}}},
      {"files",
       {{"x-special/gnome-copied-files",
         text_answer("x-special/gnome-copied-files", "copy\nfile:///home/u/report.pdf")},
        {"text/uri-list", text_answer("text/uri-list", "file:///home/u/report.pdf\r\n")},
        {"UTF8_STRING", text_answer("UTF8_STRING", "/home/u/report.pdf")}}},
  };
  start_engine(Json::array({{{"shortcut", "pq1"}, {"content", "one\n"}, {"paste", true}},
                            {{"shortcut", "pq2"}, {"content", "two\n"}, {"paste", true}},
                            {{"shortcut", "pq3"}, {"content", "three\n"}, {"paste", true}},
                            {{"shortcut", "pq4"}, {"content", "four\n"}, {"paste", true}}}));
  ASSERT_FALSE(HasFailure());
  TextClient client;
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(TextClient::activate(client.window_a()));
  testing::PhysicalKeyboard keyboard{20ms};
  ASSERT_TRUE(keyboard.ready());
  const char* shortcuts[] = {"pq1", "pq2", "pq3", "pq4"};
  const char* words[] = {"one\n", "two\n", "three\n", "four\n"};
  std::string typed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SelectionOwner owner(c.targets, c.chunk);
    ASSERT_TRUE(owner.ready()) << c.name;
    keyboard.type(shortcuts[i]);
    typed += words[i];
    EXPECT_EQ(client.wait_a(typed), typed) << c.name << engine_output();
    // Put back by the engine, which serves it from now on.
    const auto first = c.targets.begin();
    EXPECT_TRUE(testing::wait_until(
        [&] {
          return !owner.owns() && testing::selection_owner() != 0 &&
                 read_selection(first->first) == std::optional<Served>(first->second);
        },
        10s))
        << c.name;
    const auto offered = read_targets();
    for (const auto& [target, answer] : c.targets) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), target), offered.end())
          << c.name << ": " << target;
      EXPECT_EQ(read_selection(target), std::optional<Served>(answer)) << c.name << ": " << target;
    }
  }
}

// A program that copies while the paste still waits (xterm never reads the clipboard on Ctrl+V)
// keeps the clipboard: what was there before is not put back over it.
TEST_F(PasteExpansion, ACopyMadeWhileThePasteWaitsKeepsTheClipboard) {
  start_engine(
      Json::array({{{"shortcut", "sgn"}, {"content", "Signed, Pravel\n"}, {"paste", true}}}));
  ASSERT_FALSE(HasFailure());
  auto before = std::make_unique<SelectionOwner>(
      std::map<std::string, Served>{{"UTF8_STRING", text_answer("UTF8_STRING", "copied before")}});
  ASSERT_TRUE(before->ready());
  testing::Terminal xterm(dir_ / "out.txt");
  ASSERT_TRUE(xterm.ready()) << xterm.errors();
  ASSERT_TRUE(xterm.focused());
  testing::PhysicalKeyboard keyboard{20ms};
  ASSERT_TRUE(keyboard.ready());
  const unsigned long old_owner = before->window();
  keyboard.type("sgn");
  // The engine's text is on the clipboard: another program copies now.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const unsigned long now = testing::selection_owner();
        return now != 0 && now != old_owner;
      },
      10s));
  SelectionOwner newer({{"UTF8_STRING", text_answer("UTF8_STRING", "copied meanwhile")}});
  ASSERT_TRUE(newer.ready());
  const std::string want = "Signed, Pravel\n";
  EXPECT_EQ(wait_for_value([&] { return read_file(dir_ / "out.txt"); }, want, 15s), want)
      << engine_output();
  EXPECT_TRUE(newer.owns());
  EXPECT_EQ(read_selection("UTF8_STRING"),
            std::optional<Served>(text_answer("UTF8_STRING", "copied meanwhile")));
}

}  // namespace
}  // namespace pravel
