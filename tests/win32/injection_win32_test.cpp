#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/screen_capture.hpp"
#include "expansion/clipboard.hpp"
#include "expansion/expansion_text.hpp"
#include "expansion/paste_target.hpp"
#include "expansion/pasting.hpp"
#include "expansion/typing.hpp"
#include "store/base64.hpp"
#include "window_support.hpp"

namespace pravel {
namespace {

using namespace std::chrono_literals;
using testing::EditClient;

WindowId id(HWND h) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(h)); }

// Brings the window forward and waits until it has stayed there for a moment.
bool bring_forward(Injector& injector, HWND window) {
  for (int i = 0; i < 50; ++i) {
    injector.set_foreground_window(id(window));
    std::this_thread::sleep_for(150ms);
    if (injector.foreground_window() == id(window) && GetForegroundWindow() == window) {
      std::this_thread::sleep_for(150ms);
      if (injector.foreground_window() == id(window)) return true;
    }
  }
  return false;
}

TEST(SendInputInjection, TextLandsExactlyOnceInTheFocusedEdit) {
  EditClient client(PRAVEL_EDIT_CLIENT);
  ASSERT_TRUE(client.ready());
  auto injector = make_injector();
  ASSERT_TRUE(bring_forward(*injector, client.a()));
  std::this_thread::sleep_for(200ms);

  type_text(*injector, 0, "caf\xC3\xA9 \xF0\x9F\x98\x80\nline two\r\n\tend");
  const std::wstring want = L"caf\u00e9 \U0001F600\r\nline two\r\n\tend";
  EXPECT_EQ(EditClient::wait_text(client.a(), want), want);

  type_text(*injector, 4, "!");  // Backspaces go first
  const std::wstring erased = L"caf\u00e9 \U0001F600\r\nline two\r\n!";
  EXPECT_EQ(EditClient::wait_text(client.a(), erased), erased);
  EXPECT_EQ(EditClient::text(client.b()), L"");
}

// Where a snippet puts the cursor: Left arrows after the text, and the next text lands there.
TEST(SendInputInjection, CursorMovesBackOverWhatWasTyped) {
  EditClient client(PRAVEL_EDIT_CLIENT);
  ASSERT_TRUE(client.ready());
  auto injector = make_injector();
  ASSERT_TRUE(bring_forward(*injector, client.a()));
  std::this_thread::sleep_for(200ms);

  type_text(*injector, 0, "(\xC3\xA9)");
  ASSERT_EQ(EditClient::wait_text(client.a(), L"(\u00e9)"), L"(\u00e9)");
  injector->send(build_cursor_back_events(2));
  type_text(*injector, 0, "x");
  EXPECT_EQ(EditClient::wait_text(client.a(), L"(x\u00e9)"), L"(x\u00e9)");
}

// A snippet's key presses, with and without modifiers, arrive in order with its text and act on
// the edit as the keys would: arrows and Home move the caret, Shift+Right selects, Backspace
// erases, Enter breaks the line, Ctrl+Home goes to the start.
TEST(SendInputInjection, SnippetKeyPressesActInOrderWithTheText) {
  EditClient client(PRAVEL_EDIT_CLIENT);
  ASSERT_TRUE(client.ready());
  auto injector = make_injector();
  ASSERT_TRUE(bring_forward(*injector, client.a()));
  std::this_thread::sleep_for(200ms);

  const Expand expand{0,
                      "ac{{key:Left}}b{{key:End}}xy{{key:Backspace}}{{delay:50}}{{key:Home}}"
                      "{{key:Shift+Right}}A{{key:Enter}}z{{key:Ctrl+Home}}>",
                      true, TypedCase::as_stored};
  const ExpansionText composed = compose_expansion(expand, {});
  ASSERT_TRUE(composed.has_key_presses());
  injector->send(build_expansion_events(0, composed.text, composed.steps));
  const std::wstring want = L">A\r\nzbcx";
  EXPECT_EQ(EditClient::wait_text(client.a(), want), want);
  EXPECT_EQ(EditClient::text(client.b()), L"");
}

bool put_on_clipboard(const std::wstring& text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  const bool ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  CloseClipboard();
  return ok;
}

TEST(SendInputInjection, PasteGoesToTheRememberedEdit) {
  EditClient client(PRAVEL_EDIT_CLIENT);
  ASSERT_TRUE(client.ready());
  auto injector = make_injector();
  const std::wstring answer = L"the answer \u2713";
  ASSERT_TRUE(put_on_clipboard(answer));

  ASSERT_TRUE(bring_forward(*injector, client.a()));
  set_paste_target(injector->foreground_window());
  ASSERT_TRUE(bring_forward(*injector, client.b()));
  std::this_thread::sleep_for(100ms);

  paste_into_foreground(injector);
  EXPECT_EQ(EditClient::wait_text(client.a(), answer), answer);
  EXPECT_EQ(EditClient::text(client.b()), L"");
  set_paste_target(0);
}

TEST(SendInputInjection, PastedExpansionReplacesTheShortcutAndTheClipboardGetsItsTextBack) {
  EditClient client(PRAVEL_EDIT_CLIENT);
  ASSERT_TRUE(client.ready());
  auto injector = make_injector();
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(bring_forward(*injector, client.a()));
  std::this_thread::sleep_for(200ms);
  type_text(*injector, 0, "hi sig");
  ASSERT_EQ(EditClient::wait_text(client.a(), L"hi sig"), L"hi sig");
  ASSERT_TRUE(put_on_clipboard(L"kept \u2713"));

  paste_text(*injector, *clipboard, 3, "Best regards,\nAnn \xF0\x9F\x98\x80");
  const std::wstring want = L"hi Best regards,\r\nAnn \U0001F600";
  EXPECT_EQ(EditClient::wait_text(client.a(), want), want);
  EXPECT_EQ(clipboard->text(), std::optional<std::string>("kept \xE2\x9C\x93"));
}

// Reads back an 8-bit RGBA PNG (one zlib stream) with zlib; only what the writer produces.
std::vector<std::uint8_t> decode_rgba_png(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) | png[at + 3];
  };
  std::vector<std::uint8_t> zdata;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = be32(at);
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    if (type == "IHDR") w = be32(at + 8), h = be32(at + 12);
    if (type == "IDAT") zdata.insert(zdata.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
    at += 12 + std::size_t{len};
  }
  const std::size_t row = std::size_t{w} * 4;
  std::vector<std::uint8_t> raw((row + 1) * h);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, zdata.data(), static_cast<uLong>(zdata.size())) != Z_OK) return {};
  std::vector<std::uint8_t> out(row * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t f = raw[y * (row + 1)];
    for (std::size_t i = 0; i < row; ++i) {
      const int a = i >= 4 ? out[y * row + i - 4] : 0, b = y ? out[(y - 1) * row + i] : 0;
      const int pred = f == 1 ? a : f == 2 ? b : f == 0 ? 0 : -1;
      if (pred < 0) return {};
      out[y * row + i] = static_cast<std::uint8_t>(raw[y * (row + 1) + 1 + i] + pred);
    }
  }
  return out;
}

TEST(GdiCapture, ReturnsThePixelsOfAColouredWindow) {
  EditClient client(PRAVEL_EDIT_CLIENT, L"2a6bd4");
  ASSERT_TRUE(client.ready());
  auto capture = make_screen_capture();
  const std::uint8_t blue[4] = {0x2a, 0x6b, 0xd4, 255};
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgba;
  auto matches = [&](std::uint32_t x, std::uint32_t y) {
    return x < w && y < h && std::memcmp(&rgba[(std::size_t{y} * w + x) * 4], blue, 4) == 0;
  };
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto url = capture->capture_screen_data_url();
    ASSERT_TRUE(url) << url.error();
    ASSERT_EQ(url->rfind("data:image/png;base64,", 0), 0u);
    auto png = base64_decode_strict(std::string_view(*url).substr(22));
    ASSERT_TRUE(png);
    rgba = decode_rgba_png(*png, w, h);
    ASSERT_FALSE(rgba.empty());
    if (matches(10, 10) && matches(399, 299)) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(w, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXVIRTUALSCREEN)));
  EXPECT_EQ(h, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYVIRTUALSCREEN)));
  EXPECT_TRUE(matches(0, 0));
  EXPECT_TRUE(matches(10, 10));
  EXPECT_TRUE(matches(399, 299));
  EXPECT_FALSE(matches(401, 301));
  bool opaque = true;
  for (std::size_t i = 3; i < rgba.size(); i += 4) opaque = opaque && rgba[i] == 255;
  EXPECT_TRUE(opaque);
}

}  // namespace
}  // namespace pravel
