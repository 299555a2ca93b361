#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/win32/dpapi_vault.hpp"
#include "store/app_file_store.hpp"
#include "store/secret_text.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(Dpapi, RoundTripKeepsNonAsciiText) {
  auto vault = make_secret_vault();
  const std::string plain = "{\"gemini\":\"cl\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91\"}";
  auto text = protect_secret_text(*vault, plain);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find("gemini"), std::string::npos);
  auto revealed = reveal_secret_text(*vault, *text);
  ASSERT_TRUE(revealed) << revealed.error();
  EXPECT_EQ(*revealed, plain);
  // Padding removed: a Base64 failure, not a system one.
  if (text->back() == '=') {
    std::string unpadded = *text;
    while (unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(reveal_secret_text(*vault, unpadded).error(), "Invalid padding");
  }
}

TEST(Dpapi, GarbageGivesTheSystemFailureText) {
  auto vault = make_secret_vault();
  for (const char* garbage : {"AAAA", "Z2FyYmFnZSwgbm90IGEgcHJvdGVjdGVkIGJsb2I="}) {
    auto revealed = reveal_secret_text(*vault, garbage);
    ASSERT_FALSE(revealed) << garbage;
    EXPECT_TRUE(std::regex_search(revealed.error(), std::regex("(^| \\()0x8[0-9A-F]{7}\\)?$")))
        << revealed.error();
    EXPECT_EQ(revealed.error().find('\n'), std::string::npos);
  }
}

TEST(Dpapi, HresultConversionAndText) {
  EXPECT_EQ(hresult_from_last_error(13), 0x8007000Du);
  EXPECT_EQ(hresult_from_last_error(0x12345), 0x80072345u);
  EXPECT_EQ(hresult_from_last_error(0), 0u);
  EXPECT_EQ(hresult_from_last_error(0x80090005), 0x80090005u);  // negative: as it is
  const std::string invalid = hresult_failure_text(0x8007000D);
  EXPECT_TRUE(invalid.size() > 13 && invalid.ends_with(" (0x8007000D)")) << invalid;
  EXPECT_NE(invalid.back(), ' ');
  // A code with no message in the system's table.
  EXPECT_EQ(hresult_failure_text(0x8FFF7777), "0x8FFF7777");
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::FILE* f = _wfopen(p.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A throwaway app data folder: under Wine the prefix's own; on a real Windows the test is skipped
// when the user has app data.
struct Win32Store : testing::Test {
  std::shared_ptr<AppDirs> dirs = make_app_dirs();
  fs::path roaming, app;
  void SetUp() override {
    auto found = dirs->roaming_data_dir();
    ASSERT_TRUE(found) << found.error();
    roaming = *found;
    app = roaming / "com.velmar.desktop";
    std::error_code ec;
    if (under_wine()) {
      fs::remove_all(app, ec);
      fs::remove_all(roaming / "com.marrowfen.desktop", ec);
    } else if (fs::exists(app) || fs::exists(roaming / "com.marrowfen.desktop")) {
      GTEST_SKIP() << "the roaming folder already holds app data";
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (under_wine()) fs::remove_all(app, ec);
  }
};

TEST_F(Win32Store, WritesSweepTheirOwnLeftoversAndTwoWritersNeverMix) {
  AppFileStore store(dirs, make_file_system());
  ASSERT_TRUE(store.read_app_file("library.json"));  // makes the folder
  for (const char* name :
       {"library.tmp", "library.0123456789abcdef.tmp", "notes.tmp", "library.json.bak"}) {
    write_bytes(app / name, "half");
  }
  ASSERT_TRUE(store.write_app_file("library.json", "new"));
  EXPECT_EQ(names_in(app),
            (std::vector<std::string>{"library.json", "library.json.bak", "notes.tmp"}));

  // Two writers at once (the store keeps no state, so two stores are two writers): each write
  // is whole, whichever rename came last.
  const std::string a(300000, 'a'), b(200000, 'b');
  std::atomic<int> failures = 0;
  std::atomic<bool> stop = false;
  std::mutex failure_mutex;
  std::string failure;
  auto writer = [&](const std::string& content) {
    AppFileStore own(make_app_dirs(), make_file_system());
    for (int i = 0; i < 40; ++i) {
      if (auto written = own.write_app_file("library.json", content); !written) {
        ++failures;
        std::lock_guard lock(failure_mutex);
        failure = written.error();
      }
    }
  };
  int mixed = 0;
  std::thread reader([&] {
    AppFileStore own(make_app_dirs(), make_file_system());  // reads share delete access
    while (!stop) {
      auto seen = own.read_app_file("library.json");
      if (!seen || !*seen || (**seen != a && **seen != b && **seen != "new")) ++mixed;
    }
  });
  std::thread first(writer, a), second(writer, b);
  first.join();
  second.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0) << failure;
  EXPECT_EQ(mixed, 0);
  const std::string last = store.read_app_file("library.json").value().value_or("");
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(names_in(app),
            (std::vector<std::string>{"library.json", "library.json.bak", "notes.tmp"}));
}

TEST(Win32FileStore, UsesTheRoamingFolderAndReplacesByRename) {
  auto dirs = make_app_dirs();
  auto roaming = dirs->roaming_data_dir();
  ASSERT_TRUE(roaming) << roaming.error();
  AppFileStore store(dirs, make_file_system());
  const fs::path app = *roaming / "com.velmar.desktop";
  EXPECT_EQ(store.app_data_dir().value(), app);
  // Never touch a real user's data: the Wine prefix is a throwaway one, a real Windows is not.
  std::error_code ec;
  if (under_wine()) {
    fs::remove_all(app, ec);
    fs::remove_all(*roaming / "com.marrowfen.desktop", ec);
  } else if (fs::exists(app) || fs::exists(*roaming / "com.marrowfen.desktop")) {
    GTEST_SKIP() << "the roaming folder already holds app data";
  }

  EXPECT_EQ(store.read_app_file("library.json").value(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(app));
  const std::string text = "{\r\n  \"t\": \"\xC3\xA9\xE2\x82\xAC\"\n}";
  ASSERT_TRUE(store.write_app_file("library.json", text));
  ASSERT_TRUE(store.write_app_file("library.json", text + "2"));  // over an existing file
  EXPECT_EQ(store.read_app_file("library.json").value(), text + "2");
  EXPECT_EQ(names_in(app), std::vector<std::string>{"library.json"});
  EXPECT_EQ(fs::file_size(app / "library.json"), text.size() + 1);

  // Legacy fallback beside it.
  fs::create_directories(*roaming / "com.marrowfen.desktop");
  { std::FILE* f = _wfopen((*roaming / "com.marrowfen.desktop" / L"gemini.key").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("old-key", f);
    std::fclose(f); }
  EXPECT_EQ(store.read_app_file("gemini.key").value(), "old-key");
  // Deleted, the name stays deleted although the legacy folder has it.
  ASSERT_TRUE(store.delete_app_file("gemini.key"));
  EXPECT_EQ(store.read_app_file("gemini.key").value(), std::nullopt);
  ASSERT_TRUE(store.write_app_file("gemini.key", "k"));
  EXPECT_EQ(store.read_app_file("gemini.key").value(), "k");
  ASSERT_TRUE(store.delete_app_file("gemini.key"));
  EXPECT_EQ(store.read_app_file("gemini.key").value(), std::nullopt);
  EXPECT_TRUE(fs::exists(*roaming / "com.marrowfen.desktop" / "gemini.key"));

  // A folder under the target's name: the rename fails with a system text, the folder stays and
  // the temporary file keeps the new content.
  fs::create_directories(app / "settings.json" / "inside");
  auto failed = store.write_app_file("settings.json", "new");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::regex_search(failed.error(), std::regex(" \\(os error [0-9]+\\)$"))) << failed.error();
  EXPECT_TRUE(fs::is_directory(app / "settings.json" / "inside"));
  std::vector<std::string> temporaries;
  for (const auto& name : names_in(app)) {
    if (is_temporary_file_of("settings.json", name)) temporaries.push_back(name);
  }
  ASSERT_EQ(temporaries.size(), 1u);
  EXPECT_EQ(fs::file_size(app / temporaries[0]), 3u);

  EXPECT_EQ(store.read_app_file("ai-keys.dat").value(), std::nullopt);
  EXPECT_EQ(store.read_app_file("Library.json").error(), "file is not allowed");
  fs::remove_all(app, ec);
  fs::remove_all(*roaming / "com.marrowfen.desktop", ec);
}

}  // namespace
}  // namespace pravel
