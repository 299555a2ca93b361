#include <gtest/gtest.h>
#include <windows.h>

#include <regex>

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
  EXPECT_FALSE(fs::exists(app / "library.tmp"));
  EXPECT_EQ(fs::file_size(app / "library.json"), text.size() + 1);

  // Legacy fallback beside it.
  fs::create_directories(*roaming / "com.marrowfen.desktop");
  { std::FILE* f = _wfopen((*roaming / "com.marrowfen.desktop" / L"gemini.key").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("old-key", f);
    std::fclose(f); }
  EXPECT_EQ(store.read_app_file("gemini.key").value(), "old-key");
  ASSERT_TRUE(store.delete_app_file("gemini.key"));  // not in the app folder: nothing to do
  EXPECT_EQ(store.read_app_file("gemini.key").value(), "old-key");

  // A folder under the target's name: the rename fails with a system text, the folder stays and
  // the temporary file keeps the new content.
  fs::create_directories(app / "settings.json" / "inside");
  auto failed = store.write_app_file("settings.json", "new");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::regex_search(failed.error(), std::regex(" \\(os error [0-9]+\\)$"))) << failed.error();
  EXPECT_TRUE(fs::is_directory(app / "settings.json" / "inside"));
  EXPECT_EQ(fs::file_size(app / "settings.tmp"), 3u);

  EXPECT_EQ(store.read_app_file("ai-keys.dat").value(), std::nullopt);
  EXPECT_EQ(store.read_app_file("Library.json").error(), "file is not allowed");
  fs::remove_all(app, ec);
  fs::remove_all(*roaming / "com.marrowfen.desktop", ec);
}

}  // namespace
}  // namespace pravel
