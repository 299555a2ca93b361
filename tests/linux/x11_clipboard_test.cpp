// The X11 clipboard between two connections, as between two programs: one owns the CLIPBOARD
// selection and answers, the other asks.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace pravel
