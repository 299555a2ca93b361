// The Linux window shell: a GTK 3 window holding a WebKitGTK view, the page served from the
// custom scheme app://localhost/ out of the embedded files, the command bridge over POST requests
// to that same origin, and an AppIndicator tray icon.

#include <gtk/gtk.h>
#include <malloc.h>
#include <sys/mman.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/embedded_files.hpp"
#include "app/expansion_engine.hpp"
#include "app/page_rest.hpp"
#include "app/page_server.hpp"
#include "app/window_shell.hpp"
#include "bridge/command_table.hpp"
#include "bridge/invocation_key.hpp"
#include "bridge/page_call.hpp"
#include "platform/linux/shell/tray_indicator.hpp"
#include "store/app_dirs.hpp"

namespace pravel {

namespace {

constexpr const char* page_origin = "app://localhost/";
// Where the page's calls go. Answering them in the scheme handler keeps a script engine out of
// this process: script messages would start one here to carry each message and reply.
constexpr const char* call_address = "app://localhost/ipc";
constexpr std::string_view call_path = "/ipc";

// Runs fn on the GTK main thread: at once when called there, else queued in call order.
void on_main_thread(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::expected<std::string, std::string> random_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("no random source: ") + g_strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return invocation_key_text(bytes);
}

#if defined(PRAVEL_TEST_HOOKS)
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Test hook (test builds only): with PRAVEL_TEST_REPORT=FILE the shell appends one JSON line per
// page load (and the result of the script in PRAVEL_TEST_PROBE, if given) so that tests and
// benchmarks can watch the page. Without it nothing is written.
class TestReport {
 public:
  TestReport() {
    if (const char* path = std::getenv("PRAVEL_TEST_REPORT"); path && *path) path_ = path;
    if (const char* probe = std::getenv("PRAVEL_TEST_PROBE"); probe && *probe && !path_.empty()) {
      std::ifstream in(probe, std::ios::binary);
      probe_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  bool enabled() const { return !path_.empty(); }
  const std::string& probe() const { return probe_; }
  void write(Json line) const {
    if (path_.empty()) return;
    line["epochMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    std::ofstream out(path_, std::ios::app);
    out << json_text(line) << '\n';
  }

 private:
  std::string path_;
  std::string probe_;
};
#else
// Product builds read no report file or probe script from the environment.
class TestReport {
 public:
  bool enabled() const { return false; }
  const std::string& probe() const { return probe_; }
  void write(Json) const {}

 private:
  std::string probe_;
};
#endif

struct ShellState {
  WindowConfig config;
  CommandHandler commands;
  WindowEventHandler window_events;
  std::string key;
  std::unique_ptr<PageCalls> calls;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The page was let go while the window was hidden; the next show or event brings a new one.
  bool released = false;
  // Since when the window has been hidden (g_get_monotonic_time), or -1 while it shows.
  gint64 hidden_since = -1;
  guint rest_timer = 0;
  // Save dialogs of downloads still open: the page stays while one is.
  int open_dialogs = 0;
  std::vector<GdkPixbuf*> icons;
  AppIndicator* indicator = nullptr;
  // The picker box: what it puts back when it closes.
  struct {
    bool on = false;
    bool visible = false;
    bool maximized = false;
    gint x = 0, y = 0, width = 0, height = 0;
  } picker;
  TrayConfig tray;
  bool loop_running = false;
  bool quit_requested = false;
  int exit_code = 0;
  TestReport report;
};

// Letting the hidden window's page go and bringing it back (below).
void restore_page(ShellState* state);

// ---------------------------------------------------------------------------------------------
// The application handle: every operation is carried out on the main thread, in call order.

void set_picker(ShellState* state, bool on) {
  GtkWindow* w = GTK_WINDOW(state->window);
  auto& saved = state->picker;
  if (on == saved.on) return;
  if (on) {
    saved.visible = gtk_widget_get_visible(state->window);
    saved.maximized = gtk_window_is_maximized(w);
    gtk_window_get_position(w, &saved.x, &saved.y);
    gtk_window_get_size(w, &saved.width, &saved.height);
    if (saved.maximized) gtk_window_unmaximize(w);
    // Centred on the screen the user works on: the one under the pointer.
    GdkDisplay* display = gtk_widget_get_display(state->window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    gint px = 0, py = 0;
    if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &px, &py);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, px, py);
    GdkRectangle area{0, 0, kPickerWidth, kPickerHeight};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    // The picker box is smaller than the library window may be.
    GdkGeometry hints{};
    hints.min_width = kPickerWidth;
    hints.min_height = kPickerHeight;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_resize(w, kPickerWidth, kPickerHeight);
    gtk_window_move(w, area.x + (area.width - kPickerWidth) / 2,
                    area.y + (area.height - kPickerHeight) / 3);
    gtk_window_set_keep_above(w, TRUE);
  } else {
    // Hidden first, so that the frame and the old place never flash on the screen.
    gtk_widget_hide(state->window);
    gtk_window_set_keep_above(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, FALSE);
    gtk_window_set_decorated(w, state->config.decorated);
    GdkGeometry hints{};
    hints.min_width = state->config.min_width;
    hints.min_height = state->config.min_height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_resize(w, saved.width, saved.height);
    gtk_window_move(w, saved.x, saved.y);
    if (saved.maximized) gtk_window_maximize(w);
    if (saved.visible) gtk_widget_show(state->window);
  }
  saved.on = on;
}

class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(ShellState* state) : state_(state) {}

  bool has_main_window() override { return state_->window != nullptr; }
  void show_main() override {
    ShellState* state = state_;
    with_window([state](GtkWindow* w) {
      restore_page(state);
      gtk_widget_show(GTK_WIDGET(w));
    });
  }
  void hide_main() override {
    with_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  void focus_main() override {
    with_window([](GtkWindow* w) {
      gtk_window_present_with_time(w, GDK_CURRENT_TIME);
      gtk_widget_grab_focus(GTK_WIDGET(w));
    });
  }
  void restore_main() override {
    with_window([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  void set_main_fullscreen(bool on) override {
    with_window([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
  }
  void set_main_keep_above(bool on) override {
    with_window([on](GtkWindow* w) { gtk_window_set_keep_above(w, on); });
  }
  void set_main_picker(bool on) override {
    ShellState* state = state_;
    on_main_thread([state, on] {
      if (state->window) set_picker(state, on);
    });
  }
  void prepare_page() override {
    ShellState* state = state_;
    on_main_thread([state] { restore_page(state); });
  }
  void emit(std::string_view event, const Json& payload) override {
    std::string script = page_event_script(event, payload);
    ShellState* state = state_;
    on_main_thread([state, script = std::move(script)] {
      // A page that was let go comes back and finds what the event said by itself (AI help
      // requests wait in their slot until the page takes them).
      if (state->released) {
        restore_page(state);
        return;
      }
      if (!state->view) return;
      webkit_web_view_evaluate_javascript(state->view, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }
  void exit(int code) override {
    ShellState* state = state_;
    on_main_thread([state, code] {
      state->exit_code = code;
      state->quit_requested = true;
      if (state->loop_running) gtk_main_quit();
    });
  }

 private:
  template <typename F>
  void with_window(F op) {
    ShellState* state = state_;
    on_main_thread([state, op] {
      if (state->window) op(GTK_WINDOW(state->window));
    });
  }
  ShellState* state_;
};

// ---------------------------------------------------------------------------------------------
// The page's origin.

// Finishes a request with the given answer; the stream's bytes stay valid until WebKit is done.
void respond(WebKitURISchemeRequest* request, int status, std::string_view mime, GInputStream* stream,
             gint64 size) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string csp(page_content_security_policy());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respond_text(WebKitURISchemeRequest* request, int status, std::string_view mime, std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  respond(request, status, mime, stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void handle_call(ShellState* state, WebKitURISchemeRequest* request);

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  bool ours = uri && g_str_has_prefix(uri, page_origin);
  if (ours && path && path == call_path && method && std::string_view(method) == "POST") {
    handle_call(state, request);
    return;
  }
  PageResponse answer{404, "text/plain; charset=utf-8", {}};
  if (ours) answer = serve_page_path(path ? path : "/");
  if (answer.status == 404) {
    static constexpr char body[] = "Not Found";
    answer.body = {reinterpret_cast<const unsigned char*>(body), sizeof body - 1};
  }
  // The embedded bytes live as long as the process: the stream does not copy or free them.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr);
  respond(request, answer.status, answer.mime, stream, static_cast<gint64>(answer.body.size()));
  g_object_unref(stream);
}

// The variables set for this process's own drawing, which programs it starts (a browser for a
// link) must not inherit. Written before threads start, read afterwards.
std::vector<std::string>& own_variables() {
  static std::vector<std::string> names;
  return names;
}

// Sets a variable for this process's drawing unless the user set it already.
void set_for_this_process(const char* name, const char* value) {
  if (g_getenv(name)) return;
  g_setenv(name, value, TRUE);
  own_variables().emplace_back(name);
}

// Opens a web address in the user's browser, started (when it is not running yet) without the
// variables set for our own drawing: a browser built on WebKit would draw without its GPU.
void open_in_browser(const char* uri) {
  GAppLaunchContext* context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
  for (const std::string& name : own_variables()) g_app_launch_context_unsetenv(context, name.c_str());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, context, &error)) {
    g_warning("the address could not be opened: %s", error ? error->message : "unknown failure");
  }
  if (error) g_error_free(error);
  g_object_unref(context);
}

// Only the app's own pages load in the window; web links open in the user's browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      g_str_has_prefix(uri, page_origin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A file the page itself made (the library backup) is saved where the user chooses.
  if (uri && g_str_has_prefix(uri, "blob:") && g_str_has_prefix(uri + 5, page_origin)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (uri && webkit_navigation_action_is_user_gesture(action) &&
      (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"))) {
    open_in_browser(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Downloads: the page's backup file goes where the user chooses in a save dialog; nothing is
// written without that choice.

void on_download_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
    // The dialog has already asked before replacing an existing file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  auto* state = static_cast<ShellState*>(g_object_get_data(G_OBJECT(dialog), "pravel-state"));
  if (state) --state->open_dialogs;
  g_object_unref(dialog);
  g_object_unref(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Export library", state->window ? GTK_WINDOW(state->window) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    gtk_file_chooser_set_current_folder(chooser, folder);
  }
  gtk_file_chooser_set_current_name(chooser, suggested_name ? suggested_name : "download");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_object_ref(download);
  g_object_set_data(G_OBJECT(dialog), "pravel-state", state);
  ++state->open_dialogs;
  g_signal_connect(dialog, "response", G_CALLBACK(on_download_chosen), download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;  // decided asynchronously, when the dialog answers
}

// The page cannot see how the download ends, so a file that could not be written (a folder the
// user may not write to, a full disk) is reported here; otherwise the dialog would just close and
// the user would take the backup for saved.
void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  auto* state = static_cast<ShellState*>(data);
  GtkWidget* message = gtk_message_dialog_new(
      state->window ? GTK_WINDOW(state->window) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
      GTK_BUTTONS_CLOSE, "The backup could not be saved.");
  // WebKit's own text for a file it could not create is a bare "Load request cancelled"; the
  // chosen path tells the user more.
  const char* destination = webkit_download_get_destination(download);
  gchar* path = destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
  gchar* shown = path ? g_filename_display_name(path) : nullptr;
  if (shown) {
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(message),
        "“%s” could not be written. Choose a folder you can write to and export again.", shown);
  } else {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(message), "%s", error->message);
  }
  g_free(shown);
  g_free(path);
  gtk_window_set_title(GTK_WINDOW(message), "Export failed");
  g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(message);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
}

// ---------------------------------------------------------------------------------------------
// Calls from the page.

// The whole body of a call. The page's requests carry their body in memory, so reading it here
// does not wait on anything.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char chunk[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Holds a call's request until it is answered; the request is finished and let go on the main
// thread.
struct PendingRequest {
  WebKitURISchemeRequest* request;
  ~PendingRequest() {
    WebKitURISchemeRequest* r = request;
    on_main_thread([r] { g_object_unref(r); });
  }
};

void finish_call(const std::shared_ptr<PendingRequest>& pending, PageAnswer answer) {
  on_main_thread([pending, answer = std::move(answer)]() mutable {
    respond_text(pending->request, answer.accepted ? 200 : 403, "application/json",
                 std::move(answer.json));
  });
}

void handle_call(ShellState* state, WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  if (webkit_uri_scheme_request_get_web_view(request) != state->view) {
    finish_call(pending, PageCalls::refusal());
    return;
  }
  state->calls->receive(read_body(request),
                        [pending](PageAnswer answer) { finish_call(pending, std::move(answer)); });
}

// ---------------------------------------------------------------------------------------------
// Window events.

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  WindowEvent event{state->config.label, WindowEventKind::close_requested};
  if (state->window_events) state->window_events(event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  state->window = nullptr;
  state->view = nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Start-up leaves freed memory scattered through the heap (page assets, icons, the first
  // calls); hand it back once the page has settled.
  g_timeout_add_seconds(3, [](gpointer) -> gboolean {
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
  if (!state->report.enabled()) return;
  const char* uri = webkit_web_view_get_uri(view);
  state->report.write(Json{{"event", "load-finished"}, {"uri", uri ? uri : ""}});
  const std::string& probe = state->report.probe();
  if (probe.empty()) return;
  webkit_web_view_call_async_javascript_function(
      view, probe.c_str(), static_cast<gssize>(probe.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<ShellState*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          state->report.write(Json{{"event", "probe"}, {"ok", false}, {"error", error->message}});
          g_error_free(error);
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        auto read = json ? parse_json(json) : std::expected<Json, JsonFailure>(Json());
        Json parsed = read ? std::move(*read) : Json();
        g_free(json);
        g_object_unref(value);
        state->report.write(Json{{"event", "probe"}, {"ok", true}, {"value", parsed}});
      },
      state);
}

// ---------------------------------------------------------------------------------------------
// The page: a web view with its own web context (so that letting it go ends WebKit's web and
// network processes), a fresh invocation key and the bridge script that carries it.

GtkWidget* create_view(ShellState* state, bool resumed) {
  if (auto key = random_key()) {
    state->key = std::move(*key);
    state->calls = std::make_unique<PageCalls>(state->key, state->commands);
  }
  page_rest().page_started();
  std::filesystem::path data_dir;
  if (auto roaming = make_app_dirs()->roaming_data_dir()) {
    data_dir = *roaming / "com.velmar.desktop" / "webview";
  } else {
    data_dir = std::filesystem::path(g_get_user_data_dir()) / "com.velmar.desktop" / "webview";
  }
  std::string data = data_dir.string();
  std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / "pravel" / "webview").string();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(context, "app", serve_request, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), state);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = page_bridge_script(
      state->key, {PageTransport::Kind::fetch, "app://localhost", call_address}, resumed);
  const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, "settings",
                                            settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  state->view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);

  std::string uri = std::string(page_origin) + (state->config.page == "index.html" ? "" : state->config.page);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  return view;
}

// The page's libraries (WebKit, and the GL driver its display loaded) stay mapped after the page
// is gone, with the pages their start touched still resident. Those read from files are handed
// back to the kernel; whatever the loop still needs comes back on its next touch.
void page_out_library_code() {
#if defined(MADV_PAGEOUT)
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    unsigned long offset = 0;
    char device[16] = {};
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %15s %lu", &start, &end, perms, &offset, device,
                    &inode) != 6 ||
        inode == 0) {
      continue;
    }
    madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
#endif
}

// Whether a process started by WebKit for the page (its web or network process) still runs. Our
// children are listed per thread in /proc; WebKit names its processes "WebKit...".
bool page_processes_running() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (long pid = 0; children >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.starts_with("WebKit")) return true;
    }
  }
  return false;
}

// Hands back what the page left once its processes have ended: the library pages they shared
// with us are only ours (and so only then paged out) after they exit. Tries again every half
// second, for ten seconds at most.
void trim_after_page(int tries_left) {
  if (tries_left > 0 && page_processes_running()) {
    g_timeout_add(
        500,
        [](gpointer data) -> gboolean {
          trim_after_page(GPOINTER_TO_INT(data));
          return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(tries_left - 1));
    return;
  }
  malloc_trim(0);
  page_out_library_code();
}

void release_page(ShellState* state) {
  if (!state->view || !state->window) return;
  GtkWidget* view = GTK_WIDGET(state->view);
  state->view = nullptr;
  state->released = true;
  // The window holds the view's last reference, and the view its context's: both go now, and
  // with the context its web and network processes.
  gtk_widget_destroy(view);
  release_capture_buffers();
  state->report.write(Json{{"event", "page-released"}});
  trim_after_page(20);
}

void restore_page(ShellState* state) {
  if (!state->released || !state->window) return;
  state->released = false;
  // A page brought back while the window stays hidden (an AI shortcut, before its overlay shows)
  // gets the whole delay again: counted from the hide, it could be let go as soon as it speaks.
  if (state->hidden_since >= 0) state->hidden_since = g_get_monotonic_time();
  GtkWidget* view = create_view(state, true);
  gtk_container_add(GTK_CONTAINER(state->window), view);
  gtk_widget_show(view);
  state->report.write(Json{{"event", "page-restored"}});
}

// Sets the timer for letting the page go, from how long the window has been hidden and what the
// page said last; fires again (and lets go) when that time has come.
void schedule_release(ShellState* state) {
  if (state->rest_timer) {
    g_source_remove(state->rest_timer);
    state->rest_timer = 0;
  }
  if (state->released || !state->view || state->hidden_since < 0 || state->open_dialogs > 0) return;
  auto hidden_for = std::chrono::milliseconds((g_get_monotonic_time() - state->hidden_since) / 1000);
  auto due = page_rest().release_due(hidden_for);
  if (!due) return;
  if (due->count() == 0) {
    release_page(state);
    return;
  }
  state->rest_timer = g_timeout_add(static_cast<guint>(std::min<std::int64_t>(due->count(), G_MAXINT32)),
                                    [](gpointer data) -> gboolean {
                                      auto* state = static_cast<ShellState*>(data);
                                      state->rest_timer = 0;
                                      schedule_release(state);
                                      return G_SOURCE_REMOVE;
                                    },
                                    state);
}

void on_window_shown(GtkWidget*, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  state->hidden_since = -1;
  schedule_release(state);
}

void on_window_hidden(GtkWidget*, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  state->hidden_since = g_get_monotonic_time();
  schedule_release(state);
}

// ---------------------------------------------------------------------------------------------

std::vector<GdkPixbuf*> load_icons() {
  std::vector<GdkPixbuf*> icons;
  for (const EmbeddedFile& file : icon_files()) {
    // Named, so that the loader does not guess the type through the MIME database (whose
    // cache would then stay mapped).
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, file.bytes.data(), file.bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        icons.push_back(GDK_PIXBUF(g_object_ref(pixbuf)));
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return icons;
}

// The indicator takes its picture from a file: write the icon once per user into the runtime
// folder (atomically, so two copies of the program never see half a file).
std::expected<std::string, std::string> write_tray_icon() {
  const EmbeddedFile* best = nullptr;
  for (const EmbeddedFile& file : icon_files()) {
    if (file.name == "icon-128.png") best = &file;
  }
  if (!best) return std::unexpected("the tray icon picture is missing");
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "pravel";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  std::string file = (dir / "pravel-tray.png").string();
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(best->bytes.data()),
                           static_cast<gssize>(best->bytes.size()), &error)) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return dir.string();
}

// This process draws nothing with GL: the web process paints the page and hands it over in shared
// memory. Yet GDK's visual set-up and WebKit's search for a render device each start the GL
// driver here (with llvmpipe, a 70 MB library whose relocated data alone stays 8 MB dirty), and a
// driver once loaded stays for the life of the process, long after the page was let go. So GDK
// does no GL, WebKit's DMA-BUF renderer (which imports GPU buffers here) is off, and WebKit is
// told the render device rather than asking the driver for it: the first render node, as WebKit
// itself falls back to; with none there is no GPU buffer to share, and /dev/null (which is no
// GPU) tells WebKit so without a driver. Values the user set win. Called before threads start.
void keep_gl_driver_out() {
  set_for_this_process("GDK_GL", "disable");
  set_for_this_process("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  std::string device = "/dev/null";
  std::error_code ec;
  std::vector<std::string> nodes;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("renderD")) nodes.push_back(entry.path().string());
  }
  std::sort(nodes.begin(), nodes.end());
  if (!nodes.empty()) device = nodes.front();
  set_for_this_process("WEBKIT_WEB_RENDER_DEVICE_FILE", device.c_str());
}

class GtkShell final : public WindowShell, public ShellContext {
 public:
  std::expected<int, ShellFailure> run(const WindowConfig& window, CommandHandler commands,
                                       WindowEventHandler window_events, SetupStep setup) override {
    // The page is flat text and shapes: WebKit paints it on the CPU and still composites on the
    // GPU. Painting through the GPU keeps a large texture and glyph cache in the web process
    // (about 50 MB more at rest) for no visible gain here. A value the user set is kept. Set
    // before any other thread starts, as setenv requires.
    set_for_this_process("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    keep_gl_driver_out();
    if (!gtk_init_check(nullptr, nullptr)) {
      return std::unexpected(ShellFailure{ShellFailure::Stage::run, "cannot open the display"});
    }
    // Each page gets its own key (see create_view); without a random source there is none.
    if (auto key = random_key(); !key) {
      return std::unexpected(ShellFailure{ShellFailure::Stage::run, key.error()});
    }

    // The state lives until the process ends: other threads may still hold the handle.
    state_ = new ShellState;
    state_->config = window;
    state_->commands = std::move(commands);
    state_->window_events = std::move(window_events);
    state_->icons = load_icons();
    handle_ = std::make_shared<GtkAppHandle>(state_);

    if (auto created = create_window(); !created) {
      return std::unexpected(ShellFailure{ShellFailure::Stage::setup, created.error()});
    }
    if (auto ready = setup(*this); !ready) {
      if (state_->window) gtk_widget_destroy(state_->window);
      return std::unexpected(ready.error());
    }
    if (state_->quit_requested) return state_->exit_code;
    state_->loop_running = true;
    gtk_main();
    state_->loop_running = false;
    return state_->exit_code;
  }

  std::shared_ptr<AppHandle> app_handle() override { return handle_; }

  bool has_window_icon() override { return !state_->icons.empty(); }

  std::expected<void, std::string> add_tray(TrayConfig config) override {
    auto icon_dir = write_tray_icon();
    if (!icon_dir) return std::unexpected(icon_dir.error());
    state_->tray = std::move(config);

    GtkWidget* menu = gtk_menu_new();
    GtkWidget* show_item = nullptr;
    for (const MenuItem& item : state_->tray.menu) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(entry), "pravel-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                         auto* state = static_cast<ShellState*>(data);
                         auto* id = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(entry), "pravel-id"));
                         if (state->tray.on_menu && id) state->tray.on_menu(id);
                       }),
                       state_);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      if (item.id == "show") show_item = entry;
    }
    gtk_widget_show_all(menu);

    AppIndicator* indicator = make_tray_indicator(
        {"pravel", "pravel-tray", *icon_dir, state_->tray.tooltip, state_->icons,
         [state = state_](const TrayEvent& event) {
           if (state->tray.on_tray) state->tray.on_tray(event);
         }});
    if (!indicator) return std::unexpected("cannot create the tray icon");
    // The indicator protocol shows the title as the icon's tooltip.
    app_indicator_set_title(indicator, state_->tray.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // The menu opens on a click by the indicator host's rules; the middle button shows the window.
    if (show_item) app_indicator_set_secondary_activate_target(indicator, show_item);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    state_->indicator = indicator;
    return {};
  }

 private:
  std::expected<void, std::string> create_window() {
    ShellState* state = state_;
    GtkWidget* view = create_view(state, false);
    const WindowConfig& config = state->config;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    state->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorated);
    gtk_window_set_accept_focus(GTK_WINDOW(window), config.focused);
    if (!state->icons.empty()) {
      GList* list = nullptr;
      for (GdkPixbuf* icon : state->icons) list = g_list_append(list, icon);
      gtk_window_set_icon_list(GTK_WINDOW(window), list);
      gtk_window_set_default_icon_list(list);
      g_list_free(list);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state);
    g_signal_connect(window, "show", G_CALLBACK(on_window_shown), state);
    g_signal_connect(window, "hide", G_CALLBACK(on_window_hidden), state);
    // Changes may come from any thread (the picker's hotkey); the timer is the UI thread's.
    page_rest().on_change([state] { on_main_thread([state] { schedule_release(state); }); });

    gtk_widget_show_all(view);
    if (config.visible) {
      gtk_widget_show(window);
      if (config.focused) gtk_window_present(GTK_WINDOW(window));
    } else {
      on_window_hidden(window, state);
    }
    return {};
  }

  ShellState* state_ = nullptr;
  std::shared_ptr<GtkAppHandle> handle_;
};

}  // namespace

std::unique_ptr<WindowShell> make_window_shell() { return std::make_unique<GtkShell>(); }

}  // namespace pravel
