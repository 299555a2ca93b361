#include <cstdio>

// The window shell is not built yet: point the user at pravelctl meanwhile.
int main() {
  std::puts(
      "Pravel's window is not available in this build yet.\n"
      "Use pravelctl to run its commands, for example:\n"
      "  build/linux-debug/src/pravelctl --help\n"
      "  build/linux-debug/src/pravelctl invoke app_data_dir");
  return 0;
}
