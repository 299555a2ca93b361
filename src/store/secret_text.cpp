#include "store/secret_text.hpp"

#include "store/base64.hpp"
#include "text/utf8.hpp"

namespace pravel {

std::expected<std::string, std::string> protect_secret_text(const SecretVault& vault,
                                                            std::string_view plaintext) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(plaintext.data());
  auto blob = vault.protect(std::span<const std::uint8_t>(data, plaintext.size()));
  if (!blob) return std::unexpected(blob.error());
  return base64_encode(*blob);
}

std::expected<std::string, std::string> reveal_secret_text(const SecretVault& vault,
                                                           std::string_view ciphertext) {
  auto blob = base64_decode_strict(ciphertext);
  if (!blob) return std::unexpected(blob.error());
  auto plain = vault.unprotect(*blob);
  if (!plain) return std::unexpected(plain.error());
  std::string text(plain->begin(), plain->end());
  if (auto bad = find_utf8_error(text)) return std::unexpected(utf8_error_text(*bad));
  return text;
}

}  // namespace pravel
