// The X11 clipboard (the CLIPBOARD selection), on a Display connection and a thread of its own.
//
// X has no clipboard storage: the owner of the selection answers every request for its content.
// So a thread keeps an unmapped window that owns the selection while we hold content and answers
// SelectionRequest events (TARGETS, TIMESTAMP, every target we hold, long answers in INCR chunks,
// and for our transient text the hint that clipboard managers honour to keep it out of their
// history); the same thread asks another owner for its targets and collects each answer, in one
// piece or in INCR chunks, within a time limit. Callers on other threads hand their work over and
// wait for it. When the process ends while we serve the user's content, a running clipboard
// manager is asked to take it over (ICCCM SAVE_TARGETS), or it would go with us.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
// A requestor that stops taking our INCR chunks for this long is given up.
constexpr auto kSendLimit = std::chrono::seconds(5);
// How long a clipboard manager may take to copy our content when we quit.
constexpr auto kHandOverLimit = std::chrono::seconds(3);
// Answers longer than this go in INCR chunks of kChunk bytes.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kIncrAbove = 1024 * 1024;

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

class X11Clipboard;

// The clipboards alive, so that the one serving the user's content hands it to a clipboard
// manager when the process ends: the keyboard hook's thread keeps its clipboard to the end, so
// no destructor runs.
std::mutex g_live_lock;
std::set<X11Clipboard*> g_live;
void hand_over_at_exit();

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
    manager_ = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
    save_targets_ = XInternAtom(display_, "SAVE_TARGETS", False);
    property_ = XInternAtom(display_, "PRAVEL_CLIPBOARD", False);
    clock_ = XInternAtom(display_, "PRAVEL_CLOCK", False);
    // Targets that are not content: the selection's own bookkeeping, or requests with side effects.
    for (const char* name : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INCR",
                             "INSERT_SELECTION", "INSERT_PROPERTY"}) {
      not_content_.insert(XInternAtom(display_, name, False));
    }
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
    static const bool registered = std::atexit(hand_over_at_exit) == 0;
    (void)registered;
    std::lock_guard live(g_live_lock);
    g_live.insert(this);
  }

  ~X11Clipboard() override {
    {
      std::lock_guard live(g_live_lock);
      g_live.erase(this);
    }
    hand_over();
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
    auto pending = call([this] { return start_text_read(); });
    return pending.get();
  }

  std::optional<ClipboardContent> save() override {
    std::lock_guard one_read(read_lock_);
    auto pending = call([this] { return start_save(); });
    return pending.get();
  }

  bool set_transient_text(const std::string& text) override { return own(text, true); }
  bool set_text(const std::string& text) override { return own(text, false); }

  ClipboardRestore restore(const ClipboardContent& saved) override {
    return call([&] {
      std::vector<Entry> entries;
      for (const ClipboardFormat& format : saved.formats) {
        entries.push_back(Entry{XInternAtom(display_, format.name.c_str(), False),
                                XInternAtom(display_, format.type.c_str(), False), format.unit_bits,
                                std::make_shared<const std::string>(format.bytes)});
      }
      const Time now = server_time();
      // Checked and taken in one step: nobody can copy between the two.
      XGrabServer(display_);
      const bool still_ours =
          content_ && content_->transient && XGetSelectionOwner(display_, clipboard_) == window_;
      // Taken anew, so that clipboard managers see a new content and read it.
      if (still_ours) XSetSelectionOwner(display_, clipboard_, window_, now);
      XUngrabServer(display_);
      XFlush(display_);
      if (!still_ours) return ClipboardRestore::newer_kept;
      content_ = Content{std::move(entries), false};
      owned_at_ = now;
      return ClipboardRestore::restored;
    });
  }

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
      if (!content_ || !content_->transient) return 0;
      if (XGetSelectionOwner(display_, clipboard_) == window_) {
        XSetSelectionOwner(display_, clipboard_, None, owned_at_);
      }
      content_.reset();
      return 0;
    });
  }

  // When we serve the user's content and a clipboard manager runs, asks it to copy the content
  // and waits until it has (or the time is up).
  void hand_over() {
    auto done = call([this] { return start_hand_over(); });
    done.wait_for(kHandOverLimit + std::chrono::milliseconds(500));
  }

 private:
  // One target we serve. The bytes are shared with INCR transfers still under way.
  struct Entry {
    Atom target;
    Atom type;
    int format;
    std::shared_ptr<const std::string> bytes;
  };
  struct Content {
    std::vector<Entry> entries;
    bool transient = false;
  };
  struct Answer {
    Atom type = None;
    int format = 8;
    std::string bytes;
  };
  enum class Fetched { answer, refused, failed };
  // One target asked of another owner.
  struct Fetch {
    Atom target = None;
    std::size_t limit = 0;
    Clock::time_point deadline;
    bool incr = false;
    Answer answer;
    std::function<void(Fetched, Answer)> done;
  };
  // An answer that goes to a requestor in INCR chunks.
  struct Sending {
    Window requestor;
    Atom property;
    Entry entry;
    std::size_t sent = 0;
    Clock::time_point deadline;
  };
  struct HandOver {
    std::promise<void> done;
    Clock::time_point deadline;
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

  Content text_content(const std::string& text, bool transient) const {
    auto utf8 = std::make_shared<const std::string>(text);
    Content content{
        {{utf8_, utf8_, 8, utf8},
         {text_, utf8_, 8, utf8},
         {XA_STRING, XA_STRING, 8, std::make_shared<const std::string>(utf8_to_latin1(text))}},
        transient};
    if (transient) {
      content.entries.push_back(
          {private_hint_, XA_STRING, 8, std::make_shared<const std::string>("secret")});
    }
    return content;
  }

  bool own(const std::string& text, bool transient) {
    if (text.size() > kClipboardTextLimit) return false;
    Content content = text_content(text, transient);
    return call([&] {
      const Time now = server_time();
      XSetSelectionOwner(display_, clipboard_, window_, now);
      if (XGetSelectionOwner(display_, clipboard_) != window_) return false;
      content_ = std::move(content);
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

  const Entry* find(Atom target) const {
    if (!content_) return nullptr;
    for (const Entry& entry : content_->entries) {
      if (entry.target == target) return &entry;
    }
    return nullptr;
  }

  std::optional<std::string> decode(Atom type, const std::string& bytes) const {
    if (type == utf8_) return bytes;
    if (type == XA_STRING) {
      std::string text = latin1_to_utf8(bytes);
      if (text.size() > kClipboardTextLimit) return std::nullopt;
      return text;
    }
    return std::nullopt;
  }

  std::future<std::optional<std::string>> start_text_read() {
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = result->get_future();
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None) {
      result->set_value(std::nullopt);
    } else if (owner == window_) {
      const Entry* entry = find(utf8_);
      if (!entry) entry = find(XA_STRING);
      result->set_value(entry ? decode(entry->type, *entry->bytes) : std::nullopt);
    } else {
      start_fetch(utf8_, kClipboardTextLimit, [this, result](Fetched fetched, Answer answer) {
        if (fetched == Fetched::answer) return result->set_value(decode(answer.type, answer.bytes));
        if (fetched == Fetched::failed) return result->set_value(std::nullopt);
        // No UTF-8 on offer: try Latin-1 before giving up.
        start_fetch(XA_STRING, kClipboardTextLimit, [this, result](Fetched f, Answer a) {
          result->set_value(f == Fetched::answer ? decode(a.type, a.bytes) : std::nullopt);
        });
      });
    }
    return future;
  }

  // What is being saved: the targets still to ask for and the answers so far.
  struct Saving {
    std::promise<std::optional<ClipboardContent>> result;
    std::vector<Atom> left;
    ClipboardContent content;
    std::size_t bytes = 0;
    bool text_only = false;
  };

  std::string atom_name(Atom atom) const {
    char* name = XGetAtomName(display_, atom);
    std::string out = name ? name : "";
    if (name) XFree(name);
    return out;
  }

  std::future<std::optional<ClipboardContent>> start_save() {
    auto saving = std::make_shared<Saving>();
    auto future = saving->result.get_future();
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None) {
      saving->result.set_value(ClipboardContent{});
    } else if (owner == window_) {
      ClipboardContent content;
      if (content_) {
        for (const Entry& entry : content_->entries) {
          content.formats.push_back(
              {atom_name(entry.target), atom_name(entry.type), entry.format, *entry.bytes});
        }
      }
      saving->result.set_value(std::move(content));
    } else {
      start_fetch(targets_, 64 * 1024, [this, saving](Fetched fetched, Answer answer) {
        if (fetched == Fetched::failed) return saving->result.set_value(std::nullopt);
        if (fetched == Fetched::refused || answer.format != 32) {
          // An owner that lists no targets: its text is what can be kept.
          saving->left = {utf8_, XA_STRING};
          saving->text_only = true;
        } else {
          std::vector<Atom> seen;
          for (std::size_t i = 0; i + sizeof(long) <= answer.bytes.size(); i += sizeof(long)) {
            long value = 0;
            std::memcpy(&value, answer.bytes.data() + i, sizeof value);
            const auto atom = static_cast<Atom>(value);
            if (atom == None || not_content_.contains(atom) ||
                std::find(seen.begin(), seen.end(), atom) != seen.end()) {
              continue;
            }
            seen.push_back(atom);
          }
          saving->left = std::move(seen);
        }
        save_next(saving);
      });
    }
    return future;
  }

  void save_next(const std::shared_ptr<Saving>& saving) {
    if (saving->left.empty()) return saving->result.set_value(std::move(saving->content));
    const Atom target = saving->left.front();
    saving->left.erase(saving->left.begin());
    start_fetch(target, kClipboardSaveLimit - saving->bytes,
                [this, saving, target](Fetched fetched, Answer answer) {
                  // Too large, or the owner stopped answering: it cannot be kept whole.
                  if (fetched == Fetched::failed) return saving->result.set_value(std::nullopt);
                  if (fetched == Fetched::answer) {
                    // A text-only owner answered the first of its text targets: that is enough.
                    if (saving->text_only) saving->left.clear();
                    saving->bytes += answer.bytes.size();
                    saving->content.formats.push_back({atom_name(target), atom_name(answer.type),
                                                       answer.format, std::move(answer.bytes)});
                  }
                  save_next(saving);
                });
  }

  void start_fetch(Atom target, std::size_t limit, std::function<void(Fetched, Answer)> done) {
    fetch_.emplace();
    fetch_->target = target;
    fetch_->limit = limit;
    fetch_->deadline = Clock::now() + kReadLimit;
    fetch_->done = std::move(done);
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
  }

  void finish_fetch(Fetched fetched) {
    if (!fetch_) return;
    Fetch fetch = std::move(*fetch_);
    fetch_.reset();
    fetch.done(fetched, std::move(fetch.answer));
  }

  // Reads and deletes our property, but never more than `limit` bytes: false when it cannot be
  // read or is longer.
  bool take_property(Atom& type, int& format, std::string& bytes, std::size_t limit) {
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property_, 0, 0, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
      return false;
    }
    if (data) XFree(data);
    data = nullptr;
    // `after` counts the bytes on the server; 32-bit items take a long each here.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (format == 32 ? after / 4 * unit > limit : after > limit) {
      XDeleteProperty(display_, window_, property_);
      return false;
    }
    if (XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
      return false;
    }
    bytes.assign(reinterpret_cast<const char*>(data), data ? count * unit : 0);
    if (data) XFree(data);
    return true;
  }

  void on_selection_notify(const XSelectionEvent& event) {
    if (event.requestor != window_) return;
    if (event.selection == manager_) {
      if (hand_over_) {
        hand_over_->done.set_value();
        hand_over_.reset();
      }
      return;
    }
    if (!fetch_ || fetch_->incr || event.selection != clipboard_ ||
        event.target != fetch_->target) {
      return;
    }
    if (event.property == None) return finish_fetch(Fetched::refused);
    Atom type = None;
    int format = 8;
    std::string bytes;
    if (!take_property(type, format, bytes, fetch_->limit)) return finish_fetch(Fetched::failed);
    if (type == incr_) {
      long announced = 0;
      if (bytes.size() >= sizeof announced) std::memcpy(&announced, bytes.data(), sizeof announced);
      // The size an owner announces is at least what it sends.
      if (announced > 0 && static_cast<unsigned long>(announced) > fetch_->limit) {
        return finish_fetch(Fetched::failed);
      }
      fetch_->incr = true;  // deleting the property asked for the first chunk
      return;
    }
    fetch_->answer = Answer{type, format, std::move(bytes)};
    finish_fetch(Fetched::answer);
  }

  void on_property(const XPropertyEvent& event) {
    if (event.window != window_) return send_next_chunk(event);
    if (!fetch_ || !fetch_->incr || event.atom != property_ || event.state != PropertyNewValue) {
      return;
    }
    Atom type = None;
    int format = 8;
    std::string bytes;
    const std::size_t room = fetch_->limit - fetch_->answer.bytes.size();
    if (!take_property(type, format, bytes, room)) return finish_fetch(Fetched::failed);
    if (bytes.empty()) return finish_fetch(Fetched::answer);
    fetch_->answer.type = type;
    fetch_->answer.format = format;
    fetch_->answer.bytes += bytes;
    fetch_->deadline =
        Clock::now() + kReadLimit;  // the limit is for a silent owner, not a slow one
  }

  void send_next_chunk(const XPropertyEvent& event) {
    if (event.state != PropertyDelete) return;
    for (auto it = sending_.begin(); it != sending_.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      const std::string& bytes = *it->entry.bytes;
      const std::size_t unit = it->entry.format == 32 ? sizeof(long) : it->entry.format / 8;
      const std::size_t n = std::min(kChunk / unit * unit, bytes.size() - it->sent);
      XChangeProperty(display_, it->requestor, it->property, it->entry.type, it->entry.format,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data() + it->sent),
                      static_cast<int>(n / unit));
      it->sent += n;
      it->deadline = Clock::now() + kSendLimit;
      // The empty chunk ends the transfer.
      if (n == 0) end_sending(it);
      return;
    }
  }

  void end_sending(std::vector<Sending>::iterator it) {
    const Window requestor = it->requestor;
    sending_.erase(it);
    const bool more = std::any_of(sending_.begin(), sending_.end(),
                                  [&](const Sending& s) { return s.requestor == requestor; });
    if (!more) XSelectInput(display_, requestor, NoEventMask);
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
    const Entry* entry = ours ? find(request.target) : nullptr;
    if (ours && request.target == targets_) {
      std::vector<Atom> offered{targets_, timestamp_};
      for (const Entry& e : content_->entries) offered.push_back(e.target);
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
      reply.xselection.property = property;
    } else if (ours && request.target == timestamp_) {
      const long time = static_cast<long>(owned_at_);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.xselection.property = property;
    } else if (entry) {
      const std::string& bytes = *entry->bytes;
      const std::size_t unit = entry->format == 32 ? sizeof(long) : entry->format / 8;
      if (bytes.size() > std::min(kIncrAbove, max_bytes_)) {
        // Announced with its size; each chunk follows the requestor's deletion of the last.
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        const long size =
            static_cast<long>(entry->format == 32 ? bytes.size() / unit * 4 : bytes.size());
        XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        sending_.push_back({request.requestor, property, *entry, 0, Clock::now() + kSendLimit});
      } else {
        XChangeProperty(display_, request.requestor, property, entry->type, entry->format,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size() / unit));
      }
      reply.xselection.property = property;
      if (request.target == utf8_ || request.target == text_ || request.target == XA_STRING) {
        {
          std::lock_guard lock(state_lock_);
          ++reads_;
        }
        read_by_other_.notify_all();
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  }

  std::future<void> start_hand_over() {
    std::promise<void> done;
    auto future = done.get_future();
    const bool serving_users =
        content_ && !content_->transient && XGetSelectionOwner(display_, clipboard_) == window_;
    if (!serving_users || hand_over_ || XGetSelectionOwner(display_, manager_) == None) {
      done.set_value();
      return future;
    }
    std::vector<Atom> targets;
    for (const Entry& entry : content_->entries) targets.push_back(entry.target);
    const Atom list = XInternAtom(display_, "PRAVEL_SAVE_TARGETS", False);
    XChangeProperty(display_, window_, list, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.data()),
                    static_cast<int>(targets.size()));
    XConvertSelection(display_, manager_, save_targets_, list, window_, server_time());
    hand_over_.emplace();
    hand_over_->done = std::move(done);
    hand_over_->deadline = Clock::now() + kHandOverLimit;
    return future;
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

  // The nearest time limit of a read, a transfer or a hand-over.
  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> next;
    const auto take = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (fetch_) take(fetch_->deadline);
    if (hand_over_) take(hand_over_->deadline);
    for (const Sending& s : sending_) take(s.deadline);
    return next;
  }

  void expire() {
    const auto now = Clock::now();
    if (fetch_ && now >= fetch_->deadline) finish_fetch(Fetched::failed);
    if (hand_over_ && now >= hand_over_->deadline) {
      hand_over_->done.set_value();
      hand_over_.reset();
    }
    for (auto it = sending_.begin(); it != sending_.end();) {
      if (now >= it->deadline) {
        end_sending(it);
        it = sending_.begin();
      } else {
        ++it;
      }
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
      expire();
      if (stop_) {
        while (fetch_) finish_fetch(Fetched::failed);
        if (hand_over_) hand_over_->done.set_value();
        return;
      }
      XFlush(display_);
      if (XEventsQueued(display_, QueuedAlready) > 0) continue;
      int timeout = -1;
      if (const auto next = next_deadline()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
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
  Atom clipboard_, targets_, private_hint_, timestamp_, utf8_, text_, incr_, manager_,
      save_targets_, property_, clock_;
  std::set<Atom> not_content_;
  std::size_t max_bytes_ = 0;
  int wake_[2] = {-1, -1};

  std::mutex tasks_lock_;
  std::deque<std::function<void()>> tasks_;

  // The clipboard thread's own.
  std::optional<Content> content_;
  Time owned_at_ = CurrentTime;
  std::optional<Fetch> fetch_;
  std::vector<Sending> sending_;
  std::optional<HandOver> hand_over_;
  bool stop_ = false;

  std::mutex read_lock_;
  std::mutex state_lock_;
  std::condition_variable read_by_other_;
  unsigned reads_ = 0;  // of the text owned now

  std::thread thread_;
};

void hand_over_at_exit() {
  std::lock_guard live(g_live_lock);
  for (X11Clipboard* clipboard : g_live) clipboard->hand_over();
}

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_shared<X11Clipboard>(display);
}

}  // namespace pravel
