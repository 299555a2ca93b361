// A small GTK program for the desktop tests: two windows with a text view each. Whatever lands in
// them is written to OUT.a and OUT.b after every change (written whole, then renamed), and
// "XID_A XID_B" goes to OUT.ready once both windows are mapped. With --clipboard TEXT it owns the
// clipboard with that text. With --color RRGGBB a third, borderless window of that colour covers
// the top-left 400x300 pixels of the screen. With --chat, window A behaves like a chat's message
// box: Enter (without Shift) sends its text, which is appended to OUT.sent followed by a newline,
// and empties it.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_out;
GtkWidget* g_windows[2];
int g_mapped = 0;
std::string g_sent;

void write_whole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

void on_changed(GtkTextBuffer* buffer, gpointer which) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  write_whole(g_out + (GPOINTER_TO_INT(which) == 0 ? ".a" : ".b"), text);
  g_free(text);
}

gboolean on_chat_key(GtkWidget* view, GdkEventKey* event, gpointer) {
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (!enter || (event->state & GDK_SHIFT_MASK)) return FALSE;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  g_sent += text;
  g_sent += '\n';
  g_free(text);
  write_whole(g_out + ".sent", g_sent);
  gtk_text_buffer_set_text(buffer, "", 0);
  return TRUE;
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  if (++g_mapped == 2) {
    char line[64];
    std::snprintf(line, sizeof line, "%lu %lu\n",
                  gdk_x11_window_get_xid(gtk_widget_get_window(g_windows[0])),
                  gdk_x11_window_get_xid(gtk_widget_get_window(g_windows[1])));
    write_whole(g_out + ".ready", line);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* clipboard = nullptr;
  const char* color = nullptr;
  bool chat = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--chat") {
      chat = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--out") g_out = argv[i + 1];
    if (flag == "--clipboard") clipboard = argv[i + 1];
    if (flag == "--color") color = argv[i + 1];
    ++i;
  }
  if (g_out.empty()) {
    std::fputs("usage: text_client --out PATH [--clipboard TEXT] [--color RRGGBB] [--chat]\n",
               stderr);
    return 2;
  }
  if (color) {
    GtkWidget* block = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(block), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(block), 400, 300);
    GdkRGBA rgba;
    gdk_rgba_parse(&rgba, (std::string("#") + color).c_str());
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = std::string("window { background-color: #") + color + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(block), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_show_all(block);
  }
  for (int k = 0; k < 2; ++k) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), k == 0 ? "text client A" : "text client B");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 300);
    gtk_window_move(GTK_WINDOW(window), 450 + 520 * k, 350);
    GtkWidget* view = gtk_text_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                     G_CALLBACK(on_changed), GINT_TO_POINTER(k));
    if (chat && k == 0) g_signal_connect(view, "key-press-event", G_CALLBACK(on_chat_key), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    g_windows[k] = window;
  }
  if (clipboard) {
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(board, clipboard, -1);
  }
  gtk_main();
  return 0;
}
