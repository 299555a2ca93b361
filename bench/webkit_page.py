#!/usr/bin/python3
"""Runs one page measurement in WebKitGTK 4.1, the engine of pravel's Linux window.

  bench/webkit_page.py URL SEED.js MEASURE.js

Opens URL in a 1280x820 GTK window with a fresh, ephemeral profile; SEED.js runs at the start of
every document (before the page's own scripts); once the page has loaded, the body of MEASURE.js
runs as an async function and its result is printed as one JSON line. Needs a display
(tools/with-x.sh). Used by ui/scripts/bench-library.mjs beside its Chromium runs.
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, seed_path, measure_path = sys.argv[1:4]
with open(seed_path, encoding="utf-8") as f:
    seed = f.read()
with open(measure_path, encoding="utf-8") as f:
    measure = f.read()

context = WebKit2.WebContext.new_ephemeral()
content = WebKit2.UserContentManager()
content.add_script(WebKit2.UserScript.new(seed, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
view = WebKit2.WebView(web_context=context, user_content_manager=content)
view.get_settings().set_enable_write_console_messages_to_stdout(bool(os.environ.get("BENCH_CONSOLE")))
window = Gtk.Window(title="Page bench")
window.set_default_size(1280, 820)
window.add(view)
exit_code = 1


def finished(webview, result):
    global exit_code
    try:
        value = webview.call_async_javascript_function_finish(result)
        print(value.to_json(0), flush=True)
        exit_code = 0
    except GLib.Error as error:
        print(f"measure failed: {error.message}", file=sys.stderr)
    Gtk.main_quit()


def on_load(webview, event):
    if event == WebKit2.LoadEvent.FINISHED:
        webview.call_async_javascript_function(measure, -1, None, None, None, None, finished)


def give_up():
    print("timed out", file=sys.stderr)
    Gtk.main_quit()


view.connect("load-changed", on_load)
window.connect("destroy", Gtk.main_quit)
GLib.timeout_add_seconds(int(os.environ.get("BENCH_TIMEOUT", "600")), give_up)
window.show_all()
view.load_uri(url)
Gtk.main()
sys.exit(exit_code)
