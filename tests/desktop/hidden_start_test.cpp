// A start at sign-in (`pravel --hidden`): no window shows, yet the page loads behind it and
// registers the library's shortcuts, so typing one into another application expands it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bridge/json.hpp"
#include "support.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs once the page has loaded: waits for the library window behind the hidden window.
constexpr const char* loaded_probe = R"JS(
await until(() => document.querySelector('.view-heading'), 'the library window');
return JSON.stringify({ cards: document.querySelectorAll('article').length });
)JS";

class HiddenStart : public testing::PravelWindowTest {
 protected:
  void prepare() override {
    ASSERT_TRUE(x_.ok());
    const fs::path app = dir_ / "data" / "com.velmar.desktop";
    fs::create_directories(app);
    Json snippet = {{"id", "s1"},
                    {"title", "Greeting"},
                    {"shortcut", ";hey"},
                    {"content", "Hello from Pravel"}};
    std::ofstream(app / "library.json")
        << Json{{"groups", Json::array()}, {"snippets", Json::array({snippet})}}.dump(2);
  }

  testing::XWindows x_;
  // Ended in the reverse order: the terminal first.
  std::optional<testing::PravelRun> pravel_;
  std::optional<testing::Terminal> xterm_;
};

TEST_F(HiddenStart, ShowsNoWindowButItsShortcutsExpand) {
  pravel_.emplace(dir_, std::string(testing::probe_helpers) + loaded_probe, true,
                  std::vector<std::string>{"--hidden"});
  ASSERT_TRUE(pravel_->started());
  Json loaded = pravel_->probe(90s);
  ASSERT_FALSE(loaded.contains("error")) << loaded.dump() << "\n" << pravel_->errors();
  EXPECT_EQ(loaded["cards"], 1);

  auto window = x_.find(pravel_->pid(), "Pravel");
  EXPECT_FALSE(window && x_.viewable(*window)) << "the window shows";

  // The registration follows the load asynchronously.
  std::this_thread::sleep_for(1s);
  xterm_.emplace(dir_ / "out.txt");
  ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
  ASSERT_TRUE(xterm_->focused());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("a ;hey");
  std::this_thread::sleep_for(600ms);
  keyboard.type(" b\n");

  const std::string want = "a Hello from Pravel b\n";
  const std::string seen = testing::wait_for_file(
      dir_ / "out.txt", [&](const std::string& text) { return text == want; }, 10s);
  EXPECT_EQ(seen, want) << pravel_->errors();

  window = x_.find(pravel_->pid(), "Pravel");
  EXPECT_FALSE(window && x_.viewable(*window)) << "the window showed later";
}

}  // namespace
}  // namespace pravel
