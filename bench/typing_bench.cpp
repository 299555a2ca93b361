// Typing speed on X11: 1 KB of mixed text (ASCII, accents, Cyrillic, an emoji, line breaks)
// typed by our injector into a GTK text view, beside `xdotool type` of the same text into the
// same window, in the same run. Each figure is the time from the start of typing until
// the window holds the whole text; a run that never gets there (characters lost) is reported as
// such. Needs an X display with a window manager, and xdotool:
//   bench/typing_speed.sh            (tools/with-x.sh + the release build)

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expansion/injector.hpp"
#include "expansion/typing.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// About 1 KB of UTF-8: mostly ASCII, some accented Latin, a Cyrillic line, one emoji, line breaks.
std::string mixed_text() {
  const std::string lines[] = {
      "Dear team, thank you for the quick reply about the invoice.\n",
      "Caf\u00e9 cr\u00e8me, na\u00efve fa\u00e7ade, \u00fcber Stra\u00dfe, se\u00f1or.\n",
      "\u0421\u043f\u0430\u0441\u0438\u0431\u043e \u0437\u0430 "
      "\u043f\u043e\u043c\u043e\u0449\u044c, "
      "\u0434\u043e \u0432\u0441\u0442\u0440\u0435\u0447\u0438!\n",
      "Best regards \U0001F600 and see you on Monday at 10:30.\n",
  };
  std::string text;
  for (int i = 0; text.size() < 1000; ++i) text += lines[i % 4];
  return text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

int run(std::vector<std::string> args) {
  const pid_t pid = spawn(std::move(args));
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// The test suite's GTK text client: window A's text is written to OUT.a after every change.
class Recorder {
 public:
  Recorder() {
    dir_ = fs::temp_directory_path() / ("pravel-typing-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    pid_ = spawn({PRAVEL_TEXT_CLIENT, "--out", (dir_ / "out").string()});
    unsigned long a = 0, b = 0;
    for (auto end = Clock::now() + 15s; pid_ > 0 && Clock::now() < end;) {
      std::istringstream ready(read_file(dir_ / "out.ready"));
      if (ready >> a >> b) break;
      std::this_thread::sleep_for(20ms);
    }
    window_ = a;
    if (window_) run({"xdotool", "windowactivate", "--sync", std::to_string(window_)});
    std::this_thread::sleep_for(300ms);
  }
  ~Recorder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  bool ready() const { return window_ != 0; }
  std::string text() const { return read_file(dir_ / "out.a"); }

  // Polls until the window holds `want` (true) or nothing has changed for two seconds (false);
  // `arrived` is when the text was last seen to change.
  bool wait_for(const std::string& want, Clock::time_point& arrived) const {
    std::string last = text();
    arrived = Clock::now();
    while (last != want && Clock::now() - arrived < 2s) {
      std::this_thread::sleep_for(2ms);
      std::string now = text();
      if (now != last) {
        last = std::move(now);
        arrived = Clock::now();
      }
    }
    return last == want;
  }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  unsigned long window_ = 0;
};

const std::string& text() {
  static const std::string t = mixed_text();
  return t;
}

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// One window for the whole run, started before any typing: the window manager re-reads its key
// bindings on every keymap change, and after a thousand of them openbox was seen too busy to
// map a new window in time.
Recorder* g_recorder = nullptr;

// Empties the window before each typing; `type` returns once it has sent everything.
template <class Type>
void measure(benchmark::State& state, Type type) {
  Recorder& recorder = *g_recorder;
  int complete = 0;
  for (auto _ : state) {
    run({"xdotool", "key", "ctrl+a", "BackSpace"});
    Clock::time_point arrived;
    if (!recorder.wait_for("", arrived)) {
      state.SkipWithError("the text view could not be emptied");
      return;
    }
    const auto start = Clock::now();
    type();
    const bool whole = recorder.wait_for(text(), arrived);
    complete += whole;
    if (!whole) {
      // Where the text went wrong, for the record.
      const std::string got = recorder.text();
      std::size_t at = 0;
      while (at < got.size() && at < text().size() && got[at] == text()[at]) ++at;
      std::fprintf(stderr, "%zu of %zu bytes arrived, first difference at byte %zu: \"%s\"\n",
                   got.size(), text().size(), at, got.substr(at > 20 ? at - 20 : 0, 60).c_str());
    }
    state.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
  }
  state.counters["chars"] = static_cast<double>(characters(text()));
  state.counters["complete_runs"] = complete;
}

void BM_PravelType(benchmark::State& state) {
  auto injector = pravel::make_injector();
  measure(state, [&] { pravel::type_text(*injector, 0, text()); });
}

// xdotool's default: 12 ms between keys.
void BM_XdotoolType(benchmark::State& state) {
  measure(state, [] { run({"xdotool", "type", "--", text()}); });
}

void BM_XdotoolTypeNoDelay(benchmark::State& state) {
  measure(state, [] { run({"xdotool", "type", "--delay", "0", "--", text()}); });
}

// Characters per second beside xdotool's.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The function's name, without "/iterations:N/manual_time".
      const std::string full = run.benchmark_name();
      const std::string name = full.substr(0, full.find('/'));
      seconds_[name] = run.GetAdjustedRealTime() / 1e3;  // reported in ms
      const auto it = run.counters.find("complete_runs");
      complete_[name] = it == run.counters.end() ? 0 : it->second.value;
      iterations_[name] = static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double chars = static_cast<double>(characters(text()));
    std::printf("\n%zu bytes, %.0f characters typed into a GTK text view:\n", text().size(), chars);
    const auto rate = [&](const std::string& name) {
      const auto it = seconds_.find(name);
      return it == seconds_.end() || it->second <= 0 ? 0.0 : chars / it->second;
    };
    const double ours = rate("BM_PravelType");
    for (const std::string key : {"BM_PravelType", "BM_XdotoolType", "BM_XdotoolTypeNoDelay"}) {
      const double r = rate(key);
      if (r <= 0) continue;
      std::printf("  %-24s %9.0f chars/s  complete %g of %g", key.c_str(), r, complete_[key],
                  iterations_[key]);
      if (ours > 0 && key != "BM_PravelType") std::printf("  ours %.1fx", ours / r);
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> complete_;
  std::map<std::string, double> iterations_;
};

}  // namespace

BENCHMARK(BM_PravelType)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XdotoolType)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XdotoolTypeNoDelay)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("DISPLAY")) {
    std::fputs("typing_bench needs an X display (bench/typing_speed.sh provides one)\n", stderr);
    return 1;
  }
  Recorder recorder;
  if (!recorder.ready()) {
    std::fputs("typing_bench: the text client did not start\n", stderr);
    return 1;
  }
  g_recorder = &recorder;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
