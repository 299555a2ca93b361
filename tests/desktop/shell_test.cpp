// End to end: the real pravel on the private X server of tools/with-x.sh (openbox, D-Bus
// session). The page reports through PRAVEL_TEST_REPORT / PRAVEL_TEST_PROBE; the tray is driven
// over D-Bus through a small StatusNotifierWatcher run by the test.

#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <tuple>

#include "bridge/json.hpp"
#include "support.hpp"
#include "http_request.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PravelRun;
using Window = unsigned long;  // an X window id

// Pumps the test's own GLib main context (the watcher's D-Bus calls) while waiting.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 60s) {
  return testing::wait_until(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return ready();
      },
      limit, 20ms);
}

// --- A StatusNotifierWatcher for the tray icon ------------------------------------------------

constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

class TrayWatcher {
 public:
  TrayWatcher() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    static const GDBusInterfaceVTable vtable{&TrayWatcher::on_call, &TrayWatcher::on_get, nullptr,
                                             {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher",
                                                      info->interfaces[0], &vtable, this,
                                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;
      g_variant_unref(reply);
    }
  }
  ~TrayWatcher() {
    if (bus_ && registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (bus_) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      g_object_unref(bus_);
    }
  }

  bool ready() const { return owned_; }
  bool has_item() const { return !item_bus_.empty(); }

  // `may_end`: the call may end the program, which may then leave before it answers.
  GVariant* call(const std::string& bus, const std::string& path, const char* interface,
                 const char* method, GVariant* args, bool may_end = false) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, bus.c_str(), path.c_str(), interface,
                                                  method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, &error);
    if (error) {
      gchar* remote = g_dbus_error_get_remote_error(error);
      const bool no_reply = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                            g_strcmp0(remote, "org.freedesktop.DBus.Error.NoReply") == 0;
      g_free(remote);
      if (!(may_end && no_reply)) {
        ADD_FAILURE() << method << ": " << error->message;
      }
      g_error_free(error);
    }
    return reply;
  }

  std::string item_property(const char* name) {
    GVariant* reply = call(item_bus_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  // The labels of the menu's top-level items with their ids, in order.
  std::vector<std::pair<int, std::string>> menu_items() {
    std::vector<std::pair<int, std::string>> items;
    std::string menu = item_property("Menu");
    GVariant* reply = call(item_bus_, menu, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return items;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* properties = g_variant_get_child_value(child, 1);
      g_variant_get_child(child, 0, "i", &id);
      const char* label = nullptr;
      std::string text;
      if (g_variant_lookup(properties, "label", "&s", &label)) text = label;
      bool visible = true;
      g_variant_lookup(properties, "visible", "b", &visible);
      if (visible) items.emplace_back(id, text);
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return items;
  }

  // `quits`: the item ends the program (whose exit status the test checks).
  void click_menu_item(int id, bool quits = false) {
    std::string menu = item_property("Menu");
    GVariant* reply = call(item_bus_, menu, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                           quits);
    if (reply) g_variant_unref(reply);
  }

  void secondary_activate() {
    GVariant* reply = call(item_bus_, item_path_, "org.kde.StatusNotifierItem",
                           "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    if (reply) g_variant_unref(reply);
  }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<TrayWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      if (service[0] == '/') {
        self->item_bus_ = sender;
        self->item_path_ = service;
      } else {
        self->item_bus_ = service;
        self->item_path_ = "/StatusNotifierItem";
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<TrayWatcher*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    std::vector<const char*> items;
    if (!self->item_bus_.empty()) items.push_back(self->item_bus_.c_str());
    return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
  }

  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  bool owned_ = false;
  std::string item_bus_;
  std::string item_path_;
};

class ShellTest : public testing::PravelWindowTest {
 protected:
  void prepare() override { ASSERT_TRUE(x_.ok()); }

  Window wait_for_window(PravelRun& app) {
    std::optional<Window> window;
    wait_for([&] {
      window = x_.find(app.pid(), "Pravel");
      return window && x_.viewable(*window);
    });
    return window.value_or(0);
  }

  testing::XWindows x_;
};

constexpr const char* page_probe = R"JS(
const out = {
  origin: location.origin,
  secure: isSecureContext,
  subtle: typeof crypto.subtle?.digest,
  title: document.title,
};
const ipc = window.__PRAVEL_IPC__;
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
out.missingFile = await settle(ipc.invoke('read_app_file', { filename: 'gemini.key' }));
out.notAllowed = await settle(ipc.invoke('read_app_file', { filename: '../x' }));
out.unknown = await settle(ipc.invoke('no_such_command', {}));
out.caseDiffers = await settle(ipc.invoke('APP_DATA_DIR', {}));
// Half an emoji (JSON.stringify writes a lone surrogate escape) and arguments nested too deep each
// get their answer, and the next call is answered as usual.
out.halfEmoji = await settle(ipc.invoke('read_app_file', { filename: '\ud83d' }));
let deep = 'library.json';
for (let i = 0; i < 1000; i++) deep = [deep];
out.deep = await settle(ipc.invoke('read_app_file', { filename: deep }));
out.afterBroken = await settle(ipc.invoke('read_app_file', { filename: 'gemini.key' }));
const forged = async (body) => {
  const response = await fetch('/ipc', { method: 'POST', body });
  return { ok: response.status === 200, error: await response.text() };
};
const write = { filename: 'passcode.sha256', content: 'forged' };
out.wrongKey = await forged(JSON.stringify({ key: '00000000000000000000000000000000', command: 'write_app_file', args: write }));
out.noKey = await forged(JSON.stringify({ command: 'write_app_file', args: write }));
out.afterForged = await settle(ipc.invoke('read_app_file', { filename: 'passcode.sha256' }));
out.notJson = await forged('{');
const status = async (path) => (await fetch(path)).status;
out.statuses = {
  root: await status('/'), index: await status('/index.html'), script: await status('/app.js'),
  style: await status('/app.css'), logo: await status('/logo.png'), missing: await status('/missing.txt'),
  icon: await status('/icon-32.png'), traversal: await status('/../../etc/passwd'), callByGet: await status('/ipc'),
};
out.csp = (await fetch('/')).headers.get('content-security-policy');
let heard = null;
const stop = ipc.listen('test-event', (payload) => { heard = payload; });
stop();
out.unlistened = heard === null;
localStorage.setItem('probe', 'kept');
out.storage = localStorage.getItem('probe');
return JSON.stringify(out);
)JS";

TEST_F(ShellTest, PageLoadsFromTheAppOriginAndTheBridgeAnswersOnlyItsPage) {
  PravelRun app(dir_, page_probe);
  ASSERT_GT(app.pid(), 0);
  Window window = wait_for_window(app);
  ASSERT_NE(window, 0u) << "no mapped window titled Pravel";

  ASSERT_TRUE(wait_for([&] { return app.event("probe").has_value(); }));
  auto load = app.event("load-finished");
  ASSERT_TRUE(load);
  EXPECT_EQ((*load)["uri"], "app://localhost/");
  Json probe = *app.event("probe");
  ASSERT_TRUE(probe["ok"].get<bool>()) << probe.dump();
  Json page = Json::parse(probe["value"].get<std::string>());

  EXPECT_EQ(page["origin"], "app://localhost");
  EXPECT_EQ(page["secure"], true);
  EXPECT_EQ(page["subtle"], "function");
  EXPECT_EQ(page["title"], "Pravel");
  EXPECT_EQ(page["missingFile"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(page["notAllowed"], (Json{{"ok", false}, {"error", "file is not allowed"}}));
  EXPECT_EQ(page["unknown"], (Json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(page["caseDiffers"], (Json{{"ok", false}, {"error", "Command APP_DATA_DIR not found"}}));
  EXPECT_EQ(page["halfEmoji"], (Json{{"ok", false}, {"error", "file is not allowed"}}));
  EXPECT_EQ(page["deep"], (Json{{"ok", false},
                                {"error",
                                 "invalid args `filename` for command `read_app_file`: "
                                 "nesting deeper than 128 levels"}}));
  EXPECT_EQ(page["afterBroken"], (Json{{"ok", true}, {"value", nullptr}}));
  for (const char* forged : {"wrongKey", "noKey", "notJson"}) {
    SCOPED_TRACE(forged);
    EXPECT_EQ(page[forged]["ok"], false);
    EXPECT_NE(page[forged]["error"].get<std::string>().find("refused"), std::string::npos);
  }
  EXPECT_EQ(page["afterForged"], (Json{{"ok", true}, {"value", nullptr}})) << "a refused call ran";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "com.velmar.desktop" / "passcode.sha256"));
  EXPECT_EQ(page["statuses"], (Json{{"root", 200},
                                    {"index", 200},
                                    {"script", 200},
                                    {"style", 200},
                                    {"logo", 200},
                                    {"missing", 404},
                                    {"icon", 404},
                                    {"traversal", 404},
                                    {"callByGet", 404}}));
  std::string csp = page["csp"].get<std::string>();
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page["unlistened"], true);
  EXPECT_EQ(page["storage"], "kept");

  // The window's configuration.
  auto size = x_.size(window);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair{1280, 820}));
  EXPECT_EQ(x_.min_size(window), (std::pair{720, 680}));
  EXPECT_TRUE(x_.has_icon(window));
}

TEST_F(ShellTest, CloseHidesTheWindowAndTheTrayMenuShowsItAndQuits) {
  TrayWatcher watcher;
  ASSERT_TRUE(watcher.ready()) << "could not own org.kde.StatusNotifierWatcher";
  PravelRun app(dir_);
  ASSERT_GT(app.pid(), 0);
  Window window = wait_for_window(app);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return watcher.has_item(); })) << "no tray icon registered";

  EXPECT_EQ(watcher.item_property("Title"), "Pravel");
  EXPECT_EQ(watcher.item_property("IconName"), "pravel-tray");
  const std::string icon_folder = watcher.item_property("IconThemePath");
  EXPECT_TRUE(std::filesystem::is_regular_file(icon_folder + "/pravel-tray.png")) << icon_folder;
  auto items = watcher.menu_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Show Pravel");
  EXPECT_EQ(items[1].second, "Quit");

  x_.request_close(window);
  EXPECT_TRUE(wait_for([&] { return !x_.viewable(window); }, 30s)) << "close did not hide";
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(app.exit_status()) << "the process ended on close";

  watcher.click_menu_item(items[0].first);
  EXPECT_TRUE(wait_for([&] { return x_.viewable(window); }, 30s)) << "Show Pravel did not show";

  x_.request_close(window);
  ASSERT_TRUE(wait_for([&] { return !x_.viewable(window); }, 30s));
  watcher.secondary_activate();
  EXPECT_TRUE(wait_for([&] { return x_.viewable(window); }, 30s)) << "middle click did not show";

  watcher.click_menu_item(items[1].first, true);
  ASSERT_TRUE(wait_for([&] { return app.exit_status().has_value(); }, 30s)) << "Quit did not end";
  int status = *app.exit_status();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ShellTest, QuitWhileHiddenEndsWithZero) {
  TrayWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  PravelRun app(dir_);
  Window window = wait_for_window(app);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(wait_for([&] { return watcher.has_item(); }));
  x_.request_close(window);
  ASSERT_TRUE(wait_for([&] { return !x_.viewable(window); }, 30s));
  auto items = watcher.menu_items();
  ASSERT_EQ(items.size(), 2u);
  watcher.click_menu_item(items[1].first, true);
  ASSERT_TRUE(wait_for([&] { return app.exit_status().has_value(); }, 30s));
  EXPECT_TRUE(WIFEXITED(*app.exit_status()));
  EXPECT_EQ(WEXITSTATUS(*app.exit_status()), 0);
}

// Records every request it is sent; the page must send it none.
class OutsideServer {
 public:
  OutsideServer() {
    std::tie(fd_, port_) = testing::listen_on_loopback(4);
    thread_ = std::thread([this] {
      while (true) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++connections_;
        const char answer[] =
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nok";
        send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  ~OutsideServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> connections_ = 0;
};

// A web address the user opens from the page goes to the desktop's browser, which starts without
// the drawing settings the window process made for itself (the user's own are passed on).
TEST_F(ShellTest, ALinkTheUserOpensStartsTheBrowserWithoutTheWindowsDrawingSettings) {
  const fs::path browser = dir_ / "browser.sh";
  const fs::path seen = dir_ / "browser.env";
  {
    std::ofstream(browser) << "#!/bin/sh\nenv > '" << seen.string() << ".part'\necho \"URL=$1\" >> '"
                           << seen.string() << ".part'\nmv '" << seen.string() << ".part' '"
                           << seen.string() << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    fs::create_directories(dir_ / "data" / "applications");
    std::ofstream(dir_ / "data" / "applications" / "pravel-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    fs::create_directories(dir_ / "config");
    std::ofstream(dir_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=pravel-test-browser.desktop\n";
  }
  const std::string probe = R"JS(
const link = document.createElement('a');
link.href = 'https://example.invalid/get-a-key';
link.textContent = 'Get a key';
document.body.append(link);
link.focus();
return String(document.activeElement === link);
)JS";
  PravelRun app(dir_, probe);
  ASSERT_GT(app.pid(), 0);
  ASSERT_NE(wait_for_window(app), 0u);
  ASSERT_EQ(app.probe(30s), true) << "the link did not take the focus";
  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  keyboard.type("\n");
  ASSERT_TRUE(wait_for([&] { return fs::exists(seen); }, 20s)) << "no browser was started";
  const std::string env = testing::read_file(seen);
  EXPECT_NE(env.find("URL=https://example.invalid/get-a-key"), std::string::npos) << env;
  for (const char* name : {"GDK_GL=", "WEBKIT_DISABLE_DMABUF_RENDERER=", "WEBKIT_WEB_RENDER_DEVICE_FILE=",
                           "WEBKIT_SKIA_ENABLE_CPU_RENDERING="}) {
    EXPECT_EQ(env.find(std::string("\n") + name), std::string::npos) << name << " was passed on";
  }
}

TEST_F(ShellTest, PageReachesNoOtherAddressAndLoadsNoFrames) {
  OutsideServer outside;
  const std::string outside_url = "http://127.0.0.1:" + std::to_string(outside.port()) + "/x";
  const std::string probe = R"JS(
const out = { violations: [] };
document.addEventListener('securitypolicyviolation', (e) => {
  out.violations.push(e.effectiveDirective + ' ' + e.blockedURI);
});
out.csp = (await fetch('/')).headers.get('content-security-policy');
out.outside = await fetch(')JS" +
                            outside_url + R"JS(').then(() => 'answered', () => 'refused');
out.gemini = await fetch('https://generativelanguage.googleapis.com/v1beta/models', { method: 'POST' })
  .then(() => 'answered', () => 'refused');
// A frame of the page's own origin would share its window, and with it the bridge.
const frame = document.createElement('iframe');
frame.src = '/index.html';
document.body.append(frame);
await new Promise((resolve) => setTimeout(resolve, 1500));
try {
  out.framed = frame.contentWindow.location.href;
} catch (error) {
  out.framed = 'inaccessible';
}
await new Promise((resolve) => setTimeout(resolve, 100));
return JSON.stringify(out);
)JS";
  PravelRun app(dir_, probe);
  ASSERT_GT(app.pid(), 0);
  ASSERT_TRUE(wait_for([&] { return app.event("probe").has_value(); }));
  Json result = *app.event("probe");
  ASSERT_TRUE(result["ok"].get<bool>()) << result.dump();
  Json page = Json::parse(result["value"].get<std::string>());

  EXPECT_EQ(page["csp"],
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; font-src 'self'; connect-src 'self'; frame-src 'none'; "
            "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'");
  EXPECT_EQ(page["outside"], "refused");
  EXPECT_EQ(page["gemini"], "refused");
  EXPECT_EQ(outside.connections(), 0);
  // Loaded, the page's own document would reach the bridge through its parent.
  EXPECT_NE(page["framed"], "app://localhost/index.html") << "the page loaded in a frame";
  std::vector<std::string> violations = page["violations"].get<std::vector<std::string>>();
  auto blocked = [&](const std::string& start) {
    return std::ranges::any_of(violations,
                               [&](const std::string& v) { return v.starts_with(start); });
  };
  EXPECT_TRUE(blocked("connect-src http://127.0.0.1:" + std::to_string(outside.port())))
      << page.dump();
  EXPECT_TRUE(blocked("connect-src https://generativelanguage.googleapis.com")) << page.dump();
  EXPECT_TRUE(blocked("frame-src app://localhost")) << page.dump();
}

TEST_F(ShellTest, ASecondStartShowsTheRunningCopyAndEnds) {
  PravelRun first(dir_);
  ASSERT_GT(first.pid(), 0);
  Window window = wait_for_window(first);
  ASSERT_NE(window, 0u);
  x_.request_close(window);
  ASSERT_TRUE(wait_for([&] { return !x_.viewable(window); }, 30s)) << "close did not hide";

  // pravelctl is not a copy of the program: it works beside the running one.
  const char* pravelctl = std::getenv("PRAVELCTL");
  ASSERT_NE(pravelctl, nullptr);
  std::string answer = testing::command_output("XDG_DATA_HOME=" + (dir_ / "data").string() + " " +
                                               pravelctl + " invoke app_data_dir '{}'");
  EXPECT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;

  // Started at sign-in while a copy already runs: it ends, and the hidden window stays hidden.
  {
    PravelRun hidden(dir_, {}, true, {"--hidden"});
    ASSERT_GT(hidden.pid(), 0);
    ASSERT_TRUE(wait_for([&] { return hidden.exit_status().has_value(); }, 20s))
        << "the hidden second start kept running";
    ASSERT_TRUE(WIFEXITED(*hidden.exit_status())) << *hidden.exit_status();
    EXPECT_EQ(WEXITSTATUS(*hidden.exit_status()), 0) << hidden.errors();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(x_.viewable(window)) << "a hidden start showed the running copy's window";
  }

  PravelRun second(dir_, {}, true);
  ASSERT_GT(second.pid(), 0);
  ASSERT_TRUE(wait_for([&] { return second.exit_status().has_value(); }, 20s))
      << "the second start kept running";
  ASSERT_TRUE(WIFEXITED(*second.exit_status())) << *second.exit_status();
  EXPECT_EQ(WEXITSTATUS(*second.exit_status()), 0) << testing::read_file(dir_ / "pravel.err");
  EXPECT_TRUE(wait_for([&] { return x_.viewable(window); }, 30s))
      << "the running copy's window was not shown";
  std::string active = testing::wait_for_value(
      [] { return testing::command_output("xdotool getactivewindow"); },
      [&](const std::string& id) { return std::strtoul(id.c_str(), nullptr, 10) == window; }, 10s);
  EXPECT_EQ(std::strtoul(active.c_str(), nullptr, 10), window) << "the window was not focused";
  EXPECT_FALSE(first.exit_status().has_value()) << "the running copy ended";

  // A copy with a data folder of its own does not share it, so it runs beside the first.
  testing::TempDir other("pravel-other");
  PravelRun third(other.path());
  EXPECT_NE(wait_for_window(third), 0u) << "a copy with its own data folder did not start";
}

}  // namespace
}  // namespace pravel
