#pragma once

#include <span>
#include <string_view>

namespace pravel {

// A file compiled into the executable (the page's build and the pictures in assets/).
struct EmbeddedFile {
  std::string_view name;  // e.g. "index.html", "icon-32.png"
  std::string_view mime;
  std::span<const unsigned char> bytes;
};

// The page: index.html, app.js, app.css and logo.png.
std::span<const EmbeddedFile> page_files();
// The application icon in every size it is drawn in, smallest first (icon-16.png ...).
std::span<const EmbeddedFile> icon_files();

}  // namespace pravel
