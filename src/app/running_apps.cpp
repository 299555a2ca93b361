#include "app/running_apps.hpp"

#include <algorithm>

#include "expansion/app_rules.hpp"

namespace pravel {

std::vector<std::string> tidy_application_names(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;  // key, name
  keyed.reserve(names.size());
  for (std::string& name : names) {
    std::string key = application_key(name);
    if (!key.empty()) keyed.emplace_back(std::move(key), std::move(name));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto end = std::unique(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first; });
  std::vector<std::string> tidy;
  tidy.reserve(static_cast<std::size_t>(end - keyed.begin()));
  for (auto it = keyed.begin(); it != end; ++it) tidy.push_back(std::move(it->second));
  return tidy;
}

void register_running_apps_commands(CommandTable& table) {
  table.add("list_running_applications", [](const Args&) -> CommandResult {
    auto names = running_applications();
    if (!names) return std::unexpected(names.error());
    return Json(tidy_application_names(std::move(*names)));
  });
}

}  // namespace pravel
