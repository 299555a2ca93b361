// Expansion end to end: `pravelctl engine` watches the keyboard while a real X client (xterm
// running cat) has the focus, and the test types the way a user does, through the Xvfb
// keyboard device. Keys from the XTEST device (xdotool's) are synthetic by design and would be
// ignored by the engine.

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

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits until `read` gives `want` or the time is up; returns the last value seen.
template <class Read>
std::string wait_for(const std::string& want, Read read, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = read();
    if (seen == want) break;
    std::this_thread::sleep_for(25ms);
  }
  return seen;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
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

  bool ready() const { return device_ != nullptr; }

  void key(KeySym sym, bool shift = false) {
    KeyCode code = XKeysymToKeycode(display_, sym);
    KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
    if (shift) send(shift_code, true);
    send(code, true);
    send(code, false);
    if (shift) send(shift_code, false);
    XSync(display_, False);
    std::this_thread::sleep_for(15ms);
  }

  // Letters (upper case with Shift), digits, space, ';' and '.'; '\n' is Enter.
  void type(std::string_view text) {
    for (char c : text) {
      if (c >= 'A' && c <= 'Z') {
        key(XK_a + (c - 'A'), true);
      } else if (c == '\n') {
        key(XK_Return);
      } else if (c == ';') {
        key(XK_semicolon);
      } else if (c == '.') {
        key(XK_period);
      } else if (c == ' ') {
        key(XK_space);
      } else {
        key(static_cast<KeySym>(c));
      }
    }
  }

 private:
  void send(KeyCode code, bool down) {
    XTestFakeDeviceKeyEvent(display_, device_, code, down ? True : False, nullptr, 0, CurrentTime);
  }

  Display* display_ = nullptr;
  XDevice* device_ = nullptr;
};

class ExpansionEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    ASSERT_NE(std::getenv("PRAVELCTL"), nullptr);
    std::string pattern = (fs::temp_directory_path() / "pravel-engine-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    stop(xterm_);
    stop(engine_);
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Starts the engine with these shortcuts and waits until it has registered them.
  void start_engine(const Json& shortcuts) {
    std::ofstream(dir_ / "shortcuts.json") << shortcuts.dump();
    engine_ = spawn({std::getenv("PRAVELCTL"), "engine", (dir_ / "shortcuts.json").string()},
                    dir_ / "engine.out", dir_ / "engine.err");
    std::string first_line =
        wait_for("{\"ready\":true}\n", [&] { return read_all(dir_ / "engine.out"); });
    ASSERT_EQ(first_line, "{\"ready\":true}\n") << read_all(dir_ / "engine.err");
  }

  // Starts xterm running cat into out.txt and gives it the focus.
  void start_xterm() {
    const std::string script = "stty -echo; cat > '" + (dir_ / "out.txt").string() + "'";
    xterm_ =
        spawn({"xterm", "-u8", "-e", "sh", "-c", script}, dir_ / "xterm.out", dir_ / "xterm.err");
    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
      window = command_output("xdotool search --onlyvisible --pid " + std::to_string(xterm_));
      if (window.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(window.empty()) << read_all(dir_ / "xterm.err");
    window = window.substr(0, window.find('\n'));
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str()),
              0);
    // The terminal settings (stty) are applied before cat starts reading.
    std::this_thread::sleep_for(500ms);
  }

  static std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
      ::pclose(p);
    }
    return out;
  }

  std::string typed_text() const { return read_all(dir_ / "out.txt"); }
  std::string engine_output() const { return read_all(dir_ / "engine.out"); }

  fs::path dir_;
  pid_t engine_ = 0;
  pid_t xterm_ = 0;
};

TEST_F(ExpansionEngine, ExpandsShortcutsTypedIntoAnXClient) {
  // Each text ends with a line break, so that cat has written the whole expansion before the
  // test types on (physical keys typed during an expansion would land inside it).
  Json shortcuts = Json::parse(R"([
    {"shortcut": "sig", "content": "Best regards\nAnn\ud83d\ude00\n", "title": "Signature"},
    {"shortcut": " ;CAF ", "content": "Caf\u00e9 cr\u00e8me\n", "aiMode": false},
    {"shortcut": "ask", "content": "Explain the error", "title": null, "aiMode": true},
    {"shortcut": "never", "content": ""}
  ])");
  start_engine(shortcuts);
  ASSERT_FALSE(HasFailure());
  start_xterm();
  ASSERT_FALSE(HasFailure());
  PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());

  // Shift and Caps do not matter; the completing key is erased with the rest.
  keyboard.type("x SIg");
  std::string want = "x Best regards\nAnn\xF0\x9F\x98\x80\n";
  ASSERT_EQ(wait_for(want, [&] { return typed_text(); }), want);

  keyboard.type(";caf");
  want += "Caf\xC3\xA9 cr\xC3\xA8me\n";
  ASSERT_EQ(wait_for(want, [&] { return typed_text(); }), want);

  // "never" has no content and was dropped; the AI shortcut is erased and reported.
  keyboard.type(" 1 never ask");
  wait_for("found", [&]() -> std::string {
    return engine_output().find("\"ask\"") != std::string::npos ? "found" : "";
  });
  keyboard.type("\n");
  want += " 1 never \n";
  EXPECT_EQ(wait_for(want, [&] { return typed_text(); }), want);

  std::istringstream in(engine_output());
  std::string line;
  std::getline(in, line);  // ready
  ASSERT_TRUE(std::getline(in, line));
  Json request = Json::parse(line, nullptr, false);
  ASSERT_FALSE(request.is_discarded()) << line;
  EXPECT_EQ(request["title"], "AI Help");
  EXPECT_EQ(request["shortcut"], "ask");
  EXPECT_EQ(request["instructions"], "Explain the error");
  EXPECT_GT(request["screenshotLength"].get<std::size_t>(), 0u);
  EXPECT_FALSE(std::getline(in, line)) << "one request only";
}

}  // namespace
}  // namespace pravel
