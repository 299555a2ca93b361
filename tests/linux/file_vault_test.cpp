#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/linux/file_vault.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

struct VaultFixture : testing::Test {
  fs::path root;
  fs::path key;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pravel-vault-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    key = root / "config" / "pravel" / "vault.key";
  }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(VaultFixture, FirstUseCreatesAPrivateKeyAndRoundTrips) {
  auto vault = make_file_vault(key);
  // Revealing never creates a key.
  auto early = vault->unprotect(Bytes(40, 1));
  ASSERT_FALSE(early);
  EXPECT_NE(early.error().find("does not exist"), std::string::npos) << early.error();
  EXPECT_FALSE(fs::exists(key));

  const Bytes plain = bytes_of("{\"gemini\":\"cl\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91\"}");
  auto blob = vault->protect(plain);
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(blob->size(), 1 + 12 + plain.size() + 16);
  EXPECT_EQ((*blob)[0], 1);
  EXPECT_EQ(vault->unprotect(*blob).value(), plain);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(key), 32u);
  // Fresh nonces: the same plaintext never gives the same blob.
  EXPECT_NE(vault->protect(plain).value(), *blob);
  EXPECT_EQ(vault->unprotect(vault->protect({}).value()).value(), Bytes{});
}

TEST_F(VaultFixture, AnotherKeyOrDamageIsRefusedWithAClearText) {
  auto vault = make_file_vault(key);
  auto other = make_file_vault(root / "other" / "vault.key");
  const Bytes blob = vault->protect(bytes_of("secret")).value();
  ASSERT_TRUE(other->protect(bytes_of("its own key")));

  auto foreign = other->unprotect(blob);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(),
            "the protected data cannot be revealed: it was protected under another key or is damaged");

  struct Case {
    std::size_t index;  // byte to flip
    const char* text_part;
  };
  const Case cases[] = {{0, "unknown format"}, {1, "another key or is damaged"},
                        {13, "another key or is damaged"}, {blob.size() - 1, "another key or is damaged"}};
  for (const auto& c : cases) {
    Bytes damaged = blob;
    damaged[c.index] ^= 0x01;
    auto result = vault->unprotect(damaged);
    ASSERT_FALSE(result) << c.index;
    EXPECT_NE(result.error().find(c.text_part), std::string::npos) << result.error();
  }
  auto short_blob = vault->unprotect(Bytes(blob.begin(), blob.begin() + 28));
  ASSERT_FALSE(short_blob);
  EXPECT_NE(short_blob.error().find("too short"), std::string::npos);
}

TEST_F(VaultFixture, AKeyFileThatIsNotPrivateOrWrongIsRefusedAndKept) {
  auto vault = make_file_vault(key);
  const Bytes blob = vault->protect(bytes_of("secret")).value();
  const std::string original = read_file(key);

  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* text_part;
  };
  const Case cases[] = {
      {"readable by others", [&] { fs::permissions(key, fs::perms(0644)); }, "has mode 0644"},
      {"too short", [&] { fs::resize_file(key, 31); }, "holds 31 bytes instead of 32"},
      {"a symbolic link",
       [&] {
         fs::rename(key, root / "real.key");
         fs::create_symlink(root / "real.key", key);
       },
       "symbolic link"},
      {"folder writable by others", [&] { fs::permissions(key.parent_path(), fs::perms(0777)); },
       "writable only by you"},
  };
  for (const auto& c : cases) {
    c.spoil();
    const std::string spoiled = fs::is_symlink(key) ? "link" : read_file(key);
    for (int direction = 0; direction < 2; ++direction) {
      auto result = direction == 0 ? vault->protect(bytes_of("x")) : vault->unprotect(blob);
      ASSERT_FALSE(result) << c.name;
      EXPECT_NE(result.error().find(c.text_part), std::string::npos) << c.name << ": " << result.error();
      EXPECT_NE(result.error().find(key.parent_path().string()), std::string::npos) << result.error();
    }
    // Nothing was replaced.
    EXPECT_EQ(fs::is_symlink(key) ? "link" : read_file(key), spoiled) << c.name;
    // Put the original back for the next case.
    fs::permissions(key.parent_path(), fs::perms(0700));
    fs::remove(key);
    std::ofstream(key, std::ios::binary) << original;
    fs::permissions(key, fs::perms(0600));
    fs::remove(root / "real.key");
    ASSERT_EQ(vault->unprotect(blob).value(), bytes_of("secret")) << c.name;
  }
}

TEST_F(VaultFixture, ConcurrentFirstUsesAgreeOnOneKey) {
  constexpr int kThreads = 8;
  std::vector<Bytes> blobs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto blob = make_file_vault(key)->protect(bytes_of("t" + std::to_string(i)));
      if (blob) blobs[i] = *blob;
    });
  }
  for (auto& t : threads) t.join();
  auto vault = make_file_vault(key);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(vault->unprotect(blobs[i]).value_or(Bytes{}), bytes_of("t" + std::to_string(i))) << i;
  }
  // No temporary key files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);
}

TEST(VaultKeyPath, FollowsTheXdgRules) {
  struct Case {
    const char* config_home;  // nullptr: unset
    const char* home;
    std::string expected;  // empty: no place
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/pravel/vault.key"},
      {"relative", "/home/u", "/home/u/.config/pravel/vault.key"},
      {nullptr, "/home/u", "/home/u/.config/pravel/vault.key"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    c.config_home ? ::setenv("XDG_CONFIG_HOME", c.config_home, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    auto path = default_vault_key_path();
    EXPECT_EQ(path ? path->string() : std::string(), c.expected);
  }
}

}  // namespace
}  // namespace pravel
