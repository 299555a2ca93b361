// End to end: the passcode lock in the real window. A lock created through the page leaves an
// encrypted library.json and a salted passcode verifier on disk; the next start opens on the lock
// screen, and only the passcode exactly as typed opens the library again. An older bare hash is
// still read, and replaced by a verifier once its passcode has opened the lock.
//
// The page is driven by a script that the shell runs after the page has loaded
// (PRAVEL_TEST_PROBE); its result comes back through PRAVEL_TEST_REPORT.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/json.hpp"
#include "support.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PravelRun;
using testing::read_file;
using testing::wait_for_file;

// Helpers shared by the probes of this test (after the shared probe helpers).
constexpr const char* probe_prelude = R"JS(
// Types into a field and lets the page draw the new text before anything else happens.
const type = async (field, text) => {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((r) => setTimeout(r, 50));
};
const named = (name) => document.querySelector(`[aria-label="${name}"]`);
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
// "locked" is written only while the file is missing: writing it on every round could land just
// after the test's "unlock" and wipe it out.
await until(async () => {
  const text = await ipc.invoke('read_app_file', { filename: 'gemini.key' });
  if (text === 'unlock') return true;
  if (text === null) await ipc.invoke('write_app_file', { filename: 'gemini.key', content: 'locked' });
  return false;
}, 'the signal of the test', 120000);
await type(document.querySelector('.lock-form input'), '1234');
button('Unlock').click();
await until(libraryWindow, 'the library window after unlocking');
return JSON.stringify({ unlocked: true });
)JS";

class LockEndToEnd : public testing::PravelWindowTest {
 protected:
  void prepare() override {
    app_data_ = dir_ / "data" / "com.velmar.desktop";
    fs::create_directories(app_data_);
    fs::create_directories(dir_ / "cache");
  }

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
    PravelRun first(dir_, std::string(testing::probe_helpers) + probe_prelude + create_probe);
    ASSERT_TRUE(first.started());
    Json seen = first.probe(60s);
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_EQ(seen["setupTitle"], "Device lock setup");
    EXPECT_EQ(seen["badge"], "Encrypted");
    EXPECT_EQ(seen["lockButton"], true);
  }

  // A salted PBKDF2-SHA-256 verifier (its value is checked by the page's own tests), never the
  // bare SHA-256 of the passcode, and no line break after it.
  EXPECT_TRUE(std::regex_match(
      read_file(app_data_ / "passcode.sha256"),
      std::regex(R"(pbkdf2-sha256\$600000\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=)")))
      << read_file(app_data_ / "passcode.sha256");
  std::string stored = read_file(app_data_ / "library.json");
  EXPECT_EQ(stored.find("Private signature text"), std::string::npos);
  Json encrypted = Json::parse(stored, nullptr, false);
  ASSERT_TRUE(encrypted.is_object()) << stored;
  std::vector<std::string> members;
  for (auto it = encrypted.begin(); it != encrypted.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"version", "encrypted", "algorithm", "kdf",
                                               "iterations", "salt", "iv", "data"}));
  EXPECT_EQ(encrypted["encrypted"], true);
  EXPECT_EQ(encrypted["iterations"], 250000);

  PravelRun second(dir_, std::string(testing::probe_helpers) + probe_prelude + unlock_probe);
  ASSERT_TRUE(second.started());
  Json seen = second.probe(60s);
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
  PravelRun app(dir_, std::string(testing::probe_helpers) + probe_prelude + wait_then_unlock_probe);
  ASSERT_TRUE(app.started());
  const fs::path signal = app_data_ / "gemini.key";
  ASSERT_EQ(wait_for_file(
                signal, [](const std::string& t) { return t == "locked"; }, 60s),
            "locked");

  testing::Terminal terminal(dir_ / "typed.txt");
  ASSERT_TRUE(terminal.ready());
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  // The terminal hands each line to cat at Enter.
  keyboard.type("zqhi\n");
  auto nonempty = [](const std::string& t) { return !t.empty(); };
  wait_for_file(dir_ / "typed.txt", nonempty, 5s);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(read_file(dir_ / "typed.txt"), "zqhi\n");

  std::ofstream(signal) << "unlock";
  Json seen = app.probe(120s);
  ASSERT_EQ(seen, (Json{{"unlocked", true}})) << seen.dump();

  // The full list goes to the engine again after unlocking; it arrives asynchronously.
  auto expanded = [](const std::string& t) {
    return t.find("Hello from Pravel\n") != std::string::npos;
  };
  std::string typed;
  for (int attempt = 0; attempt < 10 && !expanded(typed); ++attempt) {
    terminal.focus();
    keyboard.type("zqhi\n");
    typed = wait_for_file(dir_ / "typed.txt", expanded, 1500ms);
  }
  EXPECT_TRUE(expanded(typed)) << typed;
  EXPECT_EQ(typed.rfind("zqhi\n", 0), 0u) << "the line typed while locked was changed: " << typed;

  // The bare hash that opened the lock has been replaced by a verifier.
  auto verifier = [](const std::string& t) { return t.rfind("pbkdf2-sha256$600000$", 0) == 0; };
  EXPECT_TRUE(verifier(wait_for_file(app_data_ / "passcode.sha256", verifier, 30s)));
}

}  // namespace
}  // namespace pravel
