#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/commands.hpp"
#include "cli/subcommand.hpp"

namespace pravel::cli {

std::vector<Subcommand>& subcommands() {
  static std::vector<Subcommand> list;
  return list;
}

}  // namespace pravel::cli

namespace {

void print_help(std::FILE* out) {
  std::fputs("usage: pravelctl SUBCOMMAND ...\n\nSubcommands:\n", out);
  for (const auto& s : pravel::cli::subcommands()) std::fprintf(out, "  pravelctl %s\n", s.usage.c_str());
  std::fputs("\nCommands (for invoke):\n", out);
  for (const auto& name : pravel::command_table().names()) std::fprintf(out, "  %s\n", name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print_help(stderr);
    return pravel::cli::kExitUsage;
  }
  std::string_view first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    print_help(stdout);
    return pravel::cli::kExitOk;
  }
  for (const auto& s : pravel::cli::subcommands()) {
    if (s.name == first) return s.run(std::span<char* const>(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "pravelctl: unknown subcommand '%s' (see pravelctl --help)\n", argv[1]);
  return pravel::cli::kExitUsage;
}
