// End to end: a snippet created through the editor of the real window (WebKitGTK) expands when
// its shortcut is typed into another X client the way a person types it (through the Xvfb
// keyboard device; keys from the XTEST device are synthetic and ignored by the engine).
//
// The page is driven by a script that the shell runs after the page has loaded
// (PRAVEL_TEST_PROBE); its result comes back through PRAVEL_TEST_REPORT.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pravel_program() {
  if (const char* program = std::getenv("PRAVEL"); program && *program) return program;
  return PRAVEL_BINARY_DIR "/src/pravel";
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const fs::path& out, const fs::path& err) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    for (const auto& entry : extra_env) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = 0;
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

// Key presses from the server's own keyboard device, as if a person typed them.
class PhysicalKeyboard {
 public:
  PhysicalKeyboard() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display_, &count);
    for (int i = 0; i < count; ++i) {
      if (devices[i].name && std::strcmp(devices[i].name, "Xvfb keyboard") == 0) {
        device_ = XOpenDevice(display_, devices[i].id);
      }
    }
    if (devices) XFreeDeviceList(devices);
  }
  ~PhysicalKeyboard() {
    if (device_) XCloseDevice(display_, device_);
    if (display_) XCloseDisplay(display_);
  }
  PhysicalKeyboard(const PhysicalKeyboard&) = delete;
  PhysicalKeyboard& operator=(const PhysicalKeyboard&) = delete;

  bool ready() const { return device_ != nullptr; }

  // Lower-case letters, digits, space, ';', '/' and '\n' (Enter).
  void type(std::string_view text) {
    for (char c : text) {
      KeySym sym = c == '\n' ? XK_Return : c == ' ' ? XK_space : c == ';' ? XK_semicolon
                   : c == '/' ? XK_slash : static_cast<KeySym>(c);
      KeyCode code = XKeysymToKeycode(display_, sym);
      XTestFakeDeviceKeyEvent(display_, device_, code, True, nullptr, 0, CurrentTime);
      XTestFakeDeviceKeyEvent(display_, device_, code, False, nullptr, 0, CurrentTime);
      XSync(display_, False);
      std::this_thread::sleep_for(15ms);
    }
  }

 private:
  Display* display_ = nullptr;
  XDevice* device_ = nullptr;
};

// Creates the snippet through the editor as a user would, then waits until it is stored.
constexpr const char* create_probe = R"JS(
const until = async (test, what, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};
const settle = () => new Promise((r) => setTimeout(r, 50));
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const field = (dialog, label) => [...dialog.querySelectorAll('label')]
  .find((l) => l.firstElementChild?.textContent === label)?.querySelector('input, textarea, select');
const fill = async (element, value) => {
  element.value = value;
  element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  await settle();
};
await until(() => document.querySelector('.view-heading'), 'the library window');
button('New snippet').click();
const dialog = await until(() => document.querySelector('[role="dialog"]'), 'the editor');
await fill(field(dialog, 'Title'), 'Greeting');
await fill(field(dialog, 'Shortcut'), ' ;hey ');
await fill(field(dialog, 'Expanded text'), 'Hello from Pravel');
button('Save snippet').click();
await until(() => !document.querySelector('[role="dialog"]'), 'the editor to close');
const stored = await until(async () => {
  const text = await window.__PRAVEL_IPC__.invoke('read_app_file', { filename: 'library.json' });
  const library = text ? JSON.parse(text) : null;
  return library?.snippets?.find((s) => s.title === 'Greeting');
}, 'the stored snippet');
return JSON.stringify({ shortcut: stored.shortcut, content: stored.content, cards: document.querySelectorAll('article').length });
)JS";

class LibraryExpansionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs tools/with-x.sh";
    ASSERT_TRUE(fs::exists(pravel_program()));
    std::string pattern = (fs::temp_directory_path() / "pravel-library-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "data" / "com.velmar.desktop");
    fs::create_directories(dir_ / "cache");
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override {
    stop(xterm_);
    stop(pravel_);
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  Json probe_result(std::chrono::seconds limit = 90s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::istringstream in(read_all(dir_ / "report.jsonl"));
      for (std::string line; std::getline(in, line);) {
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_discarded() || parsed.value("event", "") != "probe") continue;
        if (!parsed.value("ok", false)) return Json{{"error", parsed.value("error", "probe failed")}};
        const Json& value = parsed["value"];
        return value.is_string() ? Json::parse(value.get<std::string>(), nullptr, false) : value;
      }
      std::this_thread::sleep_for(50ms);
    }
    return Json{{"error", "no probe result"}};
  }

  void start_xterm() {
    const std::string script = "stty -echo; cat > '" + (dir_ / "out.txt").string() + "'";
    xterm_ = spawn({"xterm", "-u8", "-e", "sh", "-c", script}, {}, dir_ / "xterm.out", dir_ / "xterm.err");
    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
      window = command_output("xdotool search --onlyvisible --pid " + std::to_string(xterm_));
      if (window.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(window.empty()) << read_all(dir_ / "xterm.err");
    window = window.substr(0, window.find('\n'));
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str()), 0);
    std::this_thread::sleep_for(500ms);
  }

  fs::path dir_;
  pid_t pravel_ = 0;
  pid_t xterm_ = 0;
};

TEST_F(LibraryExpansionEndToEnd, SnippetSavedInTheEditorExpandsInAnotherApplication) {
  std::ofstream(dir_ / "probe.js") << create_probe;
  pravel_ = spawn({pravel_program()},
                  {"XDG_DATA_HOME=" + (dir_ / "data").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                   "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                   "PRAVEL_TEST_REPORT=" + (dir_ / "report.jsonl").string(),
                   "PRAVEL_TEST_PROBE=" + (dir_ / "probe.js").string()},
                  dir_ / "pravel.out", dir_ / "pravel.err");
  ASSERT_GT(pravel_, 0);
  Json created = probe_result();
  ASSERT_FALSE(created.contains("error")) << created.dump() << "\n" << read_all(dir_ / "pravel.err");
  EXPECT_EQ(created["shortcut"], ";hey");
  EXPECT_EQ(created["content"], "Hello from Pravel");
  EXPECT_EQ(created["cards"], 1);

  // The registration follows the save asynchronously.
  std::this_thread::sleep_for(1s);
  start_xterm();
  ASSERT_FALSE(HasFailure());
  PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("a ;hey");
  std::this_thread::sleep_for(600ms);
  keyboard.type(" b\n");

  const std::string want = "a Hello from Pravel b\n";
  std::string seen;
  for (int i = 0; i < 200 && seen != want; ++i) {
    seen = read_all(dir_ / "out.txt");
    if (seen != want) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(seen, want) << read_all(dir_ / "pravel.err");
}

}  // namespace
}  // namespace pravel
