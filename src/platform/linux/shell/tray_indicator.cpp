#include "platform/linux/shell/tray_indicator.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace pravel {

namespace {

// The stand-in's settings, kept on the indicator object.
struct Fallback {
  TrayIndicatorConfig config;
  ~Fallback() {
    for (GdkPixbuf* icon : config.icons) g_object_unref(icon);
  }
};

constexpr const char* kFallbackKey = "pravel-tray-fallback";

Fallback* fallback_of(AppIndicator* indicator) {
  return static_cast<Fallback*>(g_object_get_data(G_OBJECT(indicator), kFallbackKey));
}

// GtkStatusIcon is deprecated, yet it is the type the indicator library asks its stand-in for.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The smallest picture at least `size` pixels high (GTK scales it down), else the largest.
GdkPixbuf* picture_for(const Fallback& fallback, int size) {
  GdkPixbuf* best = nullptr;
  for (GdkPixbuf* icon : fallback.config.icons) {
    const int h = gdk_pixbuf_get_height(icon);
    if (!best) {
      best = icon;
      continue;
    }
    const int best_h = gdk_pixbuf_get_height(best);
    if ((h >= size && (best_h < size || h < best_h)) || (best_h < size && h > best_h)) best = icon;
  }
  return best;
}

void show_status(AppIndicator* indicator, GtkStatusIcon* icon) {
  gtk_status_icon_set_visible(icon,
                              app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void on_new_status(AppIndicator* indicator, const gchar*, gpointer icon) {
  show_status(indicator, GTK_STATUS_ICON(icon));
}

gboolean on_size_changed(GtkStatusIcon* icon, gint size, gpointer indicator) {
  if (Fallback* fallback = fallback_of(APP_INDICATOR(indicator))) {
    if (GdkPixbuf* picture = picture_for(*fallback, size)) gtk_status_icon_set_from_pixbuf(icon, picture);
  }
  return FALSE;  // GTK scales the picture to the tray's size
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
  GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator));
  if (!menu) return;
  gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

std::optional<TrayButton> tray_button(guint button) {
  switch (button) {
    case 1:
      return TrayButton::left;
    case 2:
      return TrayButton::middle;
    case 3:
      return TrayButton::right;
    default:
      return std::nullopt;
  }
}

gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer indicator) {
  auto* self = APP_INDICATOR(indicator);
  const auto button = tray_button(event->button);
  if (!button) return FALSE;
  // The middle button does what it does on an indicator host: the secondary target.
  if (*button == TrayButton::middle && event->type == GDK_BUTTON_RELEASE) {
    if (GtkWidget* target = app_indicator_get_secondary_activate_target(self)) {
      gtk_widget_activate(target);
    }
  }
  Fallback* fallback = fallback_of(self);
  if (!fallback || !fallback->config.on_event) return FALSE;
  TrayEvent tray_event{TrayEventKind::click, *button, TrayButtonState::down};
  if (event->type == GDK_2BUTTON_PRESS) {
    tray_event.kind = TrayEventKind::double_click;
  } else if (event->type == GDK_BUTTON_RELEASE) {
    tray_event.state = TrayButtonState::up;
  } else if (event->type != GDK_BUTTON_PRESS) {
    return FALSE;
  }
  fallback->config.on_event(tray_event);
  return FALSE;  // the status icon still opens the menu on the right button
}

GtkStatusIcon* make_fallback(AppIndicator* indicator) {
  Fallback* fallback = fallback_of(indicator);
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (fallback) {
    gtk_status_icon_set_name(icon, fallback->config.id.c_str());
    gtk_status_icon_set_title(icon, fallback->config.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, fallback->config.tooltip.c_str());
    if (GdkPixbuf* picture = picture_for(*fallback, gtk_status_icon_get_size(icon))) {
      gtk_status_icon_set_from_pixbuf(icon, picture);
    }
  }
  g_signal_connect(indicator, "new-status", G_CALLBACK(on_new_status), icon);
  g_signal_connect(icon, "size-changed", G_CALLBACK(on_size_changed), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), indicator);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), indicator);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), indicator);
  show_status(indicator, icon);
  return icon;
}

// An indicator host appeared: the stand-in goes.
void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_func(indicator, reinterpret_cast<gpointer>(on_new_status), icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

struct PravelIndicator {
  AppIndicator parent;
};

struct PravelIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(PravelIndicator, pravel_indicator, APP_INDICATOR_TYPE)

void pravel_indicator_class_init(PravelIndicatorClass* klass) {
  AppIndicatorClass* indicator_class = APP_INDICATOR_CLASS(klass);
  indicator_class->fallback = make_fallback;
  indicator_class->unfallback = drop_fallback;
}

void pravel_indicator_init(PravelIndicator*) {}

}  // namespace

AppIndicator* make_tray_indicator(TrayIndicatorConfig config) {
  // The library asks for the session bus and watches for the watcher's name at once, and uses
  // its own connection in the name-appeared callback; when that callback comes first, the icon is
  // never registered, for the life of the process. With the bus already open, the connection is
  // handed over at the next turn of the loop, ahead of any answer from the bus daemon.
  static GDBusConnection* const session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  (void)session_bus;
  // The same properties app_indicator_new_with_path sets.
  gpointer object = g_object_new(pravel_indicator_get_type(), "id", config.id.c_str(), "category",
                                 "ApplicationStatus", "icon-name", config.icon_name.c_str(),
                                 "icon-theme-path", config.icon_theme_path.c_str(), nullptr);
  if (!object) return nullptr;
  for (GdkPixbuf* icon : config.icons) g_object_ref(icon);
  auto* fallback = new Fallback{std::move(config)};
  g_object_set_data_full(G_OBJECT(object), kFallbackKey, fallback,
                         [](gpointer data) { delete static_cast<Fallback*>(data); });
  return APP_INDICATOR(object);
}

}  // namespace pravel
