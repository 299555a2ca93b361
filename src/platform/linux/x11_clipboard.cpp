// The X11 clipboard (the CLIPBOARD selection), on a Display connection and a thread of its own.
//
// X has no clipboard storage: the owner of the selection answers every request for its content.
// So a thread keeps an unmapped window that owns the selection while we hold text and answers
// SelectionRequest events (TARGETS, TIMESTAMP, UTF8_STRING, TEXT, STRING, and for our transient
// text the hint that clipboard managers honour to keep it out of their history); the same thread
// asks another owner for its text and collects the answer, in one piece or in INCR chunks, within a
// time limit. Callers on other threads hand their work over and wait for it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "expansion/clipboard.hpp"
#include "platform/linux/x11_errors.hpp"

namespace pravel {

namespace {

using Clock = std::chrono::steady_clock;

// How long another owner may take to hand its text over.
constexpr auto kReadLimit = std::chrono::milliseconds(1000);
constexpr auto kLaterReadWait = std::chrono::milliseconds(300);

std::string latin1_to_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// STRING is Latin-1: other characters become '?'.
std::string utf8_to_latin1(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    if (len == 2 && i + 1 < text.size()) {
      const char32_t cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    } else {
      out += len == 1 ? static_cast<char>(b) : '?';
    }
    i += len;
  }
  return out;
}

class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(Display* display) : display_(display) {
    ignore_x_errors_on(display_);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    private_hint_ = XInternAtom(display_, "x-kde-passwordManagerHint", False);
    timestamp_ = XInternAtom(display_, "TIMESTAMP", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    text_ = XInternAtom(display_, "TEXT", False);
    incr_ = XInternAtom(display_, "INCR", False);
    property_ = XInternAtom(display_, "PRAVEL_CLIPBOARD", False);
    clock_ = XInternAtom(display_, "PRAVEL_CLOCK", False);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0,
                            CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
    const long extended = XExtendedMaxRequestSize(display_);
    max_bytes_ =
        static_cast<std::size_t>(extended > 0 ? extended : XMaxRequestSize(display_)) * 4 - 256;
    XFlush(display_);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { loop(); });
  }

  ~X11Clipboard() override {
    post([this] { stop_ = true; });
    thread_.join();
    XDestroyWindow(display_, window_);
    forget_x_display(display_);
    XCloseDisplay(display_);
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
  }

  std::optional<std::string> text() override {
    std::lock_guard one_read(read_lock_);
    auto pending = call([this] { return start_read(); });
    return pending.get();
  }

  bool set_transient_text(const std::string& text) override { return own(text, true); }
  bool set_text(const std::string& text) override { return own(text, false); }

  ClipboardRead wait_until_read(std::chrono::milliseconds limit) override {
    std::unique_lock lock(state_lock_);
    // A clipboard manager reads every new content at once, before the paste: after an earlier
    // read, a later one (the paste's) is waited for a little while too, and without it nobody
    // can tell whether the application read the manager's copy instead.
    const unsigned before = reads_;
    if (before > 0) {
      return read_by_other_.wait_for(lock, std::min(limit, kLaterReadWait),
                                     [&] { return reads_ > before; })
                 ? ClipboardRead::read
                 : ClipboardRead::cannot_tell;
    }
    return read_by_other_.wait_for(lock, limit, [this] { return reads_ > 0; })
               ? ClipboardRead::read
               : ClipboardRead::not_read;
  }

  void clear_transient() override {
    call([this] {
      if (!content_ || !transient_) return 0;
      if (XGetSelectionOwner(display_, clipboard_) == window_) {
        XSetSelectionOwner(display_, clipboard_, None, owned_at_);
      }
      content_.reset();
      return 0;
    });
  }

 private:
  struct Read {
    std::promise<std::optional<std::string>> result;
    Clock::time_point deadline;
    Atom asked = None;
    bool incr = false;
    Atom chunk_type = None;
    std::string data;
  };

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(tasks_lock_);
      tasks_.push_back(std::move(task));
    }
    const char byte = 1;
    if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
  }

  template <class F>
  auto call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  bool own(const std::string& text, bool transient) {
    if (text.size() > max_bytes_) return false;  // too long for one reply, and we send no INCR
    return call([&] {
      const Time now = server_time();
      XSetSelectionOwner(display_, clipboard_, window_, now);
      if (XGetSelectionOwner(display_, clipboard_) != window_) return false;
      content_ = text;
      transient_ = transient;
      owned_at_ = now;
      std::lock_guard lock(state_lock_);
      reads_ = 0;
      return true;
    });
  }

  // A server timestamp: the time of a property change on our own window (ICCCM advises against
  // CurrentTime for taking a selection).
  Time server_time() {
    XChangeProperty(display_, window_, clock_, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XEvent event;
    struct Match {
      Window window;
      Atom atom;
    } match{window_, clock_};
    XIfEvent(
        display_, &event,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
          const auto* m = reinterpret_cast<const Match*>(arg);
          return e->type == PropertyNotify && e->xproperty.window == m->window &&
                 e->xproperty.atom == m->atom;
        },
        reinterpret_cast<XPointer>(&match));
    return event.xproperty.time;
  }

  std::future<std::optional<std::string>> start_read() {
    std::promise<std::optional<std::string>> result;
    auto future = result.get_future();
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None) {
      result.set_value(std::nullopt);
    } else if (owner == window_) {
      result.set_value(content_);
    } else {
      read_.emplace();
      read_->result = std::move(result);
      read_->deadline = Clock::now() + kReadLimit;
      ask(utf8_);
    }
    return future;
  }

  void ask(Atom target) {
    read_->asked = target;
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
  }

  void finish_read(std::optional<std::string> text) {
    if (!read_) return;
    read_->result.set_value(std::move(text));
    read_.reset();
  }

  std::optional<std::string> decode(Atom type, const std::string& bytes) const {
    if (type == utf8_) return bytes;
    if (type == XA_STRING) return latin1_to_utf8(bytes);
    return std::nullopt;
  }

  // Reads and deletes our property; false when it cannot be read.
  bool take_property(Atom& type, std::string& bytes) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
      return false;
    }
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    bytes.assign(reinterpret_cast<const char*>(data), data ? count * unit : 0);
    if (data) XFree(data);
    return true;
  }

  void on_selection_notify(const XSelectionEvent& event) {
    if (!read_ || event.requestor != window_ || event.selection != clipboard_) return;
    if (event.property == None) {
      // No UTF-8 on offer: try Latin-1 before giving up.
      if (read_->asked == utf8_) {
        ask(XA_STRING);
      } else {
        finish_read(std::nullopt);
      }
      return;
    }
    Atom type = None;
    std::string bytes;
    if (!take_property(type, bytes)) return finish_read(std::nullopt);
    if (type == incr_) {
      read_->incr = true;  // deleting the property asked for the first chunk
      return;
    }
    finish_read(decode(type, bytes));
  }

  void on_property(const XPropertyEvent& event) {
    if (!read_ || !read_->incr || event.window != window_ || event.atom != property_ ||
        event.state != PropertyNewValue) {
      return;
    }
    Atom type = None;
    std::string bytes;
    if (!take_property(type, bytes)) return finish_read(std::nullopt);
    if (bytes.empty()) return finish_read(decode(read_->chunk_type, read_->data));
    read_->chunk_type = type;
    read_->data += bytes;
    read_->deadline = Clock::now() + kReadLimit;  // the limit is for a silent owner, not a slow one
  }

  void on_selection_request(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Old clients name no property: the target's name is used then.
    const Atom property = request.property != None ? request.property : request.target;
    const bool ours = request.selection == clipboard_ && request.owner == window_ && content_;
    if (ours && request.target == targets_) {
      const Atom offered[] = {targets_, timestamp_, utf8_, text_, XA_STRING, private_hint_};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), transient_ ? 6 : 5);
      reply.xselection.property = property;
    } else if (ours && transient_ && request.target == private_hint_) {
      static constexpr char kSecret[] = "secret";
      XChangeProperty(display_, request.requestor, property, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(kSecret), sizeof kSecret - 1);
      reply.xselection.property = property;
    } else if (ours && request.target == timestamp_) {
      const long time = static_cast<long>(owned_at_);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.xselection.property = property;
    } else if (ours && (request.target == utf8_ || request.target == text_ ||
                        request.target == XA_STRING)) {
      const bool latin1 = request.target == XA_STRING;
      const std::string bytes = latin1 ? utf8_to_latin1(*content_) : *content_;
      XChangeProperty(display_, request.requestor, property, latin1 ? XA_STRING : utf8_, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
      reply.xselection.property = property;
      {
        std::lock_guard lock(state_lock_);
        ++reads_;
      }
      read_by_other_.notify_all();
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        on_selection_request(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard_) content_.reset();
        break;
      case SelectionNotify:
        on_selection_notify(event.xselection);
        break;
      case PropertyNotify:
        on_property(event.xproperty);
        break;
      default:
        break;
    }
  }

  void loop() {
    const int x_fd = ConnectionNumber(display_);
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(tasks_lock_);
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      if (read_ && Clock::now() >= read_->deadline) finish_read(std::nullopt);
      if (stop_) {
        finish_read(std::nullopt);
        return;
      }
      XFlush(display_);
      if (XEventsQueued(display_, QueuedAlready) > 0) continue;
      int timeout = -1;
      if (read_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(read_->deadline - Clock::now());
        timeout = static_cast<int>(std::max<long>(0, left.count() + 1));
      }
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      poll(fds, wake_[0] >= 0 ? 2 : 1, timeout);
      char drain[64];
      if (wake_[0] >= 0) {
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
    }
  }

  Display* display_;
  Window window_ = None;
  Atom clipboard_, targets_, private_hint_, timestamp_, utf8_, text_, incr_, property_, clock_;
  std::size_t max_bytes_ = 0;
  int wake_[2] = {-1, -1};

  std::mutex tasks_lock_;
  std::deque<std::function<void()>> tasks_;

  // The clipboard thread's own.
  std::optional<std::string> content_;
  bool transient_ = false;
  Time owned_at_ = CurrentTime;
  std::optional<Read> read_;
  bool stop_ = false;

  std::mutex read_lock_;
  std::mutex state_lock_;
  std::condition_variable read_by_other_;
  unsigned reads_ = 0;  // of the text owned now

  std::thread thread_;
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_shared<X11Clipboard>(display);
}

}  // namespace pravel
