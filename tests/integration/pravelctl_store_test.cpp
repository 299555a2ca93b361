#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bridge/json.hpp"
#include "pravelctl_runner.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using testing_support::RunResult;
using testing_support::ScratchHome;

// One command through pravelctl; the answer line parsed.
struct Call {
  int exit_code;
  Json answer;
};

Call invoke(const ScratchHome& home, const std::string& command, const Json& args) {
  RunResult r = home.run({"invoke", command, args.dump()});
  Json answer = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(answer.is_discarded()) << r.out << r.err;
  return {r.exit_code, answer};
}

Json ok(const Json& value) { return Json{{"ok", true}, {"value", value}}; }
Json failed(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

TEST(PravelctlStore, RefusedNamesCreateNoFolder) {
  ScratchHome home;
  for (const char* name : {"Library.json", "library.json ", "../library.json", "com.velmar.desktop/library.json"}) {
    auto c = invoke(home, "read_app_file", Json{{"filename", name}});
    EXPECT_EQ(c.answer, failed("file is not allowed")) << name;
    EXPECT_EQ(c.exit_code, 1);
    c = invoke(home, "write_app_file", Json{{"filename", name}, {"content", "x"}});
    EXPECT_EQ(c.answer, failed("file is not allowed")) << name;
  }
  EXPECT_FALSE(fs::exists(home.data_home()));
}

TEST(PravelctlStore, FreshAccountLegacyFallbackAndShadowing) {
  ScratchHome home;
  EXPECT_EQ(invoke(home, "read_app_file", Json{{"filename", "library.json"}}).answer, ok(nullptr));
  EXPECT_TRUE(fs::is_directory(home.app_dir()));
  EXPECT_FALSE(fs::exists(home.legacy_dir()));

  ScratchHome::write(home.legacy_dir() / "settings.json", "{\"legacy\":true}");
  EXPECT_EQ(invoke(home, "read_app_file", Json{{"filename", "settings.json"}}).answer,
            ok("{\"legacy\":true}"));
  EXPECT_EQ(invoke(home, "write_app_file", Json{{"filename", "settings.json"}, {"content", "t"}}).answer,
            ok(nullptr));
  EXPECT_EQ(invoke(home, "read_app_file", Json{{"filename", "settings.json"}}).answer, ok("t"));
  EXPECT_EQ(ScratchHome::read(home.legacy_dir() / "settings.json"), "{\"legacy\":true}");

  // An empty file is text, and hides the legacy one.
  EXPECT_EQ(invoke(home, "write_app_file", Json{{"filename", "settings.json"}, {"content", ""}}).answer,
            ok(nullptr));
  EXPECT_TRUE(fs::is_regular_file(home.app_dir() / "settings.json"));
  EXPECT_EQ(fs::file_size(home.app_dir() / "settings.json"), 0u);
  EXPECT_EQ(invoke(home, "read_app_file", Json{{"filename", "settings.json"}}).answer, ok(""));

  EXPECT_EQ(invoke(home, "delete_app_file", Json{{"filename", "settings.json"}}).answer, ok(nullptr));
  EXPECT_EQ(invoke(home, "read_app_file", Json{{"filename", "settings.json"}}).answer,
            ok("{\"legacy\":true}"));
  EXPECT_EQ(invoke(home, "delete_app_file", Json{{"filename", "settings.json"}}).answer, ok(nullptr));
  EXPECT_TRUE(fs::exists(home.legacy_dir() / "settings.json"));
}

TEST(PravelctlStore, WriteReplacesByRenameAndAFailedRenameKeepsTheTarget) {
  ScratchHome home;
  const std::string text = "{\n  \"x\": \"caf\xC3\xA9 \xF0\x9F\x98\x80\"\r\n}";
  EXPECT_EQ(invoke(home, "write_app_file", Json{{"filename", "passcode.sha256"}, {"content", text}}).answer,
            ok(nullptr));
  EXPECT_EQ(ScratchHome::read(home.app_dir() / "passcode.sha256"), text);
  EXPECT_FALSE(fs::exists(home.app_dir() / "passcode.tmp"));

  // A non-empty folder under the target name: the rename fails, the folder and its content stay,
  // and the temporary file holds the new content.
  ScratchHome::write(home.app_dir() / "library.json" / "keep", "kept");
  auto c = invoke(home, "write_app_file", Json{{"filename", "library.json"}, {"content", "new"}});
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_EQ(c.answer, failed("Is a directory (os error 21)"));
  EXPECT_EQ(ScratchHome::read(home.app_dir() / "library.json" / "keep"), "kept");
  EXPECT_EQ(ScratchHome::read(home.app_dir() / "library.tmp"), "new");
  // Reading or deleting a folder fails with the system's text too.
  EXPECT_EQ(invoke(home, "read_app_file", Json{{"filename", "library.json"}}).answer,
            failed("Is a directory (os error 21)"));
  EXPECT_EQ(invoke(home, "delete_app_file", Json{{"filename", "library.json"}}).answer,
            failed("Is a directory (os error 21)"));
}

TEST(PravelctlStore, FileSystemFailuresAndInvalidUtf8) {
  ScratchHome home;
  ScratchHome::write(home.app_dir() / "gemini.key", "k\xFF");
  EXPECT_EQ(invoke(home, "read_app_file", Json{{"filename", "gemini.key"}}).answer,
            failed("stream did not contain valid UTF-8"));
  if (::geteuid() != 0) {  // root ignores permissions
    fs::permissions(home.app_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(invoke(home, "write_app_file", Json{{"filename", "gemini.key"}, {"content", "x"}}).answer,
              failed("Permission denied (os error 13)"));
    EXPECT_EQ(ScratchHome::read(home.app_dir() / "gemini.key"), "k\xFF");
  }
  // The data folder's place is taken by a file: the folder cannot be created.
  ScratchHome other;
  ScratchHome::write(other.data_home(), "not a folder");
  EXPECT_EQ(invoke(other, "read_app_file", Json{{"filename", "ai-keys.dat"}}).answer,
            failed("Not a directory (os error 20)"));
}

TEST(PravelctlStore, AppDataDirIsNotCreatedAndUnknownWithoutAHome) {
  ScratchHome home;
  EXPECT_EQ(invoke(home, "app_data_dir", Json::object()).answer, ok(home.app_dir().string()));
  EXPECT_FALSE(fs::exists(home.app_dir()));
  // A relative XDG_DATA_HOME is ignored; without HOME the folder is unknown.
  auto r = home.run_with_env({"invoke", "read_app_file", "{\"filename\":\"library.json\"}"}, "",
                             {{"XDG_DATA_HOME", "relative"}, {"HOME", ""}});
  EXPECT_EQ(Json::parse(r.out), failed("unknown path"));
}

// {"filename": [[...]]} with `depth` nested arrays.
std::string nested_filename(std::size_t depth) {
  return "{\"filename\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(PravelctlCli, ExitCodesArgumentsAndStandardInput) {
  ScratchHome home;
  const std::string too_deep =
      "{\"ok\":false,\"error\":\"invalid args `filename` for command `read_app_file`: nesting "
      "deeper than 128 levels\"}\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string out;  // exact stdout; empty for usage errors
  };
  const Case cases[] = {
      {{"invoke", "write_app_file", "-"}, R"({"filename":"library.json","content":"from stdin"})", 0,
       "{\"ok\":true,\"value\":null}\n"},
      {{"invoke", "read_app_file", "{\"filename\":\"library.json\"}"}, "", 0,
       "{\"ok\":true,\"value\":\"from stdin\"}\n"},
      {{"invoke", "read_app_file"}, "", 1,
       "{\"ok\":false,\"error\":\"invalid args `filename` for command `read_app_file`: command "
       "read_app_file missing required key filename\"}\n"},
      {{"invoke", "write_app_file", R"({"filename":"library.json","content":null})"}, "", 1,
       "{\"ok\":false,\"error\":\"invalid args `content` for command `write_app_file`: invalid "
       "type: null, expected a string\"}\n"},
      {{"invoke", "read_app_file", "[1]"}, "", 1,
       "{\"ok\":false,\"error\":\"invalid args `filename` for command `read_app_file`: command "
       "read_app_file expected a value for key filename but the IPC call used a bytes payload\"}\n"},
      {{"invoke", "Read_app_file"}, "", 1, "{\"ok\":false,\"error\":\"Command Read_app_file not found\"}\n"},
      // Nesting beyond the limit is an argument failure, never a crash (a command line holds at
      // most 128 KiB, standard input any size).
      {{"invoke", "read_app_file", "-"}, nested_filename(300000), 1, too_deep},
      {{"invoke", "read_app_file", nested_filename(60000)}, "", 1, too_deep},
      // Half a surrogate pair, as JSON.stringify writes it, reads as U+FFFD.
      {{"invoke", "read_app_file", R"({"filename":"\ud83d"})"}, "", 1,
       "{\"ok\":false,\"error\":\"file is not allowed\"}\n"},
      {{"invoke", "read_app_file", "{not json"}, "", 2, ""},
      {{"invoke"}, "", 2, ""},
      {{"frobnicate"}, "", 2, ""},
      {{}, "", 2, ""},
  };
  for (const auto& c : cases) {
    RunResult r = home.run(c.args, c.input);
    const std::string shown = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.exit_code, c.exit_code) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << shown;
    if (c.exit_code == 2) {
      EXPECT_FALSE(r.err.empty()) << shown;
    }
  }
  RunResult help = home.run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* name : {"read_app_file", "write_app_file", "delete_app_file", "app_data_dir",
                           "protect_secret", "reveal_secret"}) {
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  }
}

TEST(PravelctlSecrets, ProtectRevealAndTheVaultKeyFile) {
  ScratchHome home;
  const std::string plain = "{\"openai\":\"sk-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91\"}";
  auto c = invoke(home, "protect_secret", Json{{"plaintext", plain}});
  ASSERT_EQ(c.exit_code, 0) << c.answer.dump();
  const std::string protected_text = c.answer["value"];
  EXPECT_EQ(protected_text.find("sk-"), std::string::npos);
  EXPECT_EQ(invoke(home, "reveal_secret", Json{{"ciphertext", protected_text}}).answer, ok(plain));

  const fs::path key = home.config_home() / "pravel" / "vault.key";
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Base64 failures come before the vault; a line break appended names the line break.
  EXPECT_EQ(invoke(home, "reveal_secret", Json{{"ciphertext", protected_text + "\n"}}).answer,
            failed("Invalid symbol 10, offset " + std::to_string(protected_text.size()) + "."));
  // Another user's key (another config folder) cannot reveal it.
  ScratchHome stranger;
  ASSERT_EQ(invoke(stranger, "protect_secret", Json{{"plaintext", "x"}}).exit_code, 0);
  c = invoke(stranger, "reveal_secret", Json{{"ciphertext", protected_text}});
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_NE(c.answer["error"].get<std::string>().find("another key"), std::string::npos) << c.answer;
}

// The cipher library is opened on first use: when it cannot be loaded, both operations fail with
// a text that names it, the process ends normally and no key is made.
TEST(PravelctlSecrets, AnUnloadableCipherLibraryFailsClearlyAndMakesNoKey) {
  ScratchHome home;
  const fs::path libs = home.root() / "libs";
  ScratchHome::write(libs / "libcrypto.so.3", "");  // found first, and no shared object
  auto env = home.env();
  env["LD_LIBRARY_PATH"] = libs.string();
  // Version byte 1, 12-byte nonce and 16-byte tag around an empty text.
  const std::string blob = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  for (const auto& [command, args] :
       {std::pair{"protect_secret", Json{{"plaintext", "sk-x"}}},
        std::pair{"reveal_secret", Json{{"ciphertext", blob}}}}) {
    RunResult r = home.run_with_env({"invoke", command, args.dump()}, {}, env);
    EXPECT_EQ(r.exit_code, 1) << command << "\n" << r.err;
    const Json answer = Json::parse(r.out, nullptr, false);
    ASSERT_FALSE(answer.is_discarded()) << command << "\n" << r.out << r.err;
    EXPECT_EQ(answer["ok"], false) << command;
    const std::string text = answer.value("error", "");
    EXPECT_EQ(text.rfind("the secret vault cannot start its cipher: ", 0), 0u) << text;
    EXPECT_NE(text.find("libcrypto.so.3"), std::string::npos) << text;
  }
  EXPECT_FALSE(fs::exists(home.config_home() / "pravel" / "vault.key"));
}

}  // namespace
}  // namespace pravel
