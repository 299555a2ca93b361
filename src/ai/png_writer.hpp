#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ai/deflater.hpp"

namespace pravel {

// Writes an 8-bit RGBA PNG (colour type 6, not interlaced) with only IHDR, one IDAT and IEND.
// Each row gets the cheapest of the None, Sub and Up filters by the sum of absolute residuals,
// which costs little and compresses screenshots as well as trying all five. The image is
// appended to out; scratch is working memory kept by the caller between images.
class PngWriter {
 public:
  std::expected<void, std::string> write(const std::uint8_t* rgba, std::uint32_t width,
                                         std::uint32_t height, std::size_t stride, Deflater& deflater,
                                         std::vector<std::uint8_t>& out);

 private:
  std::vector<std::uint8_t> filtered_;
  std::vector<std::uint8_t> spare_row_;
};

}  // namespace pravel
