#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pravel {

// Protects bytes for the current OS user: DPAPI on Windows, AES-256-GCM under a per-user key on
// Linux (kept in the desktop keyring, else in a private file). Failures carry a clear text (the
// system's message on Windows).
class SecretVault {
 public:
  virtual ~SecretVault() = default;
  virtual std::expected<std::vector<std::uint8_t>, std::string> protect(
      std::span<const std::uint8_t> plain) const = 0;
  virtual std::expected<std::vector<std::uint8_t>, std::string> unprotect(
      std::span<const std::uint8_t> blob) const = 0;
  // What a protect would use now, as the page names it after "encrypted with ...".
  virtual std::string protection_name() const = 0;
  // Empty, or why protecting is refused now and what the user can do about it.
  virtual std::string protection_notice() const { return {}; }
};

std::shared_ptr<SecretVault> make_secret_vault();

}  // namespace pravel
