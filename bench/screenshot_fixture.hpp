#pragma once

#include <cstdint>
#include <vector>

namespace pravel::bench {

// A deterministic, realistic desktop picture as BGRX pixels (rows top to bottom): a wallpaper
// gradient, windows with title bars, anti-aliased text in a document, a syntax-coloured code
// editor with line numbers, a terminal, and a photo-like region of smooth colour with noise.
std::vector<std::uint8_t> make_screenshot(std::uint32_t width, std::uint32_t height);

}  // namespace pravel::bench
