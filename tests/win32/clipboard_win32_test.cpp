#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "expansion/clipboard.hpp"

namespace pravel {
namespace {

// The clipboard as another program sees it, through the plain API.
struct Raw {
  static bool open() {
    for (int i = 0; i < 50; ++i) {
      if (OpenClipboard(nullptr)) return true;
      Sleep(20);
    }
    return false;
  }
  static std::optional<std::wstring> text() {
    if (!open()) return std::nullopt;
    std::optional<std::wstring> out;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
        out = units;
        GlobalUnlock(data);
      }
    }
    CloseClipboard();
    return out;
  }
  // The DWORD in a registered format, or nullopt when the format is absent.
  static std::optional<DWORD> dword(const wchar_t* name) {
    const UINT format = RegisterClipboardFormatW(name);
    if (!IsClipboardFormatAvailable(format) || !open()) return std::nullopt;
    std::optional<DWORD> out;
    if (HANDLE data = GetClipboardData(format)) {
      if (GlobalSize(data) >= sizeof(DWORD)) {
        if (const auto* value = static_cast<const DWORD*>(GlobalLock(data))) {
          out = *value;
          GlobalUnlock(data);
        }
      }
    }
    CloseClipboard();
    return out;
  }
  static bool has(const wchar_t* name) {
    return IsClipboardFormatAvailable(RegisterClipboardFormatW(name)) != FALSE;
  }
  // What a program that copies text leaves: the text and no marks. A window of this thread owns it.
  static void copy(const std::wstring& text) {
    HWND owner =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner);
    for (int i = 0; i < 50 && !OpenClipboard(owner); ++i) Sleep(20);
    EmptyClipboard();
    if (!text.empty()) {
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
      std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
      GlobalUnlock(memory);
      SetClipboardData(CF_UNICODETEXT, memory);
    }
    CloseClipboard();
    DestroyWindow(owner);
  }
};

constexpr const wchar_t* kExclude = L"ExcludeClipboardContentFromMonitorProcessing";
constexpr const wchar_t* kHistory = L"CanIncludeInClipboardHistory";
constexpr const wchar_t* kCloud = L"CanUploadToCloudClipboard";

TEST(Win32Clipboard, TransientTextIsMarkedAndTheUsersTextComesBackPlain) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  Raw::copy(L"old caf\u00e9");
  EXPECT_EQ(clipboard->text(), std::optional<std::string>("old caf\xC3\xA9"));

  ASSERT_TRUE(clipboard->set_transient_text("line one\nline two \xF0\x9F\x98\x80"));
  EXPECT_EQ(Raw::text(), std::optional<std::wstring>(L"line one\r\nline two \U0001F600"));
  EXPECT_TRUE(Raw::has(kExclude));
  EXPECT_EQ(Raw::dword(kHistory), std::optional<DWORD>(0));
  EXPECT_EQ(Raw::dword(kCloud), std::optional<DWORD>(0));

  ASSERT_TRUE(clipboard->set_text("old caf\xC3\xA9"));
  EXPECT_EQ(Raw::text(), std::optional<std::wstring>(L"old caf\u00e9"));
  EXPECT_FALSE(Raw::has(kExclude));
  EXPECT_FALSE(Raw::has(kHistory));
  EXPECT_FALSE(Raw::has(kCloud));
}

TEST(Win32Clipboard, ClearingTakesOffOnlyOurOwnText) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  Raw::copy(L"");
  EXPECT_EQ(clipboard->text(), std::nullopt);

  ASSERT_TRUE(clipboard->set_transient_text("ours"));
  clipboard->clear_transient();
  EXPECT_EQ(Raw::text(), std::nullopt);

  ASSERT_TRUE(clipboard->set_transient_text("ours"));
  Raw::copy(L"copied meanwhile");
  clipboard->clear_transient();
  EXPECT_EQ(Raw::text(), std::optional<std::wstring>(L"copied meanwhile"));
}

TEST(Win32Clipboard, WaitsForAnotherProgramThatHoldsTheClipboardOpen) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  std::atomic<bool> held{false};
  std::thread holder([&] {
    ASSERT_TRUE(Raw::open());
    held = true;
    Sleep(150);
    CloseClipboard();
  });
  while (!held) Sleep(1);
  EXPECT_TRUE(clipboard->set_transient_text("after the holder"));
  holder.join();
  EXPECT_EQ(Raw::text(), std::optional<std::wstring>(L"after the holder"));
}

}  // namespace
}  // namespace pravel
