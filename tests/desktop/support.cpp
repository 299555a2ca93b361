/*
 * Implements the helpers the desktop tests share: starting, polling and ending child processes,
 * running pravel with its own folders, and querying X. spawn_process builds the child's
 * environment by letting each given "NAME=value" push out the inherited variable of that name,
 * then launches with posix_spawnp. PravelRun points pravel's data, configuration and cache at
 * folders under its directory and reads back the JSON lines pravel writes to report.jsonl, which
 * event and probe poll through wait_until. exit_status reaps the child once and keeps the status,
 * and the destructor relies on that to signal only a process that has not been reaped.
 * PhysicalKeyboard and XWindows each open their own display connection and close it when they go.
 */
#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Xlib's macros (None, Bool, Status) must come after the C++ headers that use those names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// The inherited environment, walked by spawn_process to copy every variable that the caller does
// not replace.
extern char** environ;

namespace pravel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- Files and commands ----------------------------------------------------------------------

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives the stream no characters, so the result is "" rather than
  // an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// On POSIX the result is a wait status, not the bare exit code (an exit of 1 comes back as 256),
// so callers can only rely on 0 meaning success.
int run_command(const std::string& command) {
  return std::system(command.c_str());
}

std::string command_output(const std::string& command) {
  std::string out;
  // When popen fails the result is ""; otherwise the output is gathered 255 characters at a time
  // until end of file.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

int xdotool(const std::string& args) {
  return run_command("xdotool " + args + " >/dev/null 2>&1");
}

// --- Polling ---------------------------------------------------------------------------------

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit,
                std::chrono::milliseconds pause) {
  // A steady clock, so changes to the wall clock neither cut the wait short nor stretch it.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(pause);
  }
  // One last try after the deadline, so a condition that came true during the final pause still
  // counts, and a zero limit asks exactly once.
  return ready();
}

std::string wait_for_value(const std::function<std::string()>& read,
                           const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds limit) {
  // Kept outside the lambda so the last value read is returned even when the time runs out, for
  // the caller to report.
  std::string seen;
  wait_until(
      [&] {
        seen = read();
        return done(seen);
      },
      limit);
  return seen;
}

std::string wait_for_value(const std::function<std::string()>& read, const std::string& want,
                           std::chrono::milliseconds limit) {
  return wait_for_value(
      read, [&](const std::string& seen) { return seen == want; }, limit);
}

std::string wait_for_file(const fs::path& path, const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds limit) {
  return wait_for_value([&] { return read_file(path); }, done, limit);
}

// --- Folders and processes -------------------------------------------------------------------

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern lives in a writable
  // string.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // On failure path_ stays empty; the destructor and the fixtures both check for that.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload, so a failed removal is ignored instead of throwing from a destructor.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

pid_t spawn_process(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
                    const std::vector<std::string>& env) {
  // No command gives 0, the same answer as a failed start.
  if (args.empty()) return 0;
  // A variable of `env` replaces the inherited one of the same name (a duplicate would leave the
  // choice to whichever the child's getenv finds first).
  std::vector<std::string> entries(env.begin(), env.end());
  for (char** e = environ; *e; ++e) {
    const std::string_view inherited(*e);
    // A name is everything before the first '='; an entry without '=' counts as a name in full.
    const std::string_view name = inherited.substr(0, inherited.find('='));
    bool replaced = false;
    for (const auto& entry : env)
      replaced = replaced || entry.compare(0, name.size() + 1, std::string(name) + "=") == 0;
    if (!replaced) entries.emplace_back(inherited);
  }
  // Pointers are taken only once entries has stopped growing, because growing could move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // A copy, because posix_spawnp takes non-const char pointers.
  std::vector<std::string> arguments(args);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!err.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawnp reports failure as an error number, not -1, and searches PATH when argv[0] has no
  // slash; pid is reset so 0 alone means failure.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop_process(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Zeroed so that a second call, or a destructor calling again, does nothing.
  pid = 0;
}

// --- The program under test ------------------------------------------------------------------

std::string pravel_program() {
  // An empty PRAVEL counts as unset.
  if (const char* program = std::getenv("PRAVEL"); program && *program) return program;
  return PRAVEL_BINARY_DIR "/src/pravel";
}

PravelRun::PravelRun(const fs::path& dir, const std::string& probe, bool log_output,
                     const std::vector<std::string>& args, const std::vector<std::string>& extra)
    : dir_(dir), report_(dir / "report.jsonl") {
  std::error_code ignored;
  // Without this, event() could find a previous run's lines in the same folder (such as its
  // load-finished) before this run writes any.
  fs::remove(report_, ignored);  // a previous run's
  // Only config and cache are made here; the data folder is left for the program to make.
  fs::create_directories(dir / "config", ignored);
  fs::create_directories(dir / "cache", ignored);
  std::vector<std::string> env = {
      "XDG_DATA_HOME=" + (dir / "data").string(),
      "XDG_CONFIG_HOME=" + (dir / "config").string(),
      "XDG_CACHE_HOME=" + (dir / "cache").string(),
      "PRAVEL_TEST_REPORT=" + report_.string(),
  };
  if (!probe.empty()) {
    std::ofstream(dir / "probe.js") << probe;
    env.push_back("PRAVEL_TEST_PROBE=" + (dir / "probe.js").string());
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> command{pravel_program()};
  command.insert(command.end(), args.begin(), args.end());
  // Without log_output the empty paths leave the child writing to the test's own standard output
  // and error.
  pid_ = log_output ? spawn_process(command, dir / "pravel.out", dir / "pravel.err", env)
                    : spawn_process(command, {}, {}, env);
}

PravelRun::~PravelRun() {
  // Once exit_status_ is set the child has been reaped, and its pid may already belong to another
  // process, so it is not signalled.
  if (pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> PravelRun::exit_status() {
  if (!exit_status_ && pid_ > 0) {
    int status = 0;
    // WNOHANG returns 0 while the child runs; the status is kept because a pid can be reaped only
    // once, and a later waitpid would fail and lose it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_status_ = status;
  }
  return exit_status_;
}

// Reads the whole file again on every call, so it always reflects what has been written so far.
std::vector<Json> PravelRun::report() const {
  std::vector<Json> lines;
  std::ifstream in(report_);
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, text that is not JSON, such as a half-written last line, comes
    // back marked as discarded instead of throwing.
    Json parsed = Json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

std::optional<Json> PravelRun::event(const std::string& name) const {
  for (Json& line : report()) {
    // The earliest matching line wins; lines with no "event" compare as "".
    if (line.value("event", "") == name) return std::move(line);
  }
  return std::nullopt;
}

Json PravelRun::probe(std::chrono::milliseconds limit) {
  std::optional<Json> seen;
  // Polls the report every 50 ms for the first "probe" event.
  wait_until([&] { return (seen = event("probe")).has_value(); }, limit, 50ms);
  if (!seen) return Json{{"error", "no probe result"}};
  if (!seen->value("ok", false)) return Json{{"error", seen->value("error", "probe failed")}};
  const Json& value = (*seen)["value"];
  // A string value is parsed as JSON text, so "[1,2]" sent as a string comes back as an array.
  return value.is_string() ? Json::parse(value.get<std::string>(), nullptr, false) : value;
}

std::string PravelRun::errors() const {
  return read_file(dir_ / "pravel.err");
}

void PravelWindowTest::SetUp() {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs tools/with-x.sh";
  ASSERT_TRUE(fs::exists(pravel_program())) << pravel_program();
  // For example "pravel-RunningCopyTest-XXXXXX" under the temporary directory, one folder per
  // test.
  tmp_.emplace(std::string("pravel-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name());
  dir_ = tmp_->path();
  ASSERT_FALSE(dir_.empty()) << "no temporary folder";
  // A failed ASSERT above returns from SetUp early, so prepare runs only once dir_ names a real
  // folder.
  prepare();
}

void EngineTest::SetUp() {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  ASSERT_NE(std::getenv("PRAVELCTL"), nullptr);
  tmp_.emplace(std::string("pravel-") +
               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name());
  dir_ = tmp_->path();
  ASSERT_FALSE(dir_.empty()) << "no temporary folder";
}

void EngineTest::TearDown() {
  stop_process(engine_);
  engine_ = 0;
}

void EngineTest::start_engine(const Json& args) {
  // The argument goes to the engine as a file path rather than as command-line text.
  std::ofstream(dir_ / "engine-args.json") << args.dump();
  engine_ = spawn_process({std::getenv("PRAVELCTL"), "engine", (dir_ / "engine-args.json").string()},
                          dir_ / "engine.out", dir_ / "engine.err");
  const std::string ready =
      wait_for_value([&] { return engine_output(); }, "{\"ready\":true}\n", std::chrono::seconds(10));
  ASSERT_EQ(ready, "{\"ready\":true}\n") << read_file(dir_ / "engine.err");
}

std::string EngineTest::engine_output() const {
  return read_file(dir_ / "engine.out");
}

Terminal::Terminal(const fs::path& out, const std::string& window_class)
    : err_(out.string() + ".err") {
  // stty -echo keeps typed keys from being echoed into the terminal, and cat writes them to out.
  const std::string script = "stty -echo; cat > '" + out.string() + "'";
  std::vector<std::string> args = {"xterm", "-u8", "-e", "sh", "-c", script};
  // Inserted straight after "xterm" because -e takes the rest of the command line and so has to
  // come last.
  if (!window_class.empty()) args.insert(args.begin() + 1, {"-class", window_class});
  pid_ = spawn_process(args, "/dev/null", err_);
  std::string found;
  // Up to 200 tries at 50 ms apart, about 10 seconds, for the xterm's visible window to appear.
  for (int i = 0; pid_ > 0 && i < 200 && found.empty(); ++i) {
    found = command_output("xdotool search --onlyvisible --pid " + std::to_string(pid_));
    if (found.empty()) std::this_thread::sleep_for(50ms);
  }
  // strtoul takes the first window id printed; no output gives 0, which makes ready() false.
  window_ = std::strtoul(found.c_str(), nullptr, 10);
  if (window_ != 0) focused_ = focus();
  // The terminal settings (stty) are applied before cat starts reading.
  std::this_thread::sleep_for(500ms);
}

Terminal::~Terminal() {
  stop_process(pid_);
}

bool Terminal::focus() const {
  // --sync waits until the window has actually become active before xdotool returns.
  return xdotool("windowactivate --sync " + std::to_string(window_)) == 0;
}

std::string Terminal::errors() const {
  return read_file(err_);
}

// --- X ---------------------------------------------------------------------------------------

namespace {

// Wall-clock milliseconds, so key times can be compared with timestamps recorded by other
// processes, which a steady clock would not allow.
std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PhysicalKeyboard::PhysicalKeyboard(std::chrono::milliseconds pause) : pause_(pause) {
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  int count = 0;
  XDeviceInfo* devices = XListInputDevices(display_, &count);
  for (int i = 0; i < count && !device_; ++i) {
    // Only the device named exactly "Xvfb keyboard" is opened; on any other server device_ stays
    // null and ready() is false.
    if (devices[i].name && std::strcmp(devices[i].name, "Xvfb keyboard") == 0) {
      device_ = XOpenDevice(display_, devices[i].id);
    }
  }
  if (devices) XFreeDeviceList(devices);
}

PhysicalKeyboard::~PhysicalKeyboard() {
  if (device_) XCloseDevice(display_, static_cast<XDevice*>(device_));
  if (display_) XCloseDisplay(display_);
}

std::int64_t PhysicalKeyboard::key(unsigned long keysym, bool shift, unsigned long held) {
  auto* device = static_cast<XDevice*>(device_);
  const auto send = [&](KeyCode code, bool down) {
    XTestFakeDeviceKeyEvent(display_, device, code, down ? True : False, nullptr, 0, CurrentTime);
  };
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  const KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
  const KeyCode held_code = held ? XKeysymToKeycode(display_, held) : 0;
  // The time is read before any event is sent, so it is never later than the key going down.
  const std::int64_t at = epoch_ms();
  // Presses go held key, Shift, key, and releases go the other way round; key(XK_c, false,
  // XK_Control_L) gives Control down, c down, c up, Control up.
  if (held_code) send(held_code, true);
  if (shift) send(shift_code, true);
  send(code, true);
  send(code, false);
  if (shift) send(shift_code, false);
  if (held_code) send(held_code, false);
  // XSync flushes the events and waits until the server has processed them, so the pause starts
  // after they have reached it.
  XSync(display_, False);
  std::this_thread::sleep_for(pause_);
  return at;
}

void PhysicalKeyboard::chord(std::initializer_list<unsigned long> keysyms) {
  auto* device = static_cast<XDevice*>(device_);
  std::vector<KeyCode> codes;
  for (unsigned long keysym : keysyms) codes.push_back(XKeysymToKeycode(display_, keysym));
  for (KeyCode code : codes) XTestFakeDeviceKeyEvent(display_, device, code, True, nullptr, 0, CurrentTime);
  // Released in reverse, so the first key pressed is the last let go.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    XTestFakeDeviceKeyEvent(display_, device, *it, False, nullptr, 0, CurrentTime);
  }
  XSync(display_, False);
  std::this_thread::sleep_for(pause_);
}

void PhysicalKeyboard::press(unsigned long keysym, bool down) {
  XTestFakeDeviceKeyEvent(display_, static_cast<XDevice*>(device_),
                          XKeysymToKeycode(display_, keysym), down ? True : False, nullptr, 0,
                          CurrentTime);
  // Flushed and synced like the others, but with no pause, so several presses can be strung
  // together.
  XSync(display_, False);
}

void PhysicalKeyboard::type(std::string_view text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      // Letter keysyms run in alphabetical order, so 'C' becomes XK_a + 2 (c) pressed with Shift.
      key(XK_a + (c - 'A'), true);
    } else {
      key(c == '\n'  ? XK_Return
          : c == ' ' ? XK_space
          : c == ';' ? XK_semicolon
          : c == '.' ? XK_period
          : c == '/' ? XK_slash
                     : static_cast<KeySym>(c));
    }
  }
}

XWindows::XWindows() : display_(XOpenDisplay(nullptr)) {
  // The handler applies to the whole process; returning 0 makes an error such as BadWindow, from a
  // window destroyed mid-search, harmless instead of fatal.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XWindows::~XWindows() {
  if (display_) XCloseDisplay(display_);
}

std::pair<int, int> XWindows::screen() const {
  return {DisplayWidth(display_, DefaultScreen(display_)),
          DisplayHeight(display_, DefaultScreen(display_))};
}

std::optional<unsigned long> XWindows::find(pid_t pid, const std::string& title) {
  return search(DefaultRootWindow(display_), pid, title);
}

bool XWindows::viewable(unsigned long window) {
  XWindowAttributes attributes;
  // Synced first so that requests made earlier have taken effect before the state is read.
  XSync(display_, False);
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

std::optional<std::pair<int, int>> XWindows::size(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
  return std::pair{attributes.width, attributes.height};
}

std::optional<std::pair<int, int>> XWindows::min_size(unsigned long window) {
  XSizeHints hints{};
  long supplied = 0;
  // The hints must exist and also carry PMinSize; a window with other hints but no minimum gives
  // nothing.
  if (!XGetWMNormalHints(display_, window, &hints, &supplied) || !(hints.flags & PMinSize))
    return std::nullopt;
  return std::pair{hints.min_width, hints.min_height};
}

bool XWindows::has_icon(unsigned long window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Only one value is fetched; a non-zero count is enough to show the icon property holds data.
  XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_ICON", False), 0, 1, False,
                     XA_CARDINAL, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return count > 0;
}

bool XWindows::has_state(unsigned long window, const char* name) {
  const Atom wanted = XInternAtom(display_, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // Reads up to 64 atoms of the state list and looks for `name` among them.
  if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
    XFree(data);
  }
  return found;
}

void XWindows::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, as a close
  // button's would.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

std::optional<long> XWindows::pid_of(unsigned long window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  // Xlib returns format-32 data as an array of long; anything other than exactly one value gives
  // 0.
  const long pid = count == 1 ? *reinterpret_cast<long*>(data) : 0;
  XFree(data);
  return pid;
}

std::optional<unsigned long> XWindows::search(unsigned long window, pid_t pid,
                                              const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display_, window, &name) && name) {
    const bool match = title == name;
    XFree(name);
    // A window matches only when both its title and its _NET_WM_PID do; otherwise the search goes
    // down into its children.
    if (match && pid_of(window) == pid) return window;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<unsigned long> found;
  // Depth first in the order XQueryTree lists the children, stopping at the first match.
  for (unsigned int i = 0; i < count && !found; ++i) found = search(children[i], pid, title);
  if (children) XFree(children);
  return found;
}

}  // namespace pravel::testing
