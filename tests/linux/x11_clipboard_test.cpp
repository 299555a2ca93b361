// The X11 clipboard between two connections, as between two programs: one owns the CLIPBOARD
// selection and answers, the other asks.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "expansion/clipboard.hpp"
#include "expansion/pasting.hpp"
#include "expansion/typing.hpp"
// Last: Xlib's macros.
#include "x11_selection.hpp"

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
  EXPECT_EQ(ours_->wait_until_read(0ms), ClipboardRead::not_read);
  EXPECT_EQ(theirs_->text(), std::optional<std::string>(text));
  // Read before the wait began: as a clipboard manager reads, so whether the paste read it too
  // cannot be told.
  EXPECT_EQ(ours_->wait_until_read(0ms), ClipboardRead::cannot_tell);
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

// Asks the clipboard's owner for `target` the way a requesting program does: the type and bytes
// of its answer, or None when it refused.
std::pair<Atom, std::string> ask(Display* display, Window window, const char* target) {
  const Atom property = XInternAtom(display, "ANSWER", False);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False),
                    XInternAtom(display, target, False), property, window, CurrentTime);
  XFlush(display);
  for (int i = 0; i < 400; ++i) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
      if (event.xselection.property == None) return {None, {}};
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type,
                         &format, &count, &after, &data);
      const std::size_t unit = format == 32 ? sizeof(long) : 1;
      std::string bytes(reinterpret_cast<const char*>(data), data ? count * unit : 0);
      if (data) XFree(data);
      return {type, bytes};
    }
    std::this_thread::sleep_for(5ms);
  }
  return {None, "(no answer)"};
}

TEST_F(X11Clipboard, AnswersTargetsUtf8AndLatin1) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  ASSERT_TRUE(ours_->set_transient_text("caf\xC3\xA9 \xE2\x82\xAC"));

  const auto [targets_type, targets] = ask(other, window, "TARGETS");
  EXPECT_EQ(targets_type, XA_ATOM);
  std::vector<std::string> names;
  for (std::size_t i = 0; i + sizeof(long) <= targets.size(); i += sizeof(long)) {
    long atom = 0;
    std::memcpy(&atom, targets.data() + i, sizeof atom);
    char* name = XGetAtomName(other, static_cast<Atom>(atom));
    names.emplace_back(name ? name : "");
    if (name) XFree(name);
  }
  for (const char* want : {"TARGETS", "UTF8_STRING", "STRING"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  EXPECT_EQ(ask(other, window, "UTF8_STRING"),
            std::make_pair(XInternAtom(other, "UTF8_STRING", False),
                           std::string("caf\xC3\xA9 \xE2\x82\xAC")));
  // Latin-1 has no euro sign.
  EXPECT_EQ(ask(other, window, "STRING"),
            std::make_pair(Atom{XA_STRING}, std::string("caf\xE9 ?")));
  EXPECT_EQ(ask(other, window, "image/png").first, Atom{None});
  // Clipboard managers that keep a history leave out what carries this hint.
  EXPECT_EQ(ask(other, window, "x-kde-passwordManagerHint").second, "secret");
  ASSERT_TRUE(ours_->set_text("the user's own"));
  EXPECT_EQ(ask(other, window, "x-kde-passwordManagerHint").first, Atom{None});
  XCloseDisplay(other);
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

using testing::read_selection;
using testing::SelectionOwner;
using testing::Served;
using testing::text_answer;

// Keys go nowhere; a paste's Ctrl+V can run something first, as another program copying then.
struct NoTarget : Injector {
  void send(std::span<const TypingEvent> events) override {
    for (const TypingEvent& e : events) {
      if (e.vk == kVkV && !e.key_up) {
        ++pastes;
        if (on_paste) on_paste();
      } else if (e.unit != 0 && !e.key_up) {
        typed += static_cast<char>(e.unit);
      }
    }
  }
  WindowId foreground_window() override { return 0; }
  void set_foreground_window(WindowId) override {}
  std::function<void()> on_paste;
  int pastes = 0;
  std::string typed;
};

const PasteTiming kNoWait{.read_limit = {}, .after_read = {}};

std::string filler(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i % 97);
  return out;
}

TEST_F(X11Clipboard, APasteKeepsEveryTargetAndLeavesANewerCopy) {
  long counts[] = {1, -2, 300000};
  const std::map<std::string, Served> held = {
      {"image/png", {"image/png", 8, filler(100'000, 'p')}},
      // 32-bit items, as a program's own target may hold.
      {"application/x-pravel-counts",
       {"INTEGER", 32, std::string(reinterpret_cast<const char*>(counts), sizeof counts)}},
      {"UTF8_STRING", text_answer("UTF8_STRING", "caption")},
  };
  {
    SelectionOwner owner(held);
    ASSERT_TRUE(owner.ready());
    NoTarget injector;
    paste_text(injector, *ours_, 0, "pasted", kNoWait);
    EXPECT_EQ(injector.pastes, 1);
    for (const auto& [target, answer] : held) {
      EXPECT_EQ(read_selection(target), std::optional<Served>(answer)) << target;
    }
  }
  NoTarget injector;
  injector.on_paste = [&] { ASSERT_TRUE(theirs_->set_text("copied meanwhile")); };
  paste_text(injector, *ours_, 0, "pasted", kNoWait);
  EXPECT_EQ(injector.pastes, 1);
  EXPECT_EQ(ours_->text(), std::optional<std::string>("copied meanwhile"));
}

// A clipboard that cannot be kept whole is not risked: the text is typed and the owner keeps it.
TEST_F(X11Clipboard, OverTheSaveLimitTheTextIsTypedAndTheClipboardLeft) {
  const std::size_t half = std::size_t{33} << 20;
  SelectionOwner owner({{"image/png", {"image/png", 8, filler(half, 'a')}},
                        {"image/bmp", {"image/bmp", 8, filler(half, 'b')}}},
                       1 << 20);
  ASSERT_TRUE(owner.ready());
  NoTarget injector;
  paste_text(injector, *ours_, 0, "typed instead", kNoWait);
  EXPECT_EQ(injector.pastes, 0);
  EXPECT_EQ(injector.typed, "typed instead");
  EXPECT_TRUE(owner.owns());
}

TEST_F(X11Clipboard, TextOverSixteenMegabytesIsNoText) {
  SelectionOwner owner(
      {{"UTF8_STRING", text_answer("UTF8_STRING", filler((std::size_t{16} << 20) + 1, 'a'))}},
      1 << 20);
  ASSERT_TRUE(owner.ready());
  EXPECT_FALSE(ours_->text().has_value());
}

// A clipboard manager (ICCCM CLIPBOARD_MANAGER): asked to SAVE_TARGETS, it reads the named targets
// from the clipboard's owner and then owns the clipboard itself with them.
class ClipboardManager {
 public:
  ClipboardManager() {
    display_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD_MANAGER", False), window_,
                       CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~ClipboardManager() {
    stop_ = true;
    thread_.join();
    kept_.reset();
    XCloseDisplay(display_);
  }
  int saves() const { return saves_; }

 private:
  void serve() {
    const Atom save_targets = XInternAtom(display_, "SAVE_TARGETS", False);
    while (!stop_) {
      if (XPending(display_) == 0) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != SelectionRequest) continue;
      const XSelectionRequestEvent request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      reply.xselection.property = None;
      if (request.target == save_targets) {
        std::map<std::string, Served> copied;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, request.requestor, request.property, 0, 4096, False, XA_ATOM,
                           &type, &format, &count, &after, &data);
        for (unsigned long i = 0; data && i < count; ++i) {
          char* name = XGetAtomName(display_, reinterpret_cast<const Atom*>(data)[i]);
          if (auto answer = read_selection(name)) copied[name] = *answer;
          XFree(name);
        }
        if (data) XFree(data);
        kept_ = std::make_unique<SelectionOwner>(copied);
        ++saves_;
        reply.xselection.property = request.property;
      }
      XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
      XFlush(display_);
    }
  }
  Display* display_;
  Window window_;
  std::unique_ptr<SelectionOwner> kept_;
  std::atomic<int> saves_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(X11Clipboard, WhatWeServeGoesToTheClipboardManagerWhenWeQuit) {
  const Served image{"image/png", 8, filler(300'000, 'i')};
  {
    SelectionOwner owner({{"image/png", image}});
    ASSERT_TRUE(owner.ready());
    NoTarget injector;
    paste_text(injector, *ours_, 0, "pasted", kNoWait);
  }
  ASSERT_EQ(read_selection("image/png"), std::optional<Served>(image));
  ClipboardManager manager;
  ours_.reset();
  EXPECT_EQ(manager.saves(), 1);
  EXPECT_EQ(read_selection("image/png"), std::optional<Served>(image));
}

}  // namespace
}  // namespace pravel
