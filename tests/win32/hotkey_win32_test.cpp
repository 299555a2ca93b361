// The system-wide hotkey on Windows: RegisterHotKey on a thread of its own.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "expansion/hotkey.hpp"
#include "window_support.hpp"

namespace pravel {
namespace {

using namespace std::chrono_literals;

void send_key(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof input);
}

TEST(GlobalHotkeyWin32, FiresOnPressAndIsRefusedWhileAnotherHoldsIt) {
  const Hotkey hotkey{.ctrl = true, .alt = true, .vk = 'K'};
  auto first = make_global_hotkey();
  auto second = make_global_hotkey();
  std::atomic<int> presses{0};
  ASSERT_TRUE(first->set(hotkey, [&] { ++presses; }));

  auto taken = second->set(hotkey, [] {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Ctrl+Alt+K is already used by another program");

  send_key(VK_CONTROL, false);
  send_key(VK_MENU, false);
  send_key('K', false);
  send_key('K', true);
  send_key(VK_MENU, true);
  send_key(VK_CONTROL, true);
  EXPECT_TRUE(testing::wait_for([&] { return presses == 1; }, 5s));

  // Let go, the combination is free for the other; replaced, the old one is let go.
  ASSERT_TRUE(first->set(std::nullopt, [] {}));
  EXPECT_TRUE(second->set(hotkey, [] {}));
  EXPECT_TRUE(second->set(Hotkey{.ctrl = true, .alt = true, .vk = 'J'}, [] {}));
  EXPECT_TRUE(first->set(hotkey, [] {}));
}

}  // namespace
}  // namespace pravel
