// download_to_file and download_attempt: the attempt loop, one attempt's request,
// resume decision and body streaming, and the mirror fallback.
#include "qh_net/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "qh_base/fd.hpp"
#include "qh_hash/digest.hpp"
#include "qh_hash/hasher.hpp"
#include "qh_paths/files.hpp"
#include "qh_log/log.hpp"
#include "qh_net/mirror.hpp"
#include "qh_net/resume.hpp"
#include "qh_net/speed.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_rt/time.hpp"

namespace qh_net::download {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qh_paths::node::FsError;

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

enum class OpenMode : std::uint8_t { Truncate, Append };

// The target file while an attempt writes it, and the digest of the bytes it holds
// so far. Opened by the first job that stores bytes (or by the last one of an empty
// body). Shared with the job running on the blocking pool, so that an abandoned
// download closes it only after that job.
struct Target {
  fs::path path;
  OpenMode mode = OpenMode::Truncate;
  // Append: the bytes already in the file, hashed when it is opened.
  std::uint64_t kept = 0;
  qh_base::UniqueFd fd;
  std::optional<qh_hash::digest::Hasher> hasher;
  bool start_writeback = false;
};
using TargetPtr = std::shared_ptr<Target>;

// A failed file operation: 0 or the errno value, with the operation's name.
struct FileFault {
  int error = 0;
  std::string_view op = "write";
  explicit operator bool() const { return error != 0; }
};

DownloadError fs_error(std::string_view op, fs::path path, int os_error) {
  return {DownloadError::Fs{FsError::from_errno(op, std::move(path), os_error)}};
}

DownloadError fs_error(const FileFault& fault, fs::path path) { return fs_error(fault.op, std::move(path), fault.error); }

// Runs fn on the blocking pool; work dropped at shutdown gives `dropped`.
template <class R, class F>
asio::awaitable<R> on_pool(F fn, R dropped) {
  try {
    R result = co_await qh_rt::run_blocking(std::move(fn));
    co_return result;
  } catch (const qh_rt::BlockingDropped&) {
    co_return dropped;
  }
}

constexpr FileFault kDropped{ECANCELED, "write"};

// Blocking. Feeds the first `length` bytes of the open file to the hasher.
int hash_kept_bytes(Target& target, std::uint64_t length) {
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kWriteBatch)), '\0');
  std::uint64_t offset = 0;
  while (offset < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, buffer.size()));
    const ssize_t n = ::pread(target.fd.get(), buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // shorter than when the range was asked for
    target.hasher->update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Blocking. Opens the target unless it is open, then writes the bytes (in pieces of
// at most kWritePiece) and hashes them.
FileFault store(Target& target, std::string_view bytes) {
  if (!target.fd) {
    const bool append = target.mode == OpenMode::Append;
    const bool rehash = append && target.hasher && target.kept > 0;
    const int flags = O_CLOEXEC | (rehash ? O_RDWR : O_WRONLY) | (append ? O_APPEND : O_CREAT | O_TRUNC);
    target.fd.reset(::open(target.path.c_str(), flags, 0644));
    if (!target.fd) return {errno, "open"};
    if (rehash) {
      if (const int error = hash_kept_bytes(target, target.kept)) {
        target.fd.reset();
        return {error, "open"};
      }
    }
  }
  if (const int error = qh_base::write_all(target.fd.get(), bytes, kWritePiece)) return {error, "write"};
  if (target.hasher) target.hasher->update(bytes);
  // Pages already on their way are not queued again; a failure here only means the
  // later flush has more to do.
  if (target.start_writeback && !bytes.empty()) (void)::sync_file_range(target.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

// Stores the bytes on the blocking pool; `bytes` then holds its buffer again,
// emptied, for reuse. (The job owns the buffer while it runs, so that an abandoned
// wait never leaves it writing from freed memory.)
asio::awaitable<FileFault> store_on_pool(TargetPtr target, std::string& bytes) {
  auto shared = std::make_shared<std::string>(std::move(bytes));
  auto job = [target = std::move(target), shared] { return store(*target, *shared); };
  const FileFault fault = co_await on_pool(std::move(job), kDropped);
  bytes = std::move(*shared);
  bytes.clear();
  co_return fault;
}

// The end of a body: the last bytes stored, the file closed, its length and time read
// and the digest taken.
struct Finished {
  FileFault fault;
  std::uint64_t length = 0;
  double mtime_ms = 0.0;
  std::optional<std::string> digest;
};

// `rest` then holds its buffer again, emptied, as store_on_pool leaves it. A small
// body that nothing was written of yet (one write to a new file) is finished here,
// on the thread that holds its bytes: that costs less than the trip to the blocking
// pool and back.
asio::awaitable<Finished> finish_target(TargetPtr target, std::string& rest) {
  const bool here = !target->fd && target->kept == 0 && rest.size() <= kWritePiece;
  auto shared = std::make_shared<std::string>(std::move(rest));
  auto job = [target = std::move(target), shared] {
    Finished done;
    if (!shared->empty() || !target->fd) done.fault = store(*target, *shared);
    if (done.fault) return done;
    // The length and time of the file just written, read from its descriptor: the
    // close leaves both as they are.
    auto st = qh_paths::node::stat_open(target->fd.get());
    if (!st) {
      done.fault = {st.error().value() != 0 ? st.error().value() : EIO, "stat"};
      return done;
    }
    if (const int error = target->fd.close_checked()) {
      done.fault = {error, "write"};
      return done;
    }
    done.length = st->size;
    done.mtime_ms = st->mtime_ms;
    if (target->hasher) done.digest = target->hasher->finish();
    return done;
  };
  Finished done;
  if (here) {
    done = job();
  } else {
    Finished dropped;
    dropped.fault = kDropped;
    done = co_await on_pool(std::move(job), std::move(dropped));
  }
  rest = std::move(*shared);
  rest.clear();
  co_return done;
}

// Deletes the target (closing it first when it was opened).
asio::awaitable<void> delete_target(TargetPtr target, fs::path path) {
  auto job = [target = std::move(target), path = std::move(path)]() mutable {
    target.reset();
    std::error_code ignored;
    fs::remove(path, ignored);
    return 0;
  };
  (void)co_await on_pool(std::move(job), 0);
}

// The length of the file at path, or nothing when it cannot be read.
asio::awaitable<std::optional<std::uint64_t>> file_length(fs::path path) {
  auto job = [path = std::move(path)]() -> std::optional<std::uint64_t> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  };
  co_return co_await on_pool(std::move(job), std::optional<std::uint64_t>());
}

// What download_attempt keeps from one attempt to the next.
struct AttemptState {
  std::shared_ptr<qh_http::HttpClient> client;
  std::string url;
  fs::path path;
  DownloadOptions options;
  qh_rt::CancellationToken cancel;
  ProgressFn progress;
  std::optional<qh_hash::digest::HashAlgorithm> digest;
  std::optional<ResumeInfo> resume;
};

using Outcome = std::expected<Downloaded, DownloadError>;

DownloadError cancelled() { return {DownloadError::Cancelled{}}; }

// The body bytes gathered before a trip to the blocking pool writes them: the whole
// body when it is expected to be at most kWholeBody, else kWriteBatch.
std::size_t write_batch_for(const std::optional<std::uint64_t>& expected_size, std::uint64_t resume_from) {
  if (!expected_size || *expected_size <= resume_from) return kWriteBatch;
  const std::uint64_t left = *expected_size - resume_from;
  if (left > kWholeBody) return kWriteBatch;
  return std::max(kWriteBatch, static_cast<std::size_t>(left));
}

qh_http::Request build_request(const std::string& url, std::uint64_t resume_from, const std::optional<ResumeInfo>& resume,
                               std::size_t write_batch) {
  qh_http::Request request;
  request.url = url;
  // One wake-up per batch written, not one per read from the network.
  request.gather_bytes = write_batch;
  if (resume_from > 0) {
    request.headers.emplace_back("Range", fmt::format("bytes={}-", resume_from));
    if (resume && resume->validator) request.headers.emplace_back("If-Range", *resume->validator);
  }
  return request;
}

// Waits for the next piece of the body for at most the chunk time-out under the
// low-speed rule (next_chunk_watched): a body too slow is a Receive failure, as a
// broken connection is. Nothing when the token is cancelled first.
asio::awaitable<std::optional<ChunkResult>> await_chunk(qh_http::Response& response, const AttemptState& st,
                                                        LowSpeedWatch& speed) {
  auto raced = co_await qh_rt::first_of(next_chunk_watched(response, Clock::now() + st.options.body_timeout, speed),
                                        st.cancel.cancelled());
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(raced));
}

void report(const ProgressFn& progress, std::uint64_t downloaded, std::uint64_t total) {
  progress(downloaded, total, qh_hash::digest::progress_percent(downloaded, total));
}

// One attempt: policy, request, status handling and the body into the file. Body
// bytes are gathered up to the write batch (write_batch_for) before a job on the
// blocking pool writes them; the file is opened by the first such job.
asio::awaitable<Outcome> one_attempt(AttemptState& st) {
  auto checked = qh_security::check_url(st.url, st.client->config().trust);
  if (!checked) co_return std::unexpected(DownloadError{DownloadError::Policy{checked.error()}});

  const auto start = Clock::now();
  std::uint64_t resume_from = 0;
  if (st.resume) {
    auto length = co_await file_length(st.path);
    if (length && *length >= kMinResumeBytes && *length < st.resume->total) resume_from = *length;
  }

  const std::size_t write_batch = write_batch_for(st.options.expected_size, resume_from);
  qh_http::Request request = build_request(st.url, resume_from, st.resume, write_batch);
  auto sent = co_await st.client->send(std::move(request), st.options.headers_timeout);
  if (!sent) {
    if (sent.error().kind == qh_http::HttpErrorKind::HeadTimeout)
      co_return std::unexpected(DownloadError{DownloadError::Network{false, "Headers Timeout Error"}});
    co_return std::unexpected(map_request_error(sent.error(), st.url));
  }
  qh_http::Response response = std::move(*sent);

  std::uint64_t total = 0;
  // The most bytes the file may hold: the expected size (else the cap), the announced one.
  std::optional<std::uint64_t> limit = st.options.expected_size.value_or(st.options.size_cap);
  auto lower_limit = [&limit](std::uint64_t bound) { limit = limit ? std::min(*limit, bound) : bound; };
  auto target = std::make_shared<Target>();
  target->path = st.path;
  target->start_writeback = st.options.start_writeback;
  if (st.digest) target->hasher.emplace(*st.digest);
  // The resume data of a 200 answer, kept once the file has been opened for it.
  std::optional<ResumeInfo> fresh;
  if (response.status() == 200) {
    resume_from = 0;
    total = response.content_length().value_or(0);
    if (auto announced = response.content_length()) {
      if (limit && *announced > *limit) {
        st.resume.reset();
        co_await delete_target(nullptr, st.path);
        co_return std::unexpected(DownloadError{DownloadError::SizeMismatch{*limit, *announced}});
      }
      lower_limit(*announced);
    }
    st.resume.reset();
    fresh = resume_validator(response.headers(), total);
    if (total > 0)
      qh_log::debug("[Client] Expected file size: {} bytes ({:.2f} MB)", total, static_cast<double>(total) / 1048576.0);
    target->mode = OpenMode::Truncate;
  } else if (response.status() == 206 && resume_from > 0) {
    auto value = response.header("Content-Range");
    std::optional<ContentRange> range;
    if (value && is_visible_ascii(*value)) range = parse_content_range(*value);
    if (!range || range->first != resume_from || range->total != st.resume->total) {
      st.resume.reset();
      co_return std::unexpected(DownloadError{DownloadError::HttpStatus{st.url, 206}});
    }
    total = st.resume->total;
    if (auto announced = response.content_length(); announced && *announced > total - resume_from) {
      st.resume.reset();
      co_await delete_target(nullptr, st.path);
      co_return std::unexpected(DownloadError{DownloadError::SizeMismatch{total, resume_from + *announced}});
    }
    lower_limit(total);
    qh_log::info("[Client] Resuming {} from {} of {} bytes", st.url, resume_from, total);
    target->mode = OpenMode::Append;
    target->kept = resume_from;
  } else {
    co_return std::unexpected(DownloadError{DownloadError::HttpStatus{st.url, response.status()}});
  }
  // After a store: the file is open, so a 200 answer's resume data now applies to it.
  const auto opened = [&st, &fresh] {
    if (fresh) st.resume = std::exchange(fresh, std::nullopt);
  };

  std::uint64_t downloaded = resume_from;
  auto last_report = start;
  LowSpeedWatch speed(st.options.low_speed_limit, st.options.low_speed_time, Clock::now());
  std::string batch;  // received, not yet written
  for (;;) {
    // Bytes (or the end) already there are taken at once; only a wait races the
    // cancellation.
    std::optional<ChunkResult> next;
    if (!st.cancel.is_cancelled()) next = response.ready_chunk();
    if (!next) {
      next = co_await await_chunk(response, st, speed);
      if (!next) {
        co_await delete_target(std::move(target), st.path);
        co_return std::unexpected(cancelled());
      }
    }
    auto& chunk = *next;
    if (!chunk) {
      // What arrived stays in the file, so that a later attempt can resume from it.
      if (!co_await store_on_pool(target, batch)) opened();
      if (chunk.error().kind == qh_http::HttpErrorKind::BodyTimeout)
        co_return std::unexpected(DownloadError{DownloadError::Network{false, "Body Timeout Error"}});
      co_return std::unexpected(map_request_error(chunk.error(), st.url));
    }
    if (!*chunk) break;  // end of body

    qh_http::Chunk& bytes = **chunk;
    const std::uint64_t size = bytes.size();
    speed.received(size);
    if (limit && size > *limit - std::min(downloaded, *limit)) {
      // More than the file can be: stop before writing any of it.
      st.resume.reset();
      co_await delete_target(std::move(target), st.path);
      co_return std::unexpected(DownloadError{DownloadError::SizeMismatch{*limit, downloaded + size}});
    }
    // The chunk joins the gathered bytes unless they would have to move for it.
    if (!batch.empty() && batch.size() + bytes.size() > std::max(batch.capacity(), write_batch)) {
      const FileFault fault = co_await store_on_pool(target, batch);
      if (fault) co_return std::unexpected(fs_error(fault, st.path));
      opened();
    }
    if (batch.empty()) {
      batch.swap(bytes);
    } else {
      batch.append(bytes);
    }
    response.recycle(std::move(bytes));
    downloaded += size;
    // The announced body's last bytes go with the end, in the same trip that closes
    // the file and takes its digest.
    const bool all_there = total > 0 && downloaded >= total;
    if (batch.size() >= write_batch && !all_there) {
      const FileFault fault = co_await store_on_pool(target, batch);
      if (fault) co_return std::unexpected(fs_error(fault, st.path));
      opened();
    }
    if (st.progress && total > 0) {
      const auto now = Clock::now();
      if (now - last_report >= kProgressInterval) {
        last_report = now;
        report(st.progress, downloaded, total);
      }
    }
  }

  Finished finished = co_await finish_target(std::move(target), batch);
  response.recycle(std::move(batch));
  if (finished.fault) co_return std::unexpected(fs_error(finished.fault, st.path));
  opened();
  if (st.progress && total > 0) st.progress(total, total, 100);
  if (total > 0 && finished.length != total)
    co_return std::unexpected(DownloadError{DownloadError::SizeMismatch{total, finished.length}});
  if (finished.length == 0) qh_log::warn("[Client] Downloaded file is empty (this may be intentional): {}", st.path.string());
  co_return Downloaded{finished.length, finished.mtime_ms, std::move(finished.digest)};
}

// Up to the attempt limit attempts for one URL.
asio::awaitable<Outcome> attempts_for(std::shared_ptr<qh_http::HttpClient> client, std::string url, fs::path path,
                                      DownloadOptions options, ProgressFn progress,
                                      std::optional<qh_hash::digest::HashAlgorithm> digest) {
  const std::uint32_t limit = options.attempts == 0 ? 1 : options.attempts;
  AttemptState st{std::move(client), std::move(url), std::move(path), options,
                  options.cancel.value_or(qh_rt::CancellationToken()), std::move(progress), digest, std::nullopt};
  std::optional<DownloadError> last_error;
  for (std::uint32_t attempt = 1; attempt <= limit; ++attempt) {
    auto outcome = co_await one_attempt(st);
    if (outcome) co_return outcome;
    if (outcome.error().is_cancelled()) co_return outcome;
    qh_log::warn("[Client] Download attempt {}/{} failed for {}: {}", attempt, limit, st.url, to_string(outcome.error()));
    last_error = std::move(outcome.error());
    // A body beyond its size is the host's lie: asking again only gets it again.
    if (attempt == limit || last_error->is_overrun()) break;
    const Duration pause = retry_pause(attempt, st.options.first_pause, st.options.max_pause);
    qh_log::info("[Client] Retrying in {}ms...", std::chrono::duration_cast<std::chrono::milliseconds>(pause).count());
    auto slept = co_await qh_rt::sleep(pause, st.cancel);
    if (slept == qh_rt::SleepResult::Cancelled) co_return std::unexpected(cancelled());
  }
  if (last_error) co_return std::unexpected(std::move(*last_error));
  co_return std::unexpected(DownloadError{DownloadError::AttemptsExhausted{st.url, limit}});
}

std::expected<void, DownloadError> without_details(Outcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome).error());
  return {};
}

}  // namespace

Duration retry_pause(std::uint32_t attempt, Duration first, Duration max) {
  Duration pause = first;
  for (std::uint32_t i = 1; i < attempt && pause < max; ++i) pause *= 2;
  return std::min(pause, max);
}

asio::awaitable<std::expected<void, DownloadError>> download_attempt(std::shared_ptr<qh_http::HttpClient> client,
                                                                     std::string url, fs::path path,
                                                                     DownloadOptions options, ProgressFn progress) {
  auto outcome = co_await attempts_for(std::move(client), std::move(url), std::move(path), options, std::move(progress),
                                       std::nullopt);
  co_return without_details(std::move(outcome));
}

asio::awaitable<std::expected<Downloaded, DownloadError>> download_file(DownloadRequest request) {
  qh_log::debug("[Client] Downloading file from: {} to: {}", request.url, request.path.string());
  if (fs::path parent = request.path.parent_path(); !parent.empty() && !request.parent_ready) {
    auto job = [parent] {
      std::error_code ec;
      fs::create_directories(parent, ec);
      return ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
    };
    int made = co_await on_pool(std::move(job), ECANCELED);
    if (made != 0) co_return std::unexpected(fs_error("mkdir", parent, made));
  }
  if (!request.options.cancel) request.options.cancel = qh_rt::CancellationToken();
  const auto digest = request.digest;

  auto mirror = mirror_url(request.api_base, request.url, request.publisher_hosts);
  if (!mirror) {
    auto result = co_await attempts_for(request.client, request.url, request.path, request.options, request.progress, digest);
    co_return result;
  }
  if (host_uses_mirror(mirror->host)) {
    auto result = co_await attempts_for(request.client, mirror->url, request.path, request.options, request.progress, digest);
    co_return result;
  }

  DownloadOptions direct_options = request.options;
  direct_options.attempts = 1;
  auto direct = co_await attempts_for(request.client, request.url, request.path, direct_options, request.progress, digest);
  if (direct) co_return direct;
  if (direct.error().is_cancelled()) co_return direct;
  const std::string text = to_string(direct.error());
  const auto* network = std::get_if<DownloadError::Network>(&direct.error().kind);
  if (network && network->connect && add_mirrored_host(mirror->host)) {
    qh_log::warn("[Client] {} unreachable ({}), downloading its files via mirror {}", mirror->host, text,
                 request.api_base);
  } else {
    qh_log::warn("[Client] {} failed ({}), retrying via mirror", request.url, text);
  }
  auto result = co_await attempts_for(request.client, mirror->url, request.path, request.options, request.progress, digest);
  co_return result;
}

asio::awaitable<std::expected<void, DownloadError>> download_to_file(DownloadRequest request) {
  auto outcome = co_await download_file(std::move(request));
  co_return without_details(std::move(outcome));
}

}  // namespace qh_net::download
