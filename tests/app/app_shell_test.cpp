// The application's logic around the window shell, driven by a fake shell (no display needed).

#include "app/app_shell.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/page_server.hpp"

namespace pravel {
namespace {

// Stands in for the application handle. Each call is recorded as a short string, in order, so
// tests can compare the exact sequence; window decides what has_main_window reports.
class RecordingHandle final : public AppHandle {
 public:
  bool window = true;
  std::vector<std::string> calls;
  bool has_main_window() override { return window; }
  void show_main() override { calls.push_back("show"); }
  void hide_main() override { calls.push_back("hide"); }
  void focus_main() override { calls.push_back("focus"); }
  void restore_main() override { calls.push_back("restore"); }
  void set_main_fullscreen(bool on) override { calls.push_back(on ? "fullscreen" : "windowed"); }
  void set_main_keep_above(bool on) override { calls.push_back(on ? "above" : "normal"); }
  void emit(std::string_view event, const Json&) override { calls.push_back(std::string(event)); }
  void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
};

// Serves as both the window shell and the context handed to the setup step. icon and tray_failure
// choose which setup checks fail; tray, window and window_events keep what the code under test
// passed in.
class FakeShell final : public WindowShell, public ShellContext {
 public:
  std::shared_ptr<RecordingHandle> handle = std::make_shared<RecordingHandle>();
  bool icon = true;
  std::optional<std::string> tray_failure;
  std::optional<TrayConfig> tray;
  std::optional<WindowConfig> window;
  WindowEventHandler window_events;
  int exit_code = 0;

  std::shared_ptr<AppHandle> app_handle() override { return handle; }
  bool has_window_icon() override { return icon; }
  // With tray_failure set, add_tray fails with that text and leaves tray empty.
  std::expected<void, std::string> add_tray(TrayConfig config) override {
    if (tray_failure) return std::unexpected(*tray_failure);
    tray = std::move(config);
    return {};
  }
  // Keeps the config and event handler, then runs setup against this same object. A setup failure
  // is returned in place of exit_code.
  std::expected<int, ShellFailure> run(const WindowConfig& config, CommandHandler,
                                       WindowEventHandler events, SetupStep setup) override {
    window = config;
    window_events = std::move(events);
    if (auto ready = setup(*this); !ready) return std::unexpected(ready.error());
    return exit_code;
  }
};

// Pins the exact values that main_window_config returns; any change there must be matched here.
TEST(AppShell, MainWindowConfiguration) {
  WindowConfig config = main_window_config();
  EXPECT_EQ(config.label, "main");
  EXPECT_EQ(config.title, "Pravel");
  EXPECT_EQ(config.page, "index.html");
  EXPECT_EQ(config.width, 1280);
  EXPECT_EQ(config.height, 820);
  EXPECT_EQ(config.min_width, 720);
  EXPECT_EQ(config.min_height, 680);
  EXPECT_TRUE(config.resizable && config.decorated && config.visible && config.focused &&
              config.file_drop);
}

TEST(AppShell, SetupAddsTheTrayWithItsMenu) {
  FakeShell shell;
  ASSERT_TRUE(run_setup_step(shell));
  ASSERT_TRUE(shell.tray);
  EXPECT_EQ(shell.tray->tooltip, "Pravel");
  // The tray menu does not open on a left click; handle_tray_event handles left clicks instead.
  EXPECT_FALSE(shell.tray->menu_on_left_click);
  ASSERT_EQ(shell.tray->menu.size(), 2u);
  EXPECT_EQ(shell.tray->menu[0].id, "show");
  EXPECT_EQ(shell.tray->menu[0].text, "Show Pravel");
  EXPECT_EQ(shell.tray->menu[1].id, "quit");
  EXPECT_EQ(shell.tray->menu[1].text, "Quit");
}

TEST(AppShell, SetupFailures) {
  FakeShell no_icon;
  no_icon.icon = false;
  auto failed = run_setup_step(no_icon);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failure_message(failed.error()), "default window icon is configured");
  // The icon check must come before add_tray: a missing icon fails setup without a tray ever being
  // added.
  EXPECT_FALSE(no_icon.tray) << "no tray without an icon";

  FakeShell no_tray;
  no_tray.tray_failure = "no indicator";
  failed = run_setup_step(no_tray);
  ASSERT_FALSE(failed);
  // A tray failure is reported as the setup stage, and its message keeps the shell's own text.
  EXPECT_EQ(failed.error().stage, ShellFailure::Stage::setup);
  EXPECT_NE(failure_message(failed.error()).find("no indicator"), std::string::npos);

  // A run-stage failure gets the application's error sentence as a prefix; this case is built
  // directly, without a shell.
  EXPECT_EQ(failure_message({ShellFailure::Stage::run, "cannot open the display"}),
            "error while running Pravel: cannot open the display");
}

TEST(AppShell, RunApplicationReportsTheShellsFailureAndExitCode) {
  FakeShell shell;
  shell.exit_code = 0;
  std::ostringstream err;
  EXPECT_EQ(run_application(shell, err), 0);
  EXPECT_EQ(err.str(), "");
  ASSERT_TRUE(shell.window);
  EXPECT_EQ(shell.window->title, "Pravel");

  // err is shared with the first run, which must leave it empty for the exact comparison below to
  // hold.
  FakeShell no_icon;
  no_icon.icon = false;
  EXPECT_NE(run_application(no_icon, err), 0);
  // A failed run writes the failure message with a trailing newline and returns a nonzero code.
  EXPECT_EQ(err.str(), "default window icon is configured\n");
}

TEST(AppShell, CloseRequestHidesInsteadOfClosing) {
  RecordingHandle handle;
  WindowEvent close{"main", WindowEventKind::close_requested};
  // A close request hides the window and sets prevent_close, so the application keeps running.
  handle_window_event(close, &handle);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_EQ(handle.calls, std::vector<std::string>{"hide"});

  WindowEvent other{"main", WindowEventKind::other};
  handle_window_event(other, &handle);
  EXPECT_FALSE(other.prevent_close);
  // Other events neither cancel the close nor touch the handle, so the count stays at the one
  // earlier hide.
  EXPECT_EQ(handle.calls.size(), 1u);

  // Before the handle exists the close is still cancelled.
  WindowEvent early{"main", WindowEventKind::close_requested};
  // A null handle still cancels the close; there is just nothing to hide.
  handle_window_event(early, nullptr);
  EXPECT_TRUE(early.prevent_close);
}

TEST(AppShell, MenuItems) {
  struct Case {
    const char* id;
    bool window;
    std::vector<std::string> calls;
  };
  // Ids are matched exactly, so "Quit" and the empty id do nothing. show needs a main window and
  // is followed by focus. quit exits with 0 whether or not a window exists.
  const Case cases[] = {
      {"show", true, {"show", "focus"}},
      {"show", false, {}},
      {"quit", true, {"exit 0"}},
      {"quit", false, {"exit 0"}},
      {"Quit", true, {}},
      {"", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    RecordingHandle handle;
    handle.window = c.window;
    handle_menu_item(c.id, &handle);
    EXPECT_EQ(handle.calls, c.calls);
  }
  // A null handle must be tolerated; the call only has to return.
  handle_menu_item("quit", nullptr);  // no handle yet: nothing happens
}

TEST(AppShell, OnlyALeftButtonReleaseOnTheTrayShowsTheWindow) {
  using K = TrayEventKind;
  using B = TrayButton;
  using S = TrayButtonState;
  // Only a left-button release on a plain click shows and focuses the window. A press, other
  // buttons, double clicks and pointer movement do nothing.
  const std::pair<TrayEvent, bool> cases[] = {
      {{K::click, B::left, S::up}, true},      {{K::click, B::left, S::down}, false},
      {{K::click, B::right, S::up}, false},    {{K::click, B::middle, S::up}, false},
      {{K::double_click, B::left, S::up}, false}, {{K::enter, B::left, S::up}, false},
      {{K::move, B::left, S::up}, false},      {{K::leave, B::left, S::up}, false},
  };
  for (const auto& [event, shows] : cases) {
    RecordingHandle handle;
    handle_tray_event(event, &handle);
    const std::vector<std::string> expected =
        shows ? std::vector<std::string>{"show", "focus"} : std::vector<std::string>{};
    EXPECT_EQ(handle.calls, expected);
  }
}

TEST(PageServer, AnswersOnlyTheEmbeddedFiles) {
  const std::pair<const char*, std::string_view> served[] = {
      {"/", "text/html; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/logo.png", "image/png"},
  };
  for (const auto& [path, mime] : served) {
    SCOPED_TRACE(path);
    PageResponse answer = serve_page_path(path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.mime, mime);
    EXPECT_FALSE(answer.body.empty());
  }
  // Paths are compared as given, with no decoding or normalising. Case changes, trailing or
  // doubled slashes, dot segments, percent escapes and a missing leading slash all get 404.
  for (const char* path : {"/missing", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html",
                           "/../index.html", "/icon-32.png", "index.html", "/./app.js",
                           "/%2e%2e/etc/passwd"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(serve_page_path(path).status, 404);
  }
  // The first eight bytes of the served logo must be the PNG file signature.
  std::string_view logo(reinterpret_cast<const char*>(serve_page_path("/logo.png").body.data()), 8);
  EXPECT_EQ(logo, "\x89PNG\r\n\x1a\n");
  // The policy must limit scripts to the page's own origin.
  EXPECT_NE(page_content_security_policy().find("script-src 'self';"), std::string_view::npos);
}

}  // namespace
}  // namespace pravel
