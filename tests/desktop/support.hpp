#pragma once

// What the desktop tests share: the program under test started with its own folders and test
// report, other processes started and ended by PID, the keyboard as a person types on it, X
// window queries, xdotool, and polling with a time limit.
//
// No X header here: Xlib's macros (None, Bool, Status) would clash with C++ headers included
// after this one. Window ids and key symbols are plain unsigned longs, as Xlib defines them.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/json.hpp"

struct _XDisplay;

namespace pravel::testing {

// --- Files and commands ----------------------------------------------------------------------

// The whole file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// std::system: the command's exit status.
int run_command(const std::string& command);

// What the command writes to its standard output.
std::string command_output(const std::string& command);

// `xdotool ARGS` with its output silenced; its exit status.
int xdotool(const std::string& args);

// --- Polling ---------------------------------------------------------------------------------

// Asks `ready` until it says yes or `limit` has passed; its last answer.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit,
                std::chrono::milliseconds pause = std::chrono::milliseconds(25));

// Reads until `done` accepts the value or `limit` has passed; the last value read.
std::string wait_for_value(const std::function<std::string()>& read,
                           const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds limit);

// Reads until the value equals `want` or `limit` has passed; the last value read.
std::string wait_for_value(const std::function<std::string()>& read, const std::string& want,
                           std::chrono::milliseconds limit);

// A file's text, read until `done` accepts it or `limit` has passed; the last text read.
std::string wait_for_file(const std::filesystem::path& path,
                          const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds limit);

// --- Folders and processes -------------------------------------------------------------------

// A new folder under the temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts `args` (searched on PATH) with this process's environment, where each "NAME=value" of
// `env` replaces or adds a variable. Standard output and error go to `out` / `err` when given,
// else to this process's. The process id, or 0 when it could not start.
pid_t spawn_process(const std::vector<std::string>& args, const std::filesystem::path& out = {},
                    const std::filesystem::path& err = {},
                    const std::vector<std::string>& env = {});

// SIGTERM to pid, then waits for it; pid becomes 0. Nothing for pid 0.
void stop_process(pid_t& pid);

// --- The program under test ------------------------------------------------------------------

// $PRAVEL, else the build tree's pravel.
std::string pravel_program();

// One run of pravel with its data, configuration and cache under `dir`, reporting to
// dir/report.jsonl (PRAVEL_TEST_REPORT). A non-empty `probe` is the script the shell runs once the
// page has loaded (PRAVEL_TEST_PROBE); its result comes back through the report. With
// `log_output` the program writes to dir/pravel.out and dir/pravel.err instead of the test's
// output. `args` follow the program on its command line; each "NAME=value" of `env` replaces or
// adds a variable. Ended by SIGTERM when it goes, unless it has ended on its own.
class PravelRun {
 public:
  explicit PravelRun(const std::filesystem::path& dir, const std::string& probe = {},
                     bool log_output = false, const std::vector<std::string>& args = {},
                     const std::vector<std::string>& env = {});
  ~PravelRun();
  PravelRun(const PravelRun&) = delete;
  PravelRun& operator=(const PravelRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The wait status once the process has ended; null while it runs.
  std::optional<int> exit_status();

  // Every line of the report so far, parsed (lines that are not JSON are left out).
  std::vector<Json> report() const;

  // The first report line with this "event".
  std::optional<Json> event(const std::string& name) const;

  // The probe's result (parsed when it is JSON text), or an object with "error" when the probe
  // failed or gave nothing within `limit`.
  Json probe(std::chrono::milliseconds limit);

  // What the program wrote to its standard error (with `log_output`).
  std::string errors() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path report_;
  pid_t pid_ = 0;
  std::optional<int> exit_status_;
};

// Page-script helpers for a probe: `until(test, what, ms)` asks `test` every 50 ms until it gives
// a truthy value (which it returns) and throws after `ms` milliseconds, naming `what` and the
// error lines and toasts the page shows; `button(text)` is the button labelled `text`.
inline constexpr const char* probe_helpers = R"JS(
const until = async (test, what, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) {
      const shown = [...document.querySelectorAll('.lock-error, .toast')].map((e) => e.textContent).join(' | ');
      throw new Error(`timed out waiting for ${what}${shown ? ` (showing: ${shown})` : ''}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
};
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
)JS";

// A test of the real window: skipped without an X display; each test has its own folder `dir_`
// under the temporary directory (named after the test suite), removed at the end. `prepare` is
// the fixture's own setting up, run once that folder is there.
class PravelWindowTest : public ::testing::Test {
 protected:
  void SetUp() final;
  virtual void prepare() {}

  std::optional<TempDir> tmp_;
  std::filesystem::path dir_;
};

// A test of `pravelctl engine` (named by PRAVELCTL) against X clients: skipped without an X
// display; each test has its own folder `dir_`. A fixture that starts clients ends them in its own
// TearDown before calling this one's, which stops the engine.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the engine with this argument (its shortcut list and options) and waits until it has
  // registered them.
  void start_engine(const Json& args);
  // What the engine printed so far (one JSON line per event).
  std::string engine_output() const;

  std::optional<TempDir> tmp_;
  std::filesystem::path dir_;
  pid_t engine_ = 0;
};

// xterm running `cat > out` with echo off, given the keyboard focus; ended by SIGTERM when it goes.
// xterm's own errors go to out + ".err".
class Terminal {
 public:
  // `window_class`, when given, is the class part of its WM_CLASS (xterm's -class).
  explicit Terminal(const std::filesystem::path& out, const std::string& window_class = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Its window appeared.
  bool ready() const { return window_ != 0; }
  unsigned long window() const { return window_; }
  // The focus was given to it at the start.
  bool focused() const { return focused_; }
  // Gives it the focus again; true when the window manager did.
  bool focus() const;
  // What xterm wrote to its standard error.
  std::string errors() const;

 private:
  std::filesystem::path err_;
  pid_t pid_ = 0;
  unsigned long window_ = 0;
  bool focused_ = false;
};

// --- X ---------------------------------------------------------------------------------------

// Key presses from the server's own keyboard device ("Xvfb keyboard"), as a person types them:
// keys from the XTEST device are synthetic and the engine ignores them.
class PhysicalKeyboard {
 public:
  // `pause` is the time left after each key.
  explicit PhysicalKeyboard(std::chrono::milliseconds pause = std::chrono::milliseconds(15));
  ~PhysicalKeyboard();
  PhysicalKeyboard(const PhysicalKeyboard&) = delete;
  PhysicalKeyboard& operator=(const PhysicalKeyboard&) = delete;

  bool ready() const { return device_ != nullptr; }

  // One key (an X key symbol), with Shift held when asked, and with the key `held` (another
  // key symbol, such as Control_L) held around it when given; the wall-clock time in
  // milliseconds at which it went down.
  std::int64_t key(unsigned long keysym, bool shift = false, unsigned long held = 0);

  // One key going down or up alone (a modifier held across other keys), without the pause.
  void press(unsigned long keysym, bool down);

  // Letters (upper case with Shift), digits, space, ';', '.' and '/'; '\n' is Enter.
  void type(std::string_view text);

  // Keys pressed one after another and held, then released in the reverse order (Control_L,
  // Alt_L, space).
  void chord(std::initializer_list<unsigned long> keysyms);

 private:
  _XDisplay* display_ = nullptr;
  void* device_ = nullptr;
  std::chrono::milliseconds pause_;
};

// Questions about the windows on the screen. Windows come and go while the tree is searched, so
// X errors are ignored instead of ending the test.
class XWindows {
 public:
  XWindows();
  ~XWindows();
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The default screen's width and height.
  std::pair<int, int> screen() const;

  // The window titled `title` that belongs to pid (by _NET_WM_PID).
  std::optional<unsigned long> find(pid_t pid, const std::string& title);

  bool viewable(unsigned long window);
  std::optional<std::pair<int, int>> size(unsigned long window);
  // The minimum size from the window's normal hints.
  std::optional<std::pair<int, int>> min_size(unsigned long window);
  bool has_icon(unsigned long window);
  // Whether the window manager's _NET_WM_STATE holds the atom `name`.
  bool has_state(unsigned long window, const char* name);

  // What the close button does: WM_DELETE_WINDOW to the client.
  void request_close(unsigned long window);

 private:
  std::optional<unsigned long> search(unsigned long window, pid_t pid, const std::string& title);
  std::optional<long> pid_of(unsigned long window);

  _XDisplay* display_ = nullptr;
};

}  // namespace pravel::testing
