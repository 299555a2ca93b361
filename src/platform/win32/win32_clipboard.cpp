// The Windows clipboard: its Unicode text (CF_UNICODETEXT), and every format it holds kept and put
// back around a paste.
//
// Another program may hold the clipboard open for a moment (clipboard managers read every
// change), so opening it is retried for a while. Our transient content carries the registered
// formats that keep it out of clipboard history, cloud clipboard and clipboard monitors.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "expansion/clipboard.hpp"
#include "platform/win32/win_error.hpp"

namespace pravel {

namespace {

constexpr int kOpenTries = 25;
constexpr auto kOpenPause = std::chrono::milliseconds(20);
// Windows does not tell when another program has read the clipboard: a paste into a responsive
// program reads it well within this time.
constexpr auto kReadWait = std::chrono::milliseconds(400);

std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

// Edit controls break lines at CRLF: a lone LF or CR becomes CRLF.
std::wstring with_crlf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r') {
      out += L"\r\n";
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      out += L"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

HGLOBAL global_copy(const void* data, std::size_t bytes) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr || bytes == 0) return memory;
  void* target = GlobalLock(memory);
  if (target == nullptr) {
    GlobalFree(memory);
    return nullptr;
  }
  std::memcpy(target, data, bytes);
  GlobalUnlock(memory);
  return memory;
}

// Sets one format; the clipboard owns the memory once this succeeds.
bool put(UINT format, const void* data, std::size_t bytes) {
  HGLOBAL memory = global_copy(data, bytes);
  if (memory == nullptr) return false;
  if (SetClipboardData(format, memory) == nullptr) {
    GlobalFree(memory);
    return false;
  }
  return true;
}

// Formats whose data is not global memory that can be copied as bytes. A bitmap and a palette
// are left to their DIB twin, an old metafile to its enhanced one (Windows makes each from the
// other); what owners draw themselves, private handles and GDI objects cannot be kept.
bool left_to_twin_or_kept_out(UINT format) {
  switch (format) {
    case CF_BITMAP:
    case CF_PALETTE:
    case CF_METAFILEPICT:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
      return true;
    default:
      return (format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) ||
             (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST);
  }
}

// A registered format by its name (numbers change from one session to the next), any other by
// its number.
std::string format_name(UINT format) {
  if (format >= 0xC000) {
    wchar_t name[256];
    const int n = GetClipboardFormatNameW(format, name, 256);
    if (n > 0) return to_utf8(name, static_cast<std::size_t>(n));
  }
  return "#" + std::to_string(format);
}

UINT format_number(const std::string& name) {
  if (!name.empty() && name[0] == '#') {
    return static_cast<UINT>(std::strtoul(name.c_str() + 1, nullptr, 10));
  }
  return RegisterClipboardFormatW(to_wide(name).c_str());
}

// The clipboard, open for the lifetime of this object. It is opened for a message-only window of
// the calling thread: EmptyClipboard makes that window the owner, and SetClipboardData needs an
// owner. The window goes with the object, so no other program ever waits on a message to it.
class OpenClipboardFor {
 public:
  OpenClipboardFor() {
    window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    for (int i = 0; i < kOpenTries && !open_; ++i) {
      if (i > 0) std::this_thread::sleep_for(kOpenPause);
      open_ = OpenClipboard(window_) != FALSE;
    }
  }
  ~OpenClipboardFor() {
    if (open_) CloseClipboard();
    if (window_) DestroyWindow(window_);
  }
  OpenClipboardFor(const OpenClipboardFor&) = delete;
  OpenClipboardFor& operator=(const OpenClipboardFor&) = delete;

  explicit operator bool() const { return open_; }

 private:
  HWND window_ = nullptr;
  bool open_ = false;
};

class Win32Clipboard final : public Clipboard {
 public:
  std::optional<std::string> text() override {
    OpenClipboardFor clipboard;
    if (!clipboard) return std::nullopt;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return std::nullopt;
    const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
    if (units == nullptr) return std::nullopt;
    // The text ends at its terminator, or at the end of the memory when a program left none.
    const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < limit && units[length] != L'\0') ++length;
    // Measured before it is converted: a text over the limit is never copied.
    const int bytes = length == 0 ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(length),
                                                        nullptr, 0, nullptr, nullptr);
    if (length > INT_MAX || static_cast<std::size_t>(bytes) > kClipboardTextLimit) {
      GlobalUnlock(data);
      return std::nullopt;
    }
    std::string text = to_utf8(units, length);
    GlobalUnlock(data);
    return text;
  }

  std::optional<ClipboardContent> save() override {
    OpenClipboardFor clipboard;
    if (!clipboard) return std::nullopt;
    ClipboardContent content;
    std::size_t total = 0;
    for (UINT format = 0;;) {
      SetLastError(ERROR_SUCCESS);
      format = EnumClipboardFormats(format);
      if (format == 0) break;
      if (left_to_twin_or_kept_out(format)) continue;
      // Null when a delayed rendering fails: what the owner holds cannot be kept.
      HANDLE data = GetClipboardData(format);
      if (data == nullptr) return std::nullopt;
      std::string bytes;
      if (format == CF_ENHMETAFILE) {
        const auto metafile = static_cast<HENHMETAFILE>(data);
        const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
        if (size == 0 || total + size > kClipboardSaveLimit) return std::nullopt;
        bytes.resize(size);
        GetEnhMetaFileBits(metafile, size, reinterpret_cast<BYTE*>(bytes.data()));
      } else {
        const SIZE_T size = GlobalSize(data);
        if (total + size > kClipboardSaveLimit) return std::nullopt;
        const void* source = GlobalLock(data);
        if (source == nullptr && size > 0) return std::nullopt;
        bytes.assign(static_cast<const char*>(source), size);
        if (source) GlobalUnlock(data);
      }
      total += bytes.size();
      content.formats.push_back({format_name(format), {}, 8, std::move(bytes)});
    }
    if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
    return content;
  }

  bool set_transient_text(const std::string& text) override {
    return replace(with_crlf(to_wide(text)), true);
  }

  bool set_text(const std::string& text) override { return replace(to_wide(text), false); }

  ClipboardRestore restore(const ClipboardContent& saved) override {
    const DWORD ours = transient_sequence_;
    if (ours == 0 || GetClipboardSequenceNumber() != ours) return ClipboardRestore::newer_kept;
    OpenClipboardFor clipboard;
    if (!clipboard) return ClipboardRestore::failed;
    // Nobody changes the clipboard while it is open for us: the check holds until we close it.
    if (GetClipboardSequenceNumber() != ours) return ClipboardRestore::newer_kept;
    if (!EmptyClipboard()) return ClipboardRestore::failed;
    transient_sequence_ = 0;
    std::size_t put_back = 0;
    for (const ClipboardFormat& format : saved.formats) {
      const UINT number = format_number(format.name);
      if (number == 0) continue;
      if (number == CF_ENHMETAFILE) {
        HENHMETAFILE metafile =
            SetEnhMetaFileBits(static_cast<UINT>(format.bytes.size()),
                               reinterpret_cast<const BYTE*>(format.bytes.data()));
        if (metafile == nullptr) continue;
        if (SetClipboardData(CF_ENHMETAFILE, metafile) == nullptr) {
          DeleteEnhMetaFile(metafile);
          continue;
        }
        ++put_back;
      } else if (put(number, format.bytes.data(), format.bytes.size())) {
        ++put_back;
      }
    }
    return put_back > 0 || saved.formats.empty() ? ClipboardRestore::restored
                                                 : ClipboardRestore::failed;
  }

  ClipboardRead wait_until_read(std::chrono::milliseconds limit) override {
    std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(kReadWait)));
    return ClipboardRead::cannot_tell;
  }

  void clear_transient() override {
    if (transient_sequence_ == 0 || GetClipboardSequenceNumber() != transient_sequence_) return;
    OpenClipboardFor clipboard;
    if (clipboard && GetClipboardSequenceNumber() == transient_sequence_) EmptyClipboard();
    transient_sequence_ = 0;
  }

 private:
  bool replace(const std::wstring& units, bool transient) {
    {
      OpenClipboardFor clipboard;
      if (!clipboard || !EmptyClipboard()) return false;
      if (!put(CF_UNICODETEXT, units.c_str(), (units.size() + 1) * sizeof(wchar_t))) return false;
      if (transient) {
        const DWORD no = 0;
        // Any content in the first format keeps the whole clipboard content away from monitors;
        // the two DWORD formats say the same to clipboard history and cloud clipboard.
        put(RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"), &no,
            sizeof no);
        put(RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"), &no, sizeof no);
        put(RegisterClipboardFormatW(L"CanUploadToCloudClipboard"), &no, sizeof no);
      }
    }
    // Counted on every change: a later number means someone else has put something there since.
    transient_sequence_ = transient ? GetClipboardSequenceNumber() : 0;
    return true;
  }

  std::atomic<DWORD> transient_sequence_{0};
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() {
  return std::make_shared<Win32Clipboard>();
}

}  // namespace pravel
