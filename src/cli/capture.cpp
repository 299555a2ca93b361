#include <cstdio>
#include <fstream>
#include <string>

#include "ai/screen_capture.hpp"
#include "cli/subcommand.hpp"

namespace pravel::cli {

namespace {

// Takes one screenshot the way an AI snippet does, writes its PNG and reports the stage times.
int run_capture(std::span<char* const> args) {
  if (args.size() != 1) {
    std::fputs("usage: pravelctl capture FILE.png\n", stderr);
    return kExitUsage;
  }
  auto capture = make_screen_capture();
  CaptureReport report;
  auto url = capture->capture_screen_data_url(&report);
  if (!url) {
    std::fprintf(stderr, "pravelctl: capture failed: %s\n", url.error().c_str());
    return kExitFailed;
  }
  const auto png = capture->last_png();
  std::ofstream file(args[0], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "pravelctl: could not write %s\n", args[0]);
    return kExitFailed;
  }
  std::printf("width %u\nheight %u\npng bytes %zu\ndata url chars %zu\n", report.width, report.height,
              report.png_bytes, url->size());
  std::printf("grab %.2f ms\nconvert %.2f ms\npng %.2f ms\nbase64 %.2f ms\ntotal %.2f ms\n",
              report.grab_ms, report.convert_ms, report.png_ms, report.base64_ms, report.total_ms);
  return kExitOk;
}

const Registration registration{Subcommand{
    "capture", "capture FILE.png                 capture the screen as an AI snippet would, print stage times",
    run_capture}};

}  // namespace

}  // namespace pravel::cli
