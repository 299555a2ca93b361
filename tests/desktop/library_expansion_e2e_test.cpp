// End to end: a snippet created through the editor of the real window (WebKitGTK) expands when
// its shortcut is typed into another X client the way a person types it (through the Xvfb
// keyboard device; keys from the XTEST device are synthetic and ignored by the engine).
//
// The page is driven by a script that the shell runs after the page has loaded
// (PRAVEL_TEST_PROBE); its result comes back through PRAVEL_TEST_REPORT.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "bridge/json.hpp"
#include "support.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates the snippet through the editor as a user would, then waits until it is stored (after
// the shared probe helpers).
constexpr const char* create_probe = R"JS(
const settle = () => new Promise((r) => setTimeout(r, 50));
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
await fill(field(dialog, 'Shortcut'), ';hey');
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

class LibraryExpansionEndToEnd : public testing::PravelWindowTest {
 protected:
  void prepare() override { fs::create_directories(dir_ / "data" / "com.velmar.desktop"); }

  void start_xterm() {
    xterm_.emplace(dir_ / "out.txt");
    ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
    ASSERT_TRUE(xterm_->focused());
  }

  // Ended in the reverse order: the terminal first.
  std::optional<testing::PravelRun> pravel_;
  std::optional<testing::Terminal> xterm_;
};

TEST_F(LibraryExpansionEndToEnd, SnippetSavedInTheEditorExpandsInAnotherApplication) {
  pravel_.emplace(dir_, std::string(testing::probe_helpers) + create_probe, true);
  ASSERT_TRUE(pravel_->started());
  Json created = pravel_->probe(90s);
  ASSERT_FALSE(created.contains("error")) << created.dump() << "\n" << pravel_->errors();
  // Compared as strings: g++ 12 at -O3 reports a false array-bounds error in ordered_json's
  // comparison with a string literal.
  EXPECT_EQ(created.value("shortcut", std::string()), ";hey");
  EXPECT_EQ(created.value("content", std::string()), "Hello from Pravel");
  EXPECT_EQ(created["cards"], 1);

  // The registration follows the save asynchronously.
  std::this_thread::sleep_for(1s);
  start_xterm();
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("a ;hey");
  std::this_thread::sleep_for(600ms);
  keyboard.type(" b\n");

  const std::string want = "a Hello from Pravel b\n";
  const std::string seen =
      testing::wait_for_file(dir_ / "out.txt", [&](const std::string& text) { return text == want; }, 10s);
  EXPECT_EQ(seen, want) << pravel_->errors();
}

}  // namespace
}  // namespace pravel
