// The WebView2 page host as the page meets it. The real pravel.exe runs from a folder of its own
// beside a test double of WebView2Loader.dll (tests/win32/webview2_double); the double records
// every call the host makes and plays the page: it posts messages from a chosen origin or frame,
// asks for resources and starts navigations. What is checked is what a page would see.

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include "window_support.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using pravel::testing::find_window;
using pravel::testing::wait_for;

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr char origin[] = "https://pravel.localhost";

fs::path unix_path(const char* path) {
  std::string text = std::string("Z:") + path;
  std::replace(text.begin(), text.end(), '/', '\\');
  return fs::path(text);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string fnv1a(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The app's data folder in this Wine prefix, where write_app_file leaves its visible trace.
fs::path app_data_folder() {
  PWSTR raw = nullptr;
  SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
  fs::path path = fs::path(raw ? raw : L"") / L"com.velmar.desktop";
  CoTaskMemFree(raw);
  return path;
}

// settings.json of the app, moved aside for one test and put back afterwards.
class SettingsFile {
 public:
  SettingsFile()
      : path_(app_data_folder() / L"settings.json"), saved_(path_.wstring() + L".saved-by-test") {
    std::error_code ignored;
    if (fs::exists(path_)) fs::rename(path_, saved_, ignored);
  }
  ~SettingsFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
    if (fs::exists(saved_)) fs::rename(saved_, path_, ignored);
  }
  void remove() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  bool exists() const { return fs::exists(path_); }
  std::string text() const { return read_file(path_); }

 private:
  fs::path path_;
  fs::path saved_;
};

// One pravel.exe started from a fresh folder holding it and a loader (the double by default),
// with the double's log and control file in the same folder.
class Host {
 public:
  explicit Host(const char* loader = PRAVEL_WEBVIEW2_DOUBLE) {
    static std::atomic<int> counter{0};
    folder_ =
        fs::temp_directory_path() / ("pravel-webview2-" + std::to_string(GetCurrentProcessId()) +
                                     "-" + std::to_string(++counter));
    fs::create_directories(folder_);
    fs::copy_file(unix_path(PRAVEL_EXE), folder_ / "pravel.exe");
    fs::copy_file(unix_path(loader), folder_ / "WebView2Loader.dll");
    log_ = folder_ / "calls.jsonl";
    control_ = folder_ / "control.jsonl";
    std::ofstream(control_).close();

    SetEnvironmentVariableW(L"PRAVEL_WEBVIEW2_DOUBLE_LOG", log_.c_str());
    SetEnvironmentVariableW(L"PRAVEL_WEBVIEW2_DOUBLE_CONTROL", control_.c_str());
    std::wstring exe = (folder_ / "pravel.exe").wstring();
    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Started from another folder: the loader must be found beside the program, not here.
    std::wstring elsewhere = fs::temp_directory_path().wstring();
    started_ = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              elsewhere.c_str(), &startup, &process_);
    SetEnvironmentVariableW(L"PRAVEL_WEBVIEW2_DOUBLE_LOG", nullptr);
    SetEnvironmentVariableW(L"PRAVEL_WEBVIEW2_DOUBLE_CONTROL", nullptr);
  }
  ~Host() {
    if (started_) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, 10000);
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  bool started() const { return started_ != FALSE; }
  DWORD pid() const { return process_.dwProcessId; }
  bool running() const { return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

  // The library window once it shows, or null when it does not.
  HWND shown_window() const {
    HWND window = nullptr;
    wait_for([&] {
      window = find_window(pid(), L"PravelWindow");
      return window && IsWindowVisible(window);
    });
    return window && IsWindowVisible(window) ? window : nullptr;
  }

  // Every line the double wrote so far.
  std::vector<Json> log() const {
    std::vector<Json> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      Json value = Json::parse(line, nullptr, false);
      if (value.is_object()) lines.push_back(std::move(value));
    }
    return lines;
  }

  std::optional<Json> wait_for_line(const std::function<bool(const Json&)>& match,
                                    std::chrono::milliseconds limit = 20s) const {
    std::optional<Json> found;
    wait_for(
        [&] {
          for (const Json& line : log()) {
            if (match(line)) {
              found = line;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

  // Plays one page action through the double.
  void send(const Json& op) const {
    std::ofstream out(control_, std::ios::app | std::ios::binary);
    out << op.dump() << '\n';
  }

  // The page is up: the host navigated and the document was served.
  bool wait_until_loaded() const {
    return wait_for_line([](const Json& l) {
             return l.value("event", "") == "NavigationCompleted" && l.value("ok", false);
           })
        .has_value();
  }

  // The invocation key, as the bridge script the host gave the page holds it.
  std::string key() const {
    auto script = wait_for_line(
        [](const Json& l) { return l.value("call", "") == "AddScriptToExecuteOnDocumentCreated"; });
    if (!script) return {};
    std::smatch found;
    std::string text = (*script)["script"].get<std::string>();
    return std::regex_search(text, found, std::regex("[0-9a-f]{32}")) ? found.str() : std::string();
  }

  // The page's call as the bridge script sends it (the text JSON.stringify makes), posted from
  // source; returns its id.
  int call(const std::string& command, const std::string& args_json, const std::string& key,
           const std::string& source = std::string(origin) + "/", const std::string& frame = "main",
           bool with_key = true) {
    int id = ++next_id_;
    std::string text = "{" + (with_key ? "\"key\":" + Json(key).dump() + "," : std::string()) +
                       "\"id\":" + std::to_string(id) + ",\"command\":" + Json(command).dump() +
                       ",\"args\":" + args_json + "}";
    send(Json{{"op", "message"}, {"source", source}, {"frame", frame}, {"text", text}});
    return id;
  }

  // Messages the host posted to the page, parsed.
  std::vector<Json> posted() const {
    std::vector<Json> out;
    for (const Json& line : log()) {
      if (line.value("call", "") != "PostWebMessageAsJson") continue;
      out.push_back(Json::parse(line["json"].get<std::string>(), nullptr, false));
    }
    return out;
  }

  std::vector<Json> answers(int id) const {
    std::vector<Json> out;
    for (const Json& message : posted()) {
      if (message.is_object() && message.contains("id") && message["id"] == id)
        out.push_back(message);
    }
    return out;
  }

  std::optional<Json> wait_for_answer(int id, std::chrono::milliseconds limit = 20s) const {
    std::optional<Json> found;
    wait_for(
        [&] {
          auto all = answers(id);
          if (!all.empty()) found = all.front();
          return found.has_value();
        },
        limit);
    return found;
  }

  // Calls answered before this returns stay answered as often as they were: the host answers in
  // order on its one UI thread, so a later keyed call's answer comes after theirs.
  void settle(const std::string& key) {
    int barrier = call("app_data_dir", "{}", key);
    ASSERT_TRUE(wait_for_answer(barrier)) << "the host stopped answering";
  }

  std::optional<Json> request(const std::string& uri) {
    std::string tag = "request-" + std::to_string(++next_id_);
    send(Json{{"op", "request"}, {"uri", uri}, {"tag", tag}});
    auto line = wait_for_line([&](const Json& l) {
      return l.value("event", "") == "WebResourceRequested" && l.value("tag", "") == tag;
    });
    if (!line) return std::nullopt;
    return (*line)["response"];
  }

 private:
  fs::path folder_;
  fs::path log_;
  fs::path control_;
  PROCESS_INFORMATION process_{};
  BOOL started_ = FALSE;
  int next_id_ = 0;
};

std::size_t seq_of(const Host& host, const std::function<bool(const Json&)>& match) {
  auto line = host.wait_for_line(match);
  return line ? (*line)["seq"].get<std::size_t>() : 0;
}

TEST(WebView2Host, AddsTheBridgeScriptThenNavigatesToItsOrigin) {
  Host host;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_until_loaded());
  std::size_t script = seq_of(host, [](const Json& l) {
    return l.value("call", "") == "AddScriptToExecuteOnDocumentCreated";
  });
  std::size_t navigate =
      seq_of(host, [](const Json& l) { return l.value("call", "") == "Navigate"; });
  ASSERT_NE(script, 0u);
  ASSERT_NE(navigate, 0u);
  EXPECT_LT(script, navigate) << "the page could run before its bridge";
  auto target = host.wait_for_line([](const Json& l) { return l.value("call", "") == "Navigate"; });
  EXPECT_EQ((*target)["uri"], std::string(origin) + "/");
  EXPECT_EQ(host.key().size(), 32u) << "no invocation key in the bridge script";

  // The page never leaves its origin by itself; links the user follows go to the browser.
  struct Case {
    const char* op;
    const char* uri;
    const char* outcome;
    bool expected;
  } cases[] = {
      {"navigate", "https://example.com/", "cancelled", true},
      {"navigate", "https://pravel.localhost.example.com/", "cancelled", true},
      {"navigate", "file:///C:/windows/win.ini", "cancelled", true},
      {"navigate", "https://pravel.localhost/index.html", "cancelled", false},
      {"new-window", "https://example.com/", "handled", true},
  };
  for (const Case& c : cases) {
    std::string tag = std::string(c.op) + " " + c.uri;
    host.send(Json{{"op", c.op}, {"uri", c.uri}, {"user", false}, {"tag", tag}});
    auto seen = host.wait_for_line(
        [&](const Json& l) { return l.contains(c.outcome) && l.value("tag", "") == tag; });
    ASSERT_TRUE(seen) << tag;
    EXPECT_EQ((*seen)[c.outcome], c.expected) << tag;
  }
}

TEST(WebView2Host, ServesTheEmbeddedFilesWithTheSecurityHeaders) {
  Host host;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_until_loaded());
  const fs::path dist = unix_path(PRAVEL_UI_DIST);
  const fs::path assets = unix_path(PRAVEL_SOURCE_DIR "/assets");
  struct Case {
    const char* path;
    int status;
    const char* type;
    fs::path file;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", dist / "index.html"},
      {"/index.html", 200, "text/html; charset=utf-8", dist / "index.html"},
      {"/app.js", 200, "text/javascript; charset=utf-8", dist / "app.js"},
      {"/app.js?v=2#top", 200, "text/javascript; charset=utf-8", dist / "app.js"},
      {"/app.css", 200, "text/css; charset=utf-8", dist / "app.css"},
      {"/logo.png", 200, "image/png", assets / "logo.png"},
      {"/missing.js", 404, "text/plain; charset=utf-8", {}},
      {"/APP.JS", 404, "text/plain; charset=utf-8", {}},
      {"/icon-16.png", 404, "text/plain; charset=utf-8", {}},
      {"/app.js/", 404, "text/plain; charset=utf-8", {}},
  };
  for (const Case& c : cases) {
    auto response = host.request(std::string(origin) + c.path);
    ASSERT_TRUE(response) << c.path << ": no answer";
    EXPECT_EQ((*response)["status"], c.status) << c.path;
    const Json& headers = (*response)["headers"];
    EXPECT_EQ(headers.value("content-type", ""), c.type) << c.path;
    std::string policy = headers.value("content-security-policy", "");
    for (const char* directive :
         {"default-src 'self'", "script-src 'self'", "connect-src 'self'", "frame-src 'none'",
          "object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'", "form-action 'none'"}) {
      EXPECT_NE(policy.find(directive), std::string::npos) << c.path << ": CSP lacks " << directive;
    }
    EXPECT_EQ(headers.value("x-content-type-options", ""), "nosniff") << c.path;
    EXPECT_EQ(headers.value("cache-control", ""), "no-store") << c.path;
    if (c.status == 200) {
      std::string expected = read_file(c.file);
      ASSERT_FALSE(expected.empty()) << c.file;
      EXPECT_EQ((*response)["size"], expected.size()) << c.path;
      EXPECT_EQ((*response)["fnv1a"], fnv1a(expected)) << c.path << ": not the embedded file";
    }
  }
}

TEST(WebView2Host, AnswersAKeyedCallOnceAndRefusesEveryOtherCaller) {
  SettingsFile settings;
  Host host;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_until_loaded());
  const std::string key = host.key();
  ASSERT_EQ(key.size(), 32u);
  const std::string write = R"({"filename":"settings.json","content":"{\"x\":\"\ud83d\ude00\"}"})";

  // Callers that must never reach a command; a refusal, if the host answers at all, is a failure.
  std::string wrong_key = key;
  wrong_key[0] = wrong_key[0] == 'a' ? 'b' : 'a';
  struct Refused {
    const char* why;
    std::string key;
    bool with_key;
    std::string source;
    std::string frame;
  } refused[] = {
      {"wrong key", wrong_key, true, "https://pravel.localhost/", "main"},
      {"empty key", "", true, "https://pravel.localhost/", "main"},
      {"no key", "", false, "https://pravel.localhost/", "main"},
      {"all-zero key", std::string(32, '0'), true, "https://pravel.localhost/", "main"},
      {"another origin", key, true, "https://example.com/", "main"},
      {"origin with our name inside", key, true, "https://pravel.localhost.example.com/", "main"},
      {"plain http", key, true, "http://pravel.localhost/", "main"},
      {"another port", key, true, "https://pravel.localhost:8443/", "main"},
      {"sub-frame", key, true, "https://pravel.localhost/", "sub"},
  };
  for (const Refused& r : refused) {
    int id = host.call("write_app_file", write, r.key, r.source, r.frame, r.with_key);
    host.settle(key);
    auto answers = host.answers(id);
    EXPECT_LE(answers.size(), 1u) << r.why;
    for (const Json& answer : answers)
      EXPECT_EQ(answer["ok"], false) << r.why << ": " << answer.dump();
    EXPECT_FALSE(settings.exists()) << r.why << ": the command ran";
  }

  // The page's own call runs once and is answered once.
  int id = host.call("write_app_file", write, key);
  auto answer = host.wait_for_answer(id);
  ASSERT_TRUE(answer) << "never answered";
  EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  host.settle(key);
  EXPECT_EQ(host.answers(id).size(), 1u);
  EXPECT_EQ(settings.text(), "{\"x\":\"\xF0\x9F\x98\x80\"}");

  // Calls that fail are answered as failures, once each.
  const std::pair<const char*, const char*> failing[] = {
      {"read_app_file", R"({"filename":"not-ours.txt"})"},
      {"read_app_file", R"({"filename":42})"},
      {"no_such_command", "{}"},
  };
  for (const auto& [command, args] : failing) {
    int failed = host.call(command, args, key);
    auto failure = host.wait_for_answer(failed);
    ASSERT_TRUE(failure) << command << " " << args;
    EXPECT_EQ((*failure)["ok"], false) << command << " " << args;
    EXPECT_TRUE((*failure)["value"].is_string()) << command << " " << args;
    host.settle(key);
    EXPECT_EQ(host.answers(failed).size(), 1u) << command << " " << args;
  }
}

// JSON.stringify writes half an emoji as the escape \ud83d. Such a call must be answered once,
// either run with U+FFFD in its place or refused as a bad argument; today the host parses the
// call strictly and never answers, so the page waits forever. Enabled with the shared page-call
// unit that decodes every call.
TEST(WebView2Host, AnswersACallHoldingALoneSurrogate) {
  SettingsFile settings;
  Host host;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_until_loaded());
  const std::string key = host.key();
  int id = host.call("write_app_file", R"({"filename":"settings.json","content":"a\ud83db"})", key);
  auto answer = host.wait_for_answer(id, 10s);
  ASSERT_TRUE(answer) << "never answered";
  host.settle(key);
  EXPECT_EQ(host.answers(id).size(), 1u);
  if ((*answer)["ok"] == true) {
    EXPECT_EQ(settings.text(),
              "a\xEF\xBF\xBD"
              "b");
  } else {
    EXPECT_TRUE((*answer)["value"].is_string());
    EXPECT_FALSE(settings.exists());
  }
}

bool has_exstyle(HWND window, LONG_PTR bit) {
  return (GetWindowLongPtrW(window, GWL_EXSTYLE) & bit) != 0;
}

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// pravel.exe started, its page loaded and the library window shown.
void start_shown(Host& host, HWND& window) {
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_until_loaded());
  window = host.shown_window();
  ASSERT_NE(window, nullptr) << "the library window did not show";
}

TEST(WebView2Host, OverlayFillsTheMonitorOnTopAndFinishingPutsTheWindowBack) {
  Host host;
  HWND window = nullptr;
  start_shown(host, window);
  if (HasFatalFailure()) return;
  const std::string key = host.key();
  RECT before;
  GetWindowRect(window, &before);
  const LONG_PTR style_before = GetWindowLongPtrW(window, GWL_STYLE);
  EXPECT_FALSE(has_exstyle(window, WS_EX_TOPMOST));

  int shown = host.call("show_ai_overlay_window", "{}", key);
  auto answer = host.wait_for_answer(shown);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], true);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  RECT full;
  EXPECT_TRUE(wait_for(
      [&] {
        GetWindowRect(window, &full);
        return same_rect(full, monitor.rcMonitor) && has_exstyle(window, WS_EX_TOPMOST);
      },
      5s))
      << "window " << full.left << "," << full.top << "," << full.right << "," << full.bottom;
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0)
      << "still framed";
  // The view fills the whole window.
  const LONG width = monitor.rcMonitor.right - monitor.rcMonitor.left;
  const LONG height = monitor.rcMonitor.bottom - monitor.rcMonitor.top;
  EXPECT_TRUE(host.wait_for_line(
      [&](const Json& l) {
        return l.value("call", "") == "Controller.put_Bounds" &&
               l["rect"] == Json{0, 0, width, height};
      },
      5s))
      << "the view does not fill the screen";

  int finished = host.call("finish_ai_capture", R"({"content":null,"paste":false})", key);
  answer = host.wait_for_answer(finished);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  EXPECT_TRUE(wait_for([&] { return !IsWindowVisible(window); }, 5s)) << "still shown";
  EXPECT_TRUE(wait_for([&] { return !has_exstyle(window, WS_EX_TOPMOST); }, 5s)) << "still on top";
  RECT after;
  GetWindowRect(window, &after);
  EXPECT_TRUE(same_rect(after, before)) << "placement not restored";
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW,
            style_before & WS_OVERLAPPEDWINDOW);

  // Shown again from the tray; closing hides it and the program stays.
  constexpr UINT tray_message = WM_APP + 1;
  HWND tray = find_window(host.pid(), L"PravelTray");
  ASSERT_NE(tray, nullptr);
  PostMessageW(tray, tray_message, 1, WM_LBUTTONUP);
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(window) != FALSE; }, 5s))
      << "tray did not show";
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_for([&] { return !IsWindowVisible(window); }, 5s)) << "close did not hide";
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(host.running()) << "the process ended on close";
  EXPECT_TRUE(IsWindow(window)) << "the window was destroyed";
  host.settle(key);  // the page still answers while hidden
}

// Runs one xdotool command outside Wine through keyboard_driver.sh; true when it succeeded.
bool outside_keyboard(const std::string& xdotool_args) {
  const char* requests = std::getenv("PRAVEL_TEST_KEYBOARD");
  if (!requests) return false;
  const fs::path done = std::string(requests) + ".done";
  auto statuses = [&] {
    std::vector<std::string> lines;
    std::ifstream in(done);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  const std::size_t before = statuses().size();
  {
    std::ofstream out(fs::path(requests), std::ios::app | std::ios::binary);
    out << xdotool_args << '\n';
  }
  if (!wait_for([&] { return statuses().size() > before; }, 20s)) return false;
  return statuses().back() == "0";
}

// The bridge scripts the host gave its pages so far, in order.
std::vector<std::string> bridge_scripts(const Host& host) {
  std::vector<std::string> scripts;
  for (const Json& line : host.log()) {
    if (line.value("call", "") == "AddScriptToExecuteOnDocumentCreated") {
      scripts.push_back(line["script"].get<std::string>());
    }
  }
  return scripts;
}

// Calls a command with the page's key and expects it answered and done.
void expect_done(Host& host, const char* command, const std::string& args, const std::string& key) {
  int id = host.call(command, args, key);
  auto answer = host.wait_for_answer(id);
  ASSERT_TRUE(answer) << command << ": no answer";
  ASSERT_EQ((*answer)["ok"], true) << command << ": " << answer->dump();
}

// Gives the EDIT client's first field the focus, as a person would with the mouse. Wine keeps its
// own idea of the foreground window beside the X focus: both are set.
void focus_edit_client(const pravel::testing::EditClient& client) {
  ASSERT_TRUE(outside_keyboard("search --sync --onlyvisible --name ^pravel.edit.client.A$ windowfocus --sync"));
  SetForegroundWindow(client.a());
  ASSERT_TRUE(wait_for([&] { return GetForegroundWindow() == client.a(); }, 5s));
  std::this_thread::sleep_for(300ms);
}

std::string key_in(const std::string& script) {
  std::smatch found;
  return std::regex_search(script, found, std::regex("[0-9a-f]{32}")) ? found.str() : std::string();
}

TEST(WebView2Host, AHiddenWindowLetsItsPageGoAndTheTrayBringsANewOne) {
  Host host;
  HWND window = nullptr;
  start_shown(host, window);
  if (HasFatalFailure()) return;
  const std::string first_key = host.key();
  expect_done(host, "set_expansion_shortcuts",
              R"({"shortcuts":[{"shortcut":"qhey","content":"Hello from Pravel"}]})", first_key);
  // The page says it may go a moment after the window hides; while it shows, it stays.
  expect_done(host, "set_page_rest", R"({"releaseAfterSeconds":0.2,"busy":false})", first_key);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(500ms);
  auto closed = [](const Json& l) { return l.value("call", "") == "Controller.Close"; };
  EXPECT_FALSE(host.wait_for_line(closed, 0ms)) << "let go while shown";

  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_for([&] { return !IsWindowVisible(window); }, 5s)) << "close did not hide";
  ASSERT_TRUE(host.wait_for_line(closed, 10s)) << "the hidden window kept its page";
  EXPECT_TRUE(host.running());
  EXPECT_EQ(bridge_scripts(host).size(), 1u) << "a page came back by itself";

  // With the page gone, the shortcut the page registered still expands in another program,
  // typed from outside Wine as a person types.
  if (std::getenv("PRAVEL_TEST_KEYBOARD")) {
    pravel::testing::EditClient client(PRAVEL_EDIT_CLIENT);
    ASSERT_TRUE(client.ready());
    focus_edit_client(client);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(outside_keyboard("type --delay 60 qhey"));
    const std::wstring want = L"Hello from Pravel";
    EXPECT_EQ(pravel::testing::EditClient::wait_text(client.a(), want), want);
    EXPECT_EQ(bridge_scripts(host).size(), 1u) << "the expansion brought a page back";
  }

  // The tray's left click shows the window with a new page, which has a key of its own and
  // knows that it replaces one that was let go.
  constexpr UINT tray_message = WM_APP + 1;
  HWND tray = find_window(host.pid(), L"PravelTray");
  ASSERT_NE(tray, nullptr);
  PostMessageW(tray, tray_message, 1, WM_LBUTTONUP);
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(window) != FALSE; }, 5s)) << "tray did not show";
  ASSERT_TRUE(wait_for([&] { return bridge_scripts(host).size() == 2; }, 10s)) << "no new page";
  const std::string script = bridge_scripts(host)[1];
  const std::string second_key = key_in(script);
  EXPECT_EQ(second_key.size(), 32u);
  EXPECT_NE(second_key, first_key);
  EXPECT_NE(script.find("resumed: true"), std::string::npos);
  EXPECT_NE(bridge_scripts(host)[0].find("resumed: false"), std::string::npos);

  int fresh = host.call("app_data_dir", "{}", second_key);
  auto answer = host.wait_for_answer(fresh);
  ASSERT_TRUE(answer) << "the new page is not heard";
  EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  int stale = host.call("app_data_dir", "{}", first_key);
  answer = host.wait_for_answer(stale);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], false) << "the old page's key still opens the bridge";
}

// A page brought back by an AI shortcut while the window stays hidden is not let go as soon as it
// speaks: its hidden time counts from its return, so that its overlay has time to open.
TEST(WebView2Host, APageBackForAnAiShortcutIsKeptWhileItsOverlayOpens) {
  if (!std::getenv("PRAVEL_TEST_KEYBOARD")) GTEST_SKIP() << "needs keyboard_driver.sh";
  Host host;
  HWND window = nullptr;
  start_shown(host, window);
  if (HasFatalFailure()) return;
  const std::string first_key = host.key();
  expect_done(host, "set_expansion_shortcuts",
              R"({"shortcuts":[{"shortcut":"qai","content":"Describe the screen","aiMode":true}]})", first_key);
  expect_done(host, "set_page_rest", R"({"releaseAfterSeconds":1,"busy":false})", first_key);
  if (HasFatalFailure()) return;
  auto closes = [&] {
    std::size_t n = 0;
    for (const Json& line : host.log()) n += line.value("call", "") == "Controller.Close";
    return n;
  };
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_for([&] { return closes() == 1; }, 10s)) << "the hidden window kept its page";
  std::this_thread::sleep_for(1500ms);  // hidden well past the delay

  pravel::testing::EditClient client(PRAVEL_EDIT_CLIENT);
  ASSERT_TRUE(client.ready());
  focus_edit_client(client);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(outside_keyboard("type --delay 60 qai"));
  ASSERT_TRUE(wait_for([&] { return bridge_scripts(host).size() == 2; }, 10s)) << "the AI shortcut brought no page back";
  const std::string second_key = key_in(bridge_scripts(host)[1]);

  // The new page speaks before its overlay opens (it has yet to take the request).
  expect_done(host, "set_page_rest", R"({"releaseAfterSeconds":3,"busy":false})", second_key);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(closes(), 1u) << "the page back for the AI shortcut was let go at once";
  EXPECT_TRUE(host.running());
}

TEST(WebView2Host, EventsReachThePage) {
  if (!std::getenv("PRAVEL_TEST_KEYBOARD")) GTEST_SKIP() << "needs keyboard_driver.sh";
  Host host;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.wait_until_loaded());
  const std::string key = host.key();
  int set = host.call("set_expansion_shortcuts",
                      R"({"shortcuts":[{"shortcut":"qai","content":"Describe the screen",)"
                      R"("title":"Look","aiMode":true}]})",
                      key);
  auto answer = host.wait_for_answer(set);
  ASSERT_TRUE(answer);
  ASSERT_EQ((*answer)["ok"], true) << answer->dump();

  // The user types the AI shortcut: the hook fires and the request reaches the page as an event.
  ASSERT_TRUE(outside_keyboard("search --sync --onlyvisible --name ^Pravel$ windowfocus --sync"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(outside_keyboard("type --delay 60 qai"));
  std::optional<Json> event;
  ASSERT_TRUE(wait_for([&] {
    for (const Json& message : host.posted()) {
      if (message.is_object() && message.value("event", "") == "ai-help-requested") event = message;
    }
    return event.has_value();
  })) << "no event reached the page";
  const Json& payload = (*event)["payload"];
  EXPECT_EQ(payload.value("shortcut", ""), "qai");
  EXPECT_EQ(payload.value("instructions", ""), "Describe the screen");
  EXPECT_EQ(payload.value("title", ""), "Look");
  EXPECT_EQ(payload.value("screenshot", "").rfind("data:image/png;base64,", 0), 0u);
  EXPECT_FALSE(event->contains("id")) << "an event is not an answer";
}

// The snippet picker is the main window made a small frameless box, centred and above every
// window; closing it puts the window back as it was, shown or hidden. Its hotkey reaches the page.
TEST(WebView2Host, PickerIsASmallBoxOnTopAndClosingPutsTheWindowBack) {
  Host host;
  HWND window = nullptr;
  start_shown(host, window);
  if (HasFatalFailure()) return;
  const std::string key = host.key();
  RECT before;
  GetWindowRect(window, &before);
  const LONG_PTR style_before = GetWindowLongPtrW(window, GWL_STYLE);

  auto open_picker = [&] {
    int shown = host.call("show_picker_window", "{}", key);
    auto answer = host.wait_for_answer(shown);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true) << answer->dump();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT box{};
    EXPECT_TRUE(wait_for(
        [&] {
          GetWindowRect(window, &box);
          return box.right - box.left == 640 && box.bottom - box.top == 440 &&
                 has_exstyle(window, WS_EX_TOPMOST) && IsWindowVisible(window);
        },
        5s))
        << "box " << box.left << "," << box.top << "," << box.right << "," << box.bottom;
    const RECT& work = monitor.rcWork;
    EXPECT_LE(std::abs((box.left - work.left) - (work.right - box.right)), 1) << "not centred";
    EXPECT_GE(box.top, work.top);
    EXPECT_LE(box.bottom, work.bottom);
    // A thin border, no title bar and no sizing frame.
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & (WS_DLGFRAME | WS_THICKFRAME), 0)
        << "still framed";
    RECT client;
    GetClientRect(window, &client);
    EXPECT_TRUE(host.wait_for_line(
        [&](const Json& l) {
          return l.value("call", "") == "Controller.put_Bounds" &&
                 l["rect"] == Json{0, 0, client.right, client.bottom};
        },
        5s))
        << "the view does not fill the box";
  };
  auto close_picker = [&] {
    int finished = host.call("finish_picker", R"({"shortcut":null,"content":null})", key);
    auto answer = host.wait_for_answer(finished);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true) << answer->dump();
    EXPECT_TRUE(wait_for([&] { return !has_exstyle(window, WS_EX_TOPMOST); }, 5s))
        << "still on top";
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW,
              style_before & WS_OVERLAPPEDWINDOW)
        << "the frame did not come back";
  };

  // Over the shown library window: afterwards the window is where and as it was.
  open_picker();
  close_picker();
  RECT after;
  EXPECT_TRUE(wait_for([&] {
    GetWindowRect(window, &after);
    return IsWindowVisible(window) && same_rect(after, before);
  }, 5s))
      << "placement not restored: " << after.left << "," << after.top << "," << after.right << ","
      << after.bottom;

  // Over a hidden window: it is hidden again afterwards, and closing it later still hides.
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_for([&] { return !IsWindowVisible(window); }, 5s)) << "close did not hide";
  open_picker();
  close_picker();
  EXPECT_TRUE(wait_for([&] { return !IsWindowVisible(window); }, 5s)) << "left shown";
  GetWindowRect(window, &after);
  EXPECT_TRUE(same_rect(after, before)) << "placement not restored while hidden";

  // The hotkey, pressed from outside Wine, reaches the page as the picker's event. Wine hears
  // keys only while one of its windows has the focus: the library window is shown for that.
  if (!std::getenv("PRAVEL_TEST_KEYBOARD")) return;
  constexpr UINT tray_message = WM_APP + 1;
  HWND tray = find_window(host.pid(), L"PravelTray");
  ASSERT_NE(tray, nullptr);
  PostMessageW(tray, tray_message, 1, WM_LBUTTONUP);
  ASSERT_TRUE(wait_for([&] { return IsWindowVisible(window) != FALSE; }, 5s));
  ASSERT_TRUE(outside_keyboard("search --sync --onlyvisible --name ^Pravel$ windowfocus --sync"));
  int set = host.call("set_picker_hotkey", R"({"hotkey":"Ctrl+Alt+Space"})", key);
  auto answer = host.wait_for_answer(set);
  ASSERT_TRUE(answer);
  ASSERT_EQ((*answer)["ok"], true) << answer->dump();
  ASSERT_TRUE(outside_keyboard("key --clearmodifiers ctrl+alt+space"));
  EXPECT_TRUE(wait_for([&] {
    for (const Json& message : host.posted()) {
      if (message.is_object() && message.value("event", "") == "picker-requested") return true;
    }
    return false;
  }, 10s)) << "the hotkey did not reach the page";
  int taken = host.call("take_picker_request", "{}", key);
  answer = host.wait_for_answer(taken);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  EXPECT_EQ((*answer)["value"], true) << answer->dump();
}

#ifdef PRAVEL_REAL_WEBVIEW2_LOADER
// The loader from the SDK package, with no runtime installed (as on this machine): the window
// says what is missing and the program keeps running.
TEST(WebView2Host, RealLoaderWithoutTheRuntimeShowsWhatIsMissing) {
  Host host(PRAVEL_REAL_WEBVIEW2_LOADER);
  ASSERT_TRUE(host.started());
  HWND window = nullptr;
  HWND message = nullptr;
  ASSERT_TRUE(wait_for([&] {
    window = find_window(host.pid(), L"PravelWindow");
    return window && (message = FindWindowExW(window, nullptr, L"STATIC", nullptr));
  })) << "no message";
  wchar_t text[1024];
  GetWindowTextW(message, text, 1024);
  std::wstring shown = text;
  EXPECT_EQ(shown.rfind(L"Pravel needs the Microsoft Edge WebView2 Runtime.", 0), 0u);
  EXPECT_NE(shown.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::wstring::npos);
  EXPECT_NE(shown.find(L"Expansion and the tray icon keep working meanwhile."), std::wstring::npos);
  // The package's loader did load: what is missing is the runtime, not the loader.
  EXPECT_EQ(shown.find(L"WebView2Loader.dll"), std::wstring::npos) << "the loader did not load";
  EXPECT_TRUE(host.running());
}
#endif

}  // namespace
