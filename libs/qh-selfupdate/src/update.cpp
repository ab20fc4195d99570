/*
 * Drives the self-update as one coroutine: cheap checks that need no network come first, then the
 * download, the acceptance checks and finally the platform's runner. Each stage can end the
 * procedure, and the installer is started only after all acceptance checks pass. Opening, writing
 * and flushing the installer, and running it, happen on the blocking pool, so the coroutine is not
 * held up by them. Jobs own what they use through shared pointers or copies. Progress moves from
 * 30 through 40 to 90 for the download and 95 before the start.
 */
#include <qh_selfupdate/update.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qh_base/fd.hpp>
#include <qh_hash/digest.hpp>
#include <qh_http/client.hpp>
#include <qh_net/download_error.hpp>
#include <qh_net/speed.hpp>
#include <qh_net/verified_download.hpp>
#include <qh_paths/fs_error.hpp>
#include <qh_platform/uninstall.hpp>
#include <qh_rt/blocking.hpp>
#include <qh_security/launcher_version.hpp>
#include <qh_security/signature.hpp>
#include <qh_security/url.hpp>
#include <qh_security/url_policy.hpp>
#include <qh_selfupdate/content_disposition.hpp>
#include <qh_selfupdate/installers.hpp>

#include <qh_log/log.hpp>

namespace qh_selfupdate {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qh_paths::node::FsError;

constexpr std::string_view kFolderPrefix = "quendarholm-launcher-update-";
// How many following numbers are tried when the update folder's name is taken.
constexpr std::uint64_t kFolderNameTries = 100;

constexpr std::string_view kUntrustedSource = "Обновление отклонено: недоверенный источник";
constexpr std::string_view kUnsigned = "Обновление отклонено: ответ не подписан";
constexpr std::string_view kBadSignature = "Обновление отклонено: ошибка проверки подписи";
constexpr std::string_view kNoDigest = "Обновление отклонено: нет контрольной суммы";
constexpr std::string_view kDigestMismatch = "Обновление отклонено: контрольная сумма не совпала";
constexpr std::string_view kWrongType = "Обновление отклонено: неверный тип установщика";

// Wraps the sink so that an empty one turns both calls into no-ops. It keeps a reference, so the
// sink must outlive the reporter and everything that holds it.
class Reporter {
 public:
  explicit Reporter(const UpdateSink& sink) : m_sink(sink) {}
  void progress(std::string text, std::uint8_t percent) const {
    if (m_sink) m_sink(UpdateEvent{UpdateEvent::Progress{std::move(text), percent}});
  }
  void notice(std::string_view text) const {
    if (m_sink) m_sink(UpdateEvent{UpdateEvent::Notice{std::string(text)}});
  }

 private:
  const UpdateSink& m_sink;
};

UpdateOutcome no_update() { return {UpdateOutcome::NoUpdate{}}; }
UpdateOutcome refused() { return {UpdateOutcome::Refused{}}; }
UpdateOutcome failed(std::string text) { return {UpdateOutcome::Failed{std::move(text)}}; }

// Best effort: a failure to clean up changes nothing of the outcome.
void remove_folder(const fs::path& folder) { (void)qh_platform::uninstall::remove_tree(folder); }
void delete_file(const fs::path& file) { ::unlink(file.c_str()); }

// One private mkdir of "<prefix><millis>"; a name that exists, whatever it
// is, is passed over for the next number.
std::expected<fs::path, FsError> make_update_folder(const fs::path& temp_dir, std::uint64_t millis) {
  int last_error = EEXIST;
  for (std::uint64_t i = 0; i < kFolderNameTries; ++i) {
    fs::path folder = temp_dir / (std::string(kFolderPrefix) + std::to_string(millis + i));
    // mkdir creates the folder or fails in a single step, so there is no gap between testing a
    // name and taking it. With millis 1000 and that name taken, 1001 is tried next, up to 1099.
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    last_error = errno;
    // Only a taken name is worth another try; a missing parent or a lack of permission would fail
    // the same way for each number.
    if (last_error != EEXIST) return std::unexpected(FsError::from_errno("mkdir", folder, last_error));
  }
  return std::unexpected(
      FsError::from_errno("mkdir", temp_dir / (std::string(kFolderPrefix) + std::to_string(millis)), last_error));
}

// The installer file while the body arrives; shared with the blocking work
// that writes it.
struct InstallerFile {
  qh_base::UniqueFd fd;
};

// Runs job (0 or an errno value) on the blocking pool; work dropped at
// shutdown reads as ECANCELED.
asio::awaitable<int> blocking_errno(std::function<int()> job) {
  try {
    const int result = co_await qh_rt::run_blocking(std::move(job));
    co_return result;
  } catch (const qh_rt::BlockingDropped&) {
    co_return ECANCELED;
  }
}

std::string progress_text(std::uint64_t percent, double speed) {
  std::string text = fmt::format("Загрузка установщика: {}%", percent);
  if (speed > 0) text += fmt::format(" ({:.2f} МБ/с)", speed);
  return text;
}

template <class T>
T floor_clamped(double value) {
  // The value is clamped before the cast because converting a double outside the target's range is
  // undefined behaviour. For std::uint8_t, 300.7 gives 255 and 52.5 gives 52.
  const double top = static_cast<double>(std::numeric_limits<T>::max());
  return static_cast<T>(std::clamp(std::floor(value), 0.0, top));
}

// The download's progress: a report at most every interval, and only with a known total.
class DownloadProgress {
 public:
  DownloadProgress(const Reporter& report, std::uint64_t total, Clock::duration interval)
      : m_report(report), m_total(total), m_interval(interval), m_last_time(Clock::now()) {}

  void add(std::uint64_t bytes) {
    m_written += bytes;
    const auto now = Clock::now();
    const auto elapsed = now - m_last_time;
    // Bytes are counted above even when no report is due, so the next report covers everything
    // since the last one.
    if (elapsed < m_interval) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // The speed covers only the span since the last report, in units of 1048576 bytes: 3145728
    // bytes in 0.5 s give 6.00.
    if (seconds > 0) m_speed = static_cast<double>(m_written - m_last_bytes) / seconds / 1048576.0;
    m_last_time = now;
    m_last_bytes = m_written;
    // The speed is updated before this exit, so finish can still show it when the total is
    // unknown. The exit also prevents a division by zero.
    if (m_total == 0) return;
    const double share = static_cast<double>(m_written) / static_cast<double>(m_total);
    const auto percent = floor_clamped<std::uint32_t>(share * 100.0);
    // The download fills the splash range from 40 to 90. With 50 of 200 bytes written the share is
    // 0.25, so the text says 25% and the splash gets 52.
    const auto splash = floor_clamped<std::uint8_t>(share * 50.0 + 40.0);
    m_report.progress(progress_text(percent, m_speed), splash);
  }
  void finish() const { m_report.progress(progress_text(100, m_speed), 90); }

 private:
  const Reporter& m_report;
  std::uint64_t m_total;
  Clock::duration m_interval;
  Clock::time_point m_last_time;
  std::uint64_t m_written = 0;
  std::uint64_t m_last_bytes = 0;
  double m_speed = 0.0;
};

// The two timeouts get fixed texts, so they read the same whatever message the client attached;
// other errors keep their own message.
std::string http_error_text(const qh_http::HttpError& error) {
  switch (error.kind) {
    case qh_http::HttpErrorKind::HeadTimeout: return "Headers Timeout Error";
    case qh_http::HttpErrorKind::BodyTimeout: return "Body Timeout Error";
    default: return error.message;
  }
}

// The installer's file name: the answer's Content-Disposition when it names a
// safe one, else the default.
std::string installer_name(const qh_http::Response& response, const std::string& default_name) {
  const auto header = response.header("content-disposition");
  if (!header || !is_visible_ascii_header(*header)) return default_name;
  return filename_from_content_disposition(*header).value_or(default_name);
}

// One attempt, no resumption; the installer's path, or the failure's text.
asio::awaitable<std::expected<fs::path, std::string>> download_installer(const std::string& url,
                                                                         const fs::path& folder,
                                                                         const std::string& default_name,
                                                                         qh_http::HttpClient& http,
                                                                         const Reporter& report,
                                                                         const UpdateLimits& limits) {
  if (!url.starts_with("https:"))
    co_return std::unexpected("Отказ в загрузке по небезопасному протоколу: " + url);

  qh_http::Request request;
  request.url = url;
  auto response = co_await http.send(std::move(request), limits.head_timeout);
  if (!response) co_return std::unexpected(http_error_text(response.error()));
  // Any status but 200 fails, other 2xx codes included, since the body is taken to be the whole
  // installer.
  if (response->status() != 200)
    co_return std::unexpected(fmt::format("Failed to download {}, status: {}", url, response->status()));

  const fs::path path = folder / installer_name(*response, default_name);
  // An unannounced length gives a total of 0, which silences the percentage reports, while the
  // bound falls back to the configured maximum.
  const std::uint64_t total = response->content_length().value_or(0);
  const std::uint64_t bound = response->content_length().value_or(limits.max_bytes);
  const auto too_long = [](std::uint64_t expected, std::uint64_t got) {
    return qh_net::download::to_string(
        qh_net::download::DownloadError{qh_net::download::DownloadError::SizeMismatch{expected, got}});
  };
  // An announced length above the maximum ends the attempt before a file is created or a body byte
  // is read.
  if (bound > limits.max_bytes) co_return std::unexpected(too_long(limits.max_bytes, bound));

  // Each job holds a shared pointer to the file, so the descriptor stays open while a job still
  // uses it, even if this coroutine is destroyed in the meantime.
  auto file = std::make_shared<InstallerFile>();
  std::function<int()> open_job = [file, path] {
    file->fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return file->fd ? 0 : errno;
  };
  if (const int error = co_await blocking_errno(std::move(open_job)); error != 0)
    co_return std::unexpected(FsError::from_errno("open", path, error).to_string());

  DownloadProgress progress(report, total, limits.report_interval);
  std::uint64_t received = 0;
  qh_net::LowSpeedWatch speed(limits.low_speed_limit, limits.chunk_timeout, std::chrono::steady_clock::now());
  for (;;) {
    // The deadline is computed anew for each chunk, so it limits the wait between chunks and not
    // the whole download; the speed watch covers bodies that keep trickling in.
    auto chunk = co_await qh_net::next_chunk_watched(*response, std::chrono::steady_clock::now() + limits.chunk_timeout,
                                                     speed);
    // A body that was too slow is reported with the timeout text, whatever error the failed read
    // carries.
    if (!chunk) co_return std::unexpected(speed.failed() ? "Body Timeout Error" : http_error_text(chunk.error()));
    // A successful read without a chunk marks the end of the body.
    if (!*chunk) break;
    // A body beyond its bound ends the download before any more of it is written.
    if ((**chunk).size() > bound - received) co_return std::unexpected(too_long(bound, received + (**chunk).size()));
    received += (**chunk).size();
    speed.received((**chunk).size());
    // The chunk is moved from here, so its size had to be counted above. Shared ownership keeps
    // the bytes alive until the write job is done with them.
    auto data = std::make_shared<std::string>(std::move(**chunk));
    std::function<int()> write_job = [file, data] { return qh_base::write_all(file->fd.get(), *data); };
    // Each write is awaited before the next chunk is read, which keeps the bytes in order and at
    // most one chunk waiting for the disk.
    if (const int error = co_await blocking_errno(std::move(write_job)); error != 0)
      co_return std::unexpected(FsError::from_errno("write", path, error).to_string());
    progress.add(data->size());
  }

  // The file is flushed and closed before its path is returned, so the acceptance checks and the
  // runner reopen a finished file and late write errors still count as a failed download.
  std::function<int()> flush_job = [file] {
    if (::fsync(file->fd.get()) != 0) return errno;
    return file->fd.close_checked();
  };
  if (const int error = co_await blocking_errno(std::move(flush_job)); error != 0)
    co_return std::unexpected(FsError::from_errno("fsync", path, error).to_string());
  progress.finish();
  co_return path;
}

// The installer address when it is on the launcher API host.
std::optional<std::string> trusted_source(const LauncherVersionResponse& record, Platform platform,
                                          const qh_http::HttpClient& http) {
  // An address that is missing, cannot be parsed or has no host is treated like one on a foreign
  // host. On success the published text is returned unchanged, not rebuilt from the parsed form.
  auto source = installer_source(record, platform);
  if (!source.url) return std::nullopt;
  const auto url = qh_security::Url::parse(*source.url);
  if (!url || !url->host() || url->hostname().empty()) return std::nullopt;
  if (!qh_security::is_api_host(url->hostname(), http.config().trust)) return std::nullopt;
  return source.url;
}

// The acceptance checks of the downloaded installer, in their order; the
// refusal's text, or nothing when it may be started.
asio::awaitable<std::optional<std::string_view>> refusal_of(const LauncherVersionResponse& record,
                                                            const nlohmann::ordered_json& object,
                                                            Platform platform, const fs::path& installer) {
  // The signature is checked over the JSON object while the digest comes from the record, so the
  // caller must pass both from the same answer. The result has three states: no value means the
  // check itself failed, false means unsigned, and true lets the checks go on.
  const auto signature = qh_security::verify_launcher_version(object);
  if (!signature) {
    delete_file(installer);
    co_return kBadSignature;
  }
  if (!*signature) co_return kUnsigned;
  const auto published = qh_security::sha256_for_platform(record, platform);
  if (!published) co_return kNoDigest;
  const auto digest = co_await qh_hash::digest::file_digest(installer, qh_hash::digest::HashAlgorithm::Sha256);
  // A file whose digest cannot be computed is refused just like one with a different digest.
  if (!digest || !qh_net::secure::digest_matches(*digest, *published)) {
    delete_file(installer);
    co_return kDigestMismatch;
  }
  // The type check comes last, so the file's content is looked at only once its digest has
  // matched.
  if (!is_installer_file(installer, platform)) {
    delete_file(installer);
    co_return kWrongType;
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<UpdateOutcome> check_and_update(LauncherVersionResponse record, nlohmann::ordered_json object,
                                                std::string current_version, bool release_build, Platform platform,
                                                fs::path temp_dir, std::shared_ptr<qh_http::HttpClient> http,
                                                UpdateSink sink, UpdateLimits limits) {
  // The parameters are taken by value and live in the coroutine's frame, so this reference to the
  // sink, and those passed to the helpers below, stay valid across every suspension.
  const Reporter report(sink);
  if (!release_build) {
    qh_log::info("[App] Dev / -dev build detected, skipping auto-update");
    report.progress("Dev-сборка — обновление пропущено", 50);
    co_return no_update();
  }
  if (!record.version) {
    report.progress("Проверка обновлений недоступна", 50);
    co_return no_update();
  }
  report.progress("Текущая версия: " + current_version + ", доступна: " + *record.version, 30);
  // The versions are compared as plain text for equality, with no notion of newer: running "2.0.0"
  // while "1.9.0" is published also leads to a download.
  if (*record.version == current_version) {
    report.progress("Лаунчер актуален!", 50);
    co_return no_update();
  }
  report.progress("Найдено обновление! Загрузка установщика...", 40);

  if (!http) co_return failed("HTTP client unavailable");
  const auto url = trusted_source(record, platform, *http);
  if (!url) {
    report.notice(kUntrustedSource);
    co_return refused();
  }

  // Asked before the folder is made and anything is downloaded, so a launcher that cannot be
  // replaced costs no traffic and leaves nothing to clean up.
  const TargetCheck target = check_update_target(platform);
  if (const auto* refusal = std::get_if<TargetCheck::Refusal>(&target.value)) {
    report.notice(refusal->message);
    co_return refused();
  }
  if (const auto* failure = std::get_if<TargetCheck::Failure>(&target.value)) co_return failed(failure->text);

  const std::uint64_t millis = limits.millis ? limits.millis() : unix_millis();
  const auto folder = make_update_folder(temp_dir, millis);
  if (!folder) co_return failed(folder.error().to_string());

  const std::string default_name = installer_source(record, platform).default_file_name;
  const auto installer = co_await download_installer(*url, *folder, default_name, *http, report, limits);
  if (!installer) {
    remove_folder(*folder);
    co_return failed(installer.error());
  }

  // Some refusals delete the installer themselves and some leave it; removing the folder here
  // covers both. The notice goes out first because the outcome carries no text.
  if (const auto refusal = co_await refusal_of(record, object, platform, *installer)) {
    report.notice(*refusal);
    remove_folder(*folder);
    co_return refused();
  }

  report.progress("Установщик загружен. Запуск...", 95);
  // Paths are captured as copies because the job runs on another thread and must not depend on
  // this frame.
  std::function<std::expected<std::chrono::milliseconds, std::string>()> run =
      [installer_path = *installer, update_dir = *folder, platform] {
        return run_update(installer_path, update_dir, platform);
      };
  // The empty error is only a starting value; it is replaced either by the job's result or by the
  // text for a job dropped at shutdown.
  std::expected<std::chrono::milliseconds, std::string> started = std::unexpected(std::string());
  try {
    started = co_await qh_rt::run_blocking(std::move(run));
  } catch (const qh_rt::BlockingDropped& dropped) {
    started = std::unexpected(std::string(dropped.what()));
  }
  if (!started) co_return failed(started.error());
  co_return UpdateOutcome{UpdateOutcome::Started{*started}};
}

}  // namespace qh_selfupdate
