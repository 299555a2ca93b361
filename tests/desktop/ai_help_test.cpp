// AI help end to end: the real pravel with an AI snippet whose model is an Ollama model served by
// a loopback mock. The test types the shortcut as a person would (the Xvfb keyboard device) into
// a GTK text client, the window turns into the full-screen overlay, xdotool's mouse draws a box,
// Enter asks, and the answer is pasted into the client. Escape instead pastes nothing.
//
// Run under a 3840x2160 screen (tools/with-x.sh --screen 3840x2160x24) it also prints the time
// from the key that completes the shortcut to the overlay drawn with the picture.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json.hpp"
#include "store/base64.hpp"
#include "text_client.hpp"

// Xlib's macros (None, Bool, Status) must come after the C++ headers that use those names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TextClient;

constexpr const char* answer = "1. Restart the router.";

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// --- The Ollama stand-in ---------------------------------------------------------------------

struct SeenRequest {
  std::string model;
  std::string prompt;
  int image_width = 0;
  int image_height = 0;
  bool stream = true;
};

class MockOllama {
 public:
  MockOllama() {
    server_.Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
      SeenRequest seen;
      Json body = Json::parse(req.body, nullptr, false);
      if (!body.is_discarded()) {
        seen.model = body.value("model", "");
        seen.stream = body.value("stream", true);
        const Json& message = body["messages"][0];
        seen.prompt = message.value("content", "");
        if (message.contains("images") && message["images"].size() == 1) {
          auto png = base64_decode_strict(message["images"][0].get<std::string>());
          if (png && png->size() > 24 && std::memcmp(png->data(), "\x89PNG", 4) == 0) {
            auto be32 = [&](std::size_t at) {
              const auto* b = reinterpret_cast<const unsigned char*>(png->data()) + at;
              return static_cast<int>((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
            };
            seen.image_width = be32(16);
            seen.image_height = be32(20);
          }
        }
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(seen);
      }
      res.set_content(json_text(Json{{"model", seen.model},
                                     {"message", {{"role", "assistant"}, {"content", answer}}},
                                     {"done", true}}),
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~MockOllama() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::vector<SeenRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenRequest> requests_;
};

// --- X: the keyboard as a person, the mouse and window state ------------------------------------

class X {
 public:
  X() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!display_) return;
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display_, &count);
    for (int i = 0; i < count; ++i) {
      if (devices[i].name && std::strcmp(devices[i].name, "Xvfb keyboard") == 0) keyboard_ = XOpenDevice(display_, devices[i].id);
    }
    if (devices) XFreeDeviceList(devices);
  }
  ~X() {
    if (keyboard_) XCloseDevice(display_, keyboard_);
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ && keyboard_; }

  // One key from the physical keyboard device; returns the time the key went down.
  std::int64_t key(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    const std::int64_t at = epoch_ms();
    XTestFakeDeviceKeyEvent(display_, keyboard_, code, True, nullptr, 0, CurrentTime);
    XTestFakeDeviceKeyEvent(display_, keyboard_, code, False, nullptr, 0, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(20ms);
    return at;
  }

  std::pair<int, int> screen() const {
    return {DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
  }

  std::optional<Window> find(pid_t pid, const std::string& title) { return search(DefaultRootWindow(display_), pid, title); }

  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

  std::optional<std::pair<int, int>> size(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w, &a)) return std::nullopt;
    return std::pair{a.width, a.height};
  }

  // The window manager's state atoms of the top-level frame's client window.
  bool has_state(Window w, const char* name) {
    const Atom wanted = XInternAtom(display_, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
      XFree(data);
    }
    return found;
  }

 private:
  std::optional<Window> search(Window w, pid_t pid, const std::string& title) {
    if (window_pid(w) == pid) {
      char* name = nullptr;
      if (XFetchName(display_, w, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) return w;
      }
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) found = search(children[i], pid, title);
    if (children) XFree(children);
    return found;
  }
  pid_t window_pid(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
      if (count == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return pid;
  }

  Display* display_ = nullptr;
  XDevice* keyboard_ = nullptr;
};

int xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()); }

// --- The program under test ------------------------------------------------------------------

std::string pravel_program() {
  if (const char* program = std::getenv("PRAVEL"); program && *program) return program;
  return PRAVEL_BINARY_DIR "/src/pravel";
}

// Resolves, once the overlay shows its picture, with the wall-clock time of the first frame after
// the picture has loaded (or of the load, should no frame come).
constexpr const char* overlay_probe = R"JS(
return await new Promise((resolve) => {
  const check = () => {
    const img = document.querySelector('.ai-picture');
    if (img && img.complete && img.naturalWidth > 0) {
      const loaded = { drawnMs: performance.timeOrigin + performance.now(), width: img.naturalWidth,
        height: img.naturalHeight, frame: false };
      const timer = setTimeout(() => resolve(loaded), 1000);
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve({ ...loaded, drawnMs: performance.timeOrigin + performance.now(), frame: true });
      });
    } else {
      setTimeout(check, 2);
    }
  };
  check();
});
)JS";

class Pravel {
 public:
  explicit Pravel(const fs::path& dir) : report_(dir / "report.jsonl") {
    std::ofstream(dir / "probe.js") << overlay_probe;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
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
  ~Pravel() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  std::optional<Json> event(const std::string& name) const {
    std::ifstream in(report_);
    for (std::string line; std::getline(in, line);) {
      Json parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_discarded() && parsed.value("event", "") == name) return parsed;
    }
    return std::nullopt;
  }

 private:
  fs::path report_;
  pid_t pid_ = 0;
};

class AiHelpDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs tools/with-x.sh";
    ASSERT_TRUE(fs::exists(pravel_program()));
    char pattern[] = "/tmp/pravel-ai-help-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(x_.ok()) << "no Xvfb keyboard device";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The library with one AI snippet and the settings with the mock as the only model, written
  // compactly so that the page's own (indented) first save is easy to tell apart.
  void write_data(int port) {
    const fs::path app = dir_ / "data" / "com.velmar.desktop";
    fs::create_directories(app);
    Json snippet = {{"id", "s1"},           {"title", "Router help"}, {"shortcut", ";rr"},
                    {"content", "Tell the user how to get back online."},
                    {"aiMode", true},       {"groupId", nullptr},     {"favorite", false},
                    {"kind", "doc"},        {"createdAt", "2025-01-01T00:00:00.000Z"},
                    {"updatedAt", "2025-01-01T00:00:00.000Z"}, {"deletedAt", nullptr}};
    std::ofstream(app / "library.json") << json_text(Json{{"groups", Json::array()}, {"snippets", Json::array({snippet})}});
    Json model = {{"id", "m1"},          {"label", "Mock Ollama"}, {"provider", "ollama"},
                  {"model", "llava-test"}, {"apiKey", ""},          {"baseUrl", "http://127.0.0.1:" + std::to_string(port) + "/"}};
    std::ofstream(app / "settings.json") << json_text(Json{{"compact", false}, {"sort", "updated"}, {"theme", "light"},
                                                           {"models", Json::array({model})}, {"activeModelId", "m1"}});
  }

  bool page_saved() const {
    return testing::read_file(dir_ / "data" / "com.velmar.desktop" / "library.json").find("\n  ") != std::string::npos;
  }

  fs::path dir_;
  X x_;
};

TEST_F(AiHelpDesktop, AnswerIsPastedIntoTheClientAndEscapePastesNothing) {
  MockOllama mock;
  ASSERT_GT(mock.port(), 0);
  write_data(mock.port());
  TextClient client;
  ASSERT_TRUE(client.ready());

  Pravel app(dir_);
  std::optional<Window> window;
  ASSERT_TRUE(wait_for([&] { return (window = x_.find(app.pid(), "Pravel")).has_value(); }, 60s)) << "no window";
  // The page has loaded its data and registered the shortcuts once it has saved its files.
  ASSERT_TRUE(wait_for([&] { return app.event("load-finished").has_value() && page_saved(); }, 60s));
  std::this_thread::sleep_for(500ms);

  ASSERT_TRUE(TextClient::activate(client.window_a()));
  x_.key(XK_semicolon);
  x_.key(XK_r);
  const std::int64_t pressed = x_.key(XK_r);

  const auto [screen_w, screen_h] = x_.screen();
  ASSERT_TRUE(wait_for([&] {
    auto size = x_.size(*window);
    return x_.viewable(*window) && size && size->first == screen_w && size->second == screen_h;
  }, 15s)) << "the overlay did not cover the screen";
  // The window manager applies the two states on its own time.
  EXPECT_TRUE(wait_for([&] { return x_.has_state(*window, "_NET_WM_STATE_FULLSCREEN"); }, 5s));
  EXPECT_TRUE(wait_for([&] { return x_.has_state(*window, "_NET_WM_STATE_ABOVE"); }, 5s));

  ASSERT_TRUE(wait_for([&] { return app.event("probe").has_value(); }, 30s)) << "the picture was not drawn";
  const Json probe = app.event("probe").value();
  ASSERT_TRUE(probe.value("ok", false)) << json_text(probe);
  const Json& drawn = probe["value"];
  EXPECT_EQ(drawn.value("width", 0), screen_w);
  EXPECT_EQ(drawn.value("height", 0), screen_h);
  const double latency = drawn.value("drawnMs", 0.0) - static_cast<double>(pressed);
  std::printf("[ figure ] %dx%d: key -> overlay drawn with the picture: %.0f ms\n", screen_w, screen_h, latency);
  RecordProperty("overlay_ms", static_cast<int>(latency));

  // A box from (200,150) to (600,350) in window pixels; the picture is the screen, so the crop
  // is the same size in picture pixels.
  xdotool("mousemove --sync 200 150 mousedown 1 mousemove --sync 400 250 mousemove --sync 600 350 mouseup 1");
  std::this_thread::sleep_for(200ms);
  xdotool("key Return");

  EXPECT_EQ(client.wait_a(answer, 20s), answer);
  EXPECT_TRUE(wait_for([&] { return !x_.viewable(*window); }, 10s)) << "the window stayed after the answer";
  const auto requests = mock.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].model, "llava-test");
  EXPECT_FALSE(requests[0].stream);
  EXPECT_NE(requests[0].prompt.find("Snippet trigger: ;rr.\nSnippet instructions:\nTell the user how to get back online.\n"),
            std::string::npos);
  EXPECT_EQ(requests[0].image_width, 400);
  EXPECT_EQ(requests[0].image_height, 200);

  // Escape: nothing is pasted and the window goes away.
  ASSERT_TRUE(TextClient::activate(client.window_a()));
  x_.key(XK_semicolon);
  x_.key(XK_r);
  x_.key(XK_r);
  ASSERT_TRUE(wait_for([&] { return x_.viewable(*window) && x_.has_state(*window, "_NET_WM_STATE_FULLSCREEN"); }, 15s));
  std::this_thread::sleep_for(300ms);
  xdotool("key Escape");
  EXPECT_TRUE(wait_for([&] { return !x_.viewable(*window); }, 10s)) << "Escape did not hide the overlay";
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(client.text_a(), answer);
  EXPECT_EQ(mock.requests().size(), 1u);
}

}  // namespace
}  // namespace pravel
