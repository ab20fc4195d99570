// The Secret Service (desktop keyring) through libsecret: wrapping keys are
// stored as Base64 text items of the schema "org.quendarholm.Launcher.AccountKey"
// with the attribute "id".
#include <qh_auth/key_protector.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <libsecret/secret.h>

#include <qh_auth/base64.hpp>

#include "key_error.hpp"

namespace qh_auth::keys {
namespace {

// The static lives for the rest of the program, so the returned pointer stays valid. A null name
// ends the attribute list.
const SecretSchema* account_key_schema() {
  static const SecretSchema schema = {
      "org.quendarholm.Launcher.AccountKey",
      SECRET_SCHEMA_NONE,
      {{"id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Frees error, so the caller must not use it afterwards. A null error is a normal input: libsecret
// sets none when a lookup simply finds nothing, and fallback then supplies the text.
std::string take_error(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string text = std::string("Secret Service: ") + (error->message != nullptr ? error->message : "");
  g_error_free(error);
  return text;
}

class SecretServiceVault final : public SecretVault {
 public:
  std::expected<void, AuthError> store(std::string_view id, std::span<const std::uint8_t> secret) override {
    std::string text = base64::encode(secret);
    const std::string id_text(id);
    GError* error = nullptr;
    // The variadic tail is name/value pairs closed by nullptr; the nullptr before &error means no
    // GCancellable. Storing under an id already present updates that item.
    const gboolean ok = secret_password_store_sync(account_key_schema(), SECRET_COLLECTION_DEFAULT,
                                                   "Quendarholm Launcher account key", text.c_str(), nullptr,
                                                   &error, "id", id_text.c_str(), nullptr);
    std::memset(text.data(), 0, text.size());
    if (!ok) return key_error(take_error(error, "Secret Service: the key was not stored"));
    return {};
  }

  std::expected<SecretBytes, AuthError> lookup(std::string_view id) override {
    const std::string id_text(id);
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(account_key_schema(), nullptr, &error, "id", id_text.c_str(), nullptr);
    // Null covers both a failed call and an absent item; take_error tells them apart by the
    // GError.
    if (text == nullptr) return key_error(take_error(error, "Secret Service: the account key is not in the keyring"));
    auto bytes = base64::decode_strict(text);
    // Released before the decoding result is checked, so the damaged-item return does not leak the
    // string.
    secret_password_free(text);
    if (!bytes) return key_error("Secret Service: the account key item is damaged");
    SecretBytes key(*bytes);
    std::fill(bytes->begin(), bytes->end(), std::uint8_t{0});
    return key;
  }
};

// A session bus is there to ask (no autolaunch of a new bus is attempted).
bool session_bus_present() {
  // A non-empty address counts as present without a connection being tried. Otherwise the socket
  // file decides: XDG_RUNTIME_DIR=/run/user/1000 leads to /run/user/1000/bus.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

// Null means no session bus was found. A vault is returned without contacting the keyring, so its
// calls can still fail later.
std::unique_ptr<SecretVault> connect_secret_service() {
  if (!session_bus_present()) return nullptr;
  return std::make_unique<SecretServiceVault>();
}

}  // namespace qh_auth::keys
