#include "expansion/expansion_text.hpp"

#include "expansion/case_following.hpp"

namespace pravel {

bool ExpansionText::has_key_presses() const {
  return false;
}

ExpansionText compose_expansion(const Expand& expand, const PlaceholderSources& sources) {
  FilledText filled =
      expand.placeholders ? fill_placeholders(expand.text, sources) : FilledText{expand.text, {}, {}};
  if (expand.typed_case == TypedCase::capitalized && !has_cased_character(filled.before)) {
    filled.after = follow_case(filled.after, expand.typed_case);
  } else {
    filled.before = follow_case(filled.before, expand.typed_case);
    if (expand.typed_case == TypedCase::all_caps) {
      filled.after = follow_case(filled.after, expand.typed_case);
    }
  }
  return {filled.before + filled.after, cursor_steps(filled.after), {}};
}

}  // namespace pravel
