#include "expansion/app_rules.hpp"

#include <algorithm>

#include "text/text_helpers.hpp"
#include "text/unicode_text.hpp"

namespace pravel {

std::string application_key(std::string_view name) {
  return to_lower_full(trim_white_space(name));
}

std::vector<std::string> application_keys(std::vector<std::string> names) {
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (std::string& name : names) {
    std::string key = application_key(name);
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(std::move(key));
    }
  }
  return keys;
}

bool lists_application(std::span<const std::string> keys, std::string_view app) {
  if (app.empty()) return false;
  return std::find(keys.begin(), keys.end(), app) != keys.end();
}

bool rules_allow(const AppRules& rules, std::string_view app) {
  if (lists_application(rules.not_in, app)) return false;
  return rules.only_in.empty() || lists_application(rules.only_in, app);
}

}  // namespace pravel
