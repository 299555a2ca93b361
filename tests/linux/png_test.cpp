#include <gtest/gtest.h>

#include "ai/pixels.hpp"
#include "ai/screen_capture.hpp"
#include "png_decode.hpp"

namespace pravel {
namespace {

// Every filter decision and the compressed stream, checked by an independent decoder.
TEST(PngWriter, DecodesToExactlyTheInputPixels) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::size_t pad;
  };
  const Case cases[] = {{"single pixel", 1, 1, 0}, {"one row", 301, 1, 0}, {"one column", 1, 77, 0},
                        {"odd size", 97, 13, 0},   {"padded rows", 50, 20, 64}, {"large", 1280, 720, 0}};
  auto deflater = make_deflater();
  std::vector<std::uint8_t> out;  // reused, as the capture does
  std::uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t stride = c.w * 4 + c.pad;
    std::vector<std::uint8_t> rgba(stride * c.h);
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        std::uint8_t* p = &rgba[y * stride + x * 4];
        seed = seed * 1664525 + 1013904223;
        const int region = (x / 64 + y / 48) % 4;  // flat, gradient, text-like, noise
        const std::uint8_t noise = static_cast<std::uint8_t>(seed >> 24);
        p[0] = region == 0 ? 30 : region == 1 ? static_cast<std::uint8_t>(x) : region == 2 ? ((x ^ y) & 4 ? 250 : 10) : noise;
        p[1] = region == 3 ? static_cast<std::uint8_t>(seed >> 16) : static_cast<std::uint8_t>(y * 2);
        p[2] = region == 3 ? static_cast<std::uint8_t>(seed >> 8) : 90;
        p[3] = x % 5 == 0 ? 128 : 255;
      }
    out.clear();
    ASSERT_TRUE(encode_png(rgba.data(), c.w, c.h, stride, *deflater, out));
    const auto img = testing::decode_png(out);
    ASSERT_EQ(img.error, "");
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(img.bit_depth, 8);
    EXPECT_EQ(img.colour_type, 6);
    EXPECT_EQ(img.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    std::vector<std::uint8_t> want;
    for (std::uint32_t y = 0; y < c.h; ++y) want.insert(want.end(), &rgba[y * stride], &rgba[y * stride] + c.w * 4);
    EXPECT_TRUE(img.rgba == want);
  }
}

TEST(PngWriter, BluePixelComesOutBlueAndOpaque) {
  std::vector<std::uint8_t> px = {255, 0, 0, 0};
  bgrx_to_rgba(px.data(), 1);
  auto deflater = make_deflater();
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(encode_png(px.data(), 1, 1, 4, *deflater, out));
  EXPECT_EQ(testing::decode_png(out).rgba, (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

}  // namespace
}  // namespace pravel
