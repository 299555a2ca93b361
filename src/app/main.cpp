#include <iostream>

#include "app/app_shell.hpp"
#include "app/sign_in_start.hpp"
#include "app/single_instance.hpp"
#include "app/window_shell.hpp"

int main(int argc, char** argv) {
  // Started at sign-in: only the tray icon shows; the page still loads and registers shortcuts.
  bool hidden = pravel::starts_hidden(std::span<char* const>(argv + 1, argv + argc));
  // A second start only asks the running copy to show itself (a hidden one, only whether it runs):
  // no window, tray or hook of its own.
  if (auto code = pravel::hand_over_to_running_copy(std::cerr, hidden)) return *code;
  auto shell = pravel::make_window_shell();
  return pravel::run_application(*shell, std::cerr, hidden);
}
