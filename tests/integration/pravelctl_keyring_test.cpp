#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bridge/json.hpp"
#include "pravelctl_runner.hpp"
#include "store/base64.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::ScratchHome;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// pravelctl without any session bus: the key file is the only place for the key.
Json invoke_without_bus(const ScratchHome& home, const std::string& command, const Json& args) {
  auto env = home.env();
  env["DBUS_SESSION_BUS_ADDRESS"] = "";
  env["XDG_RUNTIME_DIR"] = "";
  RunResult r = home.run_with_env({"invoke", command, args.dump()}, {}, env);
  Json answer = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(answer.is_discarded()) << r.out << r.err;
  return answer;
}

// Runs the calls in one private session bus, with GNOME Keyring running (its login keyring
// unlocked, or locked), or with no Secret Service at all; gives each call's answer.
enum class Keyring { unlocked, locked, none };
std::vector<Json> invoke_in_session(const ScratchHome& home, Keyring keyring,
                                    const std::vector<std::pair<std::string, Json>>& calls) {
  const fs::path dir = home.root() / "session";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string script = "set -u\n";
  if (keyring != Keyring::none) {
    script += std::string(keyring == Keyring::unlocked ? "printf pass | " : "") +
              "gnome-keyring-daemon --foreground --components=secrets" +
              (keyring == Keyring::unlocked ? " --unlock" : "") + " >/dev/null 2>&1 &\n";
    script +=
        "daemon=$!\n"
        "i=0\n"
        "until dbus-send --session --print-reply --dest=org.freedesktop.DBus "
        "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
        "string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do\n"
        "  i=$((i+1)); [ $i -gt 100 ] && break; sleep 0.1\n"
        "done\n";
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string n = std::to_string(i);
    ScratchHome::write(dir / ("in" + n), calls[i].second.dump());
    script += "\"$PRAVELCTL\" invoke " + calls[i].first + " - < '" + (dir / ("in" + n)).string() +
              "' > '" + (dir / ("out" + n)).string() + "' 2>&1\n";
  }
  if (keyring != Keyring::none) script += "kill $daemon; wait $daemon\n";
  ScratchHome::write(dir / "script.sh", script);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : home.env()) ::setenv(k.c_str(), v.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home.root() / "run").c_str(), 1);
    fs::create_directories(home.root() / "run");
    ::execlp("timeout", "timeout", "120", "dbus-run-session", "--", "sh",
             (dir / "script.sh").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::waitpid(pid, nullptr, 0);
  std::vector<Json> answers;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string out = ScratchHome::read(dir / ("out" + std::to_string(i)));
    Json answer = Json::parse(out, nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << calls[i].first << ": " << out;
    answers.push_back(answer);
  }
  return answers;
}

// Which key a protected text is under: its first byte.
int blob_kind(const Json& answer) {
  if (answer.value("ok", false) != true) return -1;
  auto blob = base64_decode_strict(answer["value"].get<std::string>());
  return blob && !blob->empty() ? (*blob)[0] : -1;
}

Json ok(const Json& value) {
  return Json{{"ok", true}, {"value", value}};
}

constexpr const char* kLockedKeyring = "The keyring is locked: unlock it to keep API keys there";

TEST(PravelctlKeyring, TheKeyringKeepsTheKeyWhenItRunsAndEitherKindStaysReadable) {
  if (!have("gnome-keyring-daemon") || !have("dbus-run-session") || !have("dbus-send")) {
    GTEST_SKIP() << "GNOME Keyring and D-Bus are not installed";
  }
  ScratchHome home;
  const Json file_kind = invoke_without_bus(home, "protect_secret", Json{{"plaintext", "by file"}});
  EXPECT_EQ(blob_kind(file_kind), 1) << file_kind;
  EXPECT_TRUE(fs::exists(home.config_home() / "pravel" / "vault.key"));
  EXPECT_EQ(invoke_without_bus(home, "secret_protection", Json::object())["value"],
            "AES-256-GCM under a key in a file that only your user account can read");

  const std::string plain = "{\"openai\":\"sk-\xC3\xA9\xE2\x82\xAC\"}";
  auto answers = invoke_in_session(home, Keyring::unlocked,
                                   {{"secret_protection", Json::object()},
                                    {"protect_secret", Json{{"plaintext", plain}}},
                                    {"reveal_secret", Json{{"ciphertext", file_kind["value"]}}}});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["value"],
            "AES-256-GCM under a key kept in your desktop keyring (Secret Service), bound to your "
            "user account");
  const Json keyring_kind = answers[1];
  ASSERT_EQ(blob_kind(keyring_kind), 2) << keyring_kind;
  EXPECT_EQ(answers[2], ok("by file"));  // the key file keeps working beside the keyring

  // The keyring's key lasts: a later session (the keyring unlocked again) reveals the text; so
  // does a session with both kinds at once.
  answers = invoke_in_session(home, Keyring::unlocked,
                              {{"reveal_secret", Json{{"ciphertext", keyring_kind["value"]}}},
                               {"protect_secret", Json{{"plaintext", "again"}}}});
  EXPECT_EQ(answers[0], ok(plain));
  EXPECT_EQ(blob_kind(answers[1]), 2) << answers[1];

  // Without a keyring: the keyring's texts fail clearly and at once; the file's still reveal. New
  // texts go to the key file when no Secret Service runs; a locked keyring that holds the vault
  // key refuses them (below).
  for (Keyring keyring : {Keyring::none, Keyring::locked}) {
    answers = invoke_in_session(home, keyring,
                                {{"reveal_secret", Json{{"ciphertext", keyring_kind["value"]}}},
                                 {"reveal_secret", Json{{"ciphertext", file_kind["value"]}}},
                                 {"protect_secret", Json{{"plaintext", "x"}}}});
    const std::string why =
        keyring == Keyring::none ? "no Secret Service is running" : "the default keyring is locked";
    EXPECT_EQ(answers[0]["error"],
              "this data was protected under the vault key in your desktop keyring (Secret "
              "Service), which cannot be used now: " +
                  why);
    EXPECT_EQ(answers[1], ok("by file"));
    if (keyring == Keyring::none) {
      EXPECT_EQ(blob_kind(answers[2]), 1) << answers[2];
    } else {
      EXPECT_EQ(answers[2]["error"], kLockedKeyring) << answers[2];
    }
  }
  const Json no_bus =
      invoke_without_bus(home, "reveal_secret", Json{{"ciphertext", keyring_kind["value"]}});
  EXPECT_EQ(no_bus["error"],
            "this data was protected under the vault key in your desktop keyring (Secret "
            "Service), which cannot be used now: no session bus");
}

// Once the keyring keeps the vault key, a locked keyring never sends new values to a key file
// behind the user's back: protecting fails and says why, and the notice names it; unlocked again,
// the keyring takes them. A keyring that never held the key (locked or not) changes nothing: the
// key file as before, and no notice.
TEST(PravelctlKeyring, ALockedKeyringHoldingTheKeyStopsProtectingAndSaysSo) {
  if (!have("gnome-keyring-daemon") || !have("dbus-run-session") || !have("dbus-send")) {
    GTEST_SKIP() << "GNOME Keyring and D-Bus are not installed";
  }
  ScratchHome home;
  const fs::path vault_key = home.config_home() / "pravel" / "vault.key";
  // A login keyring made and locked without the vault key in it.
  auto answers =
      invoke_in_session(home, Keyring::unlocked, {{"secret_protection_notice", Json::object()}});
  EXPECT_EQ(answers[0], ok(""));
  answers = invoke_in_session(home, Keyring::locked,
                              {{"secret_protection_notice", Json::object()},
                               {"protect_secret", Json{{"plaintext", "never had a key"}}}});
  EXPECT_EQ(answers[0], ok(""));
  EXPECT_EQ(blob_kind(answers[1]), 1) << answers[1];
  ASSERT_TRUE(fs::exists(vault_key));
  fs::remove(vault_key);

  answers = invoke_in_session(home, Keyring::unlocked,
                              {{"protect_secret", Json{{"plaintext", "sk-kept"}}},
                               {"secret_protection_notice", Json::object()}});
  const Json kept = answers[0];
  ASSERT_EQ(blob_kind(kept), 2) << kept;
  EXPECT_EQ(answers[1], ok(""));

  answers = invoke_in_session(home, Keyring::locked,
                              {{"secret_protection_notice", Json::object()},
                               {"protect_secret", Json{{"plaintext", "sk-typed"}}}});
  EXPECT_EQ(answers[0], ok(kLockedKeyring));
  EXPECT_EQ(answers[1]["error"], kLockedKeyring) << answers[1];
  EXPECT_FALSE(fs::exists(vault_key)) << "no key file made behind the user's back";

  answers = invoke_in_session(home, Keyring::unlocked,
                              {{"protect_secret", Json{{"plaintext", "sk-typed"}}},
                               {"reveal_secret", Json{{"ciphertext", kept["value"]}}}});
  EXPECT_EQ(blob_kind(answers[0]), 2) << answers[0];
  EXPECT_EQ(answers[1], ok("sk-kept"));
  EXPECT_FALSE(fs::exists(vault_key));
}

}  // namespace
}  // namespace pravel
