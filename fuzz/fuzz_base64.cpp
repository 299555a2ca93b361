// Strict Base64: whatever decodes must encode back to the very same text (the decoder accepts
// only what the encoder writes), and any bytes survive a round trip.
#include <cstdlib>
#include <string_view>

#include "store/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = pravel::base64_decode_strict(text)) {
    if (pravel::base64_encode(*decoded) != text) std::abort();
  } else if (decoded.error().empty()) {
    std::abort();
  }
  const std::string encoded = pravel::base64_encode({data, size});
  if (encoded.size() != pravel::base64_encoded_size(size)) std::abort();
  auto back = pravel::base64_decode_strict(encoded);
  if (!back || !std::equal(back->begin(), back->end(), data, data + size) || back->size() != size) {
    std::abort();
  }
  return 0;
}
