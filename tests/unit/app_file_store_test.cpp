#include <gtest/gtest.h>

#include <map>
#include <set>

#include "store/app_file_store.hpp"
#include "store/base64.hpp"
#include "store/secret_text.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;

// A temporary name with its unique digits shown as "*" (library.0123456789abcdef.tmp ->
// library.*.tmp), so that logs can be compared.
std::string shown(const fs::path& p) {
  std::string name = p.filename().string();
  const auto first = name.find('.'), last = name.rfind('.');
  if (name.ends_with(".tmp") && last - first == 17) name.replace(first + 1, 16, "*");
  return name;
}

// An in-memory file system that can be told to fail one operation, and records what was done.
class MemoryFileSystem final : public FileSystem {
 public:
  mutable std::map<fs::path, std::string> files;
  mutable std::set<fs::path> dirs;
  mutable std::vector<std::string> log;
  std::optional<std::string>
      fail;  // "exists", "mkdir", "read", "write", "rename", "sync", "remove"

  class MemoryNewFile final : public NewFile {
   public:
    MemoryNewFile(const MemoryFileSystem& fs, fs::path p) : fs_(fs), path_(std::move(p)) {}
    std::expected<void, OsError> rename_to(const fs::path& to) override {
      fs_.log.push_back("rename " + shown(path_) + " " + shown(to));
      if (fs_.fail == "rename") return std::unexpected(OsError{5, "Access is denied."});
      fs_.files[to] = fs_.files.at(path_);
      fs_.files.erase(path_);
      return {};
    }

   private:
    const MemoryFileSystem& fs_;
    fs::path path_;
  };

  std::expected<bool, OsError> exists(const fs::path& p) const override {
    if (fail == "exists") return std::unexpected(OsError{13, "Permission denied"});
    return files.contains(p) || dirs.contains(p);
  }
  std::expected<void, OsError> create_directories(const fs::path& dir) const override {
    if (fail == "mkdir") return std::unexpected(OsError{13, "Permission denied"});
    log.push_back("mkdir " + dir.generic_string());
    for (fs::path p = dir; !p.empty() && p != p.parent_path(); p = p.parent_path()) dirs.insert(p);
    return {};
  }
  std::expected<std::string, OsError> read_file(const fs::path& p) const override {
    if (fail == "read") return std::unexpected(OsError{5, "Access is denied."});
    if (dirs.contains(p)) return std::unexpected(OsError{21, "Is a directory"});
    return files.at(p);
  }
  std::expected<std::unique_ptr<NewFile>, OsError> write_new_file(
      const fs::path& p, std::string_view bytes) const override {
    log.push_back("write " + shown(p));
    if (files.contains(p)) return std::unexpected(OsError{17, "File exists"});
    if (fail == "write") {
      files[p] = std::string(bytes.substr(0, bytes.size() / 2));
      return std::unexpected(OsError{28, "No space left on device"});
    }
    files[p] = std::string(bytes);
    return std::make_unique<MemoryNewFile>(*this, p);
  }
  std::expected<void, OsError> sync_directory(const fs::path& dir) const override {
    log.push_back("sync " + dir.filename().string());
    if (fail == "sync") return std::unexpected(OsError{5, "Input/output error"});
    return {};
  }
  std::expected<std::vector<std::string>, OsError> list_directory(
      const fs::path& dir) const override {
    std::vector<std::string> names;
    for (const auto& [p, _] : files) {
      if (p.parent_path() == dir) names.push_back(p.filename().string());
    }
    return names;
  }
  void remove_abandoned_file(const fs::path& p) const override {
    log.push_back("sweep " + shown(p));
    files.erase(p);
  }
  std::expected<void, OsError> remove_file(const fs::path& p) const override {
    if (fail == "remove") return std::unexpected(OsError{5, "Access is denied."});
    if (files.erase(p) == 0) return std::unexpected(OsError{2, "No such file or directory"});
    log.push_back("remove " + p.filename().string());
    return {};
  }
};

class FixedDirs final : public AppDirs {
 public:
  explicit FixedDirs(std::expected<fs::path, std::string> dir) : dir_(std::move(dir)) {}
  std::expected<fs::path, std::string> roaming_data_dir() const override { return dir_; }

 private:
  std::expected<fs::path, std::string> dir_;
};

struct StoreFixture : testing::Test {
  std::shared_ptr<MemoryFileSystem> mem = std::make_shared<MemoryFileSystem>();
  AppFileStore store{std::make_shared<FixedDirs>(fs::path("/home/u/.data")), mem};
  const fs::path app = fs::path("/home/u/.data/com.velmar.desktop");
  const fs::path legacy = fs::path("/home/u/.data/com.marrowfen.desktop");
};

TEST_F(StoreFixture, RefusesEveryNameOutsideTheAllowListWithoutTouchingAnything) {
  for (const char* name : {"Library.json", "library.json ", " library.json", "../library.json",
                           "sub/library.json", "library.JSON", "library.tmp", ""}) {
    EXPECT_EQ(store.read_app_file(name).error(), "file is not allowed") << name;
    EXPECT_EQ(store.write_app_file(name, "x").error(), "file is not allowed") << name;
    EXPECT_EQ(store.delete_app_file(name).error(), "file is not allowed") << name;
    EXPECT_EQ(store.legacy_app_file_path(name).error(), "file is not allowed") << name;
  }
  EXPECT_EQ(store.read_app_file(std::string_view("library.json\0", 13)).error(), "file is not allowed");
  EXPECT_TRUE(mem->log.empty());
  EXPECT_TRUE(mem->dirs.empty());
}

TEST_F(StoreFixture, TemporaryNamesReplaceTheExtension) {
  const std::pair<const char*, const char*> cases[] = {{"library.json", "library.tmp"},
                                                       {"settings.json", "settings.tmp"},
                                                       {"passcode.sha256", "passcode.tmp"},
                                                       {"gemini.key", "gemini.tmp"},
                                                       {"ai-keys.dat", "ai-keys.tmp"}};
  for (const auto& [name, temp] : cases) EXPECT_EQ(temporary_file_name(name), temp);
}

TEST_F(StoreFixture, LegacyFolderIsReadUntilTheFirstWriteAndNeverWritten) {
  mem->files[legacy / "settings.json"] = "old";
  EXPECT_EQ(store.read_app_file("settings.json").value(), "old");
  EXPECT_TRUE(mem->dirs.contains(app));  // the read created the app data folder

  ASSERT_TRUE(store.write_app_file("settings.json", "new"));
  EXPECT_EQ(store.read_app_file("settings.json").value(), "new");
  EXPECT_EQ(mem->files[legacy / "settings.json"], "old");
  EXPECT_FALSE(mem->files.contains(app / "settings.tmp"));

  // A deleted name stays deleted although the legacy folder still has it...
  ASSERT_TRUE(store.delete_app_file("settings.json"));
  EXPECT_EQ(store.read_app_file("settings.json").value(), std::nullopt);
  EXPECT_EQ(mem->files[legacy / "settings.json"], "old");
  ASSERT_TRUE(store.delete_app_file("settings.json"));  // nothing there: still fine
  EXPECT_EQ(store.read_app_file("settings.json").value(), std::nullopt);
  // ... until it is written again, and deleting it again keeps it deleted.
  ASSERT_TRUE(store.write_app_file("settings.json", "again"));
  EXPECT_EQ(store.read_app_file("settings.json").value(), "again");
  EXPECT_FALSE(mem->files.contains(app / "settings.json.deleted"));
  ASSERT_TRUE(store.delete_app_file("settings.json"));
  EXPECT_EQ(store.read_app_file("settings.json").value(), std::nullopt);
  // Names without a legacy twin leave no marker behind.
  ASSERT_TRUE(store.write_app_file("library.json", "x"));
  ASSERT_TRUE(store.delete_app_file("library.json"));
  EXPECT_EQ(store.read_app_file("library.json").value(), std::nullopt);
  EXPECT_FALSE(mem->files.contains(app / "library.json.deleted"));
}

TEST_F(StoreFixture, EmptyFileShadowsLegacyAndMissingReadsAsNull) {
  EXPECT_EQ(store.read_app_file("library.json").value(), std::nullopt);
  mem->files[legacy / "library.json"] = "legacy";
  ASSERT_TRUE(store.write_app_file("library.json", ""));
  auto text = store.read_app_file("library.json");
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "");
}

TEST_F(StoreFixture, WritesGoThroughATemporaryFileOfTheirOwnThenRename) {
  ASSERT_TRUE(store.write_app_file("passcode.sha256", "h"));
  const std::vector<std::string> expected = {
      "mkdir /home/u/.data/com.velmar.desktop", "write passcode.*.tmp",
      "rename passcode.*.tmp passcode.sha256", "sync com.velmar.desktop"};
  EXPECT_EQ(mem->log, expected);
  // Every write has a name of its own.
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.insert(unique_temporary_file_name("library.json", i * 0x9E3779B97F4A7C15ull));
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(unique_temporary_file_name("ai-keys.dat", 0xdeadbeef), "ai-keys.00000000deadbeef.tmp");
}

TEST_F(StoreFixture, AWriteSweepsOnlyTheLeftoversOfItsOwnName) {
  const char* leftovers[] = {"library.tmp", "library.0123456789abcdef.tmp"};
  const char* others[] = {"library.json.bak", "library.0123456789ABCDEF.tmp",  "library.tmp.x",
                          "library.123.tmp",  "settings.0123456789abcdef.tmp", "settings.tmp",
                          "xlibrary.tmp",     "library.0123456789abcdef.tmpx", "notes.tmp"};
  for (const char* name : leftovers) mem->files[app / name] = "half";
  for (const char* name : others) mem->files[app / name] = "keep";
  ASSERT_TRUE(store.write_app_file("library.json", "new"));
  for (const char* name : leftovers) EXPECT_FALSE(mem->files.contains(app / name)) << name;
  for (const char* name : others) EXPECT_EQ(mem->files[app / name], "keep") << name;
  EXPECT_EQ(mem->files[app / "library.json"], "new");
}

TEST_F(StoreFixture, AFailedFolderFlushAfterTheRenameIsNoFailedWrite) {
  mem->files[app / "library.json"] = "old";
  mem->fail = "sync";
  ASSERT_TRUE(store.write_app_file("library.json", "new"));
  EXPECT_EQ(mem->files[app / "library.json"], "new");
}

TEST_F(StoreFixture, AFailedExistenceCheckIsReportedNotTakenForAbsence) {
  mem->files[app / "gemini.key"] = "k";
  mem->files[legacy / "gemini.key"] = "old";
  ASSERT_TRUE(store.read_app_file("gemini.key"));  // makes the folder
  mem->fail = "exists";
  EXPECT_EQ(store.read_app_file("gemini.key").error(), "Permission denied (os error 13)");
  EXPECT_EQ(store.delete_app_file("gemini.key").error(), "Permission denied (os error 13)");
  EXPECT_EQ(mem->files[app / "gemini.key"], "k");
}

TEST_F(StoreFixture, FailuresLeaveTheTargetAsItWas) {
  mem->files[app / "passcode.sha256"] = "old";
  mem->fail = "rename";
  EXPECT_EQ(store.write_app_file("passcode.sha256", "new").error(), "Access is denied. (os error 5)");
  EXPECT_EQ(mem->files[app / "passcode.sha256"], "old");
  auto names = mem->list_directory(app).value();
  std::erase(names, "passcode.sha256");
  ASSERT_EQ(names.size(), 1u);  // the temporary file keeps the new content
  EXPECT_TRUE(is_temporary_file_of("passcode.sha256", names[0])) << names[0];
  EXPECT_EQ(mem->files[app / names[0]], "new");

  mem->fail = "write";
  EXPECT_EQ(store.write_app_file("passcode.sha256", "newer").error(),
            "No space left on device (os error 28)");
  EXPECT_EQ(mem->files[app / "passcode.sha256"], "old");

  mem->fail = "remove";
  EXPECT_EQ(store.delete_app_file("passcode.sha256").error(), "Access is denied. (os error 5)");
  mem->fail = "read";
  EXPECT_EQ(store.read_app_file("passcode.sha256").error(), "Access is denied. (os error 5)");
  mem->fail = "mkdir";
  EXPECT_EQ(store.read_app_file("passcode.sha256").error(), "Permission denied (os error 13)");
}

TEST_F(StoreFixture, ContentMustBeUtf8AndTravelsUnchanged) {
  const std::string text = "line\r\nzwei\n\xEF\xBB\xBF caf\xC3\xA9";
  ASSERT_TRUE(store.write_app_file("library.json", text));
  EXPECT_EQ(mem->files[app / "library.json"], text);
  EXPECT_EQ(store.read_app_file("library.json").value(), text);
  mem->files[app / "library.json"] = "ok\xFF";
  EXPECT_EQ(store.read_app_file("library.json").error(), "stream did not contain valid UTF-8");
  // Bad bytes in the app data folder are not hidden by falling back to the legacy file.
  mem->files[legacy / "library.json"] = "legacy";
  EXPECT_EQ(store.read_app_file("library.json").error(), "stream did not contain valid UTF-8");
}

TEST(AppFileStore, UnknownRoamingFolderAndMissingParent) {
  auto mem = std::make_shared<MemoryFileSystem>();
  AppFileStore unknown(std::make_shared<FixedDirs>(std::unexpected("unknown path")), mem);
  EXPECT_EQ(unknown.app_data_dir().error(), "unknown path");
  EXPECT_EQ(unknown.read_app_file("library.json").error(), "unknown path");
  EXPECT_EQ(unknown.write_app_file("library.json", "x").error(), "unknown path");
  EXPECT_TRUE(mem->log.empty());

  // A relative roaming folder of one component has no parent to hold the legacy folder.
  AppFileStore rootless(std::make_shared<FixedDirs>(fs::path()), mem);
  EXPECT_EQ(rootless.legacy_app_file_path("library.json").error(),
            "app data parent directory was not found");
}

// A stand-in vault: XORs with 0x5A and refuses blobs that do not start with 'V'.
class XorVault final : public SecretVault {
 public:
  std::expected<std::vector<std::uint8_t>, std::string> protect(
      std::span<const std::uint8_t> plain) const override {
    std::vector<std::uint8_t> out{'V'};
    for (auto b : plain) out.push_back(b ^ 0x5A);
    return out;
  }
  std::expected<std::vector<std::uint8_t>, std::string> unprotect(
      std::span<const std::uint8_t> blob) const override {
    if (blob.empty() || blob[0] != 'V') return std::unexpected("The data is invalid. (0x8007000D)");
    std::vector<std::uint8_t> out;
    for (auto b : blob.subspan(1)) out.push_back(b ^ 0x5A);
    return out;
  }
  std::string protection_name() const override { return "XOR"; }
};

TEST(SecretText, RoundTripAndEachStageFailsWithItsOwnText) {
  XorVault vault;
  const std::string plain = "{\"gemini\":\"k\xC3\xA9y \xE2\x82\xAC\"}";
  auto text = protect_secret_text(vault, plain);
  ASSERT_TRUE(text);
  EXPECT_EQ(reveal_secret_text(vault, *text).value(), plain);

  auto xor_b64 = [&](std::string bytes) {
    std::vector<std::uint8_t> blob{'V'};
    for (unsigned char b : bytes) blob.push_back(b ^ 0x5A);
    return base64_encode(blob);
  };
  const std::pair<std::string, std::string> cases[] = {
      {*text + "\n", "Invalid symbol 10, offset " + std::to_string(text->size()) + "."},
      {"AAAA", "The data is invalid. (0x8007000D)"},
      {xor_b64("ab\xE2\x82"), "incomplete utf-8 byte sequence from index 2"},
      {xor_b64("ab\xC3(x"), "invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const auto& [ciphertext, failure] : cases) {
    auto revealed = reveal_secret_text(vault, ciphertext);
    ASSERT_FALSE(revealed) << ciphertext;
    EXPECT_EQ(revealed.error(), failure);
  }
}

}  // namespace
}  // namespace pravel
