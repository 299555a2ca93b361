#include "platform/win32/dpapi_vault.hpp"

#include <wincrypt.h>
#include <dpapi.h>

#include <cstdio>

#include "platform/win32/win_error.hpp"
#include "store/secret_vault.hpp"

namespace pravel {

std::uint32_t hresult_from_last_error(DWORD code) {
  const auto value = static_cast<std::int32_t>(code);
  if (value > 0) return 0x80070000u | (code & 0xFFFFu);
  return code;
}

std::string hresult_failure_text(std::uint32_t hresult) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hresult));
  const std::string message = system_message(hresult);
  if (message.empty()) return hex;
  return message + " (" + hex + ")";
}

namespace {

using Bytes = std::vector<std::uint8_t>;

std::expected<Bytes, std::string> take_output(DATA_BLOB& out) {
  Bytes bytes(out.pbData, out.pbData + out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

DATA_BLOB input_blob(std::span<const std::uint8_t> bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

// The Windows data protection service, bound to the current user: no description, no extra
// entropy, never a dialog.
class DpapiVault final : public SecretVault {
 public:
  std::expected<Bytes, std::string> protect(std::span<const std::uint8_t> plain) const override {
    DATA_BLOB in = input_blob(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return std::unexpected(hresult_failure_text(hresult_from_last_error(GetLastError())));
    }
    return take_output(out);
  }

  std::expected<Bytes, std::string> unprotect(std::span<const std::uint8_t> blob) const override {
    DATA_BLOB in = input_blob(blob);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return std::unexpected(hresult_failure_text(hresult_from_last_error(GetLastError())));
    }
    return take_output(out);
  }

  std::string protection_name() const override {
    return "Windows DPAPI, bound to your Windows user account";
  }
};

}  // namespace

std::shared_ptr<SecretVault> make_secret_vault() { return std::make_shared<DpapiVault>(); }

}  // namespace pravel
