// The page host over Microsoft Edge WebView2. Built against WebView2.h when the build has it
// (PRAVEL_HAVE_WEBVIEW2); without it the window shows the missing-runtime message.

#include "platform/win32/shell/page_host.hpp"

#if defined(PRAVEL_HAVE_WEBVIEW2)
#include "platform/win32/shell/webview2_host_impl.inc"
#else

namespace pravel {

std::unique_ptr<PageHost> start_page_host(HWND, std::string, PageHost::Callbacks) { return nullptr; }

}  // namespace pravel

#endif
