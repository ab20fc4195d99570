// Add-on jars in the mods folder: names, the stale clean-up, the download form and
// the installed form of a listed add-on.
#include <qh_base/percent.hpp>
#include <qh_base/utf8.hpp>
#include "qh_addons/addon_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <qh_base/ascii.hpp>

#include "qh_base/fd.hpp"
#include "qh_base/overloaded.hpp"
#include "qh_hash/cache.hpp"
#include "qh_log/log.hpp"
#include "qh_net/verified_download.hpp"
#include "qh_paths/files.hpp"
#include "qh_paths/node.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_security/safe_name.hpp"

namespace qh_addons::service {
namespace {

// Lower-casing can turn no other character into "j", "a" or "r", so the suffix test
// on the bytes is the test on the fully lower-cased name.
bool ends_with_jar(std::string_view name) { return qh_base::iends_with(name, ".jar"); }

bool has_control_character(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool is_cancellation(const qh_net::secure::VerifiedDownloadError& error) {
  using E = qh_net::secure::VerifiedDownloadError;
  if (std::holds_alternative<E::Cancelled>(error.kind)) return true;
  const auto* download = std::get_if<E::Download>(&error.kind);
  return download != nullptr && download->error.is_cancelled();
}

// The verified download's file flushed to the disk, renamed over the target, and the
// new name made durable; on a failure the download's file is gone.
std::expected<void, AddonError> place_durably(const std::filesystem::path& part, const std::filesystem::path& target) {
  const auto fail = [&part](std::string_view op, const std::filesystem::path& path, int error) {
    ::unlink(part.c_str());
    return std::unexpected(AddonError{AddonError::Io{qh_paths::node::FsError::from_errno(op, path, error)}});
  };
  {
    qh_base::UniqueFd file(::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return fail("open", part, errno);
    if (::fsync(file.get()) != 0) return fail("fsync", part, errno);
  }
  if (::rename(part.c_str(), target.c_str()) != 0) return fail("rename", target, errno);
  qh_paths::node::sync_parent_dir(target);
  return {};
}

}  // namespace

std::string addon_file_name(std::string_view file_name) {
  std::string out(kAddonPrefix);
  out += qh_paths::node::basename(file_name);
  return out;
}

std::optional<std::string> validate_addon_file_name(std::string_view file_name) {
  if (file_name.empty() || qh_paths::node::basename(file_name) != file_name) return std::nullopt;
  if (file_name == "." || file_name == "..") return std::nullopt;
  if (has_control_character(file_name)) return std::nullopt;
  if (kAddonPrefix.size() + file_name.size() + kPartSuffix.size() > NAME_MAX) return std::nullopt;
  if (!ends_with_jar(file_name)) return std::nullopt;
  return std::string(file_name);
}

std::optional<AddonPaths> addon_paths_in(const std::filesystem::path& mods, std::string_view name,
                                         std::string_view what) {
  const auto refuse = [&] {
    qh_log::warn("[IPC] Refused addon file name ({}): {}", what, qh_base::utf8_lossy(name));
    return std::nullopt;
  };
  if (!validate_addon_file_name(name)) return refuse();
  auto prefixed = qh_security::safe_join(mods, std::string(kAddonPrefix) + std::string(name));
  auto plain = qh_security::safe_join(mods, name);
  if (!prefixed || !plain || prefixed->parent_path() != mods || plain->parent_path() != mods) return refuse();
  return AddonPaths{std::move(*prefixed), std::move(*plain)};
}

ExpectedNames expected_addon_file_names(std::span<const AddonDto> addons) {
  ExpectedNames names;
  for (const auto& addon : addons) {
    if (!addon.files) continue;
    for (const auto& file : *addon.files) names.insert(addon_file_name(file.file_name.value_or("")));
  }
  return names;
}

void remove_stale_addon_files(const std::filesystem::path& mods, const ExpectedNames& expected) {
  std::error_code ec;
  std::filesystem::directory_iterator it(mods, ec);
  if (ec) return;
  // The entries first, deletions after, so that deleting never disturbs the listing.
  std::vector<std::filesystem::path> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    const std::string name = qh_base::utf8_lossy(entry.filename().native());
    if (name.size() <= 8 || !name.starts_with(kAddonPrefix)) continue;
    if (!expected.empty() && expected.contains(name)) continue;
    // unlink removes a link itself and refuses a folder: never a target, never recursive.
    if (::unlink(entry.c_str()) == 0) {
      qh_log::info("[IPC] Removed stale addon file: {}", name);
    } else {
      qh_log::warn("[IPC] Failed to remove stale addon {}: {}", name, std::strerror(errno));
    }
  }
}

bool jars_in_place(const std::filesystem::path& mods, const state::InstalledAddon& addon) {
  for (const auto& file : addon.files) {
    if (!validate_addon_file_name(file.file_name)) continue;  // no jar of ours has such a name
    struct ::stat st {};
    const std::filesystem::path jar = mods / addon_file_name(file.file_name);
    if (::stat(jar.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size < std::max<std::int64_t>(file.size, 1)) return false;
  }
  return true;
}

state::InstalledAddon installed_from_dto(const AddonDto& addon) {
  state::InstalledAddon out;
  out.slug = addon.slug;
  out.name = addon.name && !addon.name->empty() ? *addon.name : addon.slug;
  out.description = addon.description.value_or("");
  out.icon_url = addon.icon_url.value_or("");
  out.author = addon.author.value_or("");
  out.modrinth_url = addon.modrinth_url.value_or("");
  if (addon.files) {
    for (const auto& f : *addon.files) out.files.push_back({f.file_name.value_or(""), f.size, f.sha256.value_or("")});
  }
  if (addon.tags) out.tags = *addon.tags;
  return out;
}

asio::awaitable<bool> file_hash_matches(std::shared_ptr<qh_hash::cache::HashCache> cache, std::filesystem::path path,
                                        std::string expected_sha256) {
  if (expected_sha256.empty()) co_return false;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) co_return false;
  std::expected<std::string, qh_paths::IoError> digest;
  if (cache) {
    digest = co_await qh_hash::cache::hash_file_cached(*cache, path, qh_hash::digest::HashAlgorithm::Sha256);
  } else {
    digest = co_await qh_hash::digest::file_digest(path, qh_hash::digest::HashAlgorithm::Sha256);
  }
  co_return digest && qh_net::secure::digest_matches(*digest, expected_sha256);
}

asio::awaitable<std::expected<void, AddonError>> download_addon_file(const AddonsContext& context,
                                                                     AddonDownload download) {
  using Verified = qh_net::secure::VerifiedDownloadError;
  const std::string label = "addon " + download.name;
  if (download.sha256.empty()) {
    co_return std::unexpected(AddonError{AddonError::Download{qh_net::secure::to_string(Verified{Verified::MissingHash{label}})}});
  }
  std::filesystem::path part = download.target;
  part += std::string(kPartSuffix);
  qh_net::secure::VerifiedDownloadRequest request{
      .api = context.api,
      .label = label,
      .url = context.api.base_url + "/api/addons/download/" + qh_base::encode_uri_component(download.name),
      .path = part,
      .expected = qh_net::secure::ExpectedDigest{download.sha256, qh_hash::digest::HashAlgorithm::Sha256},
      .options = {.headers_timeout = context.timing.download_headers_timeout,
                  .body_timeout = context.timing.download_body_timeout,
                  .cancel = download.cancel,
                  .attempts = 1,
                  .expected_size = download.size > 0 ? std::optional<std::uint64_t>(download.size) : std::nullopt},
      .progress = std::move(download.progress),
      .cache = nullptr,
      .timing = context.timing.verify};
  auto verified = co_await qh_net::secure::download_verified(std::move(request));
  if (!verified) {  // download_verified has deleted the partial file
    if (is_cancellation(verified.error())) co_return std::unexpected(AddonError{AddonError::Cancelled{}});
    co_return std::unexpected(AddonError{AddonError::Download{qh_net::secure::to_string(verified.error())}});
  }
  // Only a verified jar takes the final name, and only once its bytes are on disk: the
  // game never sees a partial one, and neither the state file nor the hash cache ever
  // vouches for one that a power cut could still empty.
  auto place = [part, target = download.target] { return place_durably(part, target); };
  auto placed = co_await qh_rt::run_blocking(std::move(place));
  if (!placed) co_return std::unexpected(std::move(placed).error());
  if (context.hash_cache) {
    auto record = [cache = context.hash_cache, path = download.target, hex = qh_base::ascii_lower(download.sha256)] {
      cache->record_file(path, qh_hash::digest::HashAlgorithm::Sha256, hex);
    };
    co_await qh_rt::run_blocking(std::move(record));
  }
  co_return std::expected<void, AddonError>{};
}

std::expected<void, AddonError> create_mods_folder(const std::filesystem::path& mods) {
  std::error_code ec;
  std::filesystem::create_directories(mods, ec);
  if (ec) return std::unexpected(AddonError{AddonError::Io{qh_paths::node::FsError("mkdir", mods, ec)}});
  return {};
}

}  // namespace qh_addons::service
