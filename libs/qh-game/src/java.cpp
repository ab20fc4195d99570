/*
 * Finds an installed Java that is new enough for the game. Candidates come from JAVA_HOME, then
 * PATH, then the folders of a JVM directory, and a version is normally learned by running the
 * program with --version under a time limit. The list is cached under a mutex and reused while its
 * paths still exist. The final choice is made from the list in that same order, so an earlier
 * source wins over a newer version.
 */
#include <qh_game/java.hpp>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <qh_base/utf8.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/text.hpp>
#include <re2/re2.h>

#include <qh_base/unicode.hpp>

namespace qh_game::java {
namespace fs = std::filesystem;
using qh_platform::process::EnvList;

namespace {

constexpr std::size_t kKeptOutput = 64 * 1024;  // per stream

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

const std::string* find_variable(const EnvList& env, std::string_view name) {
  for (const auto& [key, value] : env) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Reads what the pipe holds now into out (up to the kept amount; the rest is
// read and dropped). False once the pipe has ended.
bool drain(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Once the limit is reached, room is 0 but reading goes on, so the child doesn't stall on a
      // full pipe.
      const auto room = kKeptOutput - std::min(kKeptOutput, out.size());
      out.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now but still open, unlike a read of 0 bytes, which means the writers have closed
    // it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of stream or a read error
  }
}

std::expected<qh_platform::process::Child, qh_platform::IoError> start(const qh_platform::process::Command& cmd) {
  // The plain spawn is used only when there is no launcher job. A failed spawn inside the job is
  // returned as it is, not tried again outside.
  if (auto job = qh_platform::process::launcher_job()) return (*job)->spawn(cmd);
  return qh_platform::process::spawn_piped(cmd);
}

std::string version_text(const std::optional<std::uint32_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

// The java of each folder under jvm_dir (folders, not links), by name.
std::vector<fs::path> jvm_dir_javas(const fs::path& jvm_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator(jvm_dir, ec)) {
    std::error_code e;
    if (entry.is_symlink(e) || !entry.is_directory(e)) continue;
    const fs::path java = entry.path() / "bin" / "java";
    if (is_file(java)) out.push_back(java);
  }
  // Fixes the order in which the folders are tried. It is textual, not numeric: "java-21" comes
  // before "java-8".
  std::sort(out.begin(), out.end());
  return out;
}

// The major version a JVM folder's "release" file announces (JAVA_VERSION="17.0.15",
// or "1.8.0_392" for 8), or nothing.
std::optional<std::uint32_t> announced_major(const fs::path& jvm_folder) {
  auto text = qh_paths::node::read_text_file(jvm_folder / "release");
  if (!text) return std::nullopt;
  static const RE2 pattern(R"((?m)^JAVA_VERSION="(?:1\.)?(\d+))");
  std::string digits;
  // At most nine digits are accepted, so the largest value, 999999999, fits 32 bits and std::stoul
  // can't throw for range.
  if (!pattern.ok() || !RE2::PartialMatch(*text, pattern, &digits) || digits.size() > 9) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(digits));
}

}  // namespace

std::string_view to_string(JavaSource source) noexcept {
  switch (source) {
    case JavaSource::JavaHome: return "JavaHome";
    case JavaSource::Path: return "Path";
    case JavaSource::JvmDir: return "JvmDir";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new source is not handled.
  return "Path";
}

// Takes the number right after "openjdk" or "java": "openjdk 17.0.9" gives 17. A line such as
// 'java version "1.8.0"' has no digit there and gives nothing.
std::optional<std::uint32_t> parse_java_major(std::string_view output) {
  static const RE2 pattern(R"((?i)(?:openjdk|java)\s+(\d+))");
  if (!pattern.ok()) return std::nullopt;
  std::string digits;
  if (!RE2::PartialMatch(output, pattern, &digits)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is below 2^32 before it is multiplied by ten and the
    // 64-bit sum can't wrap, however long the digits run.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Gives nothing if the program can't be started, runs past the timeout, exits with a code other
// than 0 or prints no version it can parse.
std::optional<std::uint32_t> probe_java_version(const fs::path& java, const EnvList& env,
                                                std::chrono::milliseconds timeout) {
  auto child = start({.program = java.string(), .args = {"--version"}, .env = env});
  if (!child) return std::nullopt;
  const int out_fd = child->stdout_fd();
  const int err_fd = child->stderr_fd();
  // drain relies on this to return when a pipe is empty; otherwise a silent child could hold the
  // caller past the deadline.
  for (const int fd : {out_fd, err_fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::string out, err;
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<qh_platform::process::ExitStatus> status;
  for (;;) {
    // The exit is checked before the deadline, so a child that finished just in time still counts.
    if (auto s = child->try_wait(); !s) {
      break;  // asking failed: treated as the time-out
    } else if (*s) {
      status = **s;
      // Everything the program wrote before it ended is in the pipes now.
      if (out_open) drain(out_fd, out);
      if (err_open) drain(err_fd, err);
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // poll ignores negative descriptors. An ended stream is passed as -1 because its hang-up would
    // otherwise be reported at once each time and turn the wait into a busy loop.
    std::array<pollfd, 3> fds = {pollfd{child->pidfd(), POLLIN, 0}, pollfd{out_open ? out_fd : -1, POLLIN, 0},
                                 pollfd{err_open ? err_fd : -1, POLLIN, 0}};
    // Without a pidfd, look at the child again every 25 ms.
    const int wait_ms = child->pidfd() >= 0 ? static_cast<int>(left.count())
                                             : static_cast<int>(std::min<long long>(left.count(), 25));
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) break;
    if (out_open && fds[1].revents) out_open = drain(out_fd, out);
    if (err_open && fds[2].revents) err_open = drain(err_fd, err);
  }
  // No status means a time-out or a failed wait. The kill must come first, as waiting for a child
  // that still runs could block; the wait then reaps it.
  if (!status) {
    (void)child->kill();
    (void)child->wait();
    return std::nullopt;
  }
  if (status->code != 0) return std::nullopt;
  return parse_java_major(out + "\n" + err);
}

std::optional<fs::path> detect_system_java(JavaCache& cache, const JavaSearch& search) {
  std::vector<JavaCandidate> candidates;
  {
    std::lock_guard lock(cache.mutex);
    bool reuse = false;
    if (cache.candidates) {
      // Only the existence of the paths is checked; versions are not probed again. An empty list
      // passes too, so a search that found nothing is also reused.
      reuse = std::all_of(cache.candidates->begin(), cache.candidates->end(), [](const JavaCandidate& c) {
        std::error_code ec;
        return fs::exists(c.path, ec);
      });
      if (!reuse) qh_log::info("[JavaDetect] Cached Java path no longer exists — re-detecting");
    }
    if (reuse) {
      candidates = *cache.candidates;
    } else {
      const auto probe = [&](const fs::path& java, JavaSource source) {
        // A candidate is recorded even when its version is unknown; the selection at the end
        // passes over it.
        candidates.push_back({java, source, probe_java_version(java, search.env, search.probe_timeout)});
      };
      if (const auto* home = find_variable(search.env, "JAVA_HOME"); home && !home->empty()) {
        const fs::path java = fs::path(*home) / "bin" / "java";
        std::error_code ec;
        if (fs::exists(java, ec)) probe(java, JavaSource::JavaHome);
      }
      // Only the first PATH folder with a java file is probed, even if that Java proves too old.
      // Empty entries are skipped, and white space and one pair of double quotes around an entry
      // are removed.
      if (const auto* path = find_variable(search.env, "PATH")) {
        std::size_t start = 0;
        for (;;) {
          const auto colon = path->find(':', start);
          std::string entry = qh_base::utf8_lossy(
              std::string_view(*path).substr(start, colon == std::string::npos ? std::string::npos : colon - start));
          std::string_view trimmed = qh_base::unicode::trim_white_space(entry);
          // The length check keeps a lone quote from counting as both the opening and the closing
          // one.
          if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"')
            trimmed = trimmed.substr(1, trimmed.size() - 2);
          if (!trimmed.empty() && is_file(fs::path(trimmed) / "java")) {
            probe(fs::path(trimmed) / "java", JavaSource::Path);
            break;
          }
          if (colon == std::string::npos) break;
          start = colon + 1;
        }
      }
      const auto suitable = [](const JavaCandidate& c) { return c.version && *c.version >= kRequiredMajor; };
      // The JVM folders cost a process start each, so they are tried only when neither JAVA_HOME
      // nor PATH gave a suitable Java, and only up to the first one that fits.
      if (std::none_of(candidates.begin(), candidates.end(), suitable)) {
        for (const auto& java : jvm_dir_javas(search.jvm_dir)) {
          // A folder that announces an older Java is not started.
          const auto announced = announced_major(java.parent_path().parent_path());
          if (announced && *announced < kRequiredMajor) {
            // Recorded with the announced version so that the selection below can log why it was
            // refused.
            candidates.push_back({java, JavaSource::JvmDir, announced});
            continue;
          }
          probe(java, JavaSource::JvmDir);
          if (suitable(candidates.back())) break;
        }
      }
      std::optional<std::uint32_t> path_version;
      for (const auto& c : candidates) {
        if (c.source == JavaSource::Path) {
          path_version = c.version;
          break;
        }
      }
      qh_log::info("[JavaDetect] System Java detection complete: {} candidate(s), PATH version: {}", candidates.size(),
                   version_text(path_version));
      cache.candidates = candidates;
    }
  }
  // Runs on the local copy after the lock is released. A JAVA_HOME that is too old does not end
  // the search; the next candidate gets its turn.
  for (const auto& c : candidates) {
    if (!c.version) continue;
    if (*c.version < kRequiredMajor) {
      qh_log::info("[JavaDetect] System Java ({}) version {} is less than required {}", to_string(c.source), *c.version,
                   kRequiredMajor);
      continue;
    }
    qh_log::info("[JavaDetect] Found system Java in {}: {} (version {})", to_string(c.source),
                 qh_paths::node::path_to_text(c.path), *c.version);
    return c.path;
  }
  return std::nullopt;
}

}  // namespace qh_game::java
