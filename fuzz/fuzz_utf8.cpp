// The UTF-8 check and the lossy conversion agree: valid text passes through unchanged, the lossy
// result is always valid, and an error's position and length lie inside the input.
#include <cstdlib>
#include <string_view>

#include "text/text_helpers.hpp"
#include "text/unicode_text.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto error = pravel::find_utf8_error(bytes);
  const std::string lossy = pravel::utf8_lossy(bytes);
  if (!pravel::is_valid_utf8(lossy)) std::abort();
  if (!error) {
    if (lossy != bytes) std::abort();
    (void)pravel::count_scalar_values(bytes);
    if (!pravel::is_valid_utf8(pravel::to_lower_full(bytes))) std::abort();
    (void)pravel::trim_white_space(bytes);
  } else {
    if (error->valid_up_to >= size) std::abort();
    if (error->error_len && (*error->error_len < 1 || *error->error_len > 3 ||
                             error->valid_up_to + *error->error_len > size)) {
      std::abort();
    }
    if (pravel::utf8_error_text(*error).empty()) std::abort();
    if (!pravel::is_valid_utf8(bytes.substr(0, error->valid_up_to))) std::abort();
  }
  return 0;
}
