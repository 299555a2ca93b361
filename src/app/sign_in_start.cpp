#include "app/sign_in_start.hpp"

namespace pravel {

bool starts_hidden(std::span<char* const> args) {
  for (const char* arg : args) {
    if (arg && arg == kStartHiddenFlag) return true;
  }
  return false;
}

void register_sign_in_start_commands(CommandTable& table) {
  table.add("get_start_at_sign_in", [](const Args&) -> CommandResult {
    auto enabled = sign_in_start_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return Json(*enabled);
  });
  table.add("set_start_at_sign_in", [](const Args& args) -> CommandResult {
    auto member = args.required("enabled");
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_boolean()) {
      return std::unexpected(args.mismatch("enabled", **member, "a boolean"));
    }
    auto program = pravel_program_path();
    if (!program) return std::unexpected(program.error());
    if (auto set = set_sign_in_start((*member)->get<bool>(), *program); !set) {
      return std::unexpected(set.error());
    }
    auto enabled = sign_in_start_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return Json(*enabled);
  });
}

}  // namespace pravel
