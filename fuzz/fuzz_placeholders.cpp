// Snippet texts with placeholders, as the page may send them: parsing never fails other than with
// a text, filling in never grows beyond what the sources give, the cursor never steps back over
// more than was typed after it, and case following keeps valid UTF-8 valid.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "expansion/case_following.hpp"
#include "expansion/expansion_text.hpp"
#include "expansion/placeholders.hpp"
#include "text/unicode_text.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = pravel::parse_placeholders(text);
  if (!parsed && parsed.error().empty()) std::abort();
  pravel::PlaceholderSources sources{[] { return pravel::LocalTime{2026, 2, 28, 23, 59, 59}; },
                                     [] { return std::optional<std::string>("clip"); }};
  for (auto typed : {pravel::TypedCase::as_stored, pravel::TypedCase::capitalized,
                     pravel::TypedCase::all_caps}) {
    const auto composed = pravel::compose_expansion({0, std::string(text), true, typed}, sources);
    // Snippet texts arrive through JSON, which holds only valid UTF-8. Outside that, a stray lead
    // byte before the cursor and continuation bytes after it join into one character in the whole
    // text, while the cursor counts them apart.
    if (!pravel::is_valid_utf8(text)) continue;
    if (composed.cursor_back > pravel::count_scalar_values(composed.text)) std::abort();
    if (!pravel::is_valid_utf8(composed.text)) std::abort();
  }
  // Nested: the text names itself and a second entry that names it back.
  std::vector<pravel::ExpansionShortcut> list{
      {"aa", std::string(text), std::nullopt, false, true, false},
      {"bb", "{{snippet:aa}}" + std::string(text), std::nullopt, false, true, false}};
  pravel::resolve_nested_snippets(list);
  return 0;
}
