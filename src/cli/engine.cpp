// pravelctl engine SHORTCUTS.json: keyboard expansion without the window.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/commands.hpp"
#include "app/expansion_engine.hpp"
#include "cli/subcommand.hpp"

namespace pravel::cli {

namespace {

std::mutex g_stdout_lock;
volatile std::sig_atomic_t g_stop = 0;

extern "C" void request_stop(int) {
  g_stop = 1;
}

void print_line(const Json& line) {
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(g_stdout_lock);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int run_engine(std::span<char* const> args) {
  if (args.size() != 1) {
    std::fputs("usage: pravelctl engine SHORTCUTS.json\n", stderr);
    return kExitUsage;
  }
  std::ifstream file(args[0], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "pravelctl: cannot read %s\n", args[0]);
    return kExitFailed;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto parsed = parse_json(text);
  if (!parsed && parsed.error().kind == JsonFailure::Kind::too_deep) {
    std::fprintf(stderr, "pravelctl: %s: %s\n", args[0], parsed.error().text.c_str());
    return kExitFailed;
  }
  if (!parsed) {
    std::fprintf(stderr, "pravelctl: %s is not valid JSON\n", args[0]);
    return kExitUsage;
  }
  Json shortcuts = std::move(*parsed);

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  set_ai_help_observer([](const AiHelpRequest& request) {
    Json line = Json::object();
    line["title"] = request.title;
    line["shortcut"] = request.shortcut;
    line["instructions"] = request.instructions;
    line["screenshotLength"] = request.screenshot.size();
    print_line(line);
  });

  std::promise<std::pair<bool, Json>> answer;
  auto done = answer.get_future();
  Responder responder([&answer](bool ok, const Json& value) { answer.set_value({ok, value}); });
  // An array is the shortcut list; an object is the command's arguments whole (the shortcuts and
  // the applications where expansion is off).
  Json call = Json::object();
  if (shortcuts.is_object()) {
    call = std::move(shortcuts);
  } else {
    call["shortcuts"] = std::move(shortcuts);
  }
  handle_command("set_expansion_shortcuts", std::move(call), responder);
  auto [ok, value] = done.get();
  if (!ok) {
    std::fprintf(stderr, "pravelctl: %s\n", value.get<std::string>().c_str());
    return kExitFailed;
  }
  Json ready = Json::object();
  ready["ready"] = true;
  print_line(ready);

  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return kExitOk;
}

const Registration registration{Subcommand{
    "engine",
    "engine SHORTCUTS.json              run expansion until SIGINT/SIGTERM; print AI help requests",
    run_engine}};

}  // namespace

}  // namespace pravel::cli
