#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pravel::cli {

// A pravelctl subcommand. Each lives in its own file and registers itself with a static
// Registration, so adding one needs no edit elsewhere.
struct Subcommand {
  std::string name;
  std::string usage;  // one line for --help, e.g. "invoke COMMAND [ARGS_JSON | -]"
  std::function<int(std::span<char* const> args)> run;  // args after the subcommand's name
};

std::vector<Subcommand>& subcommands();

struct Registration {
  explicit Registration(Subcommand s) { subcommands().push_back(std::move(s)); }
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace pravel::cli
