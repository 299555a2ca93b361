#include "app/single_instance.hpp"

#include <cstdint>
#include <cstdio>

#include "app/app_shell.hpp"
#include "bridge/app_handle.hpp"
#include "store/app_dirs.hpp"
#include "store/app_file_store.hpp"

namespace pravel {

std::string single_instance_key() {
  // The data folder is what two copies must not share; a hash keeps the name short.
  std::string folder = "unknown";
  if (auto roaming = make_app_dirs()->roaming_data_dir()) {
    auto text = (*roaming / std::string(kAppIdentifier)).lexically_normal().generic_u8string();
    folder.assign(text.begin(), text.end());
  }
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : folder) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kAppIdentifier) + "-" + hex;
}

std::optional<int> hand_over_to_running_copy(std::ostream& err, bool hidden) {
  // The running copy shows its window as "Show Pravel" does; before the shell is ready there is
  // no handle yet and the window is about to appear anyway.
  InstanceStart start =
      claim_single_instance(single_instance_key(), !hidden,
                            [] { handle_menu_item("show", app_handle()); });
  switch (start.role) {
    case InstanceStart::Role::first: {
      // Held until the process ends: the name must stay taken while this copy runs.
      static std::unique_ptr<InstanceClaim> held;
      held = std::move(start.claim);
      return std::nullopt;
    }
    case InstanceStart::Role::handed_over:
      return 0;
    case InstanceStart::Role::unanswered:
      err << "Pravel is already running but did not answer: " << start.detail << std::endl;
      return 1;
    case InstanceStart::Role::unchecked:
      err << "Pravel could not check for a running copy (" << start.detail << "); starting anyway."
          << std::endl;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace pravel
