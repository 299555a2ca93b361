#pragma once

// Starts the test's own GTK text client and reads back what its windows received.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

extern char** environ;

namespace pravel::testing {

class TextClient {
 public:
  explicit TextClient(std::vector<std::string> extra = {}) {
    dir_ = std::filesystem::temp_directory_path() /
           ("pravel-text-client-" + std::to_string(::getpid()) + "-" + std::to_string(++serial()));
    std::filesystem::create_directories(dir_);
    out_ = (dir_ / "out").string();
    std::vector<std::string> args = {PRAVEL_TEXT_CLIENT, "--out", out_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pid_ && std::chrono::steady_clock::now() < deadline) {
      std::istringstream ready(read_file(out_ + ".ready"));
      if (ready >> window_a_ >> window_b_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TextClient() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TextClient(const TextClient&) = delete;
  TextClient& operator=(const TextClient&) = delete;

  bool ready() const { return window_a_ != 0 && window_b_ != 0; }
  unsigned long window_a() const { return window_a_; }
  unsigned long window_b() const { return window_b_; }
  std::string text_a() const { return read_file(out_ + ".a"); }
  std::string text_b() const { return read_file(out_ + ".b"); }
  // What window A sent (with --chat): each message followed by a newline.
  std::string sent() const { return read_file(out_ + ".sent"); }

  // Waits until window A's text equals want (or the time is up) and returns the last text seen.
  std::string wait_a(const std::string& want, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return wait_for_value([this] { return text_a(); }, want, limit);
  }

  // Gives a window the focus the way a user would (through the window manager).
  static bool activate(unsigned long window) {
    return xdotool("windowactivate --sync " + std::to_string(window)) == 0;
  }

 private:
  static int& serial() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  std::string out_;
  pid_t pid_ = 0;
  unsigned long window_a_ = 0;
  unsigned long window_b_ = 0;
};

}  // namespace pravel::testing
