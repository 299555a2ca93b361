#include <iostream>

#include "app/app_shell.hpp"
#include "app/window_shell.hpp"

int main() {
  auto shell = pravel::make_window_shell();
  return pravel::run_application(*shell, std::cerr);
}
