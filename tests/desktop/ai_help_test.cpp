// AI help end to end: the real pravel with an AI snippet whose model is an Ollama model served by
// a loopback mock. The test types the shortcut as a person would (the Xvfb keyboard device) into
// a GTK text client, the window turns into the full-screen overlay, xdotool's mouse draws a box,
// Enter asks, and the answer is pasted into the client. Escape instead pastes nothing.
//
// Run under a 3840x2160 screen (tools/with-x.sh --screen 3840x2160x24) it also prints the time
// from the key that completes the shortcut to the overlay drawn with the picture.

#include <gtest/gtest.h>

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
#include "linux/mock_http_server.hpp"
#include "store/base64.hpp"
#include "support.hpp"
#include "text_client.hpp"

#include <X11/keysym.h>

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TextClient;
using testing::wait_until;
using testing::xdotool;
using Window = unsigned long;  // an X window id

constexpr const char* answer = "1. Restart the router.";
constexpr const char* second_answer = "2. Check the cable.";  // the page trims a reply

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// --- What the Ollama stand-in was asked --------------------------------------------------------

struct SeenRequest {
  std::string path;
  std::string model;
  std::string prompt;
  int image_width = 0;
  int image_height = 0;
  bool stream = true;
};

SeenRequest seen_request(const testing::RecordedRequest& request) {
  SeenRequest seen;
  seen.path = request.path;
  Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return seen;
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
  return seen;
}

std::vector<SeenRequest> seen_requests(testing::MockHttpServer& server) {
  std::vector<SeenRequest> seen;
  for (const auto& request : server.requests()) seen.push_back(seen_request(request));
  return seen;
}

// The proportional set size of a process and every process under it, in kilobytes.
long tree_pss_kb(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t at = 0; at < tree.size(); ++at) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == tree[at]) tree.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  long total = 0;
  for (pid_t pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Pss:", 0) == 0) total += std::stol(line.substr(4));
    }
  }
  return total;
}

// --- The program under test ------------------------------------------------------------------

// Resolves, once the overlay shows its picture loaded and decoded, with the wall-clock times of
// the load, of the decode and of the frame drawn with it: the second frame after the decode (the
// first only starts drawing it), or the decode should no frame come.
constexpr const char* overlay_probe = R"JS(
const now = () => performance.timeOrigin + performance.now();
const frame = () => new Promise((resolve) => {
  const timer = setTimeout(() => resolve(false), 1000);
  requestAnimationFrame(() => { clearTimeout(timer); resolve(true); });
});
for (;;) {
  const img = document.querySelector('.ai-picture');
  if (img && img.complete && img.naturalWidth > 0) {
    const loadedMs = now();
    await img.decode().catch(() => {});
    const decodedMs = now();
    const framed = (await frame()) && (await frame());
    return { loadedMs, decodedMs, drawnMs: now(), frame: framed, width: img.naturalWidth, height: img.naturalHeight };
  }
  await new Promise((r) => setTimeout(r, 2));
}
)JS";

class AiHelpDesktop : public testing::PravelWindowTest {
 protected:
  void prepare() override {
    ASSERT_TRUE(x_.ok());
    ASSERT_TRUE(keyboard_.ready()) << "no Xvfb keyboard device";
  }

  // The library with one AI snippet and the settings with the mock as the only model, written
  // compactly so that the page's own (indented) first save is easy to tell apart.
  void write_data(int port, std::optional<double> release_after_seconds = std::nullopt) {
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
    Json settings{{"compact", false}, {"sort", "updated"}, {"theme", "light"},
                  {"models", Json::array({model})}, {"activeModelId", "m1"}};
    if (release_after_seconds) settings["releaseHiddenAfterSeconds"] = *release_after_seconds;
    std::ofstream(app / "settings.json") << json_text(settings);
  }

  bool page_saved() const {
    return testing::read_file(dir_ / "data" / "com.velmar.desktop" / "library.json").find("\n  ") != std::string::npos;
  }

  // Waits for the page's probe and prints the time from the key press to the overlay drawn with
  // the whole screen's picture; false when the probe gave nothing.
  void expect_picture_drawn(testing::PravelRun& app, std::int64_t pressed, const char* how) {
    // A page let go ends its probe unanswered; the page that shows the picture answers.
    std::optional<Json> probe;
    const auto answered = [&] {
      for (const Json& line : app.report()) {
        if (line.value("event", "") == "probe" && line.value("ok", false)) return (probe = line).has_value();
      }
      return false;
    };
    ASSERT_TRUE(wait_until(answered, 60s)) << "the picture was not drawn; probes: " << json_text(app.report());
    const Json& drawn = (*probe)["value"];
    const auto [screen_w, screen_h] = x_.screen();
    EXPECT_EQ(drawn.value("width", 0), screen_w);
    EXPECT_EQ(drawn.value("height", 0), screen_h);
    const double latency = drawn.value("drawnMs", 0.0) - static_cast<double>(pressed);
    std::printf("[ figure ] %dx%d: key -> overlay drawn with the picture%s: %.0f ms\n", screen_w, screen_h, how, latency);
    // Where it went: the picture loaded, then decoded.
    std::printf("[ figure ] key -> loaded %.0f ms, -> decoded %.0f ms\n",
                drawn.value("loadedMs", 0.0) - static_cast<double>(pressed),
                drawn.value("decodedMs", 0.0) - static_cast<double>(pressed));
  }

  testing::XWindows x_;
  testing::PhysicalKeyboard keyboard_{20ms};
};

TEST_F(AiHelpDesktop, AnswerIsPastedIntoTheClientAndEscapePastesNothing) {
  testing::MockHttpServer mock;
  ASSERT_GT(mock.port(), 0);
  mock.reply(200, json_text(Json{{"model", "llava-test"},
                                 {"message", {{"role", "assistant"}, {"content", answer}}},
                                 {"done", true}}));
  write_data(mock.port());
  TextClient client;
  ASSERT_TRUE(client.ready());

  testing::PravelRun app(dir_, overlay_probe);
  std::optional<Window> window;
  ASSERT_TRUE(wait_until([&] { return (window = x_.find(app.pid(), "Pravel")).has_value(); }, 60s)) << "no window";
  // The page has loaded its data and registered the shortcuts once it has saved its files.
  ASSERT_TRUE(wait_until([&] { return app.event("load-finished").has_value() && page_saved(); }, 60s));
  std::this_thread::sleep_for(500ms);

  ASSERT_TRUE(TextClient::activate(client.window_a()));
  keyboard_.key(XK_semicolon);
  keyboard_.key(XK_r);
  const std::int64_t pressed = keyboard_.key(XK_r);

  const auto [screen_w, screen_h] = x_.screen();
  ASSERT_TRUE(wait_until([&] {
    auto size = x_.size(*window);
    return x_.viewable(*window) && size && size->first == screen_w && size->second == screen_h;
  }, 15s)) << "the overlay did not cover the screen";
  // The window manager applies the two states on its own time.
  EXPECT_TRUE(wait_until([&] { return x_.has_state(*window, "_NET_WM_STATE_FULLSCREEN"); }, 5s));
  EXPECT_TRUE(wait_until([&] { return x_.has_state(*window, "_NET_WM_STATE_ABOVE"); }, 5s));

  expect_picture_drawn(app, pressed, "");
  if (HasFatalFailure()) return;

  // A box from (200,150) to (600,350) in window pixels; the picture is the screen, so the crop
  // is the same size in picture pixels.
  xdotool("mousemove --sync 200 150 mousedown 1 mousemove --sync 400 250 mousemove --sync 600 350 mouseup 1");
  std::this_thread::sleep_for(200ms);
  xdotool("key Return");

  EXPECT_EQ(client.wait_a(answer, 20s), answer);
  EXPECT_TRUE(wait_until([&] { return !x_.viewable(*window); }, 10s)) << "the window stayed after the answer";
  const auto requests = seen_requests(mock);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/chat");
  EXPECT_EQ(requests[0].model, "llava-test");
  EXPECT_FALSE(requests[0].stream);
  EXPECT_NE(requests[0].prompt.find("Snippet trigger: ;rr.\nSnippet instructions:\nTell the user how to get back online.\n"),
            std::string::npos);
  EXPECT_EQ(requests[0].image_width, 400);
  EXPECT_EQ(requests[0].image_height, 200);

  // Escape: nothing is pasted and the window goes away.
  ASSERT_TRUE(TextClient::activate(client.window_a()));
  keyboard_.key(XK_semicolon);
  keyboard_.key(XK_r);
  keyboard_.key(XK_r);
  ASSERT_TRUE(wait_until([&] { return x_.viewable(*window) && x_.has_state(*window, "_NET_WM_STATE_FULLSCREEN"); }, 15s));
  std::this_thread::sleep_for(300ms);
  xdotool("key Escape");
  EXPECT_TRUE(wait_until([&] { return !x_.viewable(*window); }, 10s)) << "Escape did not hide the overlay";

  // The next answer's paste is what tells that Escape's turn is over: anything Escape put into
  // the client (the clipboard still holds the first answer) would have come before it.
  mock.reply(200, json_text(Json{{"model", "llava-test"},
                                 {"message", {{"role", "assistant"}, {"content", second_answer}}},
                                 {"done", true}}));
  ASSERT_TRUE(TextClient::activate(client.window_a()));
  keyboard_.key(XK_semicolon);
  keyboard_.key(XK_r);
  keyboard_.key(XK_r);
  ASSERT_TRUE(wait_until([&] { return x_.viewable(*window) && x_.has_state(*window, "_NET_WM_STATE_FULLSCREEN"); }, 15s));
  std::this_thread::sleep_for(300ms);
  xdotool("mousemove --sync 200 150 mousedown 1 mousemove --sync 400 250 mousemove --sync 600 350 mouseup 1");
  std::this_thread::sleep_for(200ms);
  xdotool("key Return");
  const std::string both = std::string(answer) + second_answer;
  EXPECT_EQ(client.wait_a(both, 20s), both) << "Escape pasted into the client";
  EXPECT_EQ(mock.requests().size(), 2u) << "Escape asked the model";
}

// A page let go while hidden comes back for an AI shortcut with the screen's picture in its
// overlay; Escape then puts nothing into the client.
TEST_F(AiHelpDesktop, AReleasedPageComesBackForTheShortcutWithThePicture) {
  write_data(1, 1.0);  // no model is asked
  TextClient client;
  ASSERT_TRUE(client.ready());

  testing::PravelRun app(dir_, overlay_probe, false, {"--hidden"});
  ASSERT_TRUE(wait_until([&] { return app.event("page-released").has_value(); }, 60s)) << "the hidden page was not let go";
  std::this_thread::sleep_for(500ms);

  ASSERT_TRUE(TextClient::activate(client.window_a()));
  keyboard_.key(XK_semicolon);
  keyboard_.key(XK_r);
  const std::int64_t pressed = keyboard_.key(XK_r);
  expect_picture_drawn(app, pressed, " from a released page");
  if (HasFatalFailure()) return;
  std::optional<Window> window;
  ASSERT_TRUE(wait_until([&] {
    return (window = x_.find(app.pid(), "Pravel")).has_value() && x_.viewable(*window);
  }, 10s)) << "no overlay window";

  xdotool("key Escape");
  EXPECT_TRUE(wait_until([&] { return !x_.viewable(*window); }, 10s)) << "Escape did not hide the overlay";

  // Hidden again, the page goes again, and with it what the capture kept; gone, it has nothing
  // left to put into the client.
  const auto releases = [&] {
    int n = 0;
    for (const Json& line : app.report()) n += line.value("event", "") == "page-released";
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return releases() == 2; }, 30s)) << "the page was kept after the overlay closed";
  EXPECT_EQ(client.text_a(), "");
  std::this_thread::sleep_for(3s);  // the heap is trimmed once WebKit's processes have ended
  std::printf("[ figure ] hidden and released after an AI capture: %.1f MB PSS\n", tree_pss_kb(app.pid()) / 1024.0);
}

}  // namespace
}  // namespace pravel
