// The verified download: the one way to fetch a file that must be exactly the
// published file. Each of up to three attempts deletes the old file, downloads it
// in place (qh_net/download.hpp: policy, retries, resume, mirror), hashes it and
// compares the digest with the expected one (same length, ASCII case ignored).
// A file that fails is deleted; a verified one is recorded in the hash cache. A
// body beyond the signed or the announced size ends the download at its first
// attempt: the host sent more than the file is, which asking again would repeat.
//
//   auto done = co_await qh_net::secure::download_verified({
//       .api = api, .label = "library org/x.jar", .url = url, .path = target,
//       .expected = qh_net::secure::ExpectedDigest{sha1_hex, HashAlgorithm::Sha1},
//       .options = {.cancel = run_token, .attempts = 3}, .cache = hash_cache});
//   if (!done) log(qh_net::secure::to_string(done.error()));
//   // "Hash mismatch for https://... (sha1): expected ab12..., got 9f00..."
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_hash/cache.hpp"
#include "qh_hash/digest.hpp"
#include "qh_net/api.hpp"
#include "qh_net/download.hpp"
#include "qh_paths/io_error.hpp"

namespace qh_net::secure {

inline constexpr std::uint32_t MAX_VERIFY_ATTEMPTS = 3;

struct VerifiedDownloadError {
  // No expected digest was given: nothing is downloaded.
  struct MissingHash {
    std::string url;
  };
  struct HashMismatch {
    std::string url;
    std::string expected;   // as the caller gave it
    std::string got;        // computed, lowercase hex
    std::string algorithm;  // "sha256" or "sha1"
  };
  struct VerifyFailed {
    std::string text;
  };
  struct Download {
    download::DownloadError error;
  };
  struct Other {
    std::string text;
  };
  struct Cancelled {};

  std::variant<MissingHash, HashMismatch, VerifyFailed, Download, Other, Cancelled> kind;
};

// "Отказ в загрузке {url}: отсутствует ожидаемый хеш (требуется проверка целостности)",
// "Hash mismatch for {url} ({algorithm}): expected {e}, got {g}", "Failed to verify {text}",
// the download error's text, the text alone, "Cancelled".
[[nodiscard]] std::string to_string(const VerifiedDownloadError& error);

struct ExpectedDigest {
  std::string hex;  // either letter case
  qh_hash::digest::HashAlgorithm algorithm = qh_hash::digest::HashAlgorithm::Sha256;
};

// The pauses of the verified download (injectable for tests).
struct VerifyTiming {
  // The pause after failed attempt n is n x pause_unit (0.5 s, then 1 s).
  std::chrono::steady_clock::duration pause_unit = std::chrono::milliseconds(500);
  // The retrying delete: 5 tries, pauses growing by this much.
  std::chrono::steady_clock::duration remove_pause = std::chrono::milliseconds(100);
};

struct VerifiedDownloadRequest {
  // The API base, the client that follows no redirects and the mirrored publisher hosts.
  api::ApiContext api;
  // Names the file in log lines.
  std::string label;
  std::string url;
  std::filesystem::path path;
  std::optional<ExpectedDigest> expected = std::nullopt;
  // Passed unchanged to every transfer.
  download::DownloadOptions options = {};
  download::ProgressFn progress = {};
  std::shared_ptr<qh_hash::cache::HashCache> cache = nullptr;
  VerifyTiming timing = {};
  // The caller has deleted the old file and made its folder (prepare_targets): the
  // first attempt goes straight to the transfer, without a trip of its own.
  bool target_ready = false;
};

// Blocking. Readies the targets of many downloads in one go, as each download's first
// attempt would: deletes the old file and makes its folder (each folder once). Gives,
// per path, whether it is ready; a path that is not (a file that would not go, a
// folder that could not be made) is left to its download's own attempt.
[[nodiscard]] std::vector<bool> prepare_targets(std::span<const std::filesystem::path> paths);

// Succeeds when the file at path has the expected digest.
[[nodiscard]] asio::awaitable<std::expected<void, VerifiedDownloadError>> download_verified(
    VerifiedDownloadRequest request);

// Deletes a file that failed (or is about to be replaced): 5 tries, pauses
// growing by `pause`; a missing file counts as deleted.
[[nodiscard]] asio::awaitable<std::expected<void, qh_paths::IoError>> remove_rejected_file(
    std::filesystem::path path, std::chrono::steady_clock::duration pause = std::chrono::milliseconds(100));

// Same length and equal ignoring ASCII letter case.
[[nodiscard]] bool digest_matches(std::string_view computed, std::string_view expected);

}  // namespace qh_net::secure
