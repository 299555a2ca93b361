#include <iostream>

#include "app/app_shell.hpp"
#include "app/single_instance.hpp"
#include "app/window_shell.hpp"

int main() {
  // A second start only asks the running copy to show itself: no window, tray or hook of its own.
  if (auto code = pravel::hand_over_to_running_copy(std::cerr)) return *code;
  auto shell = pravel::make_window_shell();
  return pravel::run_application(*shell, std::cerr);
}
