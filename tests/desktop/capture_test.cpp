#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "ai/screen_capture.hpp"
#include "png_decode.hpp"
#include "store/base64.hpp"
#include "text_client.hpp"

namespace pravel {
namespace {

using testing::TextClient;

TEST(ScreenCaptureX11, CapturesTheWholeScreenWithAKnownWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto screen_w = static_cast<std::uint32_t>(DisplayWidth(display, DefaultScreen(display)));
  const auto screen_h = static_cast<std::uint32_t>(DisplayHeight(display, DefaultScreen(display)));
  XCloseDisplay(display);

  TextClient client({"--color", "2a6bd4"});  // a 400x300 block at the top-left corner
  ASSERT_TRUE(client.ready());
  auto capture = make_screen_capture();
  testing::PngImage img;
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &img.rgba[(std::size_t{y} * img.width + x) * 4];
    return std::vector<std::uint8_t>(p, p + 4);
  };
  const std::vector<std::uint8_t> blue = {0x2a, 0x6b, 0xd4, 255};
  // The block may need a moment to be painted.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto url = capture->capture_screen_data_url();
    ASSERT_TRUE(url) << url.error();
    ASSERT_EQ(url->rfind("data:image/png;base64,", 0), 0u);
    auto png = base64_decode_strict(std::string_view(*url).substr(22));
    ASSERT_TRUE(png);
    img = testing::decode_png(*png);
    ASSERT_EQ(img.error, "");
    if (pixel(10, 10) == blue && pixel(399, 299) == blue) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(img.width, screen_w);
  EXPECT_EQ(img.height, screen_h);
  EXPECT_EQ(img.colour_type, 6);
  EXPECT_EQ(pixel(0, 0), blue);
  EXPECT_EQ(pixel(10, 10), blue);
  EXPECT_EQ(pixel(399, 299), blue);
  EXPECT_NE(pixel(401, 301), blue);
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) {
    if (img.rgba[i] != 255) FAIL() << "pixel " << i / 4 << " is not opaque";
  }
}

TEST(ScreenCaptureX11, PravelctlWritesThePngAndReportsTheStages) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  const char* pravelctl = std::getenv("PRAVELCTL");
  ASSERT_NE(pravelctl, nullptr);
  const auto dir = std::filesystem::temp_directory_path() / ("pravel-capture-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto png_path = dir / "screen.png";
  const auto report_path = dir / "report.txt";
  ASSERT_EQ(testing::run_command(std::string(pravelctl) + " capture " + png_path.string() + " > " + report_path.string()), 0);
  const std::string report = testing::read_file(report_path);
  const std::string png = testing::read_file(png_path);
  const auto img = testing::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  EXPECT_EQ(img.error, "");
  EXPECT_NE(report.find("width " + std::to_string(img.width) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("height " + std::to_string(img.height) + "\n"), std::string::npos) << report;
  for (const char* stage : {"grab ", "convert ", "png ", "base64 ", "total "}) {
    EXPECT_NE(report.find(stage), std::string::npos) << stage;
  }
  EXPECT_NE(testing::run_command(std::string(pravelctl) + " capture > /dev/null 2>&1"), 0);  // usage
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pravel
