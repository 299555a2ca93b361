#pragma once

// Test and benchmark builds only (PRAVEL_HOOK_TIMING defined when ll_hook.cpp is compiled): the
// keyboard hook procedure records how long each of its calls took. The product never has it.

#include <cstdint>
#include <vector>

namespace pravel {

struct HookCall {
  std::int64_t entered = 0;  // QueryPerformanceCounter ticks at entry
  std::int64_t decided = 0;  // ... once the key was decided on (before CallNextHookEx)
  std::int64_t left = 0;     // ... and just before returning
  std::uint32_t vk = 0;
  bool key_up = false;
  bool swallowed = false;
};

// The calls recorded so far (the first 65536), in order.
std::vector<HookCall> recorded_hook_calls();

}  // namespace pravel
