// download_verified: delete, transfer while hashing, compare, up to three times.
#include "qh_net/verified_download.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include <qh_base/ascii.hpp>

#include "qh_base/overloaded.hpp"
#include "qh_hash/remove.hpp"
#include "qh_log/log.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_rt/time.hpp"

namespace qh_net::secure {
namespace {

bool is_cancellation(const VerifiedDownloadError& error) {
  if (std::holds_alternative<VerifiedDownloadError::Cancelled>(error.kind)) return true;
  const auto* download = std::get_if<VerifiedDownloadError::Download>(&error.kind);
  return download && download->error.is_cancelled();
}

// A body beyond the signed or the announced size: the host's lie, which another
// attempt would only fetch again.
bool is_overrun(const VerifiedDownloadError& error) {
  const auto* download = std::get_if<VerifiedDownloadError::Download>(&error.kind);
  return download && download->error.is_overrun();
}

// Blocking. Deletes the old file and makes the parent folder, in one trip to the
// blocking pool: 0 or the errno of the delete (a missing file counts as deleted),
// and whether the folder is there.
struct Prepared {
  int remove_error = 0;
  bool parent_ready = false;
};

Prepared prepare_target(const std::filesystem::path& path) {
  Prepared prepared;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) prepared.remove_error = errno;
  if (prepared.remove_error == 0 && path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    prepared.parent_ready = !ec;
  }
  return prepared;
}

// The folder of path, made unless it is in `made` (which then holds it, and whether
// this batch made it). `fresh`: the folder did not exist before this batch, so no
// file in it has to be deleted.
bool make_parent(const std::filesystem::path& path, std::unordered_map<std::string, bool>& made, bool& fresh) {
  fresh = false;
  if (!path.has_parent_path()) return true;
  std::string parent = path.parent_path().native();
  if (const auto it = made.find(parent); it != made.end()) {
    fresh = it->second;
    return true;
  }
  std::error_code ec;
  const bool created = std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return false;
  fresh = created;
  made.emplace(std::move(parent), created);
  return true;
}

// One attempt: delete the old file, transfer while hashing, compare.
asio::awaitable<std::expected<void, VerifiedDownloadError>> verify_attempt(const VerifiedDownloadRequest& r,
                                                                            std::uint32_t attempt) {
  using E = VerifiedDownloadError;
  Prepared prepared{.remove_error = 0, .parent_ready = true};
  if (attempt != 1 || !r.target_ready) {
    auto prepare = [path = r.path] { return prepare_target(path); };
    try {
      prepared = co_await qh_rt::run_blocking(std::move(prepare));
    } catch (const qh_rt::BlockingDropped&) {
      co_return std::unexpected(E{E::Cancelled{}});
    }
  }
  if (prepared.remove_error != 0) {
    // A file that would not go at once: the retrying delete decides.
    auto removed = co_await remove_rejected_file(r.path, r.timing.remove_pause);
    if (!removed) co_return std::unexpected(E{E::Other{removed.error().to_string()}});
  }

  const auto algorithm = r.expected->algorithm;
  download::DownloadRequest transfer{r.api.no_redirect_client, r.api.base_url, r.url,       r.path,
                                     r.options,                r.progress,     r.api.publisher_hosts};
  transfer.digest = algorithm;
  transfer.options.size_cap = std::min(transfer.options.size_cap, r.api.download_size_cap);
  transfer.parent_ready = prepared.parent_ready;
  auto downloaded = co_await download::download_file(std::move(transfer));
  if (!downloaded) co_return std::unexpected(E{E::Download{std::move(downloaded.error())}});

  const std::string digest = downloaded->digest.value_or(std::string());
  const std::string name(qh_hash::digest::as_str(algorithm));
  if (!digest_matches(digest, r.expected->hex))
    co_return std::unexpected(E{E::HashMismatch{r.url, r.expected->hex, digest, name}});

  // The size and time the download read once the file was closed.
  if (r.cache) r.cache->insert(qh_hash::cache::cache_key(r.path), downloaded->length, downloaded->mtime_ms, algorithm, digest);
  qh_log::debug("[Security] Verified {} ({}) on attempt {}", r.label, name, attempt);
  co_return std::expected<void, E>{};
}

}  // namespace

std::string to_string(const VerifiedDownloadError& error) {
  using E = VerifiedDownloadError;
  return std::visit(
      qh_base::Overloaded{
          [](const E::MissingHash& e) {
            return "Отказ в загрузке " + e.url + ": отсутствует ожидаемый хеш (требуется проверка целостности)";
          },
          [](const E::HashMismatch& e) {
            return fmt::format("Hash mismatch for {} ({}): expected {}, got {}", e.url, e.algorithm, e.expected, e.got);
          },
          [](const E::VerifyFailed& e) { return "Failed to verify " + e.text; },
          [](const E::Download& e) { return download::to_string(e.error); },
          [](const E::Other& e) { return e.text; },
          [](const E::Cancelled&) { return std::string("Cancelled"); },
      },
      error.kind);
}

std::vector<bool> prepare_targets(std::span<const std::filesystem::path> paths) {
  std::vector<bool> ready;
  ready.reserve(paths.size());
  std::unordered_map<std::string, bool> made;
  for (const auto& path : paths) {
    bool fresh = false;
    const bool parent_ready = make_parent(path, made, fresh);
    const bool removed = fresh || ::unlink(path.c_str()) == 0 || errno == ENOENT;
    ready.push_back(removed && parent_ready);
  }
  return ready;
}

bool digest_matches(std::string_view computed, std::string_view expected) {
  return qh_base::iequals(computed, expected);
}

asio::awaitable<std::expected<void, qh_paths::IoError>> remove_rejected_file(
    std::filesystem::path path, std::chrono::steady_clock::duration pause) {
  auto removed = co_await qh_hash::remove::remove_with_retry(std::move(path), 5, pause);
  co_return removed;
}

asio::awaitable<std::expected<void, VerifiedDownloadError>> download_verified(VerifiedDownloadRequest request) {
  using E = VerifiedDownloadError;
  if (!request.expected || request.expected->hex.empty()) co_return std::unexpected(E{E::MissingHash{request.url}});
  const qh_rt::CancellationToken cancel = request.options.cancel.value_or(qh_rt::CancellationToken());
  request.options.cancel = cancel;

  std::optional<E> last_error;
  for (std::uint32_t attempt = 1; attempt <= MAX_VERIFY_ATTEMPTS; ++attempt) {
    if (cancel.is_cancelled()) {
      last_error = E{E::Cancelled{}};
      break;
    }
    auto outcome = co_await verify_attempt(request, attempt);
    if (outcome) co_return outcome;
    last_error = std::move(outcome.error());
    if (is_cancellation(*last_error)) break;
    qh_log::warn("[Security] Verify failed for {} attempt {}/{}: {}", request.label, attempt, MAX_VERIFY_ATTEMPTS,
                 to_string(*last_error));
    if (attempt == MAX_VERIFY_ATTEMPTS || is_overrun(*last_error)) break;
    (void)co_await remove_rejected_file(request.path, request.timing.remove_pause);
    co_await qh_rt::sleep(attempt * request.timing.pause_unit);
  }
  // An unverified file never stays under its name.
  auto removed = co_await remove_rejected_file(request.path, request.timing.remove_pause);
  if (!removed) qh_log::warn("[Security] Could not delete rejected file {}: {}", request.label, removed.error().to_string());
  co_return std::unexpected(std::move(*last_error));
}

}  // namespace qh_net::secure
