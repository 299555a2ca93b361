#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "expansion/paste_target.hpp"
#include "expansion/typing.hpp"
#include "text_client.hpp"

// Xlib last: its macros clash with C++ headers included after it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace pravel {
namespace {

using testing::TextClient;

std::string printable_ascii(std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += static_cast<char>(0x20 + i % 95);
  return s;
}

// Counts the keymap changes a client of the display is told of.
class KeymapNotices {
 public:
  KeymapNotices() : display_(XOpenDisplay(nullptr)) {
    int major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!display_ || !XkbQueryExtension(display_, nullptr, &xkb_event_, nullptr, &major, &minor)) {
      return;
    }
    XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(display_, False);
  }
  ~KeymapNotices() {
    if (display_) XCloseDisplay(display_);
  }
  KeymapNotices(const KeymapNotices&) = delete;
  KeymapNotices& operator=(const KeymapNotices&) = delete;

  int count() {
    if (!display_) return -1;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
      if (event.type == xkb_event_ && xkb.any.xkb_type == XkbMapNotify) ++counts_[xkb.map.device];
    }
    int most = 0;
    for (const auto& [device, count] : counts_) most = std::max(most, count);
    return most;
  }

 private:
  Display* display_;
  int xkb_event_ = -1;
  std::map<int, int> counts_;  // by keyboard: each gets its own notice
};

class Injection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  }
};

TEST_F(Injection, TypesUnicodeLineBreaksTabsAndAsciiIntoAGtkClient) {
  TextClient client;
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(TextClient::activate(client.window_a()));
  auto injector = make_injector();
  EXPECT_EQ(injector->foreground_window(), client.window_a());

  const std::string text = "\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80\r\nnext\tline\n" + printable_ascii(200);
  std::string want = text;
  want.erase(want.find('\r'), 1);  // one CRLF is one line break
  type_text(*injector, 0, text);
  EXPECT_EQ(client.wait_a(want), want);

  // Erasing goes first, then the replacement.
  type_text(*injector, 3, "\xC3\xA9!");
  const std::string replaced = want.substr(0, want.size() - 3) + "\xC3\xA9!";
  EXPECT_EQ(client.wait_a(replaced), replaced);
  EXPECT_EQ(client.text_b(), "");
}

// More symbols than the keymap has spare keycodes (Xvfb has about twenty), each used twice:
// spares are mapped anew in the middle of the text, and no character comes out as the symbol
// the spare held before.
TEST_F(Injection, TextNeedingMoreSymbolsThanSpareKeycodesArrivesWhole) {
  TextClient client;
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(TextClient::activate(client.window_a()));
  auto injector = make_injector();
  const std::string symbols =
      "\u0434\u043e\u0432\u0441\u0442\u0440\u0435\u0447\u0438\u043f\u0436\u0444\u0446\u0448"
      "\u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7\u03b8\u03bb\u03bc\u03c0\u03c3\u03c9"
      "\u2192\u2190\u2713";
  const std::string text = symbols + " " + symbols;
  KeymapNotices notices;
  type_text(*injector, 0, text);
  EXPECT_EQ(client.wait_a(text), text);
  // Each keymap change sends every client (the window manager among them) to read the keymap
  // again: the spares change in a few batches, not a symbol at a time (98 notices here then; the
  // core keyboard is told twice of each change).
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the spares are given back
  EXPECT_LE(notices.count(), 16);
}

TEST_F(Injection, CapsLockDoesNotChangeTheTypedCase) {
  TextClient client;
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(TextClient::activate(client.window_a()));
  ASSERT_EQ(testing::run_command("xdotool key Caps_Lock"), 0);
  auto injector = make_injector();
  const std::string text = "Hello World 1! \xC3\xA9\xC3\x89";
  type_text(*injector, 0, text);
  const std::string seen = client.wait_a(text);
  ASSERT_EQ(testing::run_command("xdotool key Caps_Lock"), 0);
  EXPECT_EQ(seen, text);
}

TEST_F(Injection, PastesTheClipboardIntoTheRememberedWindow) {
  const std::string answer = "answer \xE2\x9C\x93 from the clipboard";
  TextClient client({"--clipboard", answer});
  ASSERT_TRUE(client.ready());
  auto injector = make_injector();

  ASSERT_TRUE(TextClient::activate(client.window_a()));
  set_paste_target(injector->foreground_window());
  EXPECT_EQ(paste_target(), WindowId{client.window_a()});

  ASSERT_TRUE(TextClient::activate(client.window_b()));
  EXPECT_EQ(injector->foreground_window(), client.window_b());
  paste_into_foreground(injector);
  EXPECT_EQ(client.wait_a(answer), answer);
  EXPECT_EQ(client.text_b(), "");
  EXPECT_EQ(injector->foreground_window(), client.window_a());
  set_paste_target(0);
}

}  // namespace
}  // namespace pravel
