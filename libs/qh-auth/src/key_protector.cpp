// The system key protector: the master key is sealed with AES-256-GCM under a
// wrapping key that the Secret Service keeps (blob "S" + id + nonce + sealed
// key) or, without a keyring, under a key in a user-only file (blob "F" +
// nonce + sealed key).
#include <qh_auth/key_protector.hpp>
#include <qh_base/fd.hpp>
#include <qh_base/hex.hpp>
#include <qh_base/try.hpp>
#include <qh_log/log.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "aes_gcm.hpp"

#include "key_error.hpp"

namespace qh_auth::keys {
namespace {

// The method byte opens each blob and also ends the associated data, so changing either value
// makes existing blobs unreadable.
constexpr std::uint8_t k_method_vault = 'S';
constexpr std::uint8_t k_method_file = 'F';
// The 16 random bytes become 32 hex digits, the name under which the vault keeps the wrapping key.
constexpr std::size_t k_id_size = 16;
constexpr std::size_t k_wrap_key_size = 32;

// Binds a sealed key to its method: a blob whose first byte is changed from 'S' to 'F' fails
// authentication even with the right wrapping key. The arrays are static because the returned span
// points into them after the call.
std::span<const std::uint8_t> aad_for(std::uint8_t method) {
  static constexpr std::array<std::uint8_t, 7> vault{'Q', 'H', 'K', 'P', '1', ' ', 'S'};
  static constexpr std::array<std::uint8_t, 7> file{'Q', 'H', 'K', 'P', '1', ' ', 'F'};
  return method == k_method_vault ? std::span<const std::uint8_t>(vault) : std::span<const std::uint8_t>(file);
}

std::string os_error_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} '{}': {}", what, path.string(), std::generic_category().message(err));
}

// Reads the 32-byte wrapping key of the key file. Only a regular file of this
// user is read; one that others may read is narrowed to 0600 first.
std::expected<SecretBytes, AuthError> read_key_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO in its place must not hang the open.
  qh_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // With O_NOFOLLOW a symbolic link as the last path component ends here too, instead of leading
  // to another file.
  if (fd.get() < 0) return key_error(os_error_text("cannot open key file", path, errno));
  struct stat st {};
  // The checks use the open descriptor, not the path, so they hold for the very file that is read
  // below, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return key_error(os_error_text("cannot read key file", path, errno));
  if (!S_ISREG(st.st_mode)) return key_error(fmt::format("key file '{}' is not a regular file", path.string()));
  if (st.st_uid != ::geteuid()) {
    return key_error(fmt::format("key file '{}' belongs to another user (uid {})", path.string(), st.st_uid));
  }
  // The mask picks the group and other bits: mode 0644 gives 0044 and is narrowed, while 0600
  // gives 0 and is left alone.
  if ((st.st_mode & 0077) != 0) {
    if (::fchmod(fd.get(), 0600) != 0) return key_error(os_error_text("cannot restrict key file", path, errno));
    qh_log::warn("[MicrosoftAuth] Key file {} was open to other users (mode {:04o}); restricted to 0600", path.string(),
                 st.st_mode & 07777);
  }
  // One byte more than a key, so that a file that is too long shows itself: it fills all 33 bytes
  // and fails the size check below, where a 32-byte buffer would accept its beginning.
  SecretBytes key(k_wrap_key_size + 1);
  std::size_t got = 0;
  // A read may return less than asked or be interrupted by a signal, so it repeats until the
  // buffer is full or the file ends.
  while (got < key.size()) {
    const ssize_t n = ::read(fd.get(), key.span().data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return key_error(os_error_text("cannot read key file", path, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != k_wrap_key_size) return key_error(fmt::format("key file '{}' is damaged", path.string()));
  return SecretBytes(key.view().first(k_wrap_key_size));
}

// Creates the key file with a new random key, readable only by the user from
// the start. An existing file is never replaced (EEXIST is reported).
std::expected<SecretBytes, AuthError> create_key_file(const std::filesystem::path& path, int& create_errno) {
  std::error_code ec;
  // The error code is not looked at here: if the folder is missing, the open below fails and
  // reports it.
  std::filesystem::create_directories(path.parent_path(), ec);
  SecretBytes key(k_wrap_key_size);
  if (!detail::fill_random(key.span())) return auth_error(AuthErrorKind::Internal, "random generator failed");
  qh_base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    // Set only when the open fails, which lets file_key tell an existing file from other failures.
    create_errno = errno;
    return key_error(os_error_text("cannot create key file", path, errno));
  }
  int err = qh_base::write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(key.view().data()), key.size()));
  // The key has to reach the disk before anything is sealed under it, since a blob is lost without
  // its wrapping key.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  // A partly written file is removed; left in place, it would be reported as damaged by later
  // reads and block creation through O_EXCL.
  if (err != 0) {
    ::unlink(path.c_str());
    return key_error(os_error_text("cannot write key file", path, err));
  }
  return key;
}

// Picks where the wrapping key lives. Sealing prefers the vault and falls back to the key file,
// while opening follows the blob's method byte and has no fallback, because the other place does
// not hold the key that sealed it.
class SystemKeyProtector final : public KeyProtector {
 public:
  SystemKeyProtector(std::unique_ptr<SecretVault> vault, std::filesystem::path key_file)
      : m_vault(std::move(vault)), m_key_file(std::move(key_file)) {}

  // A vault failure is not returned to the caller: its detail becomes the reason in the warning,
  // and the key is sealed under the file key instead. Only a failure of that second way is an
  // error.
  std::expected<std::vector<std::uint8_t>, AuthError> protect(std::span<const std::uint8_t> key) override {
    std::string vault_problem = "no Secret Service keyring is reachable";
    if (m_vault) {
      auto blob = protect_in_vault(key);
      if (blob) return blob;
      vault_problem = blob.error().detail;
    }
    warn_key_file_once(vault_problem);
    auto wrap_key = QH_TRY(file_key(CreateFile::Yes));
    return seal(k_method_file, {}, wrap_key, key);
  }

  std::expected<SecretBytes, AuthError> unprotect(std::span<const std::uint8_t> blob) override {
    if (blob.empty()) return key_error("protected key is empty");
    const std::uint8_t method = blob[0];
    if (method == k_method_vault) {
      // At least 17 bytes are needed, the method byte and the 16-byte id, or the subspan calls
      // below would go out of range. The nonce and sealed key start at offset 17 and are checked
      // in open.
      if (blob.size() < 1 + k_id_size) return key_error("protected key is damaged");
      if (!m_vault) return key_error("the key is kept in the Secret Service keyring, which is not reachable");
      const auto id = blob.subspan(1, k_id_size);
      auto wrap_key = QH_TRY(m_vault->lookup(qh_base::to_hex(id)));
      return open(method, wrap_key, blob.subspan(1 + k_id_size));
    }
    if (method == k_method_file) {
      warn_key_file_once("the key was made without a keyring");
      // The file is never created here: a new random key could not open an existing blob, and the
      // missing file would be hidden behind a misleading error.
      auto wrap_key = QH_TRY(file_key(CreateFile::No));
      return open(method, wrap_key, blob.subspan(1));
    }
    return key_error("unknown key protection method");
  }

 private:
  enum class CreateFile { No, Yes };

  // Stores the wrapping key before sealing, so a blob is handed out only after the vault has
  // accepted the key it names.
  std::expected<std::vector<std::uint8_t>, AuthError> protect_in_vault(std::span<const std::uint8_t> key) {
    std::array<std::uint8_t, k_id_size> id{};
    SecretBytes wrap_key(k_wrap_key_size);
    if (!detail::fill_random(id) || !detail::fill_random(wrap_key.span())) {
      return auth_error(AuthErrorKind::Internal, "random generator failed");
    }
    // A fresh id for every key: an item of another key folder is never replaced.
    QH_TRY_VOID(m_vault->store(qh_base::to_hex(id), wrap_key.view()));
    return seal(k_method_vault, id, wrap_key, key);
  }

  // With Yes, any failed read leads to an attempt to create the file. If the file already exists,
  // creation stops with EEXIST and the second read decides: it gives the key another process has
  // just written, or the error of a file that is unusable.
  std::expected<SecretBytes, AuthError> file_key(CreateFile create) {
    auto existing = read_key_file(m_key_file);
    if (existing || create == CreateFile::No) return existing;
    int create_errno = 0;
    auto created = create_key_file(m_key_file, create_errno);
    if (!created && create_errno == EEXIST) return read_key_file(m_key_file);  // made by a racing process, or damaged
    return created;
  }

  // Builds the blob in the order that unprotect and open take it apart: method, id (empty for the
  // file method), nonce, sealed key.
  static std::expected<std::vector<std::uint8_t>, AuthError> seal(std::uint8_t method,
                                                                  std::span<const std::uint8_t> id,
                                                                  const SecretBytes& wrap_key,
                                                                  std::span<const std::uint8_t> key) {
    std::vector<std::uint8_t> blob{method};
    blob.insert(blob.end(), id.begin(), id.end());
    std::array<std::uint8_t, detail::k_gcm_nonce_size> nonce{};
    // A new nonce for every call, because GCM breaks down when a nonce repeats under one key and
    // the file's wrapping key serves more than one sealing.
    if (!detail::fill_random(nonce)) return auth_error(AuthErrorKind::Internal, "random generator failed");
    auto sealed = detail::gcm_seal(wrap_key.view(), nonce, key, aad_for(method));
    if (!sealed) return key_error("cannot seal the key");
    blob.insert(blob.end(), nonce.begin(), nonce.end());
    blob.insert(blob.end(), sealed->begin(), sealed->end());
    return blob;
  }

  static std::expected<SecretBytes, AuthError> open(std::uint8_t method, const SecretBytes& wrap_key,
                                                    std::span<const std::uint8_t> rest) {
    // Guards the split below. A rest of exactly nonce plus tag passes and stands for an empty key.
    if (rest.size() < detail::k_gcm_nonce_size + detail::k_gcm_tag_size) {
      return key_error("protected key is damaged");
    }
    auto key = detail::gcm_open(wrap_key.view(), rest.first(detail::k_gcm_nonce_size),
                                rest.subspan(detail::k_gcm_nonce_size), aad_for(method));
    // A wrong wrapping key, altered bytes and a different method byte all end here; GCM cannot
    // tell them apart.
    if (!key) return key_error("the protected key does not open with the wrapping key");
    // The copy must come before the fill, which overwrites the plain buffer that held the key.
    SecretBytes out(*key);
    std::fill(key->begin(), key->end(), std::uint8_t{0});
    return out;
  }

  // The exchange sets the flag and returns its old value in one step, so of several threads only
  // one logs. Sealing and opening share the flag, so only the first reason is ever shown.
  void warn_key_file_once(std::string_view reason) {
    if (m_warned.exchange(true)) return;
    qh_log::warn("[MicrosoftAuth] Account key protected by a file readable only by this user ({}): {}", reason,
                 m_key_file.string());
  }

  std::unique_ptr<SecretVault> m_vault;
  std::filesystem::path m_key_file;
  std::atomic<bool> m_warned = false;
};

}  // namespace

// A null vault is allowed and means that new keys are sealed under the key file and vault blobs
// cannot be opened.
std::shared_ptr<KeyProtector> make_key_protector(std::unique_ptr<SecretVault> vault, std::filesystem::path key_file) {
  return std::make_shared<SystemKeyProtector>(std::move(vault), std::move(key_file));
}

std::shared_ptr<KeyProtector> make_system_key_protector(const std::filesystem::path& key_dir) {
  return make_key_protector(connect_secret_service(), key_dir / "Local State.key");
}

}  // namespace qh_auth::keys
