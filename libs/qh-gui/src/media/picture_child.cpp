// The decoding helper as a child process: started from an argument array with
// nothing of the environment but the library path and only its socket, in a
// process group of its own, bounded by the kernel (address space, processor
// time, no core file) and killed with its group at the deadline. A helper
// that fails is named by how it ended.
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
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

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

// The helper leads a process group of its own; killing the group ends it
// with anything it started. Reaps it on every path; kills first unless reaped.
class Helper {
 public:
  explicit Helper(pid_t pid) : m_pid(pid) {}
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { (void)end(); }

  // Kills the helper's group and reaps the helper; its status (how it ended
  // by itself when wait_until saw it end).
  int end() {
    if (m_pid <= 0) return m_status;
    // Until it is reaped the group keeps the helper's id, so this reaches no
    // other process's group.
    if (::kill(-m_pid, SIGKILL) != 0) ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return m_status;
  }
  // Waits until `deadline` for the helper to end by itself, leaving it
  // unreaped for end(); true when it ended.
  bool wait_until(Clock::time_point deadline) {
    while (m_pid > 0) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        if (info.si_pid == m_pid) return true;
      } else if (errno != EINTR) {
        return false;
      }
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

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  const char* description = ::sigdescr_np(signal);
  return fmt::format("signal {}, SIG{}: {}", signal, abbrev ? abbrev : "?", description ? description : "?");
}

// What a helper that gave no whole answer did, by how it ended.
std::unexpected<ImageError> how_it_ended(int status, const std::string& path, rlim_t cpu_seconds) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    switch (code) {
      case detail::kExitLoader:
        return child_failure(ImageErrorKind::Unavailable,
                             fmt::format("picture decoder {} could not start: the system's loader ended it with exit code 127 "
                                         "(a library it needs was not found)", path));
      case detail::kExitRefused:
        return child_failure(ImageErrorKind::Unavailable,
                             fmt::format("picture decoder {} refused its request (exit code 2), as one of another "
                                         "build of the launcher does", path));
      case detail::kExitUnconfined:
        return child_failure(ImageErrorKind::Unavailable,
                             fmt::format("picture decoder {} could not confine itself (exit code 3): the system refused "
                                         "its system call filter", path));
      default:
        return child_failure(ImageErrorKind::Crashed,
                             fmt::format("picture decoder exited with code {} without an answer", code));
    }
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU) {
      return child_failure(ImageErrorKind::TimedOut,
                           fmt::format("picture decoder reached its processor-time limit of {} s ({})", cpu_seconds,
                                       signal_name(signal)));
    }
    if (signal == SIGSYS) {
      return child_failure(ImageErrorKind::Forbidden,
                           fmt::format("picture decoder was killed by its system call filter ({}): a decoder tried "
                                       "what decoding never does, such as opening a file or starting a process",
                                       signal_name(signal)));
    }
    return child_failure(ImageErrorKind::Crashed, fmt::format("picture decoder crashed ({})", signal_name(signal)));
  }
  return child_failure(ImageErrorKind::Crashed, "picture decoder ended without an answer");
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
  // Of this process's environment only the library path: where the launcher
  // finds its libraries through it (an AppImage's start script sets it), so
  // does the helper. In a sanitizer build, that sanitizer's heap bound (see
  // kSanitized); a crash ends the helper at once, as in a player's build.
  std::vector<std::string> environment;
  if (const char* libraries = std::getenv("LD_LIBRARY_PATH"); libraries != nullptr && *libraries != '\0')
    environment.push_back(std::string("LD_LIBRARY_PATH=") + libraries);
  if (kSanitized) {
    const std::uint64_t megabytes = std::max<std::uint64_t>(memory_bytes >> 20, 1);
    const std::string sanitizer = fmt::format(
        "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb={}:hard_rss_limit_mb={}:"
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:symbolize=0",
        megabytes, megabytes);
    environment.push_back("ASAN_OPTIONS=" + sanitizer);
    environment.push_back("TSAN_OPTIONS=" + sanitizer);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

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
  // A process group of its own, led by the helper (see Helper::end).
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return child_failure(ImageErrorKind::Unavailable, fmt::format("picture decoder {} cannot be started: {}", path, error_text(spawned)));
  }
  return Started{pid, std::move(ours)};
}

// The processor time a helper is given for a decode of `time`: whole seconds,
// at least one.
rlim_t cpu_seconds_for(Clock::duration time) {
  return static_cast<rlim_t>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(time).count()));
}

// The kernel's bounds, set before the helper reads a byte of the picture
// (it waits for the request first).
std::expected<void, ImageError> bound(pid_t pid, std::uint64_t memory_bytes, rlim_t cpu_seconds) {
  const struct rlimit cpu{cpu_seconds, cpu_seconds + 1};  // SIGXCPU, then SIGKILL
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
    return child_failure(ImageErrorKind::TimedOut,
                fmt::format("picture decoder was killed at its deadline: decoding took longer than {} ms",
                            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - begun).count())));
  };
  const auto stopped = [&] { return job.limits.stop && job.limits.stop(); };
  if (stopped()) return child_failure(ImageErrorKind::Corrupt, "image decoding was stopped");

  const std::filesystem::path program = bounds.decoder.empty() ? picture_decoder_path() : bounds.decoder;
  auto started = start(program, memory);
  if (!started) return std::unexpected(started.error());
  Helper helper(started->pid);
  const int fd = started->socket.get();
  const rlim_t cpu_seconds = cpu_seconds_for(deadline - begun);
  if (auto ok = bound(helper.pid(), memory, cpu_seconds); !ok) return std::unexpected(ok.error());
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
    if (ready < 0 && errno != EINTR) return child_failure(ImageErrorKind::Unavailable, "picture decoder: poll: " + error_text(errno));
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
        // Never more than the frames the job asked for: the rest is not read.
        if (answer.size() + static_cast<std::size_t>(n) > limit) {
          return child_failure(ImageErrorKind::BadAnswer,
                               fmt::format("the picture decoder's answer is larger than the {} bytes the job allows", limit));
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return how_it_ended(status, program.string(), cpu_seconds);
  return detail::decode_answer(answer, job);
}

}  // namespace qh_gui
