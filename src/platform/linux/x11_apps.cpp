// Applications on X11 are named by their window class: the class part of WM_CLASS, which a
// program sets on its top-level windows (xterm: "XTerm", Firefox: "firefox", KeePassXC:
// "KeePassXC").

#include "platform/linux/x11_apps.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <vector>

#include "app/running_apps.hpp"
#include "platform/linux/x11_errors.hpp"

namespace pravel {

namespace {

// WM_CLASS of this window alone.
bool own_class(Display* display, Window window, std::string& out) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool found = hint.res_class && hint.res_class[0] != '\0';
  if (found) out = hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return found;
}

std::vector<Window> children_of(Display* display, Window window) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> list;
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
    list.assign(children, children + count);
  }
  if (children) XFree(children);
  return list;
}

// The window manager's list of client windows, when it keeps one.
bool client_list(Display* display, std::vector<Window>& out) {
  const Atom property = XInternAtom(display, "_NET_CLIENT_LIST", True);
  if (property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1L << 16, False,
                         XA_WINDOW, &type, &format, &items, &after, &data) != Success) {
    return false;
  }
  const bool ok = type == XA_WINDOW && format == 32 && data;
  if (ok) {
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    out.assign(windows, windows + items);
  }
  if (data) XFree(data);
  return ok;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
         attributes.c_class == InputOutput;
}

}  // namespace

std::string x11_window_class(Display* display, Window window) {
  std::string name;
  const Window root = DefaultRootWindow(display);
  // PointerRoot (1) and None name no window.
  for (int depth = 0; window > PointerRoot && window != root && depth < 32; ++depth) {
    if (own_class(display, window, name)) return name;
    Window tree_root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &tree_root, &parent, &children, &count)) break;
    if (children) XFree(children);
    window = parent;
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> running_applications() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("cannot open the X display"));
  ignore_x_errors_on(display);
  std::vector<std::string> names;
  std::string name;
  std::vector<Window> clients;
  if (client_list(display, clients)) {
    for (Window client : clients) {
      if (own_class(display, client, name)) names.push_back(name);
    }
  } else {
    // Without a list: the mapped top-level windows, and below a window manager's frames the
    // clients they hold.
    for (Window top : children_of(display, DefaultRootWindow(display))) {
      if (!viewable(display, top)) continue;
      if (own_class(display, top, name)) {
        names.push_back(name);
        continue;
      }
      for (Window child : children_of(display, top)) {
        if (own_class(display, child, name)) names.push_back(name);
      }
    }
  }
  forget_x_display(display);
  XCloseDisplay(display);
  return names;
}

}  // namespace pravel
