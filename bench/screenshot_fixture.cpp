#include "screenshot_fixture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace pravel::bench {

namespace {

struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 11);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

struct Color {
  int r, g, b;
};

constexpr int kGlyphW = 8;
constexpr int kGlyphH = 14;

class Canvas {
 public:
  Canvas(std::uint32_t w, std::uint32_t h) : w_(w), h_(h), px_(std::size_t{w} * h * 4) {}

  void put(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= static_cast<int>(w_) || y >= static_cast<int>(h_)) return;
    std::uint8_t* p = &px_[(std::size_t(y) * w_ + std::size_t(x)) * 4];
    p[0] = static_cast<std::uint8_t>(std::clamp(c.b, 0, 255));
    p[1] = static_cast<std::uint8_t>(std::clamp(c.g, 0, 255));
    p[2] = static_cast<std::uint8_t>(std::clamp(c.r, 0, 255));
    p[3] = 0;
  }
  Color get(int x, int y) const {
    const std::uint8_t* p = &px_[(std::size_t(y) * w_ + std::size_t(x)) * 4];
    return {p[2], p[1], p[0]};
  }
  void fill(int x0, int y0, int w, int h, Color c) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) put(x, y, c);
  }
  std::uint32_t width() const { return w_; }
  std::uint32_t height() const { return h_; }
  std::vector<std::uint8_t> take() { return std::move(px_); }

 private:
  std::uint32_t w_, h_;
  std::vector<std::uint8_t> px_;
};

// 96 glyphs of 8x14 coverage values, made once from the seed: repeated letters give the
// repeated pixel runs real text has.
using Glyph = std::array<std::uint8_t, kGlyphW * kGlyphH>;
std::vector<Glyph> make_font(Rng& rng) {
  std::vector<Glyph> font(96);
  for (auto& g : font) {
    g.fill(0);
    const int strokes = 2 + rng.below(3);
    for (int s = 0; s < strokes; ++s) {
      int x = 1 + rng.below(5), y = 3 + rng.below(8);
      const int dx = rng.below(3) - 1, dy = rng.below(3) - 1;
      for (int k = 0; k < 6; ++k) {
        if (x >= 0 && x < kGlyphW && y >= 0 && y < kGlyphH) {
          g[y * kGlyphW + x] = 255;
          if (x + 1 < kGlyphW) g[y * kGlyphW + x + 1] = std::max<std::uint8_t>(g[y * kGlyphW + x + 1], 110);
        }
        x += dx;
        y += dy == 0 && dx == 0 ? 1 : dy;
      }
    }
  }
  return font;
}

void draw_text(Canvas& c, const std::vector<Glyph>& font, int x, int y, const std::string& text, Color fg) {
  for (char ch : text) {
    const Glyph& g = font[static_cast<unsigned char>(ch) % 96];
    for (int gy = 0; gy < kGlyphH; ++gy)
      for (int gx = 0; gx < kGlyphW; ++gx) {
        const int a = g[gy * kGlyphW + gx];
        if (!a || x + gx >= static_cast<int>(c.width()) || y + gy >= static_cast<int>(c.height())) continue;
        const Color bg = c.get(x + gx, y + gy);
        c.put(x + gx, y + gy, {(fg.r * a + bg.r * (255 - a)) / 255, (fg.g * a + bg.g * (255 - a)) / 255,
                               (fg.b * a + bg.b * (255 - a)) / 255});
      }
    x += kGlyphW;
  }
}

std::string make_word(Rng& rng, const std::vector<std::string>& words) { return words[rng.below(static_cast<int>(words.size()))]; }

void window_frame(Canvas& c, const std::vector<Glyph>& font, int x, int y, int w, int h, Color body,
                  const std::string& title) {
  c.fill(x + 4, y + 4, w, h, {40, 40, 48});  // shadow
  c.fill(x, y, w, 30, {235, 235, 240});
  draw_text(c, font, x + 12, y + 8, title, {30, 30, 30});
  for (int k = 0; k < 3; ++k) c.fill(x + w - 30 - 26 * k, y + 9, 12, 12, {180, 180, 190});
  c.fill(x, y + 30, w, h - 30, body);
}

}  // namespace

std::vector<std::uint8_t> make_screenshot(std::uint32_t width, std::uint32_t height) {
  Canvas c(width, height);
  Rng rng{0x9E3779B97F4A7C15ull};
  const auto font = make_font(rng);
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string w;
    const int len = 2 + rng.below(8);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng.below(26));
    words.push_back(w);
  }
  const int W = static_cast<int>(width), H = static_cast<int>(height);

  // Wallpaper: a diagonal gradient with a little dither.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int t = (x + y) * 255 / (W + H);
      c.put(x, y, {20 + t / 3, 60 + t / 4, 110 + t / 3 + static_cast<int>(rng.next() & 1)});
    }
  // Task bar.
  c.fill(0, H - 40, W, 40, {32, 34, 40});
  for (int i = 0; i < 12; ++i) c.fill(60 + i * 56, H - 34, 40, 28, {70 + 10 * (i % 4), 90, 140});
  draw_text(c, font, W - 120, H - 28, "12:34 PM", {230, 230, 230});

  // A document window with paragraphs.
  const int dx = W / 40, dy = H / 30, dw = W * 45 / 100, dh = H * 55 / 100;
  window_frame(c, font, dx, dy, dw, dh, {255, 255, 255}, "Report - Editor");
  for (int line = 0, y = dy + 50; y < dy + dh - 20; y += 20, ++line) {
    if (line % 9 == 8) continue;  // paragraph gap
    int x = dx + 24;
    while (x < dx + dw - 100) {
      const std::string w = make_word(rng, words);
      draw_text(c, font, x, y, w, {20, 20, 20});
      x += (static_cast<int>(w.size()) + 1) * kGlyphW;
    }
  }

  // A code editor: dark theme, line numbers, coloured tokens, indentation.
  const int cx = W / 2, cy = H / 20, cw = W * 47 / 100, ch = H * 60 / 100;
  window_frame(c, font, cx, cy, cw, ch, {30, 31, 36}, "main.cpp - Code");
  c.fill(cx, cy + 30, 60, ch - 30, {37, 38, 44});
  const Color tokens[] = {{198, 120, 221}, {97, 175, 239}, {152, 195, 121}, {229, 192, 123}, {171, 178, 191}};
  for (int line = 0, y = cy + 40; y < cy + ch - 20; y += 18, ++line) {
    draw_text(c, font, cx + 8, y, std::to_string(line + 1), {110, 115, 125});
    int x = cx + 72 + 4 * kGlyphW * (rng.below(4));
    const int n = 1 + rng.below(6);
    for (int k = 0; k < n && x < cx + cw - 80; ++k) {
      const std::string w = make_word(rng, words);
      draw_text(c, font, x, y, w, tokens[rng.below(5)]);
      x += (static_cast<int>(w.size()) + 1) * kGlyphW;
    }
  }

  // A terminal.
  const int tx = W / 30, ty = H * 62 / 100, tw = W * 40 / 100, th = H * 33 / 100;
  window_frame(c, font, tx, ty, tw, th, {12, 12, 12}, "Terminal");
  for (int y = ty + 40; y < ty + th - 16; y += 16) {
    draw_text(c, font, tx + 8, y, "$ " + make_word(rng, words) + " --" + make_word(rng, words), {200, 200, 200});
  }

  // A photo: smooth colour fields with sensor noise.
  const int px = W * 50 / 100, py = H * 68 / 100, pw = W * 30 / 100, ph = H * 28 / 100;
  window_frame(c, font, px, py, pw, ph, {0, 0, 0}, "photo.jpg - Viewer");
  for (int y = py + 30; y < py + ph; ++y)
    for (int x = px; x < px + pw; ++x) {
      const double u = double(x - px) / pw, v = double(y - py) / ph;
      const int n = static_cast<int>(rng.next() % 9) - 4;
      c.put(x, y, {static_cast<int>(120 + 90 * std::sin(6 * u + 2 * v)) + n,
                   static_cast<int>(140 + 70 * std::cos(4 * v - 3 * u)) + n,
                   static_cast<int>(100 + 80 * std::sin(9 * u * v + 1)) + n});
    }
  return c.take();
}

}  // namespace pravel::bench
