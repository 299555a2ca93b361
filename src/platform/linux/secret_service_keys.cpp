#include "platform/linux/secret_service_keys.hpp"

#include <libsecret/secret.h>
#include <string.h>  // explicit_bzero
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/linux/runtime_library.hpp"

namespace pravel {

namespace {

// libsecret (and GLib's D-Bus code under it) is opened on first use rather than linked: most
// starts never touch a secret.
constexpr const char* kSecretLibrary = "libsecret-1.so.0";
constexpr auto kTimeout = std::chrono::seconds(10);
constexpr int kBusTimeoutMs = 5000;

struct SecretApi {
  decltype(&secret_service_get_sync) service_get = nullptr;
  decltype(&secret_collection_for_alias_sync) collection_for_alias = nullptr;
  decltype(&secret_collection_get_locked) collection_locked = nullptr;
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_free) password_free = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_cancellable_new) cancellable_new = nullptr;
  decltype(&g_cancellable_cancel) cancellable_cancel = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_bus_get_sync) bus_get = nullptr;
  decltype(&g_dbus_connection_call_sync) bus_call = nullptr;
  decltype(&g_variant_new) variant_new = nullptr;
  decltype(&g_variant_get) variant_get = nullptr;
  decltype(&g_variant_unref) variant_unref = nullptr;
  decltype(&g_variant_new_parsed) variant_new_parsed = nullptr;
  decltype(&g_variant_get_child_value) variant_child = nullptr;
  decltype(&g_variant_n_children) variant_children = nullptr;
  SecretSchema schema{};
};

std::expected<const SecretApi*, std::string> secret_api() {
  static std::once_flag once;
  static SecretApi api;
  static std::string failure;
  std::call_once(once, [] {
    auto library = RuntimeLibrary::open(kSecretLibrary);
    if (!library) {
      failure = "libsecret cannot be loaded: " + library.error();
      return;
    }
    library->bind(api.service_get, "secret_service_get_sync");
    library->bind(api.collection_for_alias, "secret_collection_for_alias_sync");
    library->bind(api.collection_locked, "secret_collection_get_locked");
    library->bind(api.lookup, "secret_password_lookup_sync");
    library->bind(api.store, "secret_password_store_sync");
    library->bind(api.password_free, "secret_password_free");
    // GLib's functions come with libsecret (its dependencies are searched too).
    library->bind(api.object_unref, "g_object_unref");
    library->bind(api.cancellable_new, "g_cancellable_new");
    library->bind(api.cancellable_cancel, "g_cancellable_cancel");
    library->bind(api.error_free, "g_error_free");
    library->bind(api.bus_get, "g_bus_get_sync");
    library->bind(api.bus_call, "g_dbus_connection_call_sync");
    library->bind(api.variant_new, "g_variant_new");
    library->bind(api.variant_get, "g_variant_get");
    library->bind(api.variant_unref, "g_variant_unref");
    library->bind(api.variant_new_parsed, "g_variant_new_parsed");
    library->bind(api.variant_child, "g_variant_get_child_value");
    library->bind(api.variant_children, "g_variant_n_children");
    if (!library->complete()) {
      failure = std::string(kSecretLibrary) + " lacks a needed function";
      return;
    }
    api.schema.name = "com.velmar.desktop.VaultKey";
    api.schema.flags = SECRET_SCHEMA_NONE;
    api.schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
  });
  if (!failure.empty()) return std::unexpected(failure);
  return &api;
}

constexpr const char* kPurpose = "secret-vault-key";

// Without a session bus address GLib may try to start a bus of its own: no bus, no service.
bool session_bus_known() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return false;
  struct stat st {};
  return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string take_error(const SecretApi& api, GError* error, const std::string& what) {
  std::string text = what;
  if (error) {
    text += ": ";
    text += error->message ? error->message : "unknown error";
    api.error_free(error);
  }
  return text;
}

using Fetched = std::expected<std::optional<std::string>, KeyringFailure>;

std::unexpected<KeyringFailure> failed(std::string why) {
  return std::unexpected(KeyringFailure{std::move(why)});
}

// Whether a locked keyring holds the vault key. The service's SearchItems lists locked items
// apart, without unlocking anything (no prompt); libsecret's own search leaves them out.
bool holds_key_while_locked(const SecretApi& api, GCancellable* cancel) {
  GError* error = nullptr;
  GDBusConnection* bus = api.bus_get(G_BUS_TYPE_SESSION, cancel, &error);
  if (!bus) {
    if (error) api.error_free(error);
    return false;
  }
  GVariant* reply = api.bus_call(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                 "org.freedesktop.Secret.Service", "SearchItems",
                                 api.variant_new_parsed("({'purpose': %s},)", kPurpose), nullptr,
                                 G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, cancel, &error);
  api.object_unref(bus);
  if (!reply) {
    if (error) api.error_free(error);
    return false;
  }
  GVariant* locked = api.variant_child(reply, 1);
  const bool held = api.variant_children(locked) > 0;
  api.variant_unref(locked);
  api.variant_unref(reply);
  return held;
}

// The work itself, on a worker thread; every call can be cancelled.
Fetched fetch_now(const SecretApi& api, GCancellable* cancel, const std::string& fresh_key) {
  GError* error = nullptr;
  // Is a Secret Service running? Asked of the bus, so that none is started by activation.
  GDBusConnection* bus = api.bus_get(G_BUS_TYPE_SESSION, cancel, &error);
  if (!bus) return failed(take_error(api, error, "no session bus"));
  GVariant* reply =
      api.bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "NameHasOwner", api.variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                   G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, cancel, &error);
  api.object_unref(bus);
  if (!reply) return failed(take_error(api, error, "the session bus did not answer"));
  gboolean running = FALSE;
  api.variant_get(reply, "(b)", &running);
  api.variant_unref(reply);
  if (!running) return failed("no Secret Service is running");

  SecretService* service = api.service_get(SECRET_SERVICE_NONE, cancel, &error);
  if (!service) return failed(take_error(api, error, "the Secret Service cannot be used"));
  SecretCollection* keyring = api.collection_for_alias(service, SECRET_COLLECTION_DEFAULT,
                                                       SECRET_COLLECTION_NONE, cancel, &error);
  api.object_unref(service);
  if (!keyring) {
    if (error) return failed(take_error(api, error, "the default keyring cannot be used"));
    return failed("the Secret Service has no default keyring");
  }
  // Unlocking would show a prompt; a locked keyring counts as unusable instead.
  const bool locked = api.collection_locked(keyring);
  api.object_unref(keyring);
  if (locked) {
    return std::unexpected(
        KeyringFailure{"the default keyring is locked", holds_key_while_locked(api, cancel)});
  }

  auto lookup = [&]() -> Fetched {
    gchar* found = api.lookup(&api.schema, cancel, &error, "purpose", kPurpose, nullptr);
    if (error) return failed(take_error(api, error, "the keyring cannot be read"));
    if (!found) return std::optional<std::string>{};
    std::string key = found;
    api.password_free(found);  // wipes it
    return std::optional<std::string>{std::move(key)};
  };
  Fetched key = lookup();
  if (!key || *key || fresh_key.empty()) return key;
  if (!api.store(&api.schema, SECRET_COLLECTION_DEFAULT, "Pravel secret vault key",
                 fresh_key.c_str(), cancel, &error, "purpose", kPurpose, nullptr)) {
    return failed(take_error(api, error, "the keyring cannot store the key"));
  }
  // Read back: should two first uses race, both go on with the key that stayed.
  return lookup();
}

// One fetch on a worker; the caller waits at most kTimeout, then cancels and goes on.
struct Pending {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  Fetched result;
  GCancellable* cancel = nullptr;
  const SecretApi* api = nullptr;
  ~Pending() {
    if (result && *result) explicit_bzero((*result)->data(), (*result)->size());
    if (cancel) api->object_unref(cancel);
  }
};

class SecretServiceKeys final : public KeyringKeys {
 public:
  Fetched fetch(std::string_view fresh_key) const override {
    if (!session_bus_known()) return failed("no session bus");
    auto api = secret_api();
    if (!api) return failed(api.error());
    auto pending = std::make_shared<Pending>();
    pending->api = *api;
    pending->cancel = (*api)->cancellable_new();
    std::thread([pending, fresh = std::string(fresh_key)]() mutable {
      Fetched result = fetch_now(*pending->api, pending->cancel, fresh);
      explicit_bzero(fresh.data(), fresh.size());
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(result);
      pending->done = true;
      pending->done_signal.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->done_signal.wait_for(lock, kTimeout, [&] { return pending->done; })) {
      (*api)->cancellable_cancel(pending->cancel);
      return failed("the Secret Service did not answer within " + std::to_string(kTimeout.count()) +
                    " seconds");
    }
    return std::move(pending->result);
  }
};

}  // namespace

std::shared_ptr<KeyringKeys> make_secret_service_keys() {
  return std::make_shared<SecretServiceKeys>();
}

}  // namespace pravel
