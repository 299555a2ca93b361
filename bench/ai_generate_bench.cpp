// ai_generate with an 8 MB image against a loopback server that accepts and discards the body,
// beside the curl command line posting the same body from a file.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "ai/ai_generate.hpp"
#include "ai/ai_providers.hpp"

extern char** environ;

namespace {

using namespace pravel;

class DiscardingServer {
 public:
  DiscardingServer() {
    server_.Post(".*", [](const httplib::Request&, httplib::Response& res,
                          const httplib::ContentReader& read) {
      read([](const char*, std::size_t) { return true; });
      res.set_content(R"({"message":{"role":"assistant","content":"ok"}})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~DiscardingServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

DiscardingServer& server() {
  static DiscardingServer s;
  return s;
}

const Json& request_json() {
  static const Json json = [] {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(7);
    std::string image(8u << 20, 'A');
    for (char& c : image) c = alphabet[rng() & 63];
    return Json{{"provider", "ollama"},
                {"model", "llava"},
                {"baseUrl", server().base()},
                {"apiKey", ""},
                {"prompt", "What is on this screen?"},
                {"imageBase64", std::move(image)},
                {"mimeType", "image/png"},
                {"temperature", 0.35},
                {"maxTokens", 900}};
  }();
  return json;
}

void BM_AiGenerate8MB(benchmark::State& state) {
  const Json& json = request_json();
  HttpTransportFactory factory = [] { return make_http_transport(); };
  for (auto _ : state) {
    auto request = decode_ai_generate_request(json);
    auto reply = ai_generate(*request, factory);
    if (!reply || *reply != "ok") state.SkipWithError("ai_generate failed");
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (8 << 20));
}

void BM_CurlCommandLine8MB(benchmark::State& state) {
  auto request = decode_ai_generate_request(request_json());
  AiHttpRequest http = build_ai_http_request(AiProvider::ollama, *request);
  char path[] = "/tmp/pravel-ai-bench-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  std::ofstream(path, std::ios::binary) << http.body;
  std::string data = std::string("@") + path;
  const char* argv[] = {"curl",
                        "-s",
                        "-o",
                        "/dev/null",
                        "-H",
                        "Content-Type: application/json",
                        "-H",
                        "Expect:",
                        "--data-binary",
                        data.c_str(),
                        http.url.c_str(),
                        nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("curl could not be started");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  std::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (8 << 20));
}

// Both in the same run, a few repetitions each: the machine is shared and noisy.
BENCHMARK(BM_CurlCommandLine8MB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(3);
BENCHMARK(BM_AiGenerate8MB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
