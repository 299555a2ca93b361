#pragma once

// The tray icon: an AppIndicator (a StatusNotifierItem over D-Bus) whose stand-in for desktops
// without an indicator host is drawn from the application's own pictures.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <string>
#include <vector>

#include "app/window_shell.hpp"

namespace pravel {

struct TrayIndicatorConfig {
  std::string id;
  std::string icon_name;        // the name hosts look up in icon_theme_path
  std::string icon_theme_path;  // a folder holding icon_name's picture
  std::string tooltip;
  std::vector<GdkPixbuf*> icons;  // the stand-in's pictures (referenced, not taken)
  std::function<void(const TrayEvent&)> on_event;  // the stand-in's button presses and releases
};

// Where no StatusNotifierWatcher runs, the library puts a GtkStatusIcon (an XEmbed tray icon) in
// the indicator's place. Its own stand-in looks the icon up by name in the icon theme, which
// loads the whole theme and walks GTK's built-in resources (about 1.5 MB resident for the life
// of the process); this one shows the given pictures, keeps the menu on the right button and
// reports the other buttons to on_event. Null when the indicator cannot be made.
AppIndicator* make_tray_indicator(TrayIndicatorConfig config);

}  // namespace pravel
