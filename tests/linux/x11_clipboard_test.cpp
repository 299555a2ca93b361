// The X11 clipboard between two connections, as between two programs: one owns the CLIPBOARD
// selection and answers, the other asks.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "expansion/clipboard.hpp"

namespace pravel {
namespace {

using namespace std::chrono_literals;

class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ours_ = make_clipboard();
    theirs_ = make_clipboard();
    ASSERT_TRUE(ours_ && theirs_);
  }
  std::shared_ptr<Clipboard> ours_;
  std::shared_ptr<Clipboard> theirs_;
};

TEST_F(X11Clipboard, TransientTextIsServedToOthersThenTakenOff) {
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80\nsecond line";
  ASSERT_TRUE(ours_->set_transient_text(text));
  EXPECT_FALSE(ours_->wait_until_read(0ms));
  EXPECT_EQ(theirs_->text(), std::optional<std::string>(text));
  EXPECT_TRUE(ours_->wait_until_read(0ms));
  ours_->clear_transient();
  EXPECT_EQ(theirs_->text(), std::nullopt);
}

TEST_F(X11Clipboard, TakingOffLeavesWhatAnotherProgramCopiedSince) {
  ASSERT_TRUE(ours_->set_transient_text("ours"));
  ASSERT_TRUE(theirs_->set_text("copied meanwhile"));
  ours_->clear_transient();
  EXPECT_EQ(ours_->text(), std::optional<std::string>("copied meanwhile"));
}

TEST_F(X11Clipboard, AnOwnerThatNeverAnswersGivesNoTextWithinTheLimit) {
  Display* silent = XOpenDisplay(nullptr);
  ASSERT_TRUE(silent);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  XSync(silent, False);
  EXPECT_EQ(ours_->text(), std::nullopt);
  XCloseDisplay(silent);
}

// An owner that hands its text over in INCR chunks, as programs do with text too long for one
// property.
TEST_F(X11Clipboard, TextHandedOverInChunksIsReadWhole) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " \xC3\xA9\n";
  Display* owner = XOpenDisplay(nullptr);
  ASSERT_TRUE(owner);
  const Atom clipboard = XInternAtom(owner, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(owner, "UTF8_STRING", False);
  const Atom incr = XInternAtom(owner, "INCR", False);
  const Window window = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(owner, clipboard, window, CurrentTime);
  XSync(owner, False);
  std::atomic<bool> stop{false};
  std::thread serve([&] {
    constexpr std::size_t kChunk = 4096;
    std::size_t sent = 0;
    Window requestor = None;
    Atom property = None;
    bool done = false;
    while (!stop && !done) {
      if (XPending(owner) == 0) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      XEvent event;
      XNextEvent(owner, &event);
      if (event.type == SelectionRequest && requestor == None) {
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        if (request.target == utf8) {
          requestor = request.requestor;
          property = request.property;
          XSelectInput(owner, requestor, PropertyChangeMask);
          const long size = static_cast<long>(text.size());
          XChangeProperty(owner, requestor, property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          reply.xselection.property = property;
        }
        XSendEvent(owner, request.requestor, False, NoEventMask, &reply);
        XFlush(owner);
      } else if (event.type == PropertyNotify && event.xproperty.window == requestor &&
                 event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
        const std::size_t n = std::min(kChunk, text.size() - sent);
        XChangeProperty(owner, requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data() + sent),
                        static_cast<int>(n));
        XFlush(owner);
        sent += n;
        done = n == 0;
      }
    }
  });
  EXPECT_EQ(ours_->text(), std::optional<std::string>(text));
  stop = true;
  serve.join();
  XCloseDisplay(owner);
}

}  // namespace
}  // namespace pravel
