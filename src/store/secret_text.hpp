#pragma once

// The text form of protected secrets: Base64 of the vault's blob.

#include <expected>
#include <string>
#include <string_view>

#include "store/secret_vault.hpp"

namespace pravel {

// Protects the UTF-8 bytes of the plaintext and gives the blob as padded standard Base64.
std::expected<std::string, std::string> protect_secret_text(const SecretVault& vault,
                                                            std::string_view plaintext);
// Strict Base64 decoding, the vault, then UTF-8 validation; each step has its own failure texts.
std::expected<std::string, std::string> reveal_secret_text(const SecretVault& vault,
                                                           std::string_view ciphertext);

}  // namespace pravel
