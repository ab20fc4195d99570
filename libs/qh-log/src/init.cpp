/*
 * Chooses the log folder, builds the sink and pipeline on it, and publishes them for the whole
 * process. init tries the wanted folder, then a fresh one under the temporary folder, and
 * otherwise settles for standard output. The folder is recorded before any line is queued, and
 * logging is switched on only once the pipeline is installed. The guard it returns reverses this:
 * logging goes off first, then the pipeline is stopped.
 */
#include <qh_log/init.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <qh_log/daily_file_writer.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/text.hpp>

#include "global.hpp"
#include "pipeline.hpp"

namespace qh_log {

namespace detail {

namespace {

std::once_flag g_record_once;
std::filesystem::path g_recorded_dir;
// A flat copy that a signal handler can read without touching a path object; it stays empty until
// a folder is recorded.
char g_recorded_dir_c[4096] = {};

// Whether standard error is the very file standard output is (a terminal,
// or "2>&1"): it then has the ERROR lines already.
bool stderr_is_stdout() {
  struct stat out{};
  struct stat err{};
  if (::fstat(STDERR_FILENO, &err) != 0) return true;  // nowhere to copy to
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// The ERROR lines of whole formatted lines, copied to standard error so that
// whoever runs the launcher sees its errors apart from the rest.
class ErrorCopy {
 public:
  // Compared once, at construction; redirecting either stream later does not change the decision.
  ErrorCopy() : m_wanted(!stderr_is_stdout()) {}

  void write(std::string_view bytes) const {
    if (!m_wanted) return;
    std::string errors;
    while (!bytes.empty()) {
      const auto end = bytes.find('\n');
      // Keeps the line feed with its line; a last piece without one is taken whole.
      const std::string_view line = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
      bytes.remove_prefix(line.size());
      // "[time] [ERROR] message": the level follows the time's closing bracket.
      const auto head = line.find("] [");
      // Only the first "] [" counts, so brackets in the message cannot pass for a level. In
      // "[2025-01-31T09:05:07.042Z] [ERROR] x" it is found at 25, and the text from 28 on is
      // "ERROR] x".
      if (line.starts_with('[') && head != std::string_view::npos && line.substr(head + 3).starts_with("ERROR] "))
        errors.append(line);
    }
    if (!errors.empty()) echo_to(STDERR_FILENO, errors);
  }

 private:
  bool m_wanted;
};

// Standard output is served by the DailyFileWriter itself, whose echo is on by default. Its result
// is dropped, so a failing file does not keep ERROR lines from standard error.
class FileSink final : public Sink {
 public:
  explicit FileSink(std::filesystem::path dir) : m_writer(std::move(dir)) {}
  void write(std::string_view bytes) override {
    (void)m_writer.write(bytes);
    m_errors.write(bytes);
  }

 private:
  DailyFileWriter m_writer;
  ErrorCopy m_errors;
};

class StdoutSink final : public Sink {
 public:
  void write(std::string_view bytes) override {
    echo_to_stdout(bytes);
    m_errors.write(bytes);
  }

 private:
  ErrorCopy m_errors;
};

// mkdir -p where each created folder is 0700; existing folders stay as they are.
bool make_dirs_private(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    // Grows one component at a time, so "/a/b" tries "/", "/a" and "/a/b"; those already there
    // answer EEXIST and are passed over.
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return false;
  }
  // EEXIST is also the answer for a plain file of that name, so the end result must be confirmed
  // as a folder. stat follows links, so a link to a folder is accepted.
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void record_log_dir(const std::filesystem::path& dir) {
  std::call_once(g_record_once, [&] {
    g_recorded_dir = dir;
    const std::string& text = dir.native();
    // Strictly less leaves a byte for the terminator. A path of 4096 bytes or more leaves the text
    // empty, which makes the signal-safe writer do nothing, while recorded_log_dir still returns
    // the folder.
    if (text.size() < sizeof g_recorded_dir_c)
      std::memcpy(g_recorded_dir_c, text.c_str(), text.size() + 1);
  });
}

const char* recorded_log_dir_c() noexcept { return g_recorded_dir_c; }

}  // namespace detail

const std::filesystem::path& recorded_log_dir() noexcept { return detail::g_recorded_dir; }

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    // The pipeline held so far is stopped before its pointer is overwritten; otherwise no guard
    // would be left to drain it.
    release();
    m_pipeline = other.m_pipeline;
    other.m_pipeline = nullptr;
  }
  return *this;
}

void LogGuard::release() noexcept {
  if (m_pipeline == nullptr) return;
  // Raising the threshold first turns new calls away at enabled(), unless an attached receiver
  // still takes their level, before the queue is drained.
  detail::set_file_threshold(4);
  m_pipeline->stop();
  m_pipeline = nullptr;
}

bool probe_log_dir(const std::filesystem::path& dir) {
  if (dir.empty() || !detail::make_dirs_private(dir)) return false;
  return qh_paths::node::probe_writable(dir / ".qh-log-probe", "", qh_paths::node::ProbeRemoval::Ignored).has_value();
}

std::filesystem::path make_fallback_logs_dir(const std::filesystem::path& temp_dir) {
  if (temp_dir.empty()) return {};
  // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
  // real name.
  std::string tmpl = (temp_dir / "Quendarholm-Launcher-XXXXXX").native();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  std::filesystem::path logs = std::filesystem::path(tmpl) / "logs";
  if (::mkdir(logs.c_str(), 0700) != 0) return {};
  return logs;
}

LogGuard init(const std::filesystem::path& logs_dir, const std::filesystem::path& temp_dir) {
  // Leaves before any folder is probed or created when a pipeline is already installed.
  if (detail::g_pipeline.load(std::memory_order_acquire) != nullptr) return LogGuard{};

  std::filesystem::path folder;
  if (probe_log_dir(logs_dir)) {
    folder = logs_dir;
  } else if (auto fallback = make_fallback_logs_dir(temp_dir); !fallback.empty() && probe_log_dir(fallback)) {
    folder = std::move(fallback);
  }

  const Level level = level_from_environment();
  std::unique_ptr<detail::Sink> sink;
  if (!folder.empty()) {
    detail::record_log_dir(folder);
    sink = std::make_unique<detail::FileSink>(folder);
  } else {
    sink = std::make_unique<detail::StdoutSink>();
  }

  auto* pipeline = new detail::Pipeline(level, std::move(sink));
  detail::Pipeline* expected = nullptr;
  // Two threads can both get past the check at the top; the exchange lets exactly one install its
  // pipeline.
  if (!detail::g_pipeline.compare_exchange_strong(expected, pipeline, std::memory_order_acq_rel)) {
    delete pipeline;  // another init won; discarded without a message
    return LogGuard{};
  }
  // Comes after the exchange, so a call let through by the file's threshold finds a pipeline
  // installed.
  detail::set_file_threshold(static_cast<std::uint8_t>(level));

  // The level is Debug or Info here, so this line always passes the threshold.
  if (!folder.empty()) {
    const auto file = folder / daily_file_name(std::chrono::system_clock::now());
    info("[Logger] Log file location: " + qh_paths::node::path_to_text(file));
  }
  return LogGuard(pipeline);
}

}  // namespace qh_log
