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
#include "qh_log/log.hpp"
#include "qh_net/mirror.hpp"
#include "qh_net/resume.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_rt/time.hpp"

namespace qh_net::download {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qh_paths::node::FsError;

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The target file while an attempt writes it. Shared with the write running on the
// blocking pool, so that an abandoned download closes it only after that write.
struct TargetFile {
  int fd = -1;
  TargetFile() = default;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile() {
    if (fd >= 0) ::close(fd);
  }
};
using FilePtr = std::shared_ptr<TargetFile>;

enum class OpenMode : std::uint8_t { Truncate, Append };

DownloadError fs_error(std::string_view op, fs::path path, int os_error) {
  return {DownloadError::Fs{FsError::from_errno(op, std::move(path), os_error)}};
}

// Runs fn (giving 0 or an errno value) on the blocking pool; work dropped at
// shutdown reads as ECANCELED.
template <class F>
asio::awaitable<int> blocking_errno(F fn) {
  try {
    int result = co_await qh_rt::run_blocking(std::move(fn));
    co_return result;
  } catch (const qh_rt::BlockingDropped&) {
    co_return ECANCELED;
  }
}

asio::awaitable<std::expected<FilePtr, int>> open_target(fs::path path, OpenMode mode) {
  auto file = std::make_shared<TargetFile>();
  auto job = [file, path = std::move(path), mode] {
    const int flags = O_WRONLY | O_CLOEXEC | (mode == OpenMode::Truncate ? O_CREAT | O_TRUNC : O_APPEND);
    file->fd = ::open(path.c_str(), flags, 0644);
    return file->fd < 0 ? errno : 0;
  };
  int error = co_await blocking_errno(std::move(job));
  if (error != 0) co_return std::unexpected(error);
  co_return file;
}

// Closes the file and reads the target's length: 0 or the errno value, with the
// operation that failed.
struct Finish {
  int error = 0;
  std::string_view op = "write";
  std::uint64_t length = 0;
};

asio::awaitable<Finish> finish_target(FilePtr file, fs::path path) {
  auto result = std::make_shared<Finish>();
  auto job = [file = std::move(file), path = std::move(path), result]() mutable {
    const int fd = std::exchange(file->fd, -1);
    if (fd >= 0 && ::close(fd) != 0) {
      result->error = errno;
      return result->error;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      result->error = errno;
      result->op = "stat";
      return result->error;
    }
    result->length = static_cast<std::uint64_t>(st.st_size);
    return 0;
  };
  int error = co_await blocking_errno(std::move(job));
  if (error != 0 && result->error == 0) result->error = error;
  co_return *result;
}

asio::awaitable<void> delete_target(FilePtr file, fs::path path) {
  auto job = [file = std::move(file), path = std::move(path)]() mutable {
    file.reset();
    std::error_code ignored;
    fs::remove(path, ignored);
    return 0;
  };
  int ignored = co_await blocking_errno(std::move(job));
  (void)ignored;
}

// The length of the file at path, or nothing when it cannot be read.
asio::awaitable<std::optional<std::uint64_t>> file_length(fs::path path) {
  auto length = std::make_shared<std::optional<std::uint64_t>>();
  auto job = [path = std::move(path), length] {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    *length = static_cast<std::uint64_t>(st.st_size);
    return 0;
  };
  int error = co_await blocking_errno(std::move(job));
  if (error != 0) co_return std::nullopt;
  co_return *length;
}

// What download_attempt keeps from one attempt to the next.
struct AttemptState {
  std::shared_ptr<qh_http::HttpClient> client;
  std::string url;
  fs::path path;
  DownloadOptions options;
  qh_rt::CancellationToken cancel;
  ProgressFn progress;
  std::optional<ResumeInfo> resume;
};

DownloadError cancelled() { return {DownloadError::Cancelled{}}; }

qh_http::Request build_request(const std::string& url, std::uint64_t resume_from, const std::optional<ResumeInfo>& resume) {
  qh_http::Request request;
  request.url = url;
  if (resume_from > 0) {
    request.headers.emplace_back("Range", fmt::format("bytes={}-", resume_from));
    if (resume && resume->validator) request.headers.emplace_back("If-Range", *resume->validator);
  }
  return request;
}

void report(const ProgressFn& progress, std::uint64_t downloaded, std::uint64_t total) {
  progress(downloaded, total, qh_hash::digest::progress_percent(downloaded, total));
}

// One attempt: policy, request, status handling and the body into the file.
asio::awaitable<std::expected<void, DownloadError>> one_attempt(AttemptState& st) {
  auto checked = qh_security::check_url(st.url, st.client->config().trust);
  if (!checked) co_return std::unexpected(DownloadError{DownloadError::Policy{checked.error()}});

  const auto start = Clock::now();
  std::uint64_t resume_from = 0;
  if (st.resume) {
    auto length = co_await file_length(st.path);
    if (length && *length >= kMinResumeBytes && *length < st.resume->total) resume_from = *length;
  }

  qh_http::Request request = build_request(st.url, resume_from, st.resume);
  auto sent = co_await st.client->send(std::move(request), st.options.headers_timeout);
  if (!sent) {
    if (sent.error().kind == qh_http::HttpErrorKind::HeadTimeout)
      co_return std::unexpected(DownloadError{DownloadError::Network{false, "Headers Timeout Error"}});
    co_return std::unexpected(map_request_error(sent.error(), st.url));
  }
  qh_http::Response response = std::move(*sent);

  std::uint64_t total = 0;
  // The most bytes the file may hold: the expected size, the announced one.
  std::optional<std::uint64_t> limit = st.options.expected_size;
  auto lower_limit = [&limit](std::uint64_t bound) { limit = limit ? std::min(*limit, bound) : bound; };
  FilePtr file;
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
    std::optional<ResumeInfo> fresh = resume_validator(response.headers(), total);
    if (total > 0)
      qh_log::debug("[Client] Expected file size: {} bytes ({:.2f} MB)", total, static_cast<double>(total) / 1048576.0);
    auto opened = co_await open_target(st.path, OpenMode::Truncate);
    if (!opened) co_return std::unexpected(fs_error("open", st.path, opened.error()));
    file = std::move(*opened);
    st.resume = std::move(fresh);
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
    auto opened = co_await open_target(st.path, OpenMode::Append);
    if (!opened) co_return std::unexpected(fs_error("open", st.path, opened.error()));
    file = std::move(*opened);
  } else {
    co_return std::unexpected(DownloadError{DownloadError::HttpStatus{st.url, response.status()}});
  }

  std::uint64_t downloaded = resume_from;
  auto last_report = start;
  for (;;) {
    auto chunk_wait = response.next_chunk(st.options.body_timeout);
    auto cancel_wait = st.cancel.cancelled();
    auto next = co_await qh_rt::first_of(std::move(chunk_wait), std::move(cancel_wait));
    if (next.index() == 1) {
      co_await delete_target(std::move(file), st.path);
      co_return std::unexpected(cancelled());
    }
    auto& chunk = std::get<0>(next);
    if (!chunk) {
      if (chunk.error().kind == qh_http::HttpErrorKind::BodyTimeout)
        co_return std::unexpected(DownloadError{DownloadError::Network{false, "Body Timeout Error"}});
      co_return std::unexpected(map_request_error(chunk.error(), st.url));
    }
    if (!*chunk) break;  // end of body

    const std::uint64_t size = (*chunk)->size();
    if (limit && size > *limit - std::min(downloaded, *limit)) {
      // More than the file can be: stop before writing any of it.
      st.resume.reset();
      co_await delete_target(std::move(file), st.path);
      co_return std::unexpected(DownloadError{DownloadError::SizeMismatch{*limit, downloaded + size}});
    }
    auto buffer = std::make_shared<qh_http::Chunk>(std::move(**chunk));
    auto job = [file, buffer] { return qh_base::write_all(file->fd, *buffer, kWritePiece); };
    int written = co_await blocking_errno(std::move(job));
    if (written != 0) co_return std::unexpected(fs_error("write", st.path, written));
    response.recycle(std::move(*buffer));
    downloaded += size;
    if (st.progress && total > 0) {
      const auto now = Clock::now();
      if (now - last_report >= kProgressInterval) {
        last_report = now;
        report(st.progress, downloaded, total);
      }
    }
  }

  Finish finished = co_await finish_target(std::move(file), st.path);
  if (finished.error != 0) co_return std::unexpected(fs_error(finished.op, st.path, finished.error));
  if (st.progress && total > 0) st.progress(total, total, 100);
  if (total > 0 && finished.length != total)
    co_return std::unexpected(DownloadError{DownloadError::SizeMismatch{total, finished.length}});
  if (finished.length == 0) qh_log::warn("[Client] Downloaded file is empty (this may be intentional): {}", st.path.string());
  co_return std::expected<void, DownloadError>{};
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
  const std::uint32_t limit = options.attempts == 0 ? 1 : options.attempts;
  AttemptState st{std::move(client), std::move(url),     std::move(path), options,
                  options.cancel.value_or(qh_rt::CancellationToken()), std::move(progress), std::nullopt};
  std::optional<DownloadError> last_error;
  for (std::uint32_t attempt = 1; attempt <= limit; ++attempt) {
    auto outcome = co_await one_attempt(st);
    if (outcome) co_return outcome;
    if (outcome.error().is_cancelled()) co_return outcome;
    qh_log::warn("[Client] Download attempt {}/{} failed for {}: {}", attempt, limit, st.url, to_string(outcome.error()));
    if (const auto* size = std::get_if<DownloadError::SizeMismatch>(&outcome.error().kind); size && size->got > size->expected)
      st.resume.reset();
    last_error = std::move(outcome.error());
    if (attempt == limit) break;
    const Duration pause = retry_pause(attempt, st.options.first_pause, st.options.max_pause);
    qh_log::info("[Client] Retrying in {}ms...", std::chrono::duration_cast<std::chrono::milliseconds>(pause).count());
    auto slept = co_await qh_rt::sleep(pause, st.cancel);
    if (slept == qh_rt::SleepResult::Cancelled) co_return std::unexpected(cancelled());
  }
  if (last_error) co_return std::unexpected(std::move(*last_error));
  co_return std::unexpected(DownloadError{DownloadError::AttemptsExhausted{st.url, limit}});
}

asio::awaitable<std::expected<void, DownloadError>> download_to_file(DownloadRequest request) {
  qh_log::debug("[Client] Downloading file from: {} to: {}", request.url, request.path.string());
  if (fs::path parent = request.path.parent_path(); !parent.empty()) {
    auto job = [parent] {
      std::error_code ec;
      fs::create_directories(parent, ec);
      return ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
    };
    int made = co_await blocking_errno(std::move(job));
    if (made != 0) co_return std::unexpected(fs_error("mkdir", parent, made));
  }
  if (!request.options.cancel) request.options.cancel = qh_rt::CancellationToken();

  auto mirror = mirror_url(request.api_base, request.url, request.publisher_hosts);
  if (!mirror) {
    auto result = co_await download_attempt(request.client, request.url, request.path, request.options, request.progress);
    co_return result;
  }
  if (host_uses_mirror(mirror->host)) {
    auto result = co_await download_attempt(request.client, mirror->url, request.path, request.options, request.progress);
    co_return result;
  }

  DownloadOptions direct_options = request.options;
  direct_options.attempts = 1;
  auto direct = co_await download_attempt(request.client, request.url, request.path, direct_options, request.progress);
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
  auto result = co_await download_attempt(request.client, mirror->url, request.path, request.options, request.progress);
  co_return result;
}

}  // namespace qh_net::download
