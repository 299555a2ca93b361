#include "app/app_shell.hpp"

#include "app/commands.hpp"
#include "bridge/command_table.hpp"

namespace pravel {

WindowConfig main_window_config() {
  WindowConfig config;
  config.label = "main";
  config.title = "Pravel";
  config.page = "index.html";
  config.width = 1280;
  config.height = 820;
  config.min_width = 720;
  config.min_height = 680;
  return config;
}

void handle_window_event(WindowEvent& event, AppHandle* app) {
  if (event.kind != WindowEventKind::close_requested) return;
  event.prevent_close = true;
  if (app) app->hide_main();
}

void handle_menu_item(std::string_view item_id, AppHandle* app) {
  if (!app) return;
  if (item_id == "show") {
    if (!app->has_main_window()) return;
    app->show_main();
    app->focus_main();
  } else if (item_id == "quit") {
    app->exit(0);
  }
}

void handle_tray_event(const TrayEvent& event, AppHandle* app) {
  if (event.kind == TrayEventKind::click && event.button == TrayButton::left &&
      event.state == TrayButtonState::up) {
    handle_menu_item("show", app);
  }
}

std::expected<void, ShellFailure> run_setup_step(ShellContext& context) {
  // A second store (a second setup) keeps the first handle.
  store_app_handle(context.app_handle());

  std::vector<MenuItem> menu{{"show", "Show Pravel"}, {"quit", "Quit"}};

  if (!context.has_window_icon()) {
    return std::unexpected(
        ShellFailure{ShellFailure::Stage::missing_icon, "default window icon is configured"});
  }

  TrayConfig tray;
  tray.tooltip = "Pravel";
  tray.menu = std::move(menu);
  tray.menu_on_left_click = false;
  tray.on_menu = [](std::string_view id) { handle_menu_item(id, app_handle()); };
  tray.on_tray = [](const TrayEvent& event) { handle_tray_event(event, app_handle()); };
  if (auto added = context.add_tray(std::move(tray)); !added) {
    return std::unexpected(ShellFailure{ShellFailure::Stage::setup, added.error()});
  }
  return {};
}

std::string failure_message(const ShellFailure& failure) {
  switch (failure.stage) {
    case ShellFailure::Stage::run:
      return "error while running Pravel: " + failure.text;
    case ShellFailure::Stage::setup:
      return "failed to set up Pravel: " + failure.text;
    case ShellFailure::Stage::missing_icon:
      return failure.text;
  }
  return failure.text;
}

int run_application(WindowShell& shell, std::ostream& err, bool hidden) {
  auto commands = [](std::string_view name, Json args, const Responder& responder) {
    return handle_command(name, std::move(args), responder);
  };
  auto window_events = [](WindowEvent& event) { handle_window_event(event, app_handle()); };
  WindowConfig window = main_window_config();
  if (hidden) window.visible = false;
  auto result = shell.run(window, commands, window_events, run_setup_step);
  if (!result) {
    err << failure_message(result.error()) << std::endl;
    return 1;
  }
  return *result;
}

}  // namespace pravel
