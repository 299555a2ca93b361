// End to end: the passcode lock in the real window. A lock created through the page leaves an
// encrypted library.json and the passcode hash on disk; the next start opens on the lock screen,
// and only the passcode exactly as typed opens the library again.
//
// The page is driven by a script that the shell runs after the page has loaded
// (PRAVEL_TEST_PROBE); its result comes back through PRAVEL_TEST_REPORT.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json.hpp"

// Xlib's macros (None, Bool, Status) must come after the C++ headers that use those names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pravel_program() {
  if (const char* program = std::getenv("PRAVEL"); program && *program) return program;
  return PRAVEL_BINARY_DIR "/src/pravel";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}


// Key presses from the server's own keyboard device, as a person types them (keys from the
// XTEST device are synthetic and the engine ignores them).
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

  // Lower-case letters, digits and space; '\n' is Enter.
  void type(std::string_view text) {
    for (char c : text) {
      KeySym sym = c == '\n' ? XK_Return : c == ' ' ? XK_space : static_cast<KeySym>(c);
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

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

// xterm running cat into `out`, with the keyboard focus.
class Terminal {
 public:
  explicit Terminal(const fs::path& out) {
    const std::string script = "stty -echo; cat > '" + out.string() + "'";
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("xterm", "xterm", "-u8", "-e", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && window_.empty(); ++i) {
      window_ = command_output("xdotool search --onlyvisible --pid " + std::to_string(pid_));
      if (window_.empty()) std::this_thread::sleep_for(50ms);
    }
    window_ = window_.substr(0, window_.find('\n'));
    if (!window_.empty()) focus();
    // stty is applied before cat starts reading.
    std::this_thread::sleep_for(500ms);
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return !window_.empty(); }
  void focus() const { std::system(("xdotool windowactivate --sync " + window_ + " >/dev/null 2>&1").c_str()); }

 private:
  pid_t pid_ = 0;
  std::string window_;
};

// One run of pravel with its data in `dir`, driven by `probe`; ended by SIGTERM when it goes.
class PravelRun {
 public:
  PravelRun(const fs::path& dir, const std::string& probe) : report_(dir / "report.jsonl") {
    fs::remove(report_);
    std::ofstream(dir / "probe.js") << probe;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
    env.push_back("PRAVEL_TEST_REPORT=" + report_.string());
    env.push_back("PRAVEL_TEST_PROBE=" + (dir / "probe.js").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = pravel_program();
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = 0;
  }
  ~PravelRun() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // The probe's result, parsed, or an object with "error".
  Json probe(std::chrono::seconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(report_);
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

 private:
  fs::path report_;
  pid_t pid_ = 0;
};

// Helpers shared by both probes.
constexpr const char* probe_prelude = R"JS(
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
// Types into a field and lets the page draw the new text before anything else happens.
const type = async (field, text) => {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((r) => setTimeout(r, 50));
};
const named = (name) => document.querySelector(`[aria-label="${name}"]`);
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const libraryWindow = () => document.querySelector('.view-heading');
const out = {};
)JS";

constexpr const char* create_probe = R"JS(
await until(libraryWindow, 'the library window');
named('Create an optional password lock').click();
const fields = await until(() => {
  const found = document.querySelectorAll('.lock-form input');
  return found.length === 2 ? found : null;
}, 'the setup form');
out.setupTitle = document.querySelector('#lock-title').textContent;
await type(fields[0], ' e2e pass ');
await type(fields[1], ' e2e pass ');
button('Create lock').click();
await until(libraryWindow, 'the library window after creating the lock');
await until(async () => {
  const text = await window.__PRAVEL_IPC__.invoke('read_app_file', { filename: 'library.json' });
  return text && JSON.parse(text).encrypted === true;
}, 'the encrypted library file');
out.badge = document.querySelector('.storage-status .badge')?.textContent;
out.lockButton = named('Lock the encrypted library') !== null;
return JSON.stringify(out);
)JS";

constexpr const char* unlock_probe = R"JS(
await until(() => document.querySelector('.lock-card'), 'the lock screen');
out.title = document.querySelector('#lock-title').textContent;
out.windowShown = libraryWindow() !== null;
const field = document.querySelector('.lock-form input');
await type(field, 'e2e pass');
button('Unlock').click();
out.errorLine = (await until(() => document.querySelector('.lock-error'), 'the error line')).textContent;
await type(field, ' e2e pass ');
button('Unlock').click();
await until(libraryWindow, 'the library window after unlocking');
out.cards = [...document.querySelectorAll('article')].map((card) => card.getAttribute('aria-label'));
out.badge = document.querySelector('.storage-status .badge')?.textContent;
return JSON.stringify(out);
)JS";


// Talks with the test through gemini.key, a file the page reads only at start: the probe keeps
// "locked" in it while the lock screen shows, until the test has typed and leaves "unlock" there.
constexpr const char* wait_then_unlock_probe = R"JS(
await until(() => document.querySelector('.lock-card'), 'the lock screen');
const ipc = window.__PRAVEL_IPC__;
await until(async () => {
  if ((await ipc.invoke('read_app_file', { filename: 'gemini.key' })) === 'unlock') return true;
  await ipc.invoke('write_app_file', { filename: 'gemini.key', content: 'locked' });
  return false;
}, 'the signal of the test', 120000);
await type(document.querySelector('.lock-form input'), '1234');
button('Unlock').click();
await until(libraryWindow, 'the library window after unlocking');
return JSON.stringify({ unlocked: true });
)JS";

class LockEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs tools/with-x.sh";
    ASSERT_TRUE(fs::exists(pravel_program()));
    char pattern[] = "/tmp/pravel-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    app_data_ = dir_ / "data" / "com.velmar.desktop";
    fs::create_directories(app_data_);
    fs::create_directories(dir_ / "cache");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path dir_;
  fs::path app_data_;
};

TEST_F(LockEndToEnd, LockCreatedInTheWindowEncryptsTheLibraryAndGuardsTheNextStart) {
  const std::string library = R"({
  "groups": [],
  "snippets": [
    {
      "id": "sig",
      "title": "Signature",
      "shortcut": ";sig",
      "content": "Private signature text",
      "aiMode": false,
      "groupId": null,
      "favorite": false,
      "kind": "doc",
      "createdAt": "2025-01-01T00:00:00.000Z",
      "updatedAt": "2025-01-01T00:00:00.000Z",
      "deletedAt": null
    }
  ]
})";
  std::ofstream(app_data_ / "library.json") << library;

  {
    PravelRun first(dir_, std::string(probe_prelude) + create_probe);
    ASSERT_TRUE(first.started());
    Json seen = first.probe();
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_EQ(seen["setupTitle"], "Device lock setup");
    EXPECT_EQ(seen["badge"], "Encrypted");
    EXPECT_EQ(seen["lockButton"], true);
  }

  // sha256(" e2e pass "): the blanks belong to the passcode; no line break after the digits.
  EXPECT_EQ(read_text(app_data_ / "passcode.sha256"),
            "2c0b901ab4b70a47ecdd2f5ab19287955c47ead130c20ce17e8af0583c155dc1");
  std::string stored = read_text(app_data_ / "library.json");
  EXPECT_EQ(stored.find("Private signature text"), std::string::npos);
  Json encrypted = Json::parse(stored, nullptr, false);
  ASSERT_TRUE(encrypted.is_object()) << stored;
  std::vector<std::string> members;
  for (auto it = encrypted.begin(); it != encrypted.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"version", "encrypted", "algorithm", "kdf", "iterations",
                                               "salt", "iv", "data"}));
  EXPECT_EQ(encrypted["encrypted"], true);
  EXPECT_EQ(encrypted["iterations"], 250000);

  PravelRun second(dir_, std::string(probe_prelude) + unlock_probe);
  ASSERT_TRUE(second.started());
  Json seen = second.probe();
  ASSERT_FALSE(seen.contains("error")) << seen.dump();
  EXPECT_EQ(seen["title"], "Pravel");
  EXPECT_EQ(seen["windowShown"], false);
  EXPECT_EQ(seen["errorLine"], "Incorrect passcode.");
  EXPECT_EQ(seen["cards"], (Json::array({"Signature"})));
  EXPECT_EQ(seen["badge"], "Encrypted");
}


TEST_F(LockEndToEnd, NothingExpandsWhileTheLockScreenShows) {
  // A hash beside a plain library: the page opens locked (passcode "1234").
  std::ofstream(app_data_ / "passcode.sha256")
      << "03ac674216f3e15c761ee1a5e255f067953623c8b388b4459e13f978d7c846f4";
  std::ofstream(app_data_ / "library.json") << R"({
  "groups": [],
  "snippets": [
    {
      "id": "s1", "title": "Greeting", "shortcut": "zqhi", "content": "Hello from Pravel",
      "aiMode": false, "groupId": null, "favorite": false, "kind": "doc",
      "createdAt": "2025-01-01T00:00:00.000Z", "updatedAt": "2025-01-01T00:00:00.000Z", "deletedAt": null
    }
  ]
})";
  PravelRun app(dir_, std::string(probe_prelude) + wait_then_unlock_probe);
  ASSERT_TRUE(app.started());
  auto wait_text = [](const fs::path& path, auto done, std::chrono::milliseconds limit) {
    std::string text;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      text = read_text(path);
      if (done(text)) break;
      std::this_thread::sleep_for(50ms);
    }
    return text;
  };
  const fs::path signal = app_data_ / "gemini.key";
  ASSERT_EQ(wait_text(signal, [](const std::string& t) { return t == "locked"; }, 60s), "locked");

  Terminal terminal(dir_ / "typed.txt");
  ASSERT_TRUE(terminal.ready());
  PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  // The terminal hands each line to cat at Enter.
  keyboard.type("zqhi\n");
  auto nonempty = [](const std::string& t) { return !t.empty(); };
  wait_text(dir_ / "typed.txt", nonempty, 5s);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(read_text(dir_ / "typed.txt"), "zqhi\n");

  std::ofstream(signal) << "unlock";
  Json seen = app.probe(120s);
  ASSERT_EQ(seen, (Json{{"unlocked", true}})) << seen.dump();

  // The full list goes to the engine again after unlocking; it arrives asynchronously.
  auto expanded = [](const std::string& t) { return t.find("Hello from Pravel\n") != std::string::npos; };
  std::string typed;
  for (int attempt = 0; attempt < 10 && !expanded(typed); ++attempt) {
    terminal.focus();
    keyboard.type("zqhi\n");
    typed = wait_text(dir_ / "typed.txt", expanded, 1500ms);
  }
  EXPECT_TRUE(expanded(typed)) << typed;
  EXPECT_EQ(typed.rfind("zqhi\n", 0), 0u) << "the line typed while locked was changed: " << typed;
}

}  // namespace
}  // namespace pravel
