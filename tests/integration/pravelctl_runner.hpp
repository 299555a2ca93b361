#pragma once

// Runs pravelctl (env PRAVELCTL) with its own XDG folders, input and captured output.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pravel::testing_support {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A scratch home for one test: XDG_DATA_HOME and XDG_CONFIG_HOME inside a fresh folder.
class ScratchHome {
 public:
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pravel-it-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~ScratchHome() {
    std::error_code ec;
    // Tests may leave read-only folders behind.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path app_dir() const { return data_home() / "com.velmar.desktop"; }
  std::filesystem::path legacy_dir() const { return data_home() / "com.marrowfen.desktop"; }

  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", data_home().string()},
            {"XDG_CONFIG_HOME", config_home().string()},
            {"HOME", root_.string()}};
  }

  RunResult run(const std::vector<std::string>& args, const std::string& input = {}) const {
    return run_with_env(args, input, env());
  }

  RunResult run_with_env(const std::vector<std::string>& args, const std::string& input,
                         const std::map<std::string, std::string>& env) const {
    const char* program = std::getenv("PRAVELCTL");
    RunResult result;
    if (!program) {
      result.err = "PRAVELCTL is not set";
      return result;
    }
    const auto in_path = root_ / ".stdin", out_path = root_ / ".stdout", err_path = root_ / ".stderr";
    std::ofstream(in_path, std::ios::binary) << input;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open(in_path.c_str(), O_RDONLY);
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (const auto& [k, v] : env) {
        if (v.empty()) {
          ::unsetenv(k.c_str());
        } else {
          ::setenv(k.c_str(), v.c_str(), 1);
        }
      }
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read(out_path);
    result.err = read(err_path);
    return result;
  }

  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace pravel::testing_support
