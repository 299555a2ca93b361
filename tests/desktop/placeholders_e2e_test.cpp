// Snippets that fill in placeholders and follow the case of their shortcut, end to end:
// `pravelctl engine` watches the keyboard while the test's GTK text client has the focus, and the
// test types the way a user does (through the Xvfb keyboard device).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bridge/json.hpp"
#include "support.hpp"
#include "text_client.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TextClient;
using testing::wait_for_value;

// The local date `days` from now in a strftime format (the test's own clock, not the engine's).
std::string local_date(const char* format, int days = 0) {
  const std::time_t when = std::time(nullptr) + days * 24 * 3600;
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

class PlaceholdersEndToEnd : public testing::EngineTest {
 protected:
  void TearDown() override {
    client_.reset();
    EngineTest::TearDown();
  }

  // Starts the engine with these shortcuts and the text client with the given clipboard, and
  // gives the client's first window the focus.
  void start(const Json& shortcuts, std::vector<std::string> client_args = {}) {
    start_engine(shortcuts);
    if (HasFatalFailure()) return;
    client_.emplace(std::move(client_args));
    ASSERT_TRUE(client_->ready());
    ASSERT_TRUE(TextClient::activate(client_->window_a()));
  }

  std::optional<TextClient> client_;
};

TEST_F(PlaceholdersEndToEnd, DateCursorAndCaseFilledInWhenExpanding) {
  start(Json::parse(R"([
    {"shortcut": ";dt", "content": "On {{date:%Y-%m-%d}} ({{date+1d:%A}}): <{{cursor}}>.", "title": "Dated",
     "placeholders": true},
    {"shortcut": ";sig", "content": "best regards, \u00e9mile", "title": "Signature", "matchCase": true},
    {"shortcut": ";raw", "content": "{{date}}", "title": "Literal"}
  ])"));
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());

  // The text goes out whole, then the cursor moves back between the brackets, where the next
  // key lands. (Run across midnight, the dates would differ.)
  const auto dated = [](const std::string& inner) {
    return "a On " + local_date("%Y-%m-%d") + " (" + local_date("%A", 1) + "): <" + inner + ">.";
  };
  keyboard.type("a ;dt");
  EXPECT_EQ(client_->wait_a(dated("")), dated(""));
  keyboard.type("x");
  EXPECT_EQ(client_->wait_a(dated("x")), dated("x"));

  // Case following, Unicode-aware; a snippet without the option types its text as written. The
  // cursor is still between the brackets.
  std::string inner = "x ";
  keyboard.type(" ;Sig");
  inner += "Best regards, \u00e9mile";
  EXPECT_EQ(client_->wait_a(dated(inner)), dated(inner));
  keyboard.type(" ;SIG");
  inner += " BEST REGARDS, \u00c9MILE";
  EXPECT_EQ(client_->wait_a(dated(inner)), dated(inner));
  keyboard.type(" ;raw");
  inner += " {{date}}";
  EXPECT_EQ(client_->wait_a(dated(inner)), dated(inner)) << read_file(dir_ / "engine.err");
}

// The clipboard's text, as another application put it there.
TEST_F(PlaceholdersEndToEnd, ClipboardTextFilledInWhenExpanding) {
  start(Json::parse(R"([
    {"shortcut": ";cb", "content": "[{{clipboard}}]", "title": "Clip", "placeholders": true}
  ])"),
        {"--clipboard", "copied \u2713 text"});
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("a ;cb");
  EXPECT_EQ(client_->wait_a("a [copied \u2713 text]"), "a [copied \u2713 text]");
}

// Key presses and pauses go out in order with the text into a real GTK client, modifiers held
// around their key; a key the user types during a pause waits behind the whole snippet.
TEST_F(PlaceholdersEndToEnd, KeyPressesAndPausesArriveInOrderWithTheText) {
  start(Json::parse(R"([
    {"shortcut": ";kl", "content": "line1{{key:Enter}}line2", "title": "Lines", "placeholders": true},
    {"shortcut": ";ks", "content": "ac{{key:Left}}b{{key:End}}{{key:Shift+Left}}C", "title": "Keys",
     "placeholders": true},
    {"shortcut": ";kp", "content": "1{{delay:400}}2", "title": "Pause", "placeholders": true}
  ])"));
  ASSERT_FALSE(HasFailure());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());

  keyboard.type("a ;kl");
  EXPECT_EQ(client_->wait_a("a line1\nline2"), "a line1\nline2");
  // Left moves the caret back, End forward again, Shift+Left selects what C then replaces.
  keyboard.type(" ;ks");
  EXPECT_EQ(client_->wait_a("a line1\nline2 abC"), "a line1\nline2 abC");
  keyboard.type(" ;kp");
  keyboard.type("x");
  EXPECT_EQ(client_->wait_a("a line1\nline2 abC 12x"), "a line1\nline2 abC 12x")
      << read_file(dir_ / "engine.err");
}

// Through the real window: the editor refuses an unknown placeholder with its reason, previews
// the text, stores both options, and the registration carries them to the engine.
constexpr const char* editor_probe = R"JS(
const settle = () => new Promise((r) => setTimeout(r, 50));
const field = (dialog, label) => [...dialog.querySelectorAll('label')]
  .find((l) => l.firstElementChild?.textContent === label)?.querySelector('input, textarea, select');
const fill = async (element, value) => {
  element.value = value;
  element.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
};
const toggle = async (dialog, title) => {
  [...dialog.querySelectorAll('[role="switch"]')].find((b) => b.textContent.includes(title)).click();
  await settle();
};
await until(() => document.querySelector('.view-heading'), 'the library window');
button('New snippet').click();
const dialog = await until(() => document.querySelector('[role="dialog"]'), 'the editor');
await fill(field(dialog, 'Title'), 'Meeting');
await fill(field(dialog, 'Shortcut'), ';mt');
await fill(field(dialog, 'Expanded text'), 'meeting on {{weekday}}');
await toggle(dialog, 'Fill in placeholders');
await toggle(dialog, 'Match case');
button('Save snippet').click();
await settle();
const refused = dialog.isConnected ? dialog.querySelector('[role="alert"]')?.textContent : 'closed';
await fill(field(dialog, 'Expanded text'), 'meeting on {{date:%Y}}');
const preview = dialog.querySelector('.placeholder-preview')?.textContent;
button('Save snippet').click();
await until(() => !document.querySelector('[role="dialog"]'), 'the editor to close');
const stored = await until(async () => {
  const text = await window.__PRAVEL_IPC__.invoke('read_app_file', { filename: 'library.json' });
  return (text ? JSON.parse(text) : null)?.snippets?.find((s) => s.title === 'Meeting');
}, 'the stored snippet');
return JSON.stringify({ refused, preview, placeholders: stored.placeholders, matchCase: stored.matchCase });
)JS";

class PlaceholdersInTheEditor : public testing::PravelWindowTest {
 protected:
  void prepare() override { fs::create_directories(dir_ / "data" / "com.velmar.desktop"); }
  std::optional<testing::PravelRun> pravel_;
  std::optional<testing::Terminal> xterm_;
};

TEST_F(PlaceholdersInTheEditor, OptionsSavedInTheEditorReachTheEngine) {
  pravel_.emplace(dir_, std::string(testing::probe_helpers) + editor_probe, true);
  ASSERT_TRUE(pravel_->started());
  Json seen = pravel_->probe(90s);
  ASSERT_FALSE(seen.contains("error")) << seen.dump() << "\n" << pravel_->errors();
  EXPECT_NE(seen.value("refused", std::string()).find("Unknown placeholder {{weekday}}"),
            std::string::npos)
      << seen.dump();
  const std::string year = local_date("%Y");
  EXPECT_EQ(seen.value("preview", std::string()), "meeting on " + year);
  EXPECT_EQ(seen.value("placeholders", false), true);
  EXPECT_EQ(seen.value("matchCase", false), true);

  // The registration follows the save asynchronously.
  std::this_thread::sleep_for(1s);
  xterm_.emplace(dir_ / "out.txt");
  ASSERT_TRUE(xterm_->ready()) << xterm_->errors();
  ASSERT_TRUE(xterm_->focused());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("a ;Mt");
  std::this_thread::sleep_for(600ms);
  keyboard.type("\n");
  const std::string want = "a Meeting on " + year + "\n";
  EXPECT_EQ(testing::wait_for_file(
                dir_ / "out.txt", [&](const std::string& t) { return t == want; }, 10s),
            want)
      << pravel_->errors();
}

}  // namespace
}  // namespace pravel
