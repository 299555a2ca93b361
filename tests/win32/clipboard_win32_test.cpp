#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "expansion/clipboard.hpp"
#include "expansion/pasting.hpp"
#include "expansion/typing.hpp"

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

// Keys go nowhere; a paste's Ctrl+V can run something first, as another program copying then.
struct NoTarget : Injector {
  void send(std::span<const TypingEvent> events) override {
    for (const TypingEvent& e : events) {
      if (e.vk == kVkV && !e.key_up) {
        ++pastes;
        if (on_paste) on_paste();
      } else if (e.unit != 0 && !e.key_up) {
        typed += static_cast<char>(e.unit);
      }
    }
  }
  WindowId foreground_window() override { return 0; }
  void set_foreground_window(WindowId) override {}
  std::function<void()> on_paste;
  int pastes = 0;
  std::string typed;
};

const PasteTiming kNoWait{.read_limit = {}, .after_read = {}};

// A format's bytes as another program reads them; nullopt when it is absent.
std::optional<std::string> raw_bytes(UINT format) {
  if (!IsClipboardFormatAvailable(format) || !Raw::open()) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE data = GetClipboardData(format)) {
    if (format == CF_ENHMETAFILE) {
      const UINT size = GetEnhMetaFileBits(static_cast<HENHMETAFILE>(data), 0, nullptr);
      std::string bytes(size, '\0');
      GetEnhMetaFileBits(static_cast<HENHMETAFILE>(data), size,
                         reinterpret_cast<BYTE*>(bytes.data()));
      out = bytes;
    } else if (const auto* p = static_cast<const char*>(GlobalLock(data))) {
      out = std::string(p, GlobalSize(data));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return out;
}

HGLOBAL global_bytes(const std::string& bytes) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  return memory;
}

// Memory blocks may come back larger than asked for: what was put there is their beginning.
bool starts_with(const std::optional<std::string>& got, const std::string& want) {
  return got && got->size() >= want.size() && got->compare(0, want.size(), want) == 0;
}

TEST(Win32Clipboard, APasteKeepsEveryFormatTheClipboardHeld) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  const UINT html = RegisterClipboardFormatW(L"HTML Format");
  const UINT custom = RegisterClipboardFormatW(L"Pravel Test Data");
  const std::string html_bytes = "Version:0.9\r\nStartHTML:0\r\n<b>caf\xC3\xA9</b>";
  const std::string custom_bytes("\x01\x00\x02\xFF\x00 end", 9);
  HWND owner =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner);
  for (int i = 0; i < 50 && !OpenClipboard(owner); ++i) Sleep(20);
  EmptyClipboard();
  const std::wstring text = L"caf\u00e9";
  HGLOBAL text_memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(text_memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(text_memory);
  SetClipboardData(CF_UNICODETEXT, text_memory);
  SetClipboardData(html, global_bytes(html_bytes));
  SetClipboardData(custom, global_bytes(custom_bytes));
  // A bitmap handle: kept through its DIB twin.
  const DWORD pixels[8] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF,
                           0x00000000, 0x00808080, 0x00123456, 0x00ABCDEF};
  SetClipboardData(CF_BITMAP, CreateBitmap(4, 2, 1, 32, pixels));
  HDC recorder = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  Rectangle(recorder, 1, 1, 40, 20);
  SetClipboardData(CF_ENHMETAFILE, CloseEnhMetaFile(recorder));
  CloseClipboard();
  DestroyWindow(owner);
  const auto dib = raw_bytes(CF_DIB);
  const auto metafile = raw_bytes(CF_ENHMETAFILE);
  ASSERT_TRUE(dib && metafile);

  NoTarget injector;
  paste_text(injector, *clipboard, 0, "pasted", kNoWait);
  EXPECT_EQ(injector.pastes, 1);
  EXPECT_EQ(Raw::text(), std::optional<std::wstring>(text));
  EXPECT_TRUE(starts_with(raw_bytes(html), html_bytes));
  EXPECT_TRUE(starts_with(raw_bytes(custom), custom_bytes));
  EXPECT_TRUE(starts_with(raw_bytes(CF_DIB), *dib));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
  EXPECT_EQ(raw_bytes(CF_ENHMETAFILE), metafile);
  EXPECT_FALSE(Raw::has(kExclude));
}

TEST(Win32Clipboard, ACopyMadeWhileThePasteWaitsIsLeft) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  Raw::copy(L"copied before");
  NoTarget injector;
  injector.on_paste = [] { Raw::copy(L"copied meanwhile"); };
  paste_text(injector, *clipboard, 0, "pasted", kNoWait);
  EXPECT_EQ(injector.pastes, 1);
  EXPECT_EQ(Raw::text(), std::optional<std::wstring>(L"copied meanwhile"));
}

// An owner that promised a format and cannot render it: what it holds cannot be kept, so the
// text is typed and the clipboard left as it was.
TEST(Win32Clipboard, ADelayedRenderingThatFailsGetsTheTextTyped) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  HWND owner =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner);
  for (int i = 0; i < 50 && !OpenClipboard(owner); ++i) Sleep(20);
  EmptyClipboard();
  const std::wstring text = L"held";
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  SetClipboardData(RegisterClipboardFormatW(L"Pravel Rendered Later"), nullptr);
  CloseClipboard();

  NoTarget injector;
  paste_text(injector, *clipboard, 0, "pasted", kNoWait);
  EXPECT_EQ(injector.pastes, 0);
  EXPECT_EQ(injector.typed, "pasted");
  EXPECT_EQ(Raw::text(), std::optional<std::wstring>(L"held"));
  DestroyWindow(owner);
}

TEST(Win32Clipboard, TextOverSixteenMegabytesIsNoText) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  Raw::copy(std::wstring((std::size_t{16} << 20) + 1, L'a'));
  EXPECT_EQ(clipboard->text(), std::nullopt);
  Raw::copy(L"");
}

}  // namespace
}  // namespace pravel
