/*
 * Keeps the accounts in a JSON file encrypted with AES-256-GCM, under a master key that sits in a
 * separate key file, itself wrapped by a KeyProtector. Loading reads the file, unwraps the key,
 * decrypts and parses; a plaintext store is accepted too and rewritten encrypted when the lock
 * allows. Saving obtains or creates the key, sets an unreadable store aside, then encrypts and
 * replaces the file. Loading answers failures with an empty object, while saving reports them.
 * Writers must hold the store's lock, as nothing here locks on their behalf except the migration.
 */
#include <qh_auth/store.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <qh_auth/base64.hpp>
#include <qh_base/try.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/fs_error.hpp>
#include <qh_paths/path_rules.hpp>
#include <qh_paths/text.hpp>
#include <qh_log/log.hpp>

#include "aes_gcm.hpp"
#include "store_format.hpp"

namespace qh_auth::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_not_encrypted = "Ciphertext does not appear to be encrypted.";
constexpr std::string_view k_decrypt_error = "Error while decrypting the ciphertext provided to safeStorage.decryptString.";
// Also serves as a marker: load_auth_store compares the error's detail with this text to recognise
// a Windows key.
constexpr std::string_view k_windows_key_error =
    "the account key was protected by Windows (DPAPI) and cannot be unprotected on this system";
// 3 + 12 + 0 + 16 bytes. Anything shorter is refused before decrypt_store_data slices it, which
// keeps its subspan calls in range.
constexpr std::size_t k_min_blob_size = 31;  // "v10" + nonce + empty ciphertext + tag

// A view, not a copy: the text must outlive the span and must not be resized meanwhile.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The parse error without the parser's "last read" excerpt, which may hold a token.
std::string parse_error_text(const nlohmann::json::parse_error& error) {
  return fmt::format("JSON parse error at byte {}", error.byte);
}

// The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
// throw.
std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  // The size test has to come first, since first() with a count beyond the span is undefined.
  return bytes.size() >= prefix.size() && as_text(bytes.first(prefix.size())) == prefix;
}

// Creates path and its missing parents; the error of the mkdir that failed.
std::error_code make_dirs(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  const fs::path parent = path.parent_path();
  // Recursion ends at an existing directory, an empty parent or the root, whose parent is itself.
  // With only /a present, /a/b/c makes /a/b and then /a/b/c.
  if (!parent.empty() && parent != path) {
    if (auto parent_error = make_dirs(parent)) return parent_error;
  }
  // EEXIST is tolerated because another process may create the directory between the test and this
  // call. The name may equally belong to a plain file, so the type is checked once more below.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return {errno, std::system_category()};
  if (!fs::is_directory(path, ec)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

// ---- "Local State" ----

enum class KeyFileState { Missing, Parsed, Unusable };

// object has content from disk only when Parsed, and problem is set only when Unusable. In the
// other states object is an empty object that a new key can be added to.
struct KeyFile {
  KeyFileState state = KeyFileState::Missing;
  Json object = Json::object();
  std::string problem;  // why an existing file is unusable
};

KeyFile read_key_file(const fs::path& path) {
  KeyFile out;
  auto text = qh_paths::node::read_text_file(path);
  if (!text) {
    // Only ENOENT counts as missing. Any other error, such as a denied read, may hide an existing
    // key, so the file is marked Unusable and set aside before a new one is written.
    if (text.error().raw_os_error() == ENOENT) return out;
    out.state = KeyFileState::Unusable;
    out.problem = text.error().to_string();
    return out;
  }
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    out.state = KeyFileState::Unusable;
    out.problem = parsed.is_discarded() ? "not JSON" : "not a JSON object";
    return out;
  }
  out.state = KeyFileState::Parsed;
  out.object = std::move(parsed);
  return out;
}

// The pointer leads into key_file.object and is valid only until key_file is changed, moved or
// destroyed. Null stands for every way the key can be absent, including a member of the wrong
// type.
const std::string* stored_encrypted_key(const KeyFile& key_file) {
  if (key_file.state != KeyFileState::Parsed) return nullptr;
  const auto os_crypt = key_file.object.find("os_crypt");
  if (os_crypt == key_file.object.end() || !os_crypt->is_object()) return nullptr;
  const auto key = os_crypt->find("encrypted_key");
  if (key == os_crypt->end() || !key->is_string()) return nullptr;
  return key->get_ptr<const std::string*>();
}

std::expected<SecretBytes, AuthError> unprotect_stored_key(const std::string& text, keys::KeyProtector& protector) {
  auto decoded = base64::decode_strict(text);
  if (!decoded) return auth_error(AuthErrorKind::Key, decoded.error().to_string());
  // Tested before the general prefix check so that such a key gets its own message and the
  // protector is never asked to unwrap it.
  if (starts_with(*decoded, keys::k_windows_key_prefix)) {
    return auth_error(AuthErrorKind::Key, std::string(k_windows_key_error));
  }
  if (!starts_with(*decoded, keys::k_key_prefix)) {
    return auth_error(AuthErrorKind::Key, fmt::format("no {} prefix", keys::k_key_prefix));
  }
  auto key = protector.unprotect(std::span<const std::uint8_t>(*decoded).subspan(keys::k_key_prefix.size()));
  if (!key) return std::unexpected(key.error());
  // AES-256 needs exactly 32 bytes; a key of another length is refused here, before it reaches the
  // cipher.
  if (key->size() != detail::k_gcm_key_size) return auth_error(AuthErrorKind::Key, "key is not 32 bytes");
  return key;
}

// Generates and wraps the key before touching the disk, so a failing protector leaves the present
// key file as it was. The key is returned only once it has been written; otherwise accounts could
// be encrypted with a key that is gone after this run.
std::expected<SecretBytes, AuthError> create_master_key(const fs::path& key_dir, KeyFile key_file,
                                                        keys::KeyProtector& protector) {
  const fs::path path = key_dir / k_key_file_name;
  SecretBytes key(detail::k_gcm_key_size);
  if (!detail::fill_random(key.span())) return auth_error(AuthErrorKind::Internal, "random generator failed");
  auto protected_key = QH_TRY(protector.protect(key.view()));
  // The prefix goes in front of the wrapped key and is what unprotect_stored_key checks for and
  // strips.
  std::vector<std::uint8_t> stored(keys::k_key_prefix.begin(), keys::k_key_prefix.end());
  stored.insert(stored.end(), protected_key.begin(), protected_key.end());

  if (key_file.state == KeyFileState::Unusable) {
    // The only copy of an older key may be in there: keep it aside.
    auto aside = QH_TRY(detail::move_aside(path));
    qh_log::warn("[MicrosoftAuth] Key file could not be read ({}); moved aside to {}", key_file.problem,
                 qh_paths::node::path_to_text(aside));
    key_file.object = Json::object();
  }
  // Works on the parsed content, so unrelated members of a readable key file survive the rewrite.
  Json& object = key_file.object;
  auto os_crypt = object.find("os_crypt");
  if (os_crypt == object.end()) {
    object["os_crypt"] = Json::object();
  } else if (!os_crypt->is_object()) {
    qh_log::warn("[MicrosoftAuth] Key file member os_crypt is not an object; replacing it");
    *os_crypt = Json::object();
  }
  object["os_crypt"]["encrypted_key"] = base64::encode(stored);

  (void)make_dirs(key_dir);  // a failure shows in the write below
  if (auto written = qh_paths::node::write_atomic(path, dump_compact(object), qh_paths::node::private_file_perms);
      !written) {
    return auth_error(AuthErrorKind::Storage, written.error().to_string());
  }
  return key;
}

// ---- the store file ----

bool is_encrypted_form(const Json& value) {
  if (!value.is_object()) return false;
  // enc is compared as a double, so 1 and 1.0 both match while true and "1" do not. An object that
  // fails this test is treated as plaintext accounts.
  const auto enc = value.find("enc");
  const auto data = value.find("data");
  return enc != value.end() && enc->is_number() && enc->get<double>() == 1.0 && data != value.end() &&
         data->is_string();
}

// The accounts of an encrypted file under key, or nothing.
std::optional<Json> decrypt_accounts(const Json& file_value, const SecretBytes& key) {
  // Requires is_encrypted_form(file_value): the const operator[] is undefined for a missing
  // member. Bad Base64 becomes an empty blob, which decrypt_store_data rejects as too short, so
  // both failures share one path.
  auto blob = decode_store_data_base64(file_value["data"].get_ref<const std::string&>());
  const std::vector<std::uint8_t> bytes = blob ? std::move(*blob) : std::vector<std::uint8_t>{};
  auto plaintext = decrypt_store_data(key, bytes);
  if (!plaintext) return std::nullopt;
  Json accounts = Json::parse(plaintext->begin(), plaintext->end(), nullptr, false);
  // The decrypted bytes are cleared once parsed, whether or not the parse succeeded.
  std::fill(plaintext->begin(), plaintext->end(), std::uint8_t{0});
  if (accounts.is_discarded() || !accounts.is_object()) return std::nullopt;
  return accounts;
}

// Why the present store file would be lost by a write, or nothing when it is
// missing or readable with key.
std::optional<std::string> store_file_problem(const fs::path& path, const SecretBytes& key) {
  auto text = qh_paths::node::read_text_file(path);
  if (!text) {
    if (text.error().raw_os_error() == ENOENT) return std::nullopt;
    return text.error().to_string();
  }
  const Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::string("not JSON");
  if (is_encrypted_form(value)) {
    if (!decrypt_accounts(value, key)) return std::string("decrypt failed");
    return std::nullopt;
  }
  if (!value.is_object()) return std::string("not a JSON object");
  // A readable plaintext object is no problem: its accounts can be loaded, and migration relies on
  // overwriting it with the encrypted form.
  return std::nullopt;
}

}  // namespace

std::expected<SecretBytes, AuthError> load_or_create_master_key(const fs::path& key_dir, CreateKey create,
                                                                 keys::KeyProtector& protector) {
  KeyFile key_file = read_key_file(key_dir / k_key_file_name);
  if (const std::string* stored = stored_encrypted_key(key_file)) {
    // An existing key is used whatever create says, and never replaced.
    return unprotect_stored_key(*stored, protector);
  }
  // Reached when the key file is missing, unusable or holds no key string. Loading passes No, so
  // reading a store never creates a key; saving passes Yes.
  if (create == CreateKey::No) return auth_error(AuthErrorKind::Key, "no os_crypt.encrypted_key");
  return create_master_key(key_dir, std::move(key_file), protector);
}

// Returns an object in every case, empty when the file is missing, malformed or cannot be
// decrypted, so callers cannot tell these apart from a store without accounts. For a plaintext
// store it may also write the file.
Json load_auth_store(const AccountStore& store, LockHeld lock_held) {
  auto text = qh_paths::node::read_text_file(store.file);
  if (!text) return Json::object();

  Json value;
  try {
    value = Json::parse(*text);  // read_text_file removed a byte-order mark
  } catch (const nlohmann::json::parse_error& error) {
    qh_log::error("[MicrosoftAuth] Failed to read auth store: {}", parse_error_text(error));
    return Json::object();
  }

  if (is_encrypted_form(value)) {
    auto key = store.key_protector
                   ? load_or_create_master_key(store.key_dir, CreateKey::No, *store.key_protector)
                   : std::expected<SecretBytes, AuthError>(auth_error(AuthErrorKind::Key, "no key protector"));
    // A key failure and a decryption failure both end as nullopt; key.error() is examined only
    // when there is no key.
    std::optional<Json> accounts = key ? decrypt_accounts(value, *key) : std::nullopt;
    if (!accounts) {
      qh_log::error("[MicrosoftAuth] Failed to read auth store: decrypt failed");
      if (!key && key.error().detail == k_windows_key_error) {
        qh_log::warn("[MicrosoftAuth] The auth store was written by the Windows launcher; its key cannot be used here "
                     "and the file is left in place");
      }
      return Json::object();
    }
    return js_key_order(*accounts);
  }

  if (!value.is_object()) return Json::object();

  Json accounts = js_key_order(value);
  if (lock_held == LockHeld::No) {
    // Migrate only under the lock, and from what the file holds once it is
    // ours: a locked writer may have replaced it since the read above.
    if (const auto guard = store.lock ? store.lock->try_lock() : std::nullopt) {
      // Recurses once at most, since LockHeld::Yes skips this branch. The guard stays alive until
      // the inner call has read and saved.
      return load_auth_store(store, LockHeld::Yes);
    }
    return accounts;
  }
  // A failed save does not fail the load; the accounts already read are still returned.
  if (auto saved = save_auth_store(store, accounts); !saved) {
    qh_log::warn("[MicrosoftAuth] Auth store migration failed (keeping plaintext): {}", saved.error().detail);
  }
  return accounts;
}

// The caller must hold the store's lock: the present file is examined, perhaps renamed, and then
// replaced in separate steps.
std::expected<void, AuthError> save_auth_store(const AccountStore& store, const Json& accounts) {
  const fs::path folder = store.file.parent_path();
  if (!folder.empty()) {
    if (const std::error_code ec = make_dirs(folder)) {
      return auth_error(AuthErrorKind::Storage, qh_paths::node::FsError("mkdir", folder, ec).to_string());
    }
  }
  std::string plaintext = dump_compact(accounts);

  if (!store.key_protector) return auth_error(AuthErrorKind::Key, "no key protector");
  // Obtained before the store file is touched. If an existing key cannot be unwrapped, for example
  // with the keyring unavailable, the save stops here and the old store stays in place.
  auto key = load_or_create_master_key(store.key_dir, CreateKey::Yes, *store.key_protector);
  if (!key) {
    std::fill(plaintext.begin(), plaintext.end(), '\0');
    return std::unexpected(key.error());
  }

  // Encrypted accounts that this key cannot open yield "decrypt failed" and are renamed instead of
  // overwritten. If the rename fails, so does the save.
  if (auto problem = store_file_problem(store.file, *key)) {
    auto aside = detail::move_aside(store.file);
    if (!aside) {
      std::fill(plaintext.begin(), plaintext.end(), '\0');
      return std::unexpected(aside.error());
    }
    qh_log::warn("[MicrosoftAuth] Auth store could not be read ({}); moved aside to {}", *problem,
                 qh_paths::node::path_to_text(*aside));
  }

  // key is moved from here, so it must not be used below; store_file_problem had to run first.
  auto blob = encrypt_store_data(std::move(*key), as_bytes(plaintext));
  std::fill(plaintext.begin(), plaintext.end(), '\0');
  if (!blob) return std::unexpected(blob.error());
  if (auto written = qh_paths::node::write_atomic(store.file, detail::store_file_text(*blob),
                                                  qh_paths::node::private_file_perms);
      !written) {
    return auth_error(AuthErrorKind::Storage, written.error().to_string());
  }
  return {};
}

// Draws a fresh nonce for each call. The same master key serves many saves, and GCM loses its
// protection when a nonce repeats under one key.
std::expected<std::vector<std::uint8_t>, AuthError> encrypt_store_data(SecretBytes key,
                                                                       std::span<const std::uint8_t> plaintext) {
  std::array<std::uint8_t, detail::k_gcm_nonce_size> nonce{};
  if (!detail::fill_random(nonce)) return auth_error(AuthErrorKind::Crypto, "encrypt");
  return detail::encrypt_store_data_with_nonce(key, nonce, plaintext);
}

std::expected<std::vector<std::uint8_t>, AuthError> decrypt_store_data(SecretBytes key,
                                                                       std::span<const std::uint8_t> blob) {
  if (blob.size() < k_min_blob_size || !starts_with(blob, detail::k_blob_version)) {
    return auth_error(AuthErrorKind::Crypto, std::string(k_not_encrypted));
  }
  // Bytes 0-2 are the version, 3-14 the nonce and the rest ciphertext plus tag. A 47-byte blob
  // leaves 32 bytes here, 16 of ciphertext and 16 of tag; at 31 bytes only the tag remains.
  const auto nonce = blob.subspan(detail::k_blob_version.size(), detail::k_gcm_nonce_size);
  const auto sealed = blob.subspan(detail::k_blob_version.size() + detail::k_gcm_nonce_size);
  auto plaintext = detail::gcm_open(key.view(), nonce, sealed);
  if (!plaintext) return auth_error(AuthErrorKind::Crypto, std::string(k_decrypt_error));
  return std::move(*plaintext);
}

// Uses the lenient decoder, which repairs white space and padding, whereas the key file is decoded
// strictly.
std::expected<std::vector<std::uint8_t>, AuthError> decode_store_data_base64(std::string_view text) {
  auto bytes = base64::decode_store_data(text);
  if (!bytes) return auth_error(AuthErrorKind::Crypto, bytes.error().to_string());
  return std::move(*bytes);
}

// Follows JavaScript's property order: array-index names first in ascending order, then the others
// in the order they are iterated. Names "bob", "10", "2" come out as "2", "10", "bob". A value
// that is not an object is returned unchanged.
Json js_key_order(const Json& accounts) {
  if (!accounts.is_object()) return accounts;
  std::vector<std::pair<std::uint32_t, const std::string*>> indexes;
  for (const auto& [name, value] : accounts.items()) {
    (void)value;
    if (const auto index = qh_paths::node::js_array_index(name)) indexes.emplace_back(*index, &name);
  }
  // Pairs compare by number first, which puts 2 before 10; sorting the names as text would reverse
  // them.
  std::sort(indexes.begin(), indexes.end());
  Json ordered = Json::object();
  for (const auto& [index, name] : indexes) ordered[*name] = accounts[*name];
  for (const auto& [name, value] : accounts.items()) {
    if (!qh_paths::node::js_array_index(name)) ordered[name] = value;
  }
  return ordered;
}

}  // namespace qh_auth::store

namespace qh_auth::detail {

// The order of the three inserts must agree with the offsets in decrypt_store_data. The nonce
// comes from the caller, so a given key, nonce and plaintext yield the same blob;
// encrypt_store_data supplies a random one.
std::expected<std::vector<std::uint8_t>, AuthError> encrypt_store_data_with_nonce(
    const SecretBytes& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext) {
  auto sealed = gcm_seal(key.view(), nonce, plaintext);
  if (!sealed) return auth_error(AuthErrorKind::Crypto, "encrypt");
  std::vector<std::uint8_t> blob(k_blob_version.begin(), k_blob_version.end());
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  return blob;
}

// enc is written as a number, which is_encrypted_form requires. The data of a "v10" blob begins
// with "djEw".
std::string store_file_text(std::span<const std::uint8_t> blob) {
  // Base64 text needs no JSON escaping.
  return R"({"enc":1,"data":")" + base64::encode(blob) + R"("})";
}

std::expected<std::filesystem::path, AuthError> move_aside(const std::filesystem::path& path) {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%S}Z", now);
  // The first name has the bare stamp, later ones end in -1, -2 and so on. After 101 taken names,
  // attempts 0 to 100, the EEXIST is returned as an error.
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path target = path;
    target += attempt == 0 ? fmt::format(".corrupt-{}", stamp) : fmt::format(".corrupt-{}-{}", stamp, attempt);
    // RENAME_NOREPLACE: an earlier copy set aside in the same second stays.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    // Copied at once, because later library calls may overwrite errno.
    const int err = errno;
    if (err == EEXIST && attempt < 100) continue;
    return auth_error(AuthErrorKind::Storage, qh_paths::node::FsError::from_errno("rename", path, err).to_string());
  }
}

}  // namespace qh_auth::detail
