#include "ai/pixels.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pravel {

namespace {

inline std::uint32_t swap_one(std::uint32_t v) {
  // Little-endian word: 0xXXRRGGBB -> 0xFFBBGGRR.
  return 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

}  // namespace

void bgrx_to_rgba(std::uint8_t* pixels, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i green_alpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    auto* p = reinterpret_cast<__m128i*>(pixels + i * 4);
    const __m128i v = _mm_loadu_si128(p);
    const __m128i red = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    const __m128i blue = _mm_slli_epi32(_mm_and_si128(v, low), 16);
    const __m128i green = _mm_and_si128(v, green_alpha);
    _mm_storeu_si128(p, _mm_or_si128(_mm_or_si128(red, blue), _mm_or_si128(green, alpha)));
  }
#endif
  for (; i < count; ++i) {
    std::uint32_t v;
    std::memcpy(&v, pixels + i * 4, 4);
    v = swap_one(v);
    std::memcpy(pixels + i * 4, &v, 4);
  }
}

}  // namespace pravel
