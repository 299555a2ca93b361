// A window hidden for a while lets its page go: WebKit's web and network processes end, the
// shortcuts the page registered keep expanding, and a later start (which shows the running copy)
// brings a new page. An encrypted library asks for its passcode again on that page, whose bridge
// says it replaces one that was let go, and expansion goes on meanwhile.
//
// The release delay is the page's own word through set_page_rest: the probe shortens it once
// the lock is created.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json.hpp"
#include "support.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first page creates a passcode lock (so the library file is encrypted) and asks to be let go
// half a second after the window hides; the page that comes back reports what it shows.
constexpr const char* probe = R"JS(
const type = async (field, text) => {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((r) => setTimeout(r, 50));
};
const ipc = window.__PRAVEL_IPC__;
if (ipc.resumed) {
  await until(() => document.querySelector('.lock-card'), 'the lock screen');
  // A page brought back by an AI shortcut shows the overlay over the lock screen.
  const end = Date.now() + 4000;
  while (!document.querySelector('.ai-overlay') && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  const overlay = document.querySelector('.ai-overlay') !== null;
  // The window may still be taking its full-screen size: until it has one, no element is at its
  // middle.
  let top = null;
  while (Date.now() < end + 4000) {
    top = innerWidth > 0 && innerHeight > 0 ? document.elementFromPoint(innerWidth / 2, innerHeight / 2) : null;
    if (top !== null && top.closest('.ai-overlay') !== null) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  await ipc.invoke('set_page_rest', { releaseAfterSeconds: 0.5, busy: overlay });
  return JSON.stringify({
    resumed: true, lockScreen: true, library: document.querySelector('.view-heading') !== null,
    overlay, overlayOnTop: top !== null && top.closest('.ai-overlay') !== null, top: top ? top.outerHTML.slice(0, 200) : null,
    size: [innerWidth, innerHeight],
  });
}
await until(() => document.querySelector('.view-heading'), 'the library window');
document.querySelector('[aria-label="Create an optional password lock"]').click();
const fields = await until(() => {
  const found = document.querySelectorAll('.lock-form input');
  return found.length === 2 ? found : null;
}, 'the setup form');
await type(fields[0], 'rest pass');
await type(fields[1], 'rest pass');
button('Create lock').click();
await until(() => document.querySelector('.view-heading'), 'the library window after creating the lock');
await until(async () => {
  const text = await ipc.invoke('read_app_file', { filename: 'library.json' });
  return text && JSON.parse(text).encrypted === true;
}, 'the encrypted library file');
await ipc.invoke('set_page_rest', { releaseAfterSeconds: 0.5, busy: false });
return JSON.stringify({ resumed: false, cards: document.querySelectorAll('article').length });
)JS";

// The names of pid's descendants, read from /proc.
std::vector<std::string> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testing::read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    pid_t parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> found{root};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (auto [pid, parent] : parents) {
      if (parent != found[i]) continue;
      found.push_back(pid);
      std::string comm = testing::read_file("/proc/" + std::to_string(pid) + "/comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      names.push_back(comm);
    }
  }
  return names;
}

bool has_webkit_process(pid_t root) {
  for (const std::string& name : descendants(root)) {
    if (name.rfind("WebKit", 0) == 0) return true;
  }
  return false;
}

// Whether pid has a GL driver mapped (Mesa's DRI drivers, and the LLVM they bring along): the
// shell draws nothing with GL itself, so a released page should leave none behind.
bool maps_gl_driver(pid_t pid) {
  std::string maps = testing::read_file("/proc/" + std::to_string(pid) + "/maps");
  return maps.find("_dri.so") != std::string::npos || maps.find("libLLVM") != std::string::npos ||
         maps.find("libgallium") != std::string::npos;
}

class PageRelease : public testing::PravelWindowTest {
 protected:
  void prepare() override {
    ASSERT_TRUE(x_.ok());
    const fs::path app = dir_ / "data" / "com.velmar.desktop";
    fs::create_directories(app);
    Json snippet = {{"id", "s1"},
                    {"title", "Greeting"},
                    {"shortcut", ";hey"},
                    {"content", "Hello from Pravel"}};
    Json ai = {{"id", "s2"},
               {"title", "Explain"},
               {"shortcut", ";ask"},
               {"content", "Explain the error"},
               {"aiMode", true}};
    std::ofstream(app / "library.json")
        << Json{{"groups", Json::array()}, {"snippets", Json::array({snippet, ai})}}.dump(2);
  }

  // The probe results of the pages loaded since the report last started over.
  std::vector<Json> probes() const {
    std::vector<Json> found;
    for (const Json& line : pravel_->report()) {
      if (line.value("event", "") != "probe") continue;
      const Json& value = line["value"];
      found.push_back(line.value("ok", false) && value.is_string()
                          ? Json::parse(value.get<std::string>(), nullptr, false)
                          : line);
    }
    return found;
  }

  // Types ";hey" into the terminal and waits for the expansion; what the terminal received (a
  // line at a time: `after` ends with Enter).
  std::string expand(const std::string& before, const std::string& after) {
    EXPECT_TRUE(xterm_->focus());
    testing::PhysicalKeyboard keyboard;
    EXPECT_TRUE(keyboard.ready());
    keyboard.type(before + ";hey");
    std::this_thread::sleep_for(600ms);
    keyboard.type(after);
    return testing::wait_for_file(
        dir_ / "out.txt",
        [&](const std::string& text) { return text.ends_with("Hello from Pravel" + after); }, 10s);
  }

  testing::XWindows x_;
  // Ended in the reverse order: the terminal first.
  std::optional<testing::PravelRun> pravel_;
  std::optional<testing::Terminal> xterm_;
};

TEST_F(PageRelease, AHiddenWindowLetsItsPageGoAndAShowBringsANewOne) {
  pravel_.emplace(dir_, std::string(testing::probe_helpers) + probe, true);
  ASSERT_TRUE(pravel_->started());
  Json first = pravel_->probe(120s);
  ASSERT_FALSE(first.contains("error")) << first.dump() << "\n" << pravel_->errors();
  EXPECT_EQ(first["resumed"], false);
  EXPECT_EQ(first["cards"], 2);
  EXPECT_TRUE(has_webkit_process(pravel_->pid())) << "no web process to begin with";

  auto window = x_.find(pravel_->pid(), "Pravel");
  ASSERT_TRUE(window);
  x_.request_close(*window);
  ASSERT_TRUE(testing::wait_until([&] { return !x_.viewable(*window); }, 30s)) << "close did not hide";

  ASSERT_TRUE(testing::wait_until([&] { return pravel_->event("page-released").has_value(); }, 30s))
      << "the page was not let go\n" << pravel_->errors();
  EXPECT_TRUE(testing::wait_until([&] { return !has_webkit_process(pravel_->pid()); }, 20s))
      << "WebKit's processes stayed";
  EXPECT_FALSE(maps_gl_driver(pravel_->pid())) << "the shell holds a GL driver without a page";

  xterm_.emplace(dir_ / "out.txt");
  ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
  EXPECT_EQ(expand("a ", " b\n"), "a Hello from Pravel b\n") << pravel_->errors();

  // A second start shows the running copy, which brings a new page (the report starts over).
  {
    testing::PravelRun second(dir_);
    ASSERT_TRUE(testing::wait_until([&] { return second.exit_status().has_value(); }, 30s))
        << "the second start kept running";
  }
  EXPECT_TRUE(testing::wait_until([&] { return x_.viewable(*window); }, 30s)) << "not shown again";
  Json back = pravel_->probe(120s);
  ASSERT_FALSE(back.contains("error")) << back.dump() << "\n" << pravel_->errors();
  EXPECT_EQ(back["resumed"], true);
  EXPECT_EQ(back["lockScreen"], true) << "the decrypted library outlived the page";
  EXPECT_EQ(back["library"], false);
  EXPECT_EQ(back["overlay"], false);
  EXPECT_TRUE(pravel_->event("page-restored").has_value());

  // The new page is locked, but the shortcuts the unlocked page registered still expand.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(expand("c ", " d\n"), "a Hello from Pravel b\nc Hello from Pravel d\n") << pravel_->errors();

  // Hidden and let go again, the page comes back for an AI shortcut and shows the overlay over
  // its lock screen: AI help needs no unlocking.
  x_.request_close(*window);
  ASSERT_TRUE(testing::wait_until([&] { return !x_.viewable(*window); }, 30s)) << "close did not hide";
  auto released = [&] {
    for (const Json& line : pravel_->report()) {
      if (line.value("event", "") == "page-released") return true;
    }
    return false;
  };
  ASSERT_TRUE(testing::wait_until(released, 30s)) << "the second page was not let go";
  ASSERT_TRUE(xterm_->focus());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("e ;ask");
  ASSERT_TRUE(testing::wait_until([&] { return probes().size() >= 2; }, 120s))
      << "no page came back for the AI shortcut\n" << pravel_->errors();
  Json ai = probes()[1];
  EXPECT_EQ(ai["resumed"], true) << ai.dump();
  EXPECT_EQ(ai["lockScreen"], true) << ai.dump();
  EXPECT_EQ(ai["overlay"], true) << ai.dump();
  EXPECT_EQ(ai["overlayOnTop"], true) << "the lock screen covers the overlay: " << ai.dump();
  EXPECT_TRUE(testing::wait_until([&] { return x_.viewable(*window); }, 30s)) << "no overlay window";
}

}  // namespace
}  // namespace pravel
