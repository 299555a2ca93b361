#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "store/secret_vault.hpp"

namespace pravel {

// $XDG_CONFIG_HOME/pravel/vault.key, else ~/.config/pravel/vault.key.
std::expected<std::filesystem::path, std::string> default_vault_key_path();

// AES-256-GCM under the 32-byte key kept in key_file (created on first protect, mode 0600 in a
// 0700 folder). A key file that others can read or that has the wrong size is refused, never
// replaced. Blob: version byte, 12-byte nonce, ciphertext, 16-byte tag.
std::shared_ptr<SecretVault> make_file_vault(std::filesystem::path key_file);

}  // namespace pravel
