#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "store/secret_vault.hpp"

namespace pravel {

// $XDG_CONFIG_HOME/pravel/vault.key, else ~/.config/pravel/vault.key.
std::expected<std::filesystem::path, std::string> default_vault_key_path();

class KeyringKeys;

// AES-256-GCM under a 32-byte key. When the desktop keyring (keyring, may be null) is usable, the
// key lives there (made on first protect); otherwise in key_file (created on first protect, mode
// 0600 in a 0700 folder). A key file that others can read or that has the wrong size is refused,
// never replaced. Blob: version byte (1: the key file's key, 2: the keyring's), 12-byte nonce,
// ciphertext, 16-byte tag. Each kind is revealed with its own key, whichever is used today.
std::shared_ptr<SecretVault> make_file_vault(std::filesystem::path key_file,
                                             std::shared_ptr<const KeyringKeys> keyring = nullptr);

}  // namespace pravel
