#pragma once

// The page inside the main window: a WebView2 controller when the runtime is there. Everything
// runs on the UI thread.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app/window_shell.hpp"

namespace pravel {

class PageHost {
 public:
  struct Callbacks {
    CommandHandler commands;
    // Runs a task on the UI thread (answers of commands that finish on a worker).
    std::function<void(std::function<void()>)> post;
    // Called on the UI thread when the page cannot be shown (no loader, no runtime, ...).
    std::function<void(const std::string& reason)> unavailable;
    // Test hook: page loads and probe results as JSON lines.
    std::function<void(Json line)> report;
    std::string probe;
  };
  virtual ~PageHost() = default;
  virtual void resize(const RECT& bounds) = 0;
  virtual void set_visible(bool visible) = 0;
  // Sends an event (page_event_message) to every listener of the page.
  virtual void emit(const std::string& message) = 0;
};

// Starts creating the page host in parent. Returns null (and calls nothing) when this build has
// no page host; creation failures later go to callbacks.unavailable. `resumed`: the page replaces
// one that the hidden window let go (the bridge tells the page so). Destroying the host closes
// its controller and lets go of its environment, so the runtime's processes can end.
std::unique_ptr<PageHost> start_page_host(HWND parent, std::string key,
                                          PageHost::Callbacks callbacks, bool resumed = false);

}  // namespace pravel
