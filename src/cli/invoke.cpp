#include <cstdio>
#include <future>
#include <iostream>
#include <iterator>
#include <string>

#include "app/commands.hpp"
#include "cli/subcommand.hpp"

namespace pravel::cli {

namespace {

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

int run_invoke(std::span<char* const> args) {
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: pravelctl invoke COMMAND [ARGS_JSON | -]\n", stderr);
    return kExitUsage;
  }
  std::string name = args[0];
  std::string text = args.size() == 2 ? std::string(args[1]) : std::string("{}");
  if (text == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  auto parsed = parse_json(text);
  Json call_args;
  if (parsed) {
    call_args = std::move(*parsed);
  } else if (parsed.error().kind == JsonFailure::Kind::too_deep) {
    // Readable but nested too deep: the command answers with its argument failure.
    call_args = Json(Json::value_t::discarded);
  } else {
    std::fputs("pravelctl: ARGS_JSON is not valid JSON\n", stderr);
    return kExitUsage;
  }

  std::promise<std::pair<bool, Json>> answer;
  auto done = answer.get_future();
  Responder responder([&answer](bool ok, const Json& value) { answer.set_value({ok, value}); });
  if (!handle_command(name, std::move(call_args), responder)) {
    responder.reject(not_found_text(name));
  }
  auto [ok, value] = done.get();
  Json line = Json::object();
  line["ok"] = ok;
  line[ok ? "value" : "error"] = value;
  std::fputs((dump(line) + "\n").c_str(), stdout);
  std::fflush(stdout);
  return ok ? kExitOk : kExitFailed;
}

const Registration registration{Subcommand{
    "invoke", "invoke COMMAND [ARGS_JSON | -]   run one command, print {\"ok\":...} as JSON",
    run_invoke}};

}  // namespace

}  // namespace pravel::cli
