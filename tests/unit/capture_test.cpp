/*
 * Tests the screen capture that grabs BGRX pixels, turns them into RGBA, encodes a PNG through a
 * pluggable Deflater and returns it as a base64 data URL. `StoredDeflater` writes zlib data as
 * uncompressed stored blocks, so `decode_stored_png` can read the image back without an inflater.
 * The decoder checks each chunk CRC and undoes the row filters. `FixedGrabber` hands out a fixed
 * pixel buffer, optionally with padding after each row, and counts how often the capture gives it
 * back. The tests compare the decoded RGBA pixels with the expected conversion of the pattern,
 * over two rounds, after a release, and on failure.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "ai/pixels.hpp"
#include "ai/screen_capture.hpp"
#include "store/base64.hpp"

namespace pravel {
namespace {

// Bitwise reflected CRC-32 as PNG uses it. The crc is inverted on entry and exit so calls chain:
// `crc32(crc32(0, a), b)` equals the CRC of `a` followed by `b`. `0u - (crc & 1u)` is all ones
// when the low bit is set, so the polynomial is XORed in only then.
std::uint32_t crc32_reference(std::uint32_t crc, std::span<const std::uint8_t> data) {
  crc = ~crc;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A deflater that stores its input uncompressed (stored blocks): the test can read the filtered
// rows back without a decompressor.
class StoredDeflater : public Deflater {
 public:
  // Writes the two-byte zlib header and resets the Adler-32 sums; it keeps a pointer to `out`, so
  // `out` must outlive every later `write`.
  std::expected<void, std::string> begin(std::vector<std::uint8_t>& out) override {
    out_ = &out;
    out.push_back(0x78);
    out.push_back(0x01);
    a_ = 1, b_ = 0;
    return {};
  }
  std::expected<void, std::string> write(std::span<const std::uint8_t> data, bool last) override {
    std::size_t at = 0;
    // A do-while, so an empty final write still emits one zero-length final block. Blocks hold at
    // most 65535 bytes because LEN is 16 bits: 70000 bytes become 65535 then 4465, and only the
    // second is final when `last` is set.
    do {
      const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
      const bool final_block = last && at + n == data.size();
      out_->push_back(final_block ? 1 : 0);
      // LEN goes out little-endian, followed by NLEN, its one's complement.
      out_->push_back(static_cast<std::uint8_t>(n));
      out_->push_back(static_cast<std::uint8_t>(n >> 8));
      out_->push_back(static_cast<std::uint8_t>(~n));
      out_->push_back(static_cast<std::uint8_t>(~n >> 8));
      out_->insert(out_->end(), data.begin() + at, data.begin() + at + n);
      // The Adler-32 sums run over all data across every write, each kept modulo 65521.
      for (std::size_t i = at; i < at + n; ++i) {
        a_ = (a_ + data[i]) % 65521;
        b_ = (b_ + a_) % 65521;
      }
      at += n;
    } while (at < data.size());
    // The Adler-32 trailer is big-endian and follows only the final block.
    if (last) {
      const std::uint32_t adler = (b_ << 16) | a_;
      for (int s = 24; s >= 0; s -= 8) out_->push_back(static_cast<std::uint8_t>(adler >> s));
    }
    return {};
  }
  std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data) override {
    return crc32_reference(crc, data);
  }

 private:
  std::vector<std::uint8_t>* out_ = nullptr;
  std::uint32_t a_ = 1, b_ = 0;
};

// Reads a big-endian 32-bit value, the byte order of PNG lengths, CRCs and IHDR fields.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  // `interlace` starts at 1, so an image without IHDR fails the test's check for 0.
  std::uint8_t depth = 0, colour = 0, interlace = 1;
  std::vector<std::string> chunks;
  std::vector<std::uint8_t> rgba;
  std::string error;
};

// The PNG Paeth predictor: it picks whichever of left, above and upper-left is closest to `a + b -
// c`, with ties going to `a`, then `b`.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Reads a PNG written over StoredDeflater, checking every CRC, and undoes the row filters.
Decoded decode_stored_png(std::span<const std::uint8_t> png) {
  Decoded d;
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Each failure sets `error` and returns `d` through the comma expression; `error` stays empty on
  // success.
  if (png.size() < 8 || std::memcmp(png.data(), sig, 8) != 0) return d.error = "signature", d;
  std::vector<std::uint8_t> zlib;
  // A chunk takes 12 + len bytes (length, type, data and CRC), and the loop stops once fewer than
  // 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = be32(&png[at]);
    if (at + 12 + len > png.size()) return d.error = "chunk length", d;
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    // The CRC covers the type and the data, not the length field.
    if (crc32_reference(0, png.subspan(at + 4, len + 4)) != be32(&png[at + 8 + len])) return d.error = "crc " + type, d;
    d.chunks.push_back(type);
    const std::uint8_t* data = &png[at + 8];
    if (type == "IHDR") {
      d.width = be32(data), d.height = be32(data + 4), d.depth = data[8], d.colour = data[9], d.interlace = data[12];
    } else if (type == "IDAT") {
      // The data of all IDAT chunks joins into one zlib stream.
      zlib.insert(zlib.end(), data, data + len);
    }
    at += 12 + len;
  }
  std::vector<std::uint8_t> raw;
  // Skips the two-byte zlib header and reads every block as stored; the Adler-32 trailer is not
  // checked.
  std::size_t at = 2;
  for (bool final_block = false; !final_block;) {
    // Five bytes per block header: the flag byte, LEN and NLEN; NLEN is not read.
    if (at + 5 > zlib.size()) return d.error = "stored block", d;
    final_block = zlib[at] & 1;
    const std::size_t n = zlib[at + 1] | (zlib[at + 2] << 8);
    raw.insert(raw.end(), zlib.begin() + static_cast<std::ptrdiff_t>(at + 5), zlib.begin() + static_cast<std::ptrdiff_t>(at + 5 + n));
    at += 5 + n;
  }
  // Each RGBA row has 4 bytes per pixel plus a leading filter byte, so a 3x2 image needs 2 * (12 +
  // 1) = 26 raw bytes.
  const std::size_t row = std::size_t{d.width} * 4;
  if (raw.size() != (row + 1) * d.height) return d.error = "image data size", d;
  d.rgba.resize(row * d.height);
  for (std::uint32_t y = 0; y < d.height; ++y) {
    const std::uint8_t filter = raw[y * (row + 1)];
    const std::uint8_t* in = &raw[y * (row + 1) + 1];
    std::uint8_t* out = &d.rgba[y * row];
    // Predictions use the previous row after it was unfiltered, as PNG requires, so `up` points
    // into the output.
    const std::uint8_t* up = y ? out - row : nullptr;
    for (std::size_t i = 0; i < row; ++i) {
      // `a` is the same channel one pixel left, `b` the byte above and `c` the byte above-left,
      // each 0 outside the image.
      const int a = i >= 4 ? out[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
      int pred = 0;
      switch (filter) {
        case 0: pred = 0; break;
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: pred = paeth(a, b, c); break;
        default: return d.error = "filter type", d;
      }
      // Addition wraps modulo 256, undoing the filter's subtraction.
      out[i] = static_cast<std::uint8_t>(in[i] + pred);
    }
  }
  return d;
}

TEST(PixelConversion, SwapsRedAndBlueAndMakesEveryPixelOpaque) {
  // 7 pixels: the vector loop and the tail both run.
  std::vector<std::uint8_t> px = {
      255, 0,   0,   0,    // blue
      0,   255, 0,   17,   // green, junk in the fourth byte
      0,   0,   255, 255,  // red
      1,   2,   3,   4,    0, 0, 0, 0, 255, 255, 255, 255, 9, 8, 7, 6};
  // Converts in place: bytes 0 and 2 swap and byte 3 becomes 255 whatever it held.
  bgrx_to_rgba(px.data(), 7);
  const std::vector<std::uint8_t> want = {0, 0,   255, 255, 0, 255, 0, 255, 255, 0,   0,   255, 3, 2,
                                          1, 255, 0,   0,   0, 255, 255, 255, 255, 255, 7, 8, 9, 255};
  EXPECT_EQ(px, want);
}

// Fills width x height BGRX pixels with a pattern of the given kind.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, int kind, std::size_t stride) {
  // Padding past `w * 4` in each row stays 0xEE, so any padding byte that reached the output would
  // show in the comparison.
  std::vector<std::uint8_t> px(stride * h, 0xEE);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[y * stride + x * 4];
      // The generator steps once per pixel whatever the kind, and the 32-bit product wraps; its
      // low byte fills the fourth byte with values the capture must overwrite.
      seed = seed * 1103515245 + 12345;
      switch (kind) {
        case 0: p[0] = 200, p[1] = 100, p[2] = 50; break;                           // flat
        case 1: p[0] = static_cast<std::uint8_t>(x * 7), p[1] = static_cast<std::uint8_t>(y * 3), p[2] = static_cast<std::uint8_t>(x + y); break;
        case 2: p[0] = static_cast<std::uint8_t>(seed >> 16), p[1] = static_cast<std::uint8_t>(seed >> 8), p[2] = static_cast<std::uint8_t>(seed >> 24); break;
        default: p[0] = p[1] = p[2] = ((x / 3 + y / 2) % 2) ? 255 : 0; break;   // text-like
      }
      p[3] = static_cast<std::uint8_t>(seed);
    }
  return px;
}

// `grab` copies the stored pixels into `work_` and returns a view of that copy, failing with
// `error` when it is set; `release` frees the copy and counts the call.
class FixedGrabber : public ScreenGrabber {
 public:
  FixedGrabber(std::vector<std::uint8_t> px, std::uint32_t w, std::uint32_t h, std::size_t stride)
      : px_(std::move(px)), w_(w), h_(h), stride_(stride) {}
  std::expected<GrabbedScreen, std::string> grab() override {
    if (!error.empty()) return std::unexpected(error);
    work_ = px_;  // a fresh grab each time
    return GrabbedScreen{work_, w_, h_, stride_};
  }
  void release() override {
    ++released;
    // Swapping with an empty vector frees the storage, which `clear()` would keep.
    std::vector<std::uint8_t>().swap(work_);
  }
  std::string error;
  int released = 0;

 private:
  std::vector<std::uint8_t> px_, work_;
  std::uint32_t w_, h_;
  std::size_t stride_;
};

TEST(ScreenCapture, DataUrlHoldsAnRgbaPngOfExactlyTheScreen) {
  struct Case {
    std::uint32_t w, h;
    int kind;
    std::size_t pad;  // extra bytes per row in the grabbed buffer
  };
  // Sizes from 1x1 up to 256 wide (1024-byte rows), with odd widths and one case padding each row
  // by 12 bytes.
  const Case cases[] = {{1, 1, 0, 0}, {3, 2, 1, 0}, {17, 5, 2, 0}, {40, 9, 3, 0}, {33, 7, 1, 12}, {256, 3, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " kind " + std::to_string(c.kind));
    const std::size_t stride = c.w * 4 + c.pad;
    auto bgrx = pattern(c.w, c.h, c.kind, stride);
    ScreenCapture capture(std::make_unique<FixedGrabber>(bgrx, c.w, c.h, stride), std::make_unique<StoredDeflater>());
    for (int round = 0; round < 2; ++round) {  // buffers are reused: the second must match too
      auto url = capture.capture_screen_data_url();
      ASSERT_TRUE(url) << url.error();
      // `rfind(prefix, 0) == 0` is a prefix test; the 22 below is that prefix's length.
      ASSERT_EQ(url->rfind("data:image/png;base64,", 0), 0u);
      auto png = base64_decode_strict(std::string_view(*url).substr(22));
      ASSERT_TRUE(png);
      // `last_png` holds exactly the bytes the URL encodes.
      ASSERT_EQ(*png, std::vector<std::uint8_t>(capture.last_png().begin(), capture.last_png().end()));
      const Decoded d = decode_stored_png(*png);
      ASSERT_EQ(d.error, "");
      EXPECT_EQ(d.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
      EXPECT_EQ(d.width, c.w);
      EXPECT_EQ(d.height, c.h);
      EXPECT_EQ(d.depth, 8);
      // Colour type 6 with depth 8 is 8-bit RGBA.
      EXPECT_EQ(d.colour, 6);
      EXPECT_EQ(d.interlace, 0);
      std::vector<std::uint8_t> want;
      for (std::uint32_t y = 0; y < c.h; ++y)
        for (std::uint32_t x = 0; x < c.w; ++x) {
          const std::uint8_t* p = &bgrx[y * stride + x * 4];
          // Expected pixel: red from byte 2, green from 1, blue from 0, alpha always 255.
          want.insert(want.end(), {p[2], p[1], p[0], 255});
        }
      EXPECT_EQ(d.rgba, want);
    }
  }
}

TEST(ScreenCapture, ReleasedBuffersAreGivenBackAndTheNextCaptureMakesNewOnes) {
  auto bgrx = pattern(9, 4, 1, 36);
  auto grabber = std::make_unique<FixedGrabber>(bgrx, 9, 4, 36);
  FixedGrabber* grabs = grabber.get();
  ScreenCapture capture(std::move(grabber), std::make_unique<StoredDeflater>());
  auto first = capture.capture_screen_data_url();
  ASSERT_TRUE(first) << first.error();
  // Releasing hands the grabbed buffer back once and empties `last_png`; the next capture must
  // rebuild everything and produce the same URL.
  capture.release_buffers();
  EXPECT_EQ(grabs->released, 1);
  EXPECT_TRUE(capture.last_png().empty());
  auto again = capture.capture_screen_data_url();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
}

TEST(ScreenCapture, FailuresKeepTheirTexts) {
  // 16 bytes is exactly 2 rows of stride 8, so only the grab error can fail here; its text reaches
  // the caller unchanged.
  auto grabber = std::make_unique<FixedGrabber>(std::vector<std::uint8_t>(16), 2, 2, 8);
  grabber->error = "screen copy failed";
  ScreenCapture failing(std::move(grabber), std::make_unique<StoredDeflater>());
  EXPECT_EQ(failing.capture_screen_data_url().error(), "screen copy failed");

  // The grabbed buffer is one pixel short of the picture it claims.
  ScreenCapture short_buffer(std::make_unique<FixedGrabber>(std::vector<std::uint8_t>(12), 2, 2, 8),
                             std::make_unique<StoredDeflater>());
  // 12 bytes is less than stride 8 times height 2, and the capture reports this with a fixed text.
  EXPECT_EQ(short_buffer.capture_screen_data_url().error(), "screen image could not be built");
}

}  // namespace
}  // namespace pravel
