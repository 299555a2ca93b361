// One running copy per user and data folder, whatever another local user does: that user can see
// every abstract socket name in /proc/net/unix and take it first, but nothing of ours.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/single_instance.hpp"
#include "support.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PravelRun;

constexpr uid_t nobody = 65534;

// The name a copy for `data_home` would have been found by in the abstract namespace.
std::string abstract_name(const fs::path& data_home) {
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  const std::string key = single_instance_key();
  if (saved) {
    setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  return key.substr(0, sizeof(sockaddr_un{}.sun_path) - 24) + ".uid" + std::to_string(getuid());
}

// Another user (nobody) listening on an abstract socket name, until this goes.
class Squatter {
 public:
  explicit Squatter(const std::string& name) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(1);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, name.data(), name.size());
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd, 8) != 0)
        _exit(1);
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      while (true) pause();
    }
    close(ready[1]);
    char byte = 0;
    listening_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Squatter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;

  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

class RunningCopyTest : public testing::PravelWindowTest {};

// Starts pravel hidden and waits until its page has loaded (long after it took the lock).
std::optional<std::string> wait_running(PravelRun& run) {
  if (!testing::wait_until([&] { return run.event("load-finished") || run.exit_status(); }, 90s) ||
      run.exit_status()) {
    return "it did not start and stay: " + run.errors();
  }
  return std::nullopt;
}

// A later start ends at once with 0, and the running copy stays.
void expect_handed_over(PravelRun& later, PravelRun& running, const std::string& what) {
  ASSERT_TRUE(testing::wait_until([&] { return later.exit_status().has_value(); }, 20s))
      << what << ": a second copy kept running\n"
      << later.errors();
  EXPECT_TRUE(WIFEXITED(*later.exit_status())) << what;
  EXPECT_EQ(WEXITSTATUS(*later.exit_status()), 0) << what << ": " << later.errors();
  EXPECT_FALSE(running.exit_status().has_value()) << what << ": the running copy ended";
}

TEST_F(RunningCopyTest, AnotherUserCannotMakeTwoCopiesRunAndACrashLeavesNothingInTheWay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user (nobody)";
  struct Case {
    const char* what;
    // The runtime folder: none, private (0700), or one that others may enter.
    std::optional<fs::perms> runtime;
  };
  const Case cases[] = {
      {"private runtime folder", fs::perms::owner_all},
      {"no runtime folder", std::nullopt},
      {"runtime folder open to others", fs::perms::all},
  };
  for (const Case& c : cases) {
    const fs::path dir = dir_ / c.what;
    fs::create_directories(dir);
    std::string runtime;
    if (c.runtime) {
      fs::create_directories(dir / "run");
      fs::permissions(dir / "run", *c.runtime);
      runtime = (dir / "run").string();
    }
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime};
    const std::vector<std::string> hidden = {"--hidden"};

    Squatter squatter(abstract_name(dir / "data"));
    ASSERT_TRUE(squatter.listening()) << c.what;

    std::optional<PravelRun> first(std::in_place, dir, "", true, hidden, env);
    auto failed = wait_running(*first);
    ASSERT_FALSE(failed) << c.what << ": " << *failed;
    {
      PravelRun second(dir, "", true, hidden, env);
      expect_handed_over(second, *first, c.what);
    }

    // Killed: whatever it left behind does not stop the next start, which is found in turn.
    kill(first->pid(), SIGKILL);
    ASSERT_TRUE(testing::wait_until([&] { return first->exit_status().has_value(); }, 20s));
    first.reset();
    PravelRun again(dir, "", true, hidden, env);
    failed = wait_running(again);
    ASSERT_FALSE(failed) << c.what << " after a crash: " << *failed;
    PravelRun later(dir, "", true, hidden, env);
    expect_handed_over(later, again, std::string(c.what) + " after a crash");
  }
}

}  // namespace
}  // namespace pravel
