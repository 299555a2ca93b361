#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pravel {

// Where the secret vault keeps its key when the desktop has a Secret Service (GNOME Keyring,
// KWallet): one item in the user's default keyring. Only the vault's key lives there; the
// protected values stay in the app's own files.
// Why the keyring cannot be used now. locked_with_key: the default keyring is locked and holds
// the vault key (seen without unlocking it), so values protected under it exist.
struct KeyringFailure {
  std::string why;
  bool locked_with_key = false;
};

class KeyringKeys {
 public:
  virtual ~KeyringKeys() = default;
  // The key's text held in the keyring. When there is none and fresh_key is not empty, fresh_key
  // is stored first. nullopt: the keyring works but holds no key. A failure: no usable keyring
  // (no service running, no default keyring, a locked one, no answer in time), and why.
  virtual std::expected<std::optional<std::string>, KeyringFailure> fetch(
      std::string_view fresh_key) const = 0;
};

// The Secret Service on the session bus through libsecret, opened on first use. Never prompts
// (a locked keyring counts as unusable), never activates a service that is not running, and
// gives up after a few seconds.
std::shared_ptr<KeyringKeys> make_secret_service_keys();

}  // namespace pravel
