#include "app/commands.hpp"

#include "ai/ai_generate.hpp"
#include "ai/ai_help.hpp"
#include "app/expansion_engine.hpp"
#include "app/picker.hpp"
#include "app/running_apps.hpp"
#include "app/page_rest.hpp"
#include "app/sign_in_start.hpp"
#include "expansion/expansion_commands.hpp"
#include "expansion/injector.hpp"
#include "store/app_dirs.hpp"
#include "store/file_system.hpp"
#include "store/store_commands.hpp"

namespace pravel {

namespace {

CommandTable build_table() {
  CommandTable table;
  // Each room registers its own commands here.
  auto injector = make_injector();
  register_ai_help_commands(table, injector);
  register_expansion_commands(table, [injector] { start_expansion_hook(injector); });
  register_store_commands(table, std::make_shared<AppFileStore>(make_app_dirs(), make_file_system()),
                          make_secret_vault());
  register_ai_client_commands(table, [] { return make_http_transport(); });
  register_sign_in_start_commands(table);
  register_picker_commands(table, injector, [] { return make_global_hotkey(); });
  register_running_apps_commands(table);
  register_page_rest_commands(table, page_rest());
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
