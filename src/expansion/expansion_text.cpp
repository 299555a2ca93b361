#include "expansion/expansion_text.hpp"

#include "expansion/case_following.hpp"

namespace pravel {

bool ExpansionText::has_key_presses() const {
  for (const ExpansionStep& step : steps) {
    if (step.kind == ExpansionStep::Kind::key) return true;
  }
  return false;
}

ExpansionText compose_expansion(const Expand& expand, const PlaceholderSources& sources) {
  FilledText filled = expand.placeholders ? fill_placeholders(expand.text, sources)
                                          : FilledText{expand.text, {}, {}};
  // The pieces of text in the order they are typed: the case runs over them as over one text.
  std::vector<std::string*> texts = {&filled.before};
  for (ExpansionStep& step : filled.steps) {
    if (step.kind == ExpansionStep::Kind::text) texts.push_back(&step.text);
  }
  texts.push_back(&filled.after);
  if (expand.typed_case == TypedCase::capitalized) {
    // The first character with case, wherever it is.
    for (std::string* text : texts) {
      if (!has_cased_character(*text)) continue;
      *text = follow_case(*text, expand.typed_case);
      break;
    }
  } else if (expand.typed_case == TypedCase::all_caps) {
    for (std::string* text : texts) *text = follow_case(*text, expand.typed_case);
  }
  const std::size_t cursor_back = cursor_steps(filled.after);
  if (filled.steps.empty()) return {filled.before + filled.after, cursor_back, {}};
  // The text after the cursor ends the steps.
  if (!filled.after.empty()) {
    if (filled.steps.back().kind != ExpansionStep::Kind::text) filled.steps.push_back({});
    filled.steps.back().text += filled.after;
  }
  return {std::move(filled.before), cursor_back, std::move(filled.steps)};
}

}  // namespace pravel
