// Time spent inside the keyboard hook procedure while AI shortcuts fire, beside the time from the
// key to the screenshot being ready, in the same run. Built with the hook's timing switch
// (PRAVEL_HOOK_TIMING), which only this program and never the product has.
//
// A window with a focused edit control runs the engine as the application wires it (real hook,
// typing and capture) with the AI shortcut "qj"; hook_bench.sh types "xqj" into it from outside
// Wine, COUNT times. Prints the figures and exits 0 when every shortcut fired.
//   hook_bench.exe COUNT

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ai/screen_capture.hpp"
#include "app/expansion_engine.hpp"
#include "expansion/expansion_commands.hpp"
#include "platform/win32/hook_timing.hpp"

namespace {

constexpr UINT_PTR kTimer = 1;
constexpr std::uint32_t kVkJ = 'J';

HWND g_edit = nullptr;
std::size_t g_wanted = 100;
int g_ticks = 0;
int g_limit_ticks = 0;

std::mutex g_lock;
std::vector<std::int64_t> g_posted;  // QueryPerformanceCounter ticks when each request was posted
std::size_t g_empty_screenshots = 0;

std::int64_t ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double tick_ms() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::size_t posted() {
  std::lock_guard lock(g_lock);
  return g_posted.size();
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SETFOCUS:
      SetFocus(g_edit);
      return 0;
    case WM_TIMER:
      if (posted() >= g_wanted || ++g_ticks > g_limit_ticks) PostQuitMessage(0);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(1);
      return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

bool register_shortcut() {
  pravel::set_ai_help_observer([](const pravel::AiHelpRequest& request) {
    const std::int64_t now = ticks();
    std::lock_guard lock(g_lock);
    g_posted.push_back(now);
    if (request.screenshot.empty()) ++g_empty_screenshots;
  });
  pravel::Json args = pravel::Json::parse(
      R"({"shortcuts": [{"shortcut": "qj", "content": "Explain", "title": "Bench", "aiMode": true}]})");
  std::promise<bool> answer;
  pravel::Responder responder([&answer](bool ok, const pravel::Json& value) {
    if (!ok) std::fprintf(stderr, "set_expansion_shortcuts: %s\n", value.dump().c_str());
    answer.set_value(ok);
  });
  pravel::CommandTable table;
  auto injector = pravel::make_injector();
  pravel::register_expansion_commands(table,
                                      [injector] { pravel::start_expansion_hook(injector); });
  table.handle("set_expansion_shortcuts", std::move(args), responder);
  return answer.get_future().get();
}

struct Spread {
  std::size_t count = 0;
  double p50 = 0, p99 = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
  };
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  s.max = values.back();
  return s;
}

void print_spread(const char* what, const Spread& s) {
  std::printf("%-44s n=%-5zu p50 %9.3f ms   p99 %9.3f ms   max %9.3f ms\n", what, s.count, s.p50,
              s.p99, s.max);
}

std::wstring edit_text() {
  int length = GetWindowTextLengthW(g_edit);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(g_edit, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_wanted = static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10));
  g_limit_ticks = static_cast<int>(g_wanted) * 30 + 600;  // 100 ms each
  if (!register_shortcut()) return 1;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"PravelHookBench";
  RegisterClassW(&window_class);
  HWND window =
      CreateWindowExW(0, L"PravelHookBench", L"Pravel hook bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                      0, 0, 600, 300, nullptr, nullptr, instance, nullptr);
  g_edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL,
                           0, 0, 580, 260, window, nullptr, instance, nullptr);
  SendMessageW(g_edit, EM_SETLIMITTEXT, 0, 0);
  SetForegroundWindow(window);
  SetFocus(g_edit);
  SetTimer(window, kTimer, 100, nullptr);
  std::puts("ready");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Let the last typing land before the edit is read.
  Sleep(300);
  MSG rest;
  while (PeekMessageW(&rest, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&rest);

  const double ms = tick_ms();
  const std::vector<pravel::HookCall> calls = pravel::recorded_hook_calls();
  std::vector<std::int64_t> posts;
  std::size_t empty = 0;
  {
    std::lock_guard lock(g_lock);
    posts = g_posted;
    empty = g_empty_screenshots;
  }
  std::vector<double> every, deciding, firing, key_to_screenshot, capturing, quiet;
  // From each firing key to its screenshot: the capture (or the queue before it) is at work.
  std::vector<std::pair<std::int64_t, std::int64_t>> busy;
  for (const pravel::HookCall& call : calls) {
    const double inside = static_cast<double>(call.left - call.entered) * ms;
    every.push_back(inside);
    deciding.push_back(static_cast<double>(call.decided - call.entered) * ms);
    if (call.swallowed && !call.key_up && call.vk == kVkJ) {
      firing.push_back(inside);
      if (busy.size() < posts.size()) {
        key_to_screenshot.push_back(static_cast<double>(posts[busy.size()] - call.entered) * ms);
        busy.emplace_back(call.entered, posts[busy.size()]);
      }
    }
  }
  for (const pravel::HookCall& call : calls) {
    const bool during = std::any_of(busy.begin(), busy.end(), [&](const auto& span) {
      return call.entered > span.first && call.entered < span.second;
    });
    (during ? capturing : quiet).push_back(static_cast<double>(call.left - call.entered) * ms);
  }

  // The capture alone, for its parts.
  std::vector<double> grab, png, base64, total;
  if (auto capture = pravel::make_screen_capture()) {
    for (int i = 0; i < 5; ++i) {
      pravel::CaptureReport report;
      if (!capture->capture_screen_data_url(&report)) continue;
      grab.push_back(report.grab_ms);
      png.push_back(report.png_ms);
      base64.push_back(report.base64_ms);
      total.push_back(report.total_ms);
    }
  }

  std::printf("screen %dx%d, %zu of %zu AI shortcuts fired, %zu empty screenshots\n",
              GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN),
              posts.size(), g_wanted, empty);
  const Spread all = spread(every);
  const Spread fire = spread(firing);
  const Spread shot = spread(key_to_screenshot);
  print_spread("inside the hook procedure, every call", all);
  print_spread("inside the hook procedure, firing calls", fire);
  print_spread("  ... calls while a capture is at work", spread(capturing));
  print_spread("  ... calls while no capture is at work", spread(quiet));
  print_spread("  ... deciding alone (before CallNextHookEx)", spread(deciding));
  print_spread("key to screenshot ready", shot);
  print_spread("capture alone: total", spread(total));
  print_spread("capture alone: grab", spread(grab));
  print_spread("capture alone: PNG", spread(png));
  print_spread("capture alone: Base64", spread(base64));
  if (shot.p50 > 0) {
    std::printf("hook p99 (every call) / key-to-screenshot p50: %.5f\n", all.p99 / shot.p50);
  }
  // Each "xqj" leaves its "x": the erase went out before the next keys.
  const std::wstring text = edit_text();
  const bool intact =
      text == std::wstring(posts.size(), L'x') || text == std::wstring(g_wanted, L'x');
  std::printf("edit holds %zu characters, only the x of each xqj: %s\n", text.size(),
              intact ? "yes" : "no");
  std::fflush(stdout);
  DestroyWindow(window);
  return posts.size() == g_wanted && intact ? 0 : 1;
}
