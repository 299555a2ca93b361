#pragma once

// One running copy of pravel per user and data folder: a second start asks the running copy to
// show its window (a hidden start only checks that it runs) and ends, instead of adding a second keyboard hook and a second writer of the
// same files. pravelctl is not a copy and never takes part.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace pravel {

// Held by the running copy until the process ends.
class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
};

struct InstanceStart {
  enum class Role {
    first,        // this process is the running copy; `claim` holds that
    handed_over,  // a running copy answered (and, when asked, said it would show its window)
    unanswered,   // a running copy holds the name but did not answer; `detail` says how
    unchecked,    // the check itself failed; `detail` says why
  };
  Role role = Role::unchecked;
  std::unique_ptr<InstanceClaim> claim;
  std::string detail;
};

// Implemented once per platform (src/platform/<os>/single_instance.cpp). `key` names the running
// copy; `on_show` runs (on any thread) each time a later start asks the running copy to show.
// A later start with `show` false only asks whether the running copy answers.
InstanceStart claim_single_instance(std::string_view key, bool show, std::function<void()> on_show);

// The name of the running copy for the data folder (the same folder gives the same name).
std::string single_instance_key();

// Before anything heavy is set up: nothing when this process is to run as the running copy, else
// the exit code to end with (0 once the running copy has answered). A `hidden` start (as at
// sign-in) leaves the running copy's window as it is. Problems are written to err.
std::optional<int> hand_over_to_running_copy(std::ostream& err, bool hidden = false);

}  // namespace pravel
