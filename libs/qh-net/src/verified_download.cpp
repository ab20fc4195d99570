// download_verified: delete, transfer, hash, compare, up to three times.
#include "qh_net/verified_download.hpp"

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

// One attempt: delete the old file, transfer, hash and compare.
asio::awaitable<std::expected<void, VerifiedDownloadError>> verify_attempt(const VerifiedDownloadRequest& r,
                                                                            std::uint32_t attempt) {
  using E = VerifiedDownloadError;
  auto removed = co_await remove_rejected_file(r.path, r.timing.remove_pause);
  if (!removed) co_return std::unexpected(E{E::Other{removed.error().to_string()}});

  download::DownloadRequest transfer{r.api.no_redirect_client, r.api.base_url, r.url,       r.path,
                                     r.options,                r.progress,     r.api.publisher_hosts};
  auto downloaded = co_await download::download_to_file(std::move(transfer));
  if (!downloaded) co_return std::unexpected(E{E::Download{std::move(downloaded.error())}});

  const auto algorithm = r.expected->algorithm;
  auto digest = co_await qh_hash::digest::file_digest(r.path, algorithm);
  if (!digest) co_return std::unexpected(E{E::Other{digest.error().to_string()}});
  const std::string name(qh_hash::digest::as_str(algorithm));
  if (!digest_matches(*digest, r.expected->hex))
    co_return std::unexpected(E{E::HashMismatch{r.url, r.expected->hex, *digest, name}});

  if (r.cache) {
    auto job = [cache = r.cache, path = r.path, algorithm, hex = *digest] { cache->record_file(path, algorithm, hex); };
    co_await qh_rt::run_blocking(std::move(job));
  }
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

bool digest_matches(std::string_view computed, std::string_view expected) {
  return qh_base::iequals(computed, expected);
}

asio::awaitable<std::expected<void, qh_platform::IoError>> remove_rejected_file(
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
    if (cancel.is_cancelled()) co_return std::unexpected(E{E::Cancelled{}});
    auto outcome = co_await verify_attempt(request, attempt);
    if (outcome) co_return outcome;
    if (is_cancellation(outcome.error())) co_return outcome;
    qh_log::warn("[Security] Verify failed for {} attempt {}/{}: {}", request.label, attempt, MAX_VERIFY_ATTEMPTS,
                 to_string(outcome.error()));
    auto removed = co_await remove_rejected_file(request.path, request.timing.remove_pause);
    (void)removed;
    last_error = std::move(outcome.error());
    if (attempt < MAX_VERIFY_ATTEMPTS) co_await qh_rt::sleep(attempt * request.timing.pause_unit);
  }
  co_return std::unexpected(std::move(*last_error));
}

}  // namespace qh_net::secure
