#include "app/commands.hpp"

#include "ai/ai_help.hpp"
#include "expansion/injector.hpp"

namespace pravel {

namespace {

CommandTable build_table() {
  CommandTable table;
  // Each room registers its own commands here.
  register_ai_help_commands(table, make_injector());
  return table;
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table = build_table();
  return table;
}

bool handle_command(std::string_view name, Json args, const Responder& responder) {
  return command_table().handle(name, std::move(args), responder);
}

}  // namespace pravel
