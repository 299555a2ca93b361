#include "platform/linux/file_vault.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>  // explicit_bzero
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

#include "platform/linux/os_error.hpp"
#include "platform/linux/runtime_library.hpp"
#include "platform/linux/secret_service_keys.hpp"

namespace pravel {

namespace {

// The version byte names the key: 1 the key file, 2 the key kept in the desktop keyring. It is
// authenticated with the data, so a blob cannot be passed off as the other kind.
constexpr std::uint8_t kFileKeyBlob = 1;
constexpr std::uint8_t kKeyringKeyBlob = 2;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Values protected under the keyring's key exist and the keyring is locked: new ones wait for it
// rather than go to a key file without a word.
constexpr const char* kLockedKeyring = "The keyring is locked: unlock it to keep API keys there";

using Bytes = std::vector<std::uint8_t>;

// libcrypto is opened on the first protect or reveal rather than linked: most starts never touch
// a secret, and loading it costs every start about 1.4 MB of relocated pages.
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

struct CryptoApi {
  decltype(&RAND_bytes) rand_bytes = nullptr;
  decltype(&EVP_aes_256_gcm) aes_256_gcm = nullptr;
  decltype(&EVP_CIPHER_CTX_new) ctx_new = nullptr;
  decltype(&EVP_CIPHER_CTX_free) ctx_free = nullptr;
  decltype(&EVP_CIPHER_CTX_ctrl) ctx_ctrl = nullptr;
  decltype(&EVP_EncryptInit_ex) encrypt_init = nullptr;
  decltype(&EVP_EncryptUpdate) encrypt_update = nullptr;
  decltype(&EVP_EncryptFinal_ex) encrypt_final = nullptr;
  decltype(&EVP_DecryptInit_ex) decrypt_init = nullptr;
  decltype(&EVP_DecryptUpdate) decrypt_update = nullptr;
  decltype(&EVP_DecryptFinal_ex) decrypt_final = nullptr;
};

// Opens libcrypto once per process; a failure is kept and given to every later call.
std::expected<const CryptoApi*, std::string> crypto_api() {
  static std::once_flag once;
  static CryptoApi api;
  static std::string failure;
  std::call_once(once, [] {
    auto library = RuntimeLibrary::open(kCryptoLibrary);
    if (!library) {
      failure = "the secret vault cannot start its cipher: " + library.error();
      return;
    }
    library->bind(api.rand_bytes, "RAND_bytes");
    library->bind(api.aes_256_gcm, "EVP_aes_256_gcm");
    library->bind(api.ctx_new, "EVP_CIPHER_CTX_new");
    library->bind(api.ctx_free, "EVP_CIPHER_CTX_free");
    library->bind(api.ctx_ctrl, "EVP_CIPHER_CTX_ctrl");
    library->bind(api.encrypt_init, "EVP_EncryptInit_ex");
    library->bind(api.encrypt_update, "EVP_EncryptUpdate");
    library->bind(api.encrypt_final, "EVP_EncryptFinal_ex");
    library->bind(api.decrypt_init, "EVP_DecryptInit_ex");
    library->bind(api.decrypt_update, "EVP_DecryptUpdate");
    library->bind(api.decrypt_final, "EVP_DecryptFinal_ex");
    if (!library->complete()) {
      failure = std::string("the secret vault cannot start its cipher: ") + kCryptoLibrary +
                " lacks a needed function";
    }
  });
  if (!failure.empty()) return std::unexpected(failure);
  return &api;
}

// The key wiped from memory when it goes out of scope.
struct Key {
  std::array<std::uint8_t, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& other) noexcept : bytes(other.bytes) { explicit_bzero(other.bytes.data(), kKeySize); }
  ~Key() { explicit_bzero(bytes.data(), kKeySize); }
};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct CipherCtx {
  const CryptoApi& api;
  EVP_CIPHER_CTX* ctx = api.ctx_new();
  explicit CipherCtx(const CryptoApi& a) : api(a) {}
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  ~CipherCtx() { api.ctx_free(ctx); }
};

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

std::string key_failure(const std::filesystem::path& key_file, const std::string& why) {
  return "the secret vault key " + quoted(key_file) + " " + why;
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Missing parents of the vault folder (e.g. ~/.config on a fresh account), created private.
std::expected<void, std::string> prepare_parent(const std::filesystem::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected("the secret vault folder's parent " + quoted(dir) + " is not a folder");
  }
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto made = prepare_parent(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create the folder " + quoted(dir) + ": " +
                           os_error_text(last_os_error()));
  }
  return {};
}

// Creates the folder (and missing parents) private to the user, and refuses one that others may
// write to: whoever can write there can swap the key.
std::expected<void, std::string> prepare_folder(const std::filesystem::path& dir, bool create) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) {
      return std::unexpected("cannot use the secret vault folder " + quoted(dir) + ": " +
                             os_error_text(last_os_error()));
    }
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto made = prepare_parent(parent); !made) return made;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("cannot create the secret vault folder " + quoted(dir) + ": " +
                             os_error_text(last_os_error()));
    }
    if (::stat(dir.c_str(), &st) != 0) {
      return std::unexpected("cannot use the secret vault folder " + quoted(dir) + ": " +
                             os_error_text(last_os_error()));
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected("the secret vault folder " + quoted(dir) + " is not a folder");
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return std::unexpected("refusing the secret vault folder " + quoted(dir) +
                           ": it must belong to you and be writable only by you (mode 0700)");
  }
  return {};
}

// A fresh random key, written under a temporary name and linked to the key name: link() never
// replaces an existing file, so two first uses at once agree on one key and no existing key is
// ever overwritten.
std::expected<void, std::string> create_key(const CryptoApi& crypto,
                                            const std::filesystem::path& key_file) {
  Key key;
  if (crypto.rand_bytes(key.bytes.data(), static_cast<int>(kKeySize)) != 1) {
    return std::unexpected("the system's random source failed while making the secret vault key");
  }
  std::string temp = (key_file.parent_path() / ".vault.key.XXXXXX").string();
  const int raw = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (raw < 0) {
    return std::unexpected(key_failure(key_file, "cannot be created: " + os_error_text(last_os_error())));
  }
  std::expected<void, std::string> result;
  {
    Fd fd(raw);
    if (!write_all(fd.fd, key.bytes.data(), kKeySize) || ::fsync(fd.fd) != 0) {
      result = std::unexpected(
          key_failure(key_file, "cannot be written: " + os_error_text(last_os_error())));
    }
  }
  if (result && ::link(temp.c_str(), key_file.c_str()) != 0 && errno != EEXIST) {
    result = std::unexpected(
        key_failure(key_file, "cannot be created: " + os_error_text(last_os_error())));
  }
  ::unlink(temp.c_str());
  if (result) {
    if (const int dir = ::open(key_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return result;
}

std::expected<Key, std::string> load_key(const CryptoApi& crypto,
                                         const std::filesystem::path& key_file, bool create) {
  const std::string missing = "does not exist, so this data cannot be revealed (it was protected under another key)";
  struct stat folder_st{};
  if (!create && ::stat(key_file.parent_path().c_str(), &folder_st) != 0 && errno == ENOENT) {
    return std::unexpected(key_failure(key_file, missing));
  }
  if (auto folder = prepare_folder(key_file.parent_path(), create); !folder) {
    return std::unexpected(folder.error());
  }
  int raw = ::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0 && errno == ENOENT && create) {
    if (auto made = create_key(crypto, key_file); !made) return std::unexpected(made.error());
    raw = ::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (raw < 0) {
    if (errno == ENOENT) {
      return std::unexpected(key_failure(key_file, missing));
    }
    if (errno == ELOOP) return std::unexpected(key_failure(key_file, "is a symbolic link; refusing it"));
    return std::unexpected(key_failure(key_file, "cannot be read: " + os_error_text(last_os_error())));
  }
  Fd fd(raw);
  struct stat st{};
  if (::fstat(fd.fd, &st) != 0) {
    return std::unexpected(key_failure(key_file, "cannot be read: " + os_error_text(last_os_error())));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(key_failure(key_file, "is not a regular file; refusing it"));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(key_failure(key_file, "belongs to another user; refusing it"));
  }
  if ((st.st_mode & 077) != 0) {
    return std::unexpected(key_failure(
        key_file, "has mode " + octal_mode(st.st_mode) +
                      "; refusing it: it must be readable only by you (chmod 600)"));
  }
  if (st.st_size != static_cast<off_t>(kKeySize)) {
    return std::unexpected(key_failure(
        key_file, "holds " + std::to_string(st.st_size) + " bytes instead of " +
                      std::to_string(kKeySize) + "; refusing it"));
  }
  Key key;
  std::size_t done = 0;
  while (done < kKeySize) {
    const ssize_t n = ::read(fd.fd, key.bytes.data() + done, kKeySize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return std::unexpected(key_failure(key_file, "cannot be read: " + os_error_text(last_os_error())));
    }
    done += static_cast<std::size_t>(n);
  }
  return key;
}

std::string crypto_failure() { return "the system's AES-GCM cipher failed"; }

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());  // no reallocation leaves a copy of the key behind
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// The keyring holds the key as 64 lower-case hex digits.
std::optional<Key> key_from_hex(std::string_view text) {
  if (text.size() != 2 * kKeySize) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Key key;
  for (std::size_t i = 0; i < kKeySize; ++i) {
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

// A string wiped from memory when it goes out of scope.
struct WipedText {
  std::string text;
  ~WipedText() { explicit_bzero(text.data(), text.size()); }
};

std::expected<Bytes, std::string> seal(const CryptoApi& api, const Key& key, std::uint8_t version,
                                       std::span<const std::uint8_t> plain) {
  Bytes blob(1 + kNonceSize + plain.size() + kTagSize);
  blob[0] = version;
  std::uint8_t* nonce = blob.data() + 1;
  std::uint8_t* out = nonce + kNonceSize;
  if (api.rand_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return std::unexpected("the system's random source failed");
  }
  CipherCtx c{api};
  int len = 0;
  if (!c.ctx || api.encrypt_init(c.ctx, api.aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      api.ctx_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      api.encrypt_init(c.ctx, nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      // The version byte is authenticated too.
      api.encrypt_update(c.ctx, nullptr, &len, blob.data(), 1) != 1 ||
      api.encrypt_update(c.ctx, out, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
      api.encrypt_final(c.ctx, out + len, &len) != 1 ||
      api.ctx_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out + plain.size()) !=
          1) {
    return std::unexpected(crypto_failure());
  }
  return blob;
}

std::expected<Bytes, std::string> open_sealed(const CryptoApi& api, const Key& key,
                                              std::span<const std::uint8_t> blob) {
  const std::uint8_t* nonce = blob.data() + 1;
  const std::uint8_t* cipher = nonce + kNonceSize;
  const std::size_t cipher_size = blob.size() - 1 - kNonceSize - kTagSize;
  // The tag is passed through a copy: the ctrl call takes a non-const pointer.
  std::array<std::uint8_t, kTagSize> tag{};
  std::memcpy(tag.data(), cipher + cipher_size, kTagSize);
  Bytes plain(cipher_size);
  CipherCtx c{api};
  int len = 0;
  if (!c.ctx || api.decrypt_init(c.ctx, api.aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      api.ctx_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      api.decrypt_init(c.ctx, nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      api.decrypt_update(c.ctx, nullptr, &len, blob.data(), 1) != 1 ||
      api.decrypt_update(c.ctx, plain.data(), &len, cipher, static_cast<int>(cipher_size)) != 1 ||
      api.ctx_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return std::unexpected(crypto_failure());
  }
  if (api.decrypt_final(c.ctx, plain.data() + len, &len) != 1) {
    explicit_bzero(plain.data(), plain.size());
    return std::unexpected(
        "the protected data cannot be revealed: it was protected under another key or is "
        "damaged");
  }
  return plain;
}

class FileVault final : public SecretVault {
 public:
  // An empty key path: the default location, found again at every call. Without a keyring, the
  // key file alone.
  FileVault(std::filesystem::path key_file, std::shared_ptr<const KeyringKeys> keyring)
      : key_file_(std::move(key_file)), keyring_(std::move(keyring)) {}

  std::expected<Bytes, std::string> protect(std::span<const std::uint8_t> plain) const override {
    auto crypto = crypto_api();
    if (!crypto) return std::unexpected(crypto.error());
    const CryptoApi& api = **crypto;
    // The desktop keyring, when one is usable, keeps the key; else the key file does.
    auto keyring = keyring_key(api, true);
    if (keyring) return seal(api, *keyring, kKeyringKeyBlob, plain);
    if (keyring.error().locked_with_key) return std::unexpected(kLockedKeyring);
    auto path = key_path();
    if (!path) return std::unexpected(path.error());
    auto key = load_key(api, *path, true);
    if (!key) return std::unexpected(key.error());
    return seal(api, *key, kFileKeyBlob, plain);
  }

  std::expected<Bytes, std::string> unprotect(std::span<const std::uint8_t> blob) const override {
    if (blob.size() < 1 + kNonceSize + kTagSize) {
      return std::unexpected("the protected data is damaged: it is too short");
    }
    if (blob[0] != kFileKeyBlob && blob[0] != kKeyringKeyBlob) {
      return std::unexpected("the protected data is damaged or has an unknown format (version " +
                             std::to_string(blob[0]) + ")");
    }
    auto crypto = crypto_api();
    if (!crypto) return std::unexpected(crypto.error());
    const CryptoApi& api = **crypto;
    if (blob[0] == kKeyringKeyBlob) {
      auto key = keyring_key(api, false);
      if (!key) return std::unexpected(key.error().why);
      return open_sealed(api, *key, blob);
    }
    auto path = key_path();
    if (!path) return std::unexpected(path.error());
    auto key = load_key(api, *path, false);
    if (!key) return std::unexpected(key.error());
    return open_sealed(api, *key, blob);
  }

  std::string protection_name() const override {
    // A usable keyring, with a key or not yet, is where the next protect puts its key.
    // A locked one that holds the key still keeps it: protecting waits until it is unlocked.
    if (keyring_) {
      auto fetched = keyring_->fetch({});
      if (fetched || fetched.error().locked_with_key) {
        return "AES-256-GCM under a key kept in your desktop keyring (Secret Service), bound to "
               "your user account";
      }
    }
    return "AES-256-GCM under a key in a file that only your user account can read";
  }

  std::string protection_notice() const override {
    if (!keyring_) return {};
    auto fetched = keyring_->fetch({});
    return !fetched && fetched.error().locked_with_key ? kLockedKeyring : std::string();
  }

 private:
  // The key held in the keyring; with create, one is made and stored there when none is.
  // A failure's why reads as the reason a keyring value cannot be revealed.
  std::expected<Key, KeyringFailure> keyring_key(const CryptoApi& api, bool create) const {
    const std::string unusable =
        "this data was protected under the vault key in your desktop keyring (Secret Service), "
        "which cannot be used now: ";
    auto failed = [](std::string why) { return std::unexpected(KeyringFailure{std::move(why)}); };
    if (!keyring_) return failed(unusable + "no keyring support");
    WipedText fresh;
    if (create) {
      Key key;
      if (api.rand_bytes(key.bytes.data(), static_cast<int>(kKeySize)) != 1) {
        return failed("the system's random source failed while making the secret vault key");
      }
      fresh.text = hex_text(key.bytes);
    }
    auto fetched = keyring_->fetch(fresh.text);
    if (!fetched) {
      return std::unexpected(
          KeyringFailure{unusable + fetched.error().why, fetched.error().locked_with_key});
    }
    if (!*fetched) {
      return failed(
          "the vault key is missing from your desktop keyring, so this data cannot be revealed "
          "(it was protected under another key)");
    }
    WipedText text{std::move(**fetched)};
    auto key = key_from_hex(text.text);
    if (!key) return failed("the vault key in your desktop keyring is damaged");
    return std::move(*key);
  }

  std::expected<std::filesystem::path, std::string> key_path() const {
    if (!key_file_.empty()) return key_file_;
    return default_vault_key_path();
  }

  std::filesystem::path key_file_;
  std::shared_ptr<const KeyringKeys> keyring_;
};

}  // namespace

std::expected<std::filesystem::path, std::string> default_vault_key_path() {
  // Relative values are invalid under the XDG rules and are ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "pravel" / "vault.key";
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".config" / "pravel" / "vault.key";
  }
  return std::unexpected(
      "the secret vault key has no place: neither XDG_CONFIG_HOME nor HOME is set");
}

std::shared_ptr<SecretVault> make_file_vault(std::filesystem::path key_file,
                                             std::shared_ptr<const KeyringKeys> keyring) {
  return std::make_shared<FileVault>(std::move(key_file), std::move(keyring));
}

std::shared_ptr<SecretVault> make_secret_vault() {
  return make_file_vault({}, make_secret_service_keys());
}

}  // namespace pravel
