// The decoding helper as a child process: started from an argument array with
// an empty environment and only its socket, bounded by the kernel (address
// space, processor time, no core file) and killed at the deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <qh_base/fd.hpp>

#include "picture_wire.hpp"
#include "qh_gui/picture_job.hpp"

namespace qh_gui {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a running helper's `stop` is asked.
constexpr auto kStopPoll = 50ms;

// The sanitizers reserve terabytes of shadow memory: an address-space limit
// would leave them nothing, so their builds bound the helper's heap through
// the sanitizer's own allocator instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::unexpected<ImageError> child_failure(ImageErrorKind kind, std::string message) {
  return std::unexpected(ImageError{kind, std::move(message)});
}

std::string error_text(int err) { return std::system_category().message(err); }

// Reaps the helper on every path; kills it first unless it was reaped.
class Helper {
 public:
  explicit Helper(pid_t pid) : m_pid(pid) {}
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { (void)end(); }

  // Kills the helper (a no-op once it has ended) and reaps it; its status.
  int end() {
    if (m_pid <= 0) return m_status;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return m_status;
  }
  // Waits for the helper to end by itself until `deadline`; true when it did.
  bool wait_until(Clock::time_point deadline) {
    while (m_pid > 0) {
      const pid_t got = ::waitpid(m_pid, &m_status, WNOHANG);
      if (got == m_pid) {
        m_pid = -1;
        return true;
      }
      if (got < 0 && errno != EINTR) return false;
      if (Clock::now() >= deadline) return false;
      ::usleep(2000);
    }
    return true;
  }
  [[nodiscard]] pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_status = 0;
};

std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) return fmt::format("was ended by signal {}", WTERMSIG(status));
  if (WIFEXITED(status)) return fmt::format("exited with code {} without an answer", WEXITSTATUS(status));
  return "ended without an answer";
}

struct Started {
  pid_t pid = -1;
  qh_base::UniqueFd socket;
};

std::expected<Started, ImageError> start(const std::filesystem::path& program, std::uint64_t memory_bytes) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return child_failure(ImageErrorKind::Unavailable, "picture decoder: socketpair: " + error_text(errno));
  qh_base::UniqueFd ours(pair[0]);
  qh_base::UniqueFd theirs(pair[1]);

  std::string path = program.string();
  std::string parent_flag = "--parent";
  std::string parent = std::to_string(::getpid());
  char* argv[] = {path.data(), parent_flag.data(), parent.data(), nullptr};
  // Nothing of this process's environment; in a sanitizer build, that
  // sanitizer's heap bound (see kSanitized).
  const std::uint64_t megabytes = std::max<std::uint64_t>(memory_bytes >> 20, 1);
  std::string sanitizer = fmt::format(
      "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb={}:hard_rss_limit_mb={}", megabytes, megabytes);
  std::string asan = "ASAN_OPTIONS=" + sanitizer;
  std::string tsan = "TSAN_OPTIONS=" + sanitizer;
  char* sanitized_env[] = {asan.data(), tsan.data(), nullptr};
  char* empty_env[] = {nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, kSanitized ? sanitized_env : empty_env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return child_failure(ImageErrorKind::Unavailable, fmt::format("picture decoder {} cannot be started: {}", path, error_text(spawned)));
  }
  return Started{pid, std::move(ours)};
}

// The kernel's bounds, set before the helper reads a byte of the picture
// (it waits for the request first).
std::expected<void, ImageError> bound(pid_t pid, std::uint64_t memory_bytes, Clock::duration time) {
  const auto seconds = static_cast<rlim_t>(
      std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(time).count()));
  const struct rlimit cpu{seconds, seconds + 1};  // SIGXCPU, then SIGKILL
  const struct rlimit core{0, 0};
  const struct rlimit memory{memory_bytes, memory_bytes};
  if (::prlimit(pid, RLIMIT_CPU, &cpu, nullptr) != 0 || ::prlimit(pid, RLIMIT_CORE, &core, nullptr) != 0 ||
      (!kSanitized && ::prlimit(pid, RLIMIT_AS, &memory, nullptr) != 0)) {
    return child_failure(ImageErrorKind::Unavailable, "picture decoder cannot be bounded: " + error_text(errno));
  }
  return {};
}

}  // namespace

std::filesystem::path picture_decoder_path() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "quendarholm-image-decoder";
  return self.parent_path() / "quendarholm-image-decoder";
}

std::expected<PictureFrames, ImageError> decode_picture_bounded(std::span<const std::uint8_t> bytes,
                                                                const PictureJob& job, const PictureBounds& bounds) {
  const Clock::time_point begun = Clock::now();
  const Clock::time_point deadline = bounds.deadline == Clock::time_point{} ? begun + 5s : bounds.deadline;
  // The cheap checks first: most refusals need no process.
  if (auto ok = check_picture(bytes, job); !ok) return std::unexpected(ok.error());
  const std::uint64_t memory = bounds.memory_bytes != 0 ? bounds.memory_bytes : picture_memory_bound(job.limits);
  const auto past_time = [&] {
    return child_failure(ImageErrorKind::TooLarge,
                fmt::format("picture decoding took longer than {} ms",
                            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - begun).count())));
  };
  const auto stopped = [&] { return bounds.stop && bounds.stop(); };
  if (stopped()) return child_failure(ImageErrorKind::Corrupt, "image decoding was stopped");

  auto started = start(bounds.decoder.empty() ? picture_decoder_path() : bounds.decoder, memory);
  if (!started) return std::unexpected(started.error());
  Helper helper(started->pid);
  const int fd = started->socket.get();
  if (auto ok = bound(helper.pid(), memory, deadline - begun); !ok) return std::unexpected(ok.error());
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  const std::string request = detail::encode_request(job, bytes);
  const std::uint64_t limit = detail::answer_limit(job);
  std::size_t sent = 0;
  std::string answer;
  bool ended = false;  // the helper closed its end
  while (!ended) {
    const auto now = Clock::now();
    if (now >= deadline) return past_time();
    if (stopped()) return child_failure(ImageErrorKind::Corrupt, "image decoding was stopped");
    const auto wait = std::min<Clock::duration>(deadline - now, kStopPoll);
    pollfd p{fd, static_cast<short>(sent < request.size() ? POLLOUT | POLLIN : POLLIN), 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (ready < 0 && errno != EINTR) return child_failure(ImageErrorKind::Corrupt, "picture decoder: poll: " + error_text(errno));
    if (ready <= 0) continue;
    if ((p.revents & POLLOUT) != 0 && sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) ended = true;  // the helper is gone
      if (sent == request.size()) ::shutdown(fd, SHUT_WR);
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[1 << 16];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        if (answer.size() + static_cast<std::size_t>(n) > limit) {
          return child_failure(ImageErrorKind::Corrupt, "the picture decoder's answer is too large");
        }
        answer.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        ended = true;
      }
    }
  }
  // The answer is whole when the helper ends well; otherwise how it ended says why.
  if (!helper.wait_until(deadline)) return past_time();
  const int status = helper.end();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const bool over_time = WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU;
    return child_failure(over_time ? ImageErrorKind::TooLarge : ImageErrorKind::Corrupt,
                fmt::format("picture decoder {}", how_it_ended(status)));
  }
  return detail::decode_answer(answer, job);
}

}  // namespace qh_gui
