// The screenshot pipeline (grab, BGRX -> RGBA, PNG, Base64, the whole data URL) on a realistic
// desktop picture, beside a reference encoder in the same run: libpng at zlib level 1 trying all
// five filters per row. Run under Xvfb for the grab:
//   tools/with-x.sh --no-wm --screen 3840x2160x24 -- build/linux-release/bench/capture_bench

// GCC 12 at -O3 reports a false -Wrestrict inside std::string concatenation.
#pragma GCC diagnostic ignored "-Wrestrict"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ai/pixels.hpp"
#include "ai/screen_capture.hpp"
#include "screenshot_fixture.hpp"
#include "store/base64.hpp"

namespace {

using namespace pravel;

struct Size {
  std::uint32_t w, h;
};
constexpr Size kSizes[] = {{3840, 2160}, {1920, 1080}};

const std::vector<std::uint8_t>& bgrx(int index) {
  static std::map<int, std::vector<std::uint8_t>> cache;
  auto& v = cache[index];
  if (v.empty()) v = bench::make_screenshot(kSizes[index].w, kSizes[index].h);
  return v;
}

const std::vector<std::uint8_t>& rgba(int index) {
  static std::map<int, std::vector<std::uint8_t>> cache;
  auto& v = cache[index];
  if (v.empty()) {
    v = bgrx(index);
    bgrx_to_rgba(v.data(), v.size() / 4);
  }
  return v;
}

void label(benchmark::State& state, int index) {
  state.SetLabel(std::to_string(kSizes[index].w) + "x" + std::to_string(kSizes[index].h));
}

void BM_Convert(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> pixels = bgrx(i);
  for (auto _ : state) {
    bgrx_to_rgba(pixels.data(), pixels.size() / 4);
    benchmark::ClobberMemory();
  }
  label(state, i);
}

void BM_Png(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  const auto& pixels = rgba(i);
  auto deflater = make_deflater();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    if (!encode_png(pixels.data(), kSizes[i].w, kSizes[i].h, kSizes[i].w * 4, *deflater, out)) {
      state.SkipWithError("encode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["png_pct_of_raw"] = 100.0 * double(out.size()) / double(pixels.size());
  label(state, i);
}

void BM_Base64(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  auto deflater = make_deflater();
  std::vector<std::uint8_t> png;
  (void)encode_png(rgba(i).data(), kSizes[i].w, kSizes[i].h, kSizes[i].w * 4, *deflater, png);
  std::string text;
  for (auto _ : state) {
    text.clear();
    base64_encode_append(png, text);
    benchmark::DoNotOptimize(text.data());
  }
  label(state, i);
}

// The grabber stand-in for the pipeline without a display: copies the picture into its kept
// buffer, as a grab writes into its kept shared memory.
class MemoryGrabber final : public ScreenGrabber {
 public:
  explicit MemoryGrabber(int index) : index_(index), buffer_(bgrx(index).size()) {}
  std::expected<GrabbedScreen, std::string> grab() override {
    std::memcpy(buffer_.data(), bgrx(index_).data(), buffer_.size());
    return GrabbedScreen{buffer_, kSizes[index_].w, kSizes[index_].h, kSizes[index_].w * 4};
  }

 private:
  int index_;
  std::vector<std::uint8_t> buffer_;
};

void report_stages(benchmark::State& state, const CaptureReport& sum, double n) {
  state.counters["grab_ms"] = sum.grab_ms / n;
  state.counters["convert_ms"] = sum.convert_ms / n;
  state.counters["png_ms"] = sum.png_ms / n;
  state.counters["base64_ms"] = sum.base64_ms / n;
}

void accumulate(CaptureReport& sum, const CaptureReport& r) {
  sum.grab_ms += r.grab_ms;
  sum.convert_ms += r.convert_ms;
  sum.png_ms += r.png_ms;
  sum.base64_ms += r.base64_ms;
}

void BM_WholeFromMemory(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  ScreenCapture capture(std::make_unique<MemoryGrabber>(i), make_deflater());
  CaptureReport sum, r;
  double n = 0;
  for (auto _ : state) {
    auto url = capture.capture_screen_data_url(&r);
    if (!url) state.SkipWithError(url.error().c_str());
    benchmark::DoNotOptimize(url->data());
    accumulate(sum, r);
    ++n;
  }
  report_stages(state, sum, n);
  label(state, i);
}

// The real thing: the X screen (showing the picture) to the data URL.
void BM_WholeScreen(benchmark::State& state) {
  auto capture = make_screen_capture();
  CaptureReport sum, r;
  double n = 0;
  for (auto _ : state) {
    auto url = capture->capture_screen_data_url(&r);
    if (!url) {
      state.SkipWithError(url.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(url->data());
    accumulate(sum, r);
    ++n;
  }
  if (n > 0) report_stages(state, sum, n);
  state.SetLabel(std::to_string(r.width) + "x" + std::to_string(r.height));
}

void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng at zlib level 1 with all five filters tried per row.
void BM_ReferenceLibpng(benchmark::State& state) {
  const int i = static_cast<int>(state.range(0));
  const auto& pixels = rgba(i);
  const Size s = kSizes[i];
  std::vector<std::uint8_t> out;
  out.reserve(pixels.size() / 4);
  std::vector<png_bytep> rows(s.h);
  for (std::uint32_t y = 0; y < s.h; ++y) rows[y] = const_cast<png_bytep>(pixels.data() + std::size_t{y} * s.w * 4);
  for (auto _ : state) {
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      state.SkipWithError("libpng failed");
      break;
    }
    png_set_write_fn(png, &out, write_to_vector, nullptr);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, s.w, s.h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["png_pct_of_raw"] = 100.0 * double(out.size()) / double(pixels.size());
  label(state, i);
}

// Shows the picture on the screen: a borderless window covering the root, painted once.
struct ScreenPicture {
  Display* display = nullptr;
  ScreenPicture() {
    display = XOpenDisplay(nullptr);
    if (!display) return;
    const int screen = DefaultScreen(display);
    const auto w = static_cast<std::uint32_t>(DisplayWidth(display, screen));
    const auto h = static_cast<std::uint32_t>(DisplayHeight(display, screen));
    static std::vector<std::uint8_t> picture;
    picture = bench::make_screenshot(w, h);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, w, h, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
    XMapRaised(display, window);
    XSync(display, False);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(picture.data()), w, h, 32, static_cast<int>(w * 4));
    const Pixmap pixmap = XCreatePixmap(display, window, w, h, 24);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, w, h);
    XSetWindowBackgroundPixmap(display, window, pixmap);
    XClearWindow(display, window);
    XSync(display, False);
    image->data = nullptr;
    XDestroyImage(image);
  }
  ~ScreenPicture() {
    if (display) XCloseDisplay(display);
  }
};

// Prints each figure beside the reference encoder of the same size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios to the reference encoder (libpng, zlib level 1, all filters):\n");
    for (int i = 0; i < 2; ++i) {
      const std::string arg = "/" + std::to_string(i);
      const double ref = times_["BM_ReferenceLibpng" + arg];
      if (ref <= 0) continue;
      for (const char* name : {"BM_Png", "BM_WholeFromMemory"}) {
        const double t = times_[std::string(name) + arg];
        if (t > 0) std::printf("  %ux%u %-20s %8.2f ms  %.3fx\n", kSizes[i].w, kSizes[i].h, name, t, t / ref);
      }
      std::printf("  %ux%u %-20s %8.2f ms\n", kSizes[i].w, kSizes[i].h, "reference", ref);
    }
    if (const double whole = times_["BM_WholeScreen"]; whole > 0) {
      const double ref4k = times_["BM_ReferenceLibpng/0"];
      std::printf("  screen  %-20s %8.2f ms  %.3fx of the 4K reference\n", "BM_WholeScreen", whole,
                  ref4k > 0 ? whole / ref4k : 0.0);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_Convert)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFromMemory)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceLibpng)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ScreenPicture picture;
  if (picture.display) {
    benchmark::RegisterBenchmark("BM_WholeScreen", BM_WholeScreen)->Unit(benchmark::kMillisecond);
  } else {
    std::fputs("no X display: the screen grab is not measured\n", stderr);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
