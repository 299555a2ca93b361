#pragma once

// Another program's side of the X11 CLIPBOARD selection, on connections of its own: an owner that
// serves fixed targets (long answers in INCR chunks, as programs send images), and a reader that
// asks for a target as a pasting program does. Include it after every other header: Xlib's macros
// (None, Bool, Status) clash with C++ headers included after it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pravel::testing {

// One target's answer: the type's name, the unit size (8 or 32; 32-bit items are longs, as Xlib
// hands them over) and the bytes.
struct Served {
  std::string type;
  int format = 8;
  std::string bytes;
  bool operator==(const Served&) const = default;
};

inline Served text_answer(const std::string& type, const std::string& bytes) {
  return {type, 8, bytes};
}

// Owns CLIPBOARD from construction and answers TARGETS and the given targets from a thread of its
// own until destroyed (or until another program takes the selection).
class SelectionOwner {
 public:
  explicit SelectionOwner(std::map<std::string, Served> targets, std::size_t chunk = 1 << 20)
      : targets_(std::move(targets)), chunk_(chunk) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    owning_ = XGetSelectionOwner(display_, clipboard_) == window_;
    thread_ = std::thread([this] { serve(); });
  }
  ~SelectionOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  bool ready() const { return owning_; }
  unsigned long window() const { return window_; }
  // The server still names this program as the owner.
  bool owns() const {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool ours = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)) == window_;
    XCloseDisplay(d);
    return ours;
  }

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    const Served* answer;
    std::size_t sent;
  };

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    char* name = XGetAtomName(display_, request.target);
    const std::string target = name ? name : "";
    if (name) XFree(name);
    if (target == "TARGETS") {
      std::vector<long> atoms{static_cast<long>(XInternAtom(display_, "TARGETS", False))};
      for (const auto& [n, _] : targets_)
        atoms.push_back(static_cast<long>(XInternAtom(display_, n.c_str(), False)));
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()),
                      static_cast<int>(atoms.size()));
      reply.xselection.property = property;
    } else if (auto it = targets_.find(target); it != targets_.end()) {
      const Served& a = it->second;
      const Atom type = XInternAtom(display_, a.type.c_str(), False);
      const std::size_t unit = a.format == 32 ? sizeof(long) : 1;
      if (a.bytes.size() > chunk_) {
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        const long size = static_cast<long>(a.bytes.size());
        XChangeProperty(display_, request.requestor, property, XInternAtom(display_, "INCR", False),
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back({request.requestor, property, &a, 0});
      } else {
        XChangeProperty(display_, request.requestor, property, type, a.format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(a.bytes.data()),
                        static_cast<int>(a.bytes.size() / unit));
      }
      reply.xselection.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  }

  void next_chunk(const XPropertyEvent& event) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      const Served& a = *it->answer;
      const std::size_t unit = a.format == 32 ? sizeof(long) : 1;
      const std::size_t n = std::min(chunk_ / unit * unit, a.bytes.size() - it->sent);
      XChangeProperty(display_, it->requestor, it->property,
                      XInternAtom(display_, a.type.c_str(), False), a.format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(a.bytes.data() + it->sent),
                      static_cast<int>(n / unit));
      it->sent += n;
      if (n == 0) transfers_.erase(it);
      return;
    }
  }

  void serve() {
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
          next_chunk(event.xproperty);
        }
      }
      XFlush(display_);
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 5);
    }
  }

  std::map<std::string, Served> targets_;
  std::size_t chunk_;
  Display* display_ = nullptr;
  Atom clipboard_ = None;
  Window window_ = None;
  bool owning_ = false;
  std::vector<Transfer> transfers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Asks the clipboard's owner for `target` and collects the answer (INCR chunks too); nullopt when
// it refuses or does not answer within `limit`.
inline std::optional<Served> read_selection(
    const std::string& target, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, CWEventMask, &attributes);
  const Atom property = XInternAtom(d, "READ_SELECTION", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, target.c_str(), False),
                    property, w, CurrentTime);
  XFlush(d);
  const auto take = [&](Atom& type, int& format, std::string& bytes) {
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, w, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    bytes.assign(reinterpret_cast<const char*>(data), data ? count * unit : 0);
    if (data) XFree(data);
  };
  std::optional<Served> out;
  bool incremental = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (!XPending(d)) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 5);
      continue;
    }
    XNextEvent(d, &event);
    Atom type = None;
    int format = 0;
    std::string bytes;
    if (event.type == SelectionNotify && !incremental) {
      if (event.xselection.property == None) break;
      take(type, format, bytes);
      if (type == incr) {
        incremental = true;
        out = Served{};
        continue;
      }
      char* name = XGetAtomName(d, type);
      out = Served{name ? name : "", format, bytes};
      if (name) XFree(name);
      break;
    }
    if (incremental && event.type == PropertyNotify && event.xproperty.atom == property &&
        event.xproperty.state == PropertyNewValue) {
      take(type, format, bytes);
      if (bytes.empty()) {
        XCloseDisplay(d);
        return out;
      }
      char* name = XGetAtomName(d, type);
      out->type = name ? name : "";
      if (name) XFree(name);
      out->format = format;
      out->bytes += bytes;
    }
  }
  if (incremental) out.reset();  // cut off before the end
  XCloseDisplay(d);
  return out;
}

// The names in the owner's TARGETS answer.
inline std::vector<std::string> read_targets() {
  std::vector<std::string> names;
  const auto answer = read_selection("TARGETS");
  if (!answer || answer->format != 32) return names;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return names;
  for (std::size_t i = 0; i + sizeof(long) <= answer->bytes.size(); i += sizeof(long)) {
    long atom = 0;
    std::memcpy(&atom, answer->bytes.data() + i, sizeof atom);
    char* name = XGetAtomName(d, static_cast<Atom>(atom));
    names.emplace_back(name ? name : "");
    if (name) XFree(name);
  }
  XCloseDisplay(d);
  return names;
}

// The window that owns CLIPBOARD now (0 when none).
inline unsigned long selection_owner() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  const Window owner = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
  XCloseDisplay(d);
  return owner;
}

}  // namespace pravel::testing
