// The page host over Microsoft Edge WebView2 (the implementation lives in webview2_host_impl.inc).
// Without the runtime, or without the loader beside pravel.exe, the window shows the
// missing-runtime message.

#include "platform/win32/shell/page_host.hpp"

#include "platform/win32/shell/webview2_host_impl.inc"
