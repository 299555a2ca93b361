#include "ai/png_writer.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pravel {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Rows are filtered in batches of about this many bytes before they go to the compressor:
// small enough to stay in cache, large enough for few calls.
constexpr std::size_t kBatchBytes = 256 * 1024;

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  put32(out.data() + at, v);
}

// Appends a chunk whose data is already at out[data_at...]; fills in length and CRC.
void finish_chunk(std::vector<std::uint8_t>& out, std::size_t length_at, Deflater& deflater) {
  const std::size_t data_at = length_at + 8;
  put32(out.data() + length_at, static_cast<std::uint32_t>(out.size() - data_at));
  const std::uint32_t crc = deflater.crc32(
      0, std::span<const std::uint8_t>(out.data() + length_at + 4, out.size() - length_at - 4));
  append32(out, crc);
}

std::size_t start_chunk(std::vector<std::uint8_t>& out, const char (&type)[5]) {
  const std::size_t at = out.size();
  out.resize(at + 8);
  std::memcpy(out.data() + at + 4, type, 4);
  return at;
}

// Sum of |residual| with residuals read as signed bytes: the usual estimate of how well a
// filtered row compresses. Each filter writes its residuals to dst and returns that cost.
#if defined(__SSE2__)
inline __m128i abs_bytes(__m128i r) { return _mm_min_epu8(r, _mm_sub_epi8(_mm_setzero_si128(), r)); }
inline std::uint64_t sum_lanes(__m128i acc) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
}
#endif

inline std::uint32_t abs_byte(std::uint8_t r) { return r < 128 ? r : 256u - r; }

std::uint64_t filter_none(const std::uint8_t* row, std::uint8_t* dst, std::size_t n) {
  std::uint64_t cost = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(abs_bytes(v), _mm_setzero_si128()));
  }
  cost = sum_lanes(acc);
#endif
  for (; i < n; ++i) cost += abs_byte(dst[i] = row[i]);
  return cost;
}

std::uint64_t none_cost(const std::uint8_t* row, std::size_t n) {
  std::uint64_t cost = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(abs_bytes(v), _mm_setzero_si128()));
  }
  cost = sum_lanes(acc);
#endif
  for (; i < n; ++i) cost += abs_byte(row[i]);
  return cost;
}

std::uint64_t filter_up(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* dst, std::size_t n) {
  std::uint64_t cost = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i r = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(abs_bytes(r), _mm_setzero_si128()));
  }
  cost = sum_lanes(acc);
#endif
  for (; i < n; ++i) cost += abs_byte(dst[i] = static_cast<std::uint8_t>(row[i] - prev[i]));
  return cost;
}

std::uint64_t filter_sub(const std::uint8_t* row, std::uint8_t* dst, std::size_t n) {
  std::uint64_t cost = 0;
  const std::size_t head = std::min<std::size_t>(4, n);
  for (std::size_t i = 0; i < head; ++i) cost += abs_byte(dst[i] = row[i]);
  std::size_t i = head;
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i r = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(abs_bytes(r), _mm_setzero_si128()));
  }
  cost += sum_lanes(acc);
#endif
  for (; i < n; ++i) cost += abs_byte(dst[i] = static_cast<std::uint8_t>(row[i] - row[i - 4]));
  return cost;
}

}  // namespace

std::expected<void, std::string> PngWriter::write(const std::uint8_t* rgba, std::uint32_t width,
                                                  std::uint32_t height, std::size_t stride,
                                                  Deflater& deflater, std::vector<std::uint8_t>& out) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu / 4 || height > 0x7FFFFFFFu) {
    return std::unexpected("image size is not supported by PNG");
  }
  const std::size_t row_bytes = std::size_t{width} * 4;

  out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
  std::size_t chunk = start_chunk(out, "IHDR");
  append32(out, width);
  append32(out, height);
  out.insert(out.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive filter, no interlace
  finish_chunk(out, chunk, deflater);

  chunk = start_chunk(out, "IDAT");
  if (auto begun = deflater.begin(out); !begun) return begun;

  const std::size_t line = row_bytes + 1;
  const std::size_t rows_per_batch = std::max<std::size_t>(1, kBatchBytes / line);
  if (filtered_.size() < rows_per_batch * line) filtered_.resize(rows_per_batch * line);
  if (spare_row_.size() < row_bytes) spare_row_.resize(row_bytes);

  std::size_t in_batch = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba + y * stride;
    const std::uint8_t* prev = row - stride;  // read only when y > 0
    std::uint8_t* dst = filtered_.data() + in_batch * line;
    // Up goes straight to its place (on the first row it equals None); Sub replaces it only when
    // cheaper, and None when it is cheaper than both.
    std::uint8_t filter = y == 0 ? 0 : 2;
    std::uint64_t best = y == 0 ? filter_none(row, dst + 1, row_bytes) : filter_up(row, prev, dst + 1, row_bytes);
    if (best != 0) {
      const std::uint64_t sub = filter_sub(row, spare_row_.data(), row_bytes);
      if (sub < best) {
        best = sub;
        filter = 1;
      }
      if (y != 0 && none_cost(row, row_bytes) < best) {
        filter = 0;
        std::memcpy(dst + 1, row, row_bytes);
      } else if (filter == 1) {
        std::memcpy(dst + 1, spare_row_.data(), row_bytes);
      }
    }
    dst[0] = filter;
    if (++in_batch == rows_per_batch || y + 1 == height) {
      auto wrote = deflater.write(std::span<const std::uint8_t>(filtered_.data(), in_batch * line),
                                  y + 1 == height);
      if (!wrote) return wrote;
      in_batch = 0;
    }
  }
  finish_chunk(out, chunk, deflater);

  chunk = start_chunk(out, "IEND");
  finish_chunk(out, chunk, deflater);
  return {};
}

}  // namespace pravel
