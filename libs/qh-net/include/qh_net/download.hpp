// Streaming download of one file: the body is written to the target path as it
// arrives, with head and chunk time-outs, retries with growing pauses,
// resuming a partial file of at least 1 MiB with a range request, the switch to
// the community's mirror for the publisher's download hosts, progress reports and
// cancellation. Checking a digest is the caller's business (qh_net/verified_download.hpp).
//
//   qh_net::download::DownloadRequest request{
//       .client = api.no_redirect_client, .api_base = api.base_url,
//       .url = "https://libraries.example/org/x.jar", .path = home / "libraries/org/x.jar",
//       .options = {.headers_timeout = 30s, .body_timeout = 300s, .cancel = run_token, .attempts = 3},
//       .progress = [](std::uint64_t done, std::uint64_t total, std::uint32_t pct) { ... },
//       .publisher_hosts = api.publisher_hosts};
//   auto done = co_await qh_net::download::download_to_file(std::move(request));
//   if (!done) log(qh_net::download::to_string(done.error()));
//
// Files are written in place under their final name. A failed download may leave
// a partial file there (later attempts of the same call resume it); cancellation
// while the body streams deletes it, cancellation during a pause keeps it. A file
// is good only once its caller has checked its digest. A body larger than the
// expected size (or, when none is given, the size cap) or its Content-Length ends
// the download at once, without a further attempt at that URL, and leaves no file:
// that is the host's lie, not a fault of the network. A body that stalls or
// trickles below the low-speed limit fails its attempt as a broken connection does.
// Body bytes are gathered up to kWriteBatch and then written from the blocking pool
// in pieces of at most kWritePiece bytes; a body whose expected size is at most
// kWholeBody is gathered whole and written, hashed and closed together. A body
// that breaks off is written up to its last byte first, so that a later attempt can
// resume from it.
//
// download_file also tells the file's length and time, and, when the request names
// an algorithm, the digest of the whole file computed while the bytes are written
// (a resumed file's kept bytes are read once to start it), so that the caller needs
// no second read:
//   request.digest = HashAlgorithm::Sha1;
//   auto done = co_await qh_net::download::download_file(std::move(request));
//   if (done && done->digest == expected) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "qh_hash/digest.hpp"
#include "qh_http/client.hpp"
#include "qh_net/config.hpp"
#include "qh_net/download_error.hpp"
#include "qh_rt/cancel.hpp"

namespace qh_net::download {

using Duration = std::chrono::steady_clock::duration;

// The low-speed limit of a download's body: fewer than 1 KiB a second over 30 s.
// A download shares the player's line with the synchronisation's other downloads
// (up to 8 at once), so a line of 256 kbit/s still gives each some 4 KiB a second,
// four times the limit; 30 s rides out the silences of a lossy line (TCP's
// retransmission waits of 1, 2, 4 and 8 s in a row) while a body that stalls or
// trickles is given up ten times sooner than the 300 s chunk wait would.
inline constexpr std::uint64_t kLowSpeedLimit = 1024;
inline constexpr std::chrono::seconds kLowSpeedTime{30};

// (bytes received so far, the resumed part included, full size, percent);
// called from any worker thread, at most once per 100 ms and once more with
// 100 % at the end; must not block.
using ProgressFn = std::function<void(std::uint64_t, std::uint64_t, std::uint32_t)>;

struct DownloadOptions {
  // The longest wait from sending a request to its status line and headers.
  Duration headers_timeout = std::chrono::seconds(30);
  // The longest wait for each body chunk.
  Duration body_timeout = std::chrono::seconds(300);
  // The low-speed limit of a body: an attempt whose body brings fewer than
  // low_speed_limit x low_speed_time bytes within a span of low_speed_time (spans
  // follow one another from the head's arrival) fails like a broken connection:
  // what arrived stays for a later attempt to resume, and the attempt is retried.
  // It bounds a body that trickles, which the chunk time-out alone lets go on for
  // ever. A limit of 0 turns it off.
  std::uint64_t low_speed_limit = kLowSpeedLimit;
  Duration low_speed_time = kLowSpeedTime;
  // Shared with whoever may cancel; none stands for a token nobody cancels.
  std::optional<qh_rt::CancellationToken> cancel = std::nullopt;
  // Attempts per URL; 0 counts as 1.
  std::uint32_t attempts = 1;
  // The pause after failed attempt n is min(first_pause x 2^(n-1), max_pause).
  Duration first_pause = std::chrono::milliseconds(1000);
  Duration max_pause = std::chrono::milliseconds(5000);
  // The file's size when the caller knows it (a manifest's size). The body may
  // never grow beyond it, nor beyond the announced Content-Length: the attempt
  // fails with SizeMismatch as soon as it would, and the file is deleted.
  std::optional<std::uint64_t> expected_size = std::nullopt;
  // The bound of a body whose size nobody knows (no expected size): past it the
  // attempt fails as for an expected size.
  std::uint64_t size_cap = kDefaultDownloadSizeCap;
  // Starts the write-back of the file's bytes to the disk as they are stored
  // (sync_file_range), so that a later flush of the file system (the caller's) finds
  // little left to write. Nothing is made durable by this alone.
  bool start_writeback = false;
};

struct DownloadRequest {
  // One of the core's pinned clients; the verified download uses the one that
  // follows no redirects, so that a redirect fails like any other status.
  std::shared_ptr<qh_http::HttpClient> client;
  // The launcher API base, used only to form mirror URLs.
  std::string api_base;
  std::string url;
  std::filesystem::path path;
  DownloadOptions options = {};
  ProgressFn progress = {};
  // The publisher hosts the mirror serves.
  PublisherHosts publisher_hosts = {};
  // download_file: the digest to compute while the body is written.
  std::optional<qh_hash::digest::HashAlgorithm> digest = std::nullopt;
  // The caller has just made the target's parent folder: it is not made again.
  bool parent_ready = false;
};

// What a finished download left: the file's length and modification time (as
// qh_paths::node::stat gives them, read after it was closed) and the digest of all
// of its bytes when the request asked for one.
struct Downloaded {
  std::uint64_t length = 0;
  double mtime_ms = 0.0;
  std::optional<std::string> digest;
};

// Creates the target's parent folders, then downloads the URL, or, for a URL of a
// publisher host, tries it once and falls back to the mirror (directly when the
// host is already known to be unreachable).
[[nodiscard]] asio::awaitable<std::expected<void, DownloadError>> download_to_file(DownloadRequest request);

// download_to_file, telling what it wrote.
[[nodiscard]] asio::awaitable<std::expected<Downloaded, DownloadError>> download_file(DownloadRequest request);

// Up to options.attempts attempts for one URL, without mirror and folder creation.
[[nodiscard]] asio::awaitable<std::expected<void, DownloadError>> download_attempt(
    std::shared_ptr<qh_http::HttpClient> client, std::string url, std::filesystem::path path,
    DownloadOptions options, ProgressFn progress);

// The pause after failed attempt n (from 1): min(first x 2^(n-1), max).
[[nodiscard]] Duration retry_pause(std::uint32_t attempt, Duration first = std::chrono::milliseconds(1000),
                                   Duration max = std::chrono::milliseconds(5000));

// The largest single write into the target file: large writes are slow per byte
// on some disks, and a slow write lets the next chunk grow.
inline constexpr std::size_t kWritePiece = 128u << 10;

// Body bytes gathered before one trip to the blocking pool writes them (the last
// bytes of a body go at its end).
inline constexpr std::size_t kWriteBatch = 256u << 10;

// A body expected to be at most this long is gathered whole: its consumer is woken
// once for it, and one job writes, hashes and closes it (on the blocking pool, or
// where the bytes are when they fit one write piece).
inline constexpr std::size_t kWholeBody = 1u << 20;

// A partial file shorter than this is fetched again from its start.
inline constexpr std::uint64_t kMinResumeBytes = 1u << 20;

}  // namespace qh_net::download
