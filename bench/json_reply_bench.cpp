// Reading a provider reply with many members: parse_json_as<PlainJson> (what ai_generate uses)
// beside the insertion-ordered Json the replies were read into before (the baseline), whose
// member inserts are linear. Compare the two families in the same run: the ordered one grows
// with the square of the members, the plain one linearly.

#include <benchmark/benchmark.h>

#include <string>

#include "bridge/json.hpp"

namespace pravel {
namespace {

std::string wide_reply(std::size_t members) {
  std::string body = R"({"choices":[{"message":{)";
  for (std::size_t i = 0; i < members; ++i) {
    body += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  body += R"("content":"the answer"}}]})";
  return body;
}

template <typename J>
void BM_ParseWideReply(benchmark::State& state) {
  std::string body = wide_reply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parse_json_as<J>(body);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_ParseWideReply<Json>)
    ->Name("ordered_baseline")
    ->RangeMultiplier(2)
    ->Range(2500, 40000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWideReply<PlainJson>)
    ->Name("plain")
    ->RangeMultiplier(2)
    ->Range(2500, 40000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pravel

BENCHMARK_MAIN();
