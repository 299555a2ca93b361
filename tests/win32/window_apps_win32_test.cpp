#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "app/running_apps.hpp"
#include "expansion/app_rules.hpp"
#include "expansion/expansion_state.hpp"
#include "platform/win32/window_apps.hpp"
#include "unit/virtual_keys.hpp"
#include "window_support.hpp"

namespace pravel {
namespace {

using namespace std::chrono_literals;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool has_name(const std::vector<std::string>& names, const std::string& want) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return lower(n) == want; });
}

// Whether "sig", typed with `window`'s application focused, expands.
bool sig_fires(ExpansionState& state, HWND window) {
  set_focused_application(state, window_process_name(window));
  KeyOutcome outcome;
  for (char c : std::string("sig")) outcome = handle_key_down(state, *virtual_key_for(c));
  return std::holds_alternative<Expand>(outcome);
}

TEST(WindowApps, NamesTheExecutableBehindAWindowAndRulesDecideOnIt) {
  HWND own =
      CreateWindowExW(0, L"STATIC", L"pravel window apps test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                      0, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  testing::EditClient other(PRAVEL_EDIT_CLIENT);
  ASSERT_NE(other.a(), nullptr);

  EXPECT_EQ(lower(window_process_name(own)), "pravel_win32_tests.exe");
  EXPECT_EQ(lower(window_process_name(other.a())), "pravel_edit_client.exe");
  EXPECT_EQ(window_process_name(nullptr), "");

  auto running = running_applications();
  ASSERT_TRUE(running) << running.error();
  EXPECT_TRUE(has_name(*running, "pravel_edit_client.exe"));
  EXPECT_TRUE(has_name(*running, "pravel_win32_tests.exe"));

  ExpansionState state;
  ExpansionShortcut sig;
  sig.shortcut = "sig";
  sig.content = "Best";
  sig.apps.not_in = {"PRAVEL_EDIT_CLIENT.EXE"};
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({sig})));
  EXPECT_FALSE(sig_fires(state, other.a()));
  EXPECT_TRUE(sig_fires(state, own));
  ASSERT_TRUE(state.replace_shortcuts(normalize_shortcuts({sig}), {}, {"Pravel_Win32_Tests.exe"}));
  EXPECT_FALSE(sig_fires(state, own));
  DestroyWindow(own);
}

}  // namespace
}  // namespace pravel
