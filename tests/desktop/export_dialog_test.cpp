// End to end: exporting the library from the real window. A click on the page's export button
// starts a download of the backup; the shell asks where to put it in a save dialog and writes the
// file there. The test plays the user with xdotool: it clicks the button, finds the dialog by its
// title, types or accepts a name and presses Enter or Escape, and then reads what is on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json.hpp"
#include "support.hpp"

extern char** environ;

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::command_output;
using testing::pravel_program;

std::string read_text(const fs::path& path) { return testing::read_file(path); }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename());
  return names;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// xdotool with its output silenced; true when it succeeded.
bool xdotool(const std::string& arguments) { return testing::xdotool(arguments) == 0; }

// Polls `done` every 50 ms until it holds or `limit` has passed; true when it held.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::string utc_date() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// The stored library: a group, a snippet in it, one outside any group and one in the trash, with
// text that JSON has to escape. It is stored exactly as the page writes it, so the start leaves it
// as it is and any change on disk would show.
constexpr const char* export_text = R"({
  "groups": [
    {
      "id": "g-work",
      "name": "Work"
    }
  ],
  "snippets": [
    {
      "id": "s-sig",
      "title": "Signature",
      "shortcut": ";sig",
      "content": "Best regards,\n\"Ana\" Grüß — ✓",
      "aiMode": false,
      "groupId": "g-work",
      "favorite": true,
      "kind": "doc",
      "createdAt": "2025-01-01T00:00:00.000Z",
      "updatedAt": "2025-01-02T00:00:00.000Z",
      "deletedAt": null
    },
    {
      "id": "s-ai",
      "title": "Explain",
      "shortcut": ";ex",
      "content": "Explain the marked area",
      "aiMode": true,
      "groupId": null,
      "favorite": false,
      "kind": "ai",
      "createdAt": "2025-01-03T00:00:00.000Z",
      "updatedAt": "2025-01-03T00:00:00.000Z",
      "deletedAt": null
    },
    {
      "id": "s-old",
      "title": "Old address",
      "shortcut": ";addr",
      "content": "1 Old Street",
      "aiMode": false,
      "groupId": null,
      "favorite": false,
      "kind": "doc",
      "createdAt": "2024-06-01T00:00:00.000Z",
      "updatedAt": "2024-06-01T00:00:00.000Z",
      "deletedAt": "2025-01-04T00:00:00.000Z"
    }
  ]
})";

// Waits for the library window and reports where the export and import buttons are, in window
// coordinates.
constexpr const char* ready_probe = R"JS(
const end = Date.now() + 60000;
for (;;) {
  const button = document.querySelector('[aria-label="Export a sensitive JSON backup"]');
  const importer = document.querySelector('[aria-label="Import a Pravel JSON backup"]');
  const cards = document.querySelectorAll('article');
  if (button && importer && cards.length > 0) {
    const box = button.getBoundingClientRect();
    const importBox = importer.getBoundingClientRect();
    if (box.width > 0 && importBox.width > 0) {
      return JSON.stringify({
        x: Math.round(box.left + box.width / 2),
        y: Math.round(box.top + box.height / 2),
        importX: Math.round(importBox.left + importBox.width / 2),
        importY: Math.round(importBox.top + importBox.height / 2),
        scale: window.devicePixelRatio,
        cards: [...cards].map((card) => card.getAttribute('aria-label')),
      });
    }
  }
  if (Date.now() > end) throw new Error('timed out waiting for the library window');
  await new Promise((r) => setTimeout(r, 50));
}
)JS";

// Gives `window` the keyboard focus and waits until it has it: a window that has just been mapped
// is not managed by the window manager yet, and keys sent before it has the focus go elsewhere.
bool focus(const std::string& window, std::chrono::milliseconds limit = 30s) {
  return wait_for(
      [&] {
        std::string active = command_output("xdotool getactivewindow 2>/dev/null");
        if (active.substr(0, active.find('\n')) == window) return true;
        xdotool("windowactivate " + window);
        return false;
      },
      limit);
}

// One run of pravel with its data under `dir`; ended by SIGTERM when it goes.
class PravelRun {
 public:
  explicit PravelRun(const fs::path& dir) : report_(dir / "report.jsonl") {
    std::ofstream(dir / "probe.js") << ready_probe;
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
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = 0;
    return false;
  }

  // The probe's result, parsed, or an object with "error".
  Json probe(std::chrono::seconds limit = 90s) {
    Json result{{"error", "no probe result"}};
    wait_for(
        [&] {
          std::ifstream in(report_);
          for (std::string line; std::getline(in, line);) {
            Json parsed = Json::parse(line, nullptr, false);
            if (parsed.is_discarded() || parsed.value("event", "") != "probe") continue;
            if (!parsed.value("ok", false)) {
              result = Json{{"error", parsed.value("error", "probe failed")}};
            } else {
              const Json& value = parsed["value"];
              result = value.is_string() ? Json::parse(value.get<std::string>(), nullptr, false) : value;
            }
            return true;
          }
          return false;
        },
        limit);
    return result;
  }

  // Visible windows of this process whose title matches `pattern` (a regular expression).
  std::vector<std::string> windows(const std::string& pattern) const {
    std::vector<std::string> ids;
    std::istringstream lines(command_output("xdotool search --all --onlyvisible --pid " + std::to_string(pid_) +
                                            " --name " + quoted(pattern) + " 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) ids.push_back(line);
    }
    return ids;
  }

  // The first visible window matching `pattern`, waited for; empty when none came.
  std::string wait_window(const std::string& pattern, std::chrono::milliseconds limit = 30s) const {
    std::string id;
    wait_for(
        [&] {
          auto found = windows(pattern);
          if (!found.empty()) id = found.front();
          return !id.empty();
        },
        limit);
    return id;
  }

  bool wait_window_gone(const std::string& id, std::chrono::milliseconds limit = 30s) const {
    return wait_for(
        [&] {
          for (const auto& window : windows(".*")) {
            if (window == id) return false;
          }
          return true;
        },
        limit);
  }

 private:
  fs::path report_;
  pid_t pid_ = 0;
};

constexpr const char* dialog_title = "^Export library$";

class ExportDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs tools/with-x.sh";
    ASSERT_TRUE(fs::exists(pravel_program()));
    ASSERT_TRUE(xdotool("version")) << "needs xdotool";
    char pattern[] = "/tmp/pravel-export-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    app_data_ = dir_ / "data" / "com.velmar.desktop";
    downloads_ = dir_ / "downloads";
    chosen_ = dir_ / "chosen";
    for (const auto& folder : {app_data_, downloads_, chosen_, dir_ / "config", dir_ / "cache"}) {
      fs::create_directories(folder);
    }
    // The save dialog opens in the user's download folder.
    std::ofstream(dir_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads_.string() << "\"\n";
    stored_library_ = export_text;
    std::ofstream(app_data_ / "library.json", std::ios::binary) << stored_library_;
  }
  void TearDown() override {
    // The program has ended, but a helper it started (the desktop's recent-files or settings
    // writer) may still add a file under the folder for a moment: try again briefly.
    std::error_code failed;
    for (int i = 0; !dir_.empty() && i < 10; ++i) {
      fs::remove_all(dir_, failed);
      if (!failed) break;
      std::this_thread::sleep_for(200ms);
    }
  }

  // Starts pravel and waits until the page shows the library; the export button's place is kept.
  void start(PravelRun& app) {
    ASSERT_TRUE(app.started());
    Json seen = app.probe();
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_EQ(seen["cards"], (Json::array({"Signature", "Explain"})));
    const double scale = seen["scale"].get<double>();
    button_x_ = static_cast<int>(seen["x"].get<double>() * scale);
    button_y_ = static_cast<int>(seen["y"].get<double>() * scale);
    import_x_ = static_cast<int>(seen["importX"].get<double>() * scale);
    import_y_ = static_cast<int>(seen["importY"].get<double>() * scale);
    main_window_ = app.wait_window("^Pravel$");
    ASSERT_FALSE(main_window_.empty());
  }

  // Clicks a button of the page as a user does and returns the dialog with `title` that opens.
  std::string click_for_dialog(PravelRun& app, int x, int y, const std::string& title) {
    // A notification of the page can lie over the button for a moment, so the click is repeated
    // until the dialog shows; once it shows, it is modal and further clicks cannot open another.
    std::string dialog;
    for (int attempt = 0; attempt < 10 && dialog.empty(); ++attempt) {
      focus(main_window_);
      xdotool("mousemove --window " + main_window_ + " " + std::to_string(x) + " " +
              std::to_string(y) + " click 1");
      // Off the window, so that no tooltip opens over it.
      xdotool("mousemove 0 0");
      dialog = app.wait_window(title, 3s);
    }
    if (!dialog.empty() && !focus(dialog)) return {};
    return dialog;
  }
  std::string open_dialog(PravelRun& app) { return click_for_dialog(app, button_x_, button_y_, dialog_title); }

  // Opens the import dialog, picks `path` through the location field and confirms.
  bool import_file(PravelRun& app, const fs::path& path) {
    std::string dialog = click_for_dialog(app, import_x_, import_y_, "^Select File$");
    EXPECT_FALSE(dialog.empty()) << "no open dialog";
    if (dialog.empty()) return false;
    xdotool("key --clearmodifiers ctrl+l");
    xdotool("key --clearmodifiers ctrl+a");
    xdotool("type --delay 20 " + quoted(path.string()));
    // The first Enter may only take the completion the location field offers for the typed
    // name; it is pressed again while the dialog stays open and has the focus.
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (!focus(dialog, 5s)) return app.wait_window_gone(dialog);
      xdotool("key Return");
      if (app.wait_window_gone(dialog, 2s)) return true;
    }
    return false;
  }

  // Replaces the proposed name with `path` and confirms.
  static void type_path(const std::string& dialog, const fs::path& path) {
    focus(dialog);
    xdotool("key --clearmodifiers ctrl+a");
    xdotool("type --delay 20 " + quoted(path.string()));
    xdotool("key Return");
  }

  // Opens the save dialog, types `target` into it and waits until the dialog has closed.
  void export_to(PravelRun& app, const fs::path& target) {
    const std::string dialog = open_dialog(app);
    ASSERT_FALSE(dialog.empty()) << "no save dialog";
    type_path(dialog, target);
    ASSERT_TRUE(app.wait_window_gone(dialog));
  }

  // Waits until `path` holds exactly `text` (written whole, or not at all).
  static bool wait_content(const fs::path& path, const std::string& text, std::chrono::milliseconds limit = 30s) {
    return wait_for([&] { return fs::exists(path) && read_text(path) == text; }, limit);
  }

  // After an export that wrote nothing: one more export to `name` in the chosen folder works, and
  // it is the only file there or in the download folder; the stored library is untouched.
  void expect_next_export_is_the_only_file(PravelRun& app, const std::string& name) {
    const fs::path target = chosen_ / name;
    export_to(app, target);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(wait_content(target, export_text)) << read_text(target);
    EXPECT_EQ(names_in(chosen_), (std::set<std::string>{name}));
    EXPECT_TRUE(names_in(downloads_).empty());
    EXPECT_EQ(read_text(app_data_ / "library.json"), stored_library_);
    EXPECT_TRUE(app.running());
  }

  fs::path dir_;
  fs::path app_data_;
  fs::path downloads_;
  fs::path chosen_;
  std::string stored_library_;
  std::string main_window_;
  int button_x_ = 0;
  int button_y_ = 0;
  int import_x_ = 0;
  int import_y_ = 0;
};

TEST_F(ExportDialog, AcceptingTheProposedNameSavesTheIndentedLibraryInTheDownloadFolder) {
  PravelRun app(dir_);
  start(app);
  if (HasFatalFailure()) return;
  const std::string day_before = utc_date();
  std::string dialog = open_dialog(app);
  ASSERT_FALSE(dialog.empty()) << "no save dialog";
  xdotool("key Return");
  ASSERT_TRUE(app.wait_window_gone(dialog));

  // The name carries the UTC day of the export (the day may turn while the test runs).
  const std::string day_after = utc_date();
  ASSERT_TRUE(wait_for([&] { return !names_in(downloads_).empty(); }, 30s));
  const fs::path expected = downloads_ / ("pravel-backup-" + day_before + ".json");
  const fs::path later = downloads_ / ("pravel-backup-" + day_after + ".json");
  const fs::path written = fs::exists(later) && !fs::exists(expected) ? later : expected;
  EXPECT_TRUE(wait_content(written, export_text)) << read_text(written);
  EXPECT_EQ(names_in(downloads_), (std::set<std::string>{written.filename()}));
  EXPECT_TRUE(names_in(chosen_).empty());
  EXPECT_EQ(read_text(app_data_ / "library.json"), stored_library_);
}

TEST_F(ExportDialog, ATypedPathIsWhereTheBackupGoesAndAnExistingFileIsOnlyReplacedWhenConfirmed) {
  const fs::path target = chosen_ / "my backup.json";
  PravelRun app(dir_);
  start(app);
  if (HasFatalFailure()) return;

  export_to(app, target);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_content(target, export_text)) << read_text(target);
  EXPECT_EQ(names_in(chosen_), (std::set<std::string>{"my backup.json"}));
  EXPECT_TRUE(names_in(downloads_).empty());

  // The same path again: the dialog asks before replacing. Declining keeps the old file and the
  // save dialog; confirming replaces it.
  const std::string old_text = "an older backup the user keeps\n";
  std::ofstream(target, std::ios::binary) << old_text;
  std::string dialog = open_dialog(app);
  ASSERT_FALSE(dialog.empty()) << "no save dialog the second time";
  const auto before = app.windows(".*");
  type_path(dialog, target);
  // The question is the one window that was not there before.
  auto question = [&] {
    for (const auto& window : app.windows(".*")) {
      if (std::find(before.begin(), before.end(), window) == before.end()) return window;
    }
    return std::string();
  };
  std::string ask;
  ASSERT_TRUE(wait_for([&] { return !(ask = question()).empty(); }, 30s)) << "replaced without asking";
  ASSERT_TRUE(focus(ask));
  xdotool("key Escape");
  ASSERT_TRUE(app.wait_window_gone(ask));
  EXPECT_EQ(app.windows(dialog_title).size(), 1u);
  EXPECT_EQ(read_text(target), old_text);

  ASSERT_TRUE(focus(dialog));
  xdotool("key Return");
  ASSERT_TRUE(wait_for([&] { return !(ask = question()).empty(); }, 30s));
  ASSERT_TRUE(focus(ask));
  xdotool("key alt+r");
  ASSERT_TRUE(app.wait_window_gone(dialog));
  EXPECT_TRUE(wait_content(target, export_text)) << read_text(target);
  EXPECT_EQ(names_in(chosen_), (std::set<std::string>{"my backup.json"}));
  EXPECT_EQ(read_text(app_data_ / "library.json"), stored_library_);
}

TEST_F(ExportDialog, EscapeWritesNothingAndTheWindowStillExports) {
  PravelRun app(dir_);
  start(app);
  if (HasFatalFailure()) return;

  std::string dialog = open_dialog(app);
  ASSERT_FALSE(dialog.empty()) << "no save dialog";
  xdotool("key Escape");
  ASSERT_TRUE(app.wait_window_gone(dialog));
  EXPECT_TRUE(app.running());

  // The page and the shell still answer: a second export opens a fresh dialog and saves, and the
  // cancelled one left nothing behind anywhere.
  expect_next_export_is_the_only_file(app, "after-cancel.json");
}

// A place nobody may create files in (not even root): the save must fail, and say so, instead of
// closing the dialog as if the backup had been written.
TEST_F(ExportDialog, AFileThatCannotBeWrittenIsReportedAndNothingIsLeft) {
  const fs::path target = "/proc/pravel-export-test.json";
  ASSERT_FALSE(fs::exists(target));
  PravelRun app(dir_);
  start(app);
  if (HasFatalFailure()) return;

  export_to(app, target);
  if (HasFatalFailure()) return;
  std::string report = app.wait_window("^Export failed$");
  ASSERT_FALSE(report.empty()) << "the failed save was not reported";
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(focus(report));
  xdotool("key Escape");
  ASSERT_TRUE(app.wait_window_gone(report));

  // Nothing was left behind, and the next export works.
  expect_next_export_is_the_only_file(app, "second try.json");
}

// The way back: a file that is not a backup changes nothing; a backup picked in the window's open
// dialog, once the page's question is answered with "Replace" (Alt+R), replaces the library in
// memory (the next export shows it) and on disk.
TEST_F(ExportDialog, AnImportedBackupReplacesTheLibraryWhenAskedToAndABrokenFileChangesNothing) {
  const std::string backup = R"({
  "groups": [],
  "snippets": [
    {
      "id": "s-new",
      "title": "Imported",
      "shortcut": ";imp",
      "content": "From the backup",
      "aiMode": false,
      "groupId": null,
      "favorite": false,
      "kind": "doc",
      "createdAt": "2025-02-01T00:00:00.000Z",
      "updatedAt": "2025-02-01T00:00:00.000Z",
      "deletedAt": null
    }
  ]
})";
  const fs::path source = dir_ / "to-import.json";
  const fs::path broken = dir_ / "broken.json";
  std::ofstream(source, std::ios::binary) << backup;
  std::ofstream(broken, std::ios::binary) << "{\"groups\": [";
  PravelRun app(dir_);
  start(app);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(import_file(app, broken)) << "the import dialog did not open or close";
  ASSERT_TRUE(import_file(app, source)) << "the import dialog did not open or close the second time";
  // Nothing is replaced before the answer; Alt+R answers "Replace" once the question shows.
  EXPECT_EQ(read_text(app_data_ / "library.json"), stored_library_);
  EXPECT_TRUE(wait_for(
      [&] {
        focus(main_window_, 5s);
        xdotool("key --clearmodifiers alt+r");
        return wait_content(app_data_ / "library.json", backup, 2s);
      },
      30s))
      << read_text(app_data_ / "library.json");

  // The notification with "Undo" now lies over the top bar's buttons: the export is reached from
  // the keyboard, as the focus went back to the import button (Shift+Tab: the export button).
  const fs::path target = chosen_ / "after-import.json";
  ASSERT_TRUE(focus(main_window_));
  xdotool("key --clearmodifiers shift+Tab");
  xdotool("key --clearmodifiers Return");
  std::string dialog = app.wait_window(dialog_title);
  ASSERT_FALSE(dialog.empty()) << "no save dialog after the imports";
  ASSERT_TRUE(focus(dialog));
  type_path(dialog, target);
  ASSERT_TRUE(app.wait_window_gone(dialog));
  EXPECT_TRUE(wait_content(target, backup)) << read_text(target);
  EXPECT_EQ(read_text(app_data_ / "library.json"), backup);
  EXPECT_EQ(read_text(source), backup);
  EXPECT_TRUE(app.running());
}

}  // namespace
}  // namespace pravel
