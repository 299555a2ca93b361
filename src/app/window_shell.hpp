#pragma once

// The webview window shell: one native window with the page, a tray icon with a menu, the event
// loop, and the bridge that carries the page's calls and the back end's events. One
// implementation per platform (GTK 3 + WebKitGTK, Win32 + WebView2); the application's logic
// around it (setup step, handlers) lives in app_shell and drives any of them.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_handle.hpp"
#include "bridge/json.hpp"
#include "bridge/responder.hpp"

namespace pravel {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // the embedded document the window opens
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool file_drop = true;
};

struct MenuItem {
  std::string id;
  std::string text;
};

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class TrayButton { left, right, middle };
enum class TrayButtonState { down, up };

struct TrayEvent {
  TrayEventKind kind;
  TrayButton button;
  TrayButtonState state;
};

struct TrayConfig {
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayEvent&)> on_tray;
};

enum class WindowEventKind { close_requested, other };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  bool prevent_close = false;  // set by the handler to cancel a close request
};

// Why the shell could not start or keep running.
struct ShellFailure {
  enum class Stage {
    run,           // the shell could not be built or its loop could not run
    setup,         // the window or the setup step failed
    missing_icon,  // the application has no window icon
  };
  Stage stage;
  std::string text;
};

// What the setup step may use while the shell starts.
class ShellContext {
 public:
  virtual ~ShellContext() = default;
  // The running application: the window "main" and the page's events, usable from any thread.
  virtual std::shared_ptr<AppHandle> app_handle() = 0;
  // Whether the application has its window icon (it is also the tray icon).
  virtual bool has_window_icon() = 0;
  virtual std::expected<void, std::string> add_tray(TrayConfig config) = 0;
};

using CommandHandler = std::function<bool(std::string_view name, Json args, const Responder&)>;
using WindowEventHandler = std::function<void(WindowEvent&)>;
using SetupStep = std::function<std::expected<void, ShellFailure>(ShellContext&)>;

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Creates the configured window with the page, runs the setup step once, and then runs the
  // event loop until AppHandle::exit. Returns the exit code.
  virtual std::expected<int, ShellFailure> run(const WindowConfig& window, CommandHandler commands,
                                               WindowEventHandler window_events,
                                               SetupStep setup) = 0;
};

// The platform's shell (src/platform/<os>/shell).
std::unique_ptr<WindowShell> make_window_shell();

}  // namespace pravel
