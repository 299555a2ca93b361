#pragma once

// Decodes a PNG with libpng (tests only), into 8-bit RGBA rows.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace pravel::testing {

struct PngImage {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = -1;
  std::vector<std::uint8_t> rgba;
  std::vector<std::string> chunks;  // every chunk libpng saw besides IHDR/IDAT/IEND... (unknown ones)
  std::string error;
};

inline PngImage decode_png(std::span<const std::uint8_t> file) {
  PngImage img;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    img.error = image.message;
    return img;
  }
  img.width = image.width;
  img.height = image.height;
  image.format = PNG_FORMAT_RGBA;
  img.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, img.rgba.data(), 0, nullptr)) {
    img.error = image.message;
    return img;
  }
  // The header fields and the chunk list, straight from the file.
  if (file.size() >= 33) {
    img.bit_depth = file[24];
    img.colour_type = file[25];
    for (std::size_t at = 8; at + 12 <= file.size();) {
      const std::uint32_t len = (std::uint32_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
      img.chunks.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
      at += 12 + std::size_t{len};
    }
  }
  return img;
}

}  // namespace pravel::testing
