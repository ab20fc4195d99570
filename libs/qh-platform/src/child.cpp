/*
 * Tracks one child process from its start until it is reaped. A child can be reaped only once, so
 * whichever wait sees the end first stores the status in m_status, and later calls answer from
 * there without asking the kernel. Calls go through the pidfd when there is one and through the
 * process id otherwise. A Child given up before its status is known passes the process to the
 * background reaper.
 */
#include <qh_platform/process.hpp>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "reaper.hpp"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace qh_platform::process {
namespace {

// si_status holds the exit code or the signal number, depending on si_code: exit(3) gives code 3,
// a SIGKILL gives signal 9.
ExitStatus from_siginfo(const siginfo_t& info) {
  ExitStatus s;
  if (info.si_code == CLD_EXITED)
    s.code = info.si_status;
  else
    s.signal = info.si_status;
  return s;
}

}  // namespace

Child::Child(std::uint32_t pid, qh_base::UniqueFd pidfd, qh_base::UniqueFd stdout_pipe, qh_base::UniqueFd stderr_pipe) noexcept
    : m_pid(pid),
      m_pidfd(std::move(pidfd)),
      m_stdout(std::move(stdout_pipe)),
      m_stderr(std::move(stderr_pipe)) {}

// The source's pid becomes 0, so its destructor does not hand the same process to the reaper.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_pidfd(std::move(other.m_pidfd)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)),
      m_status(std::exchange(other.m_status, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far must go to the reaper before its pid and pidfd are overwritten.
    abandon();
    m_pid = std::exchange(other.m_pid, 0);
    m_pidfd = std::move(other.m_pidfd);
    m_stdout = std::move(other.m_stdout);
    m_stderr = std::move(other.m_stderr);
    m_status = std::exchange(other.m_status, std::nullopt);
  }
  return *this;
}

Child::~Child() { abandon(); }

void Child::abandon() noexcept {
  if (m_pid != 0 && !m_status) detail::reap_later(m_pid, std::move(m_pidfd));
  m_pid = 0;
}

std::expected<ExitStatus, IoError> Child::wait() {
  if (m_status) return *m_status;
  siginfo_t info{};
  int rc;
  do {
    rc = m_pidfd ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd.get()), &info, WEXITED)
                 : ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(IoError::from_errno(errno));
  m_status = from_siginfo(info);
  return *m_status;
}

std::expected<std::optional<ExitStatus>, IoError> Child::try_wait() {
  if (m_status) return m_status;
  // Must start zeroed: with WNOHANG, waitid also returns 0 while the child still runs, and si_pid
  // staying 0 tells the two apart.
  siginfo_t info{};
  int rc;
  do {
    rc = m_pidfd ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(m_pidfd.get()), &info,
                            WEXITED | WNOHANG)
                 : ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(IoError::from_errno(errno));
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  m_status = from_siginfo(info);
  return m_status;
}

std::expected<std::optional<ExitStatus>, IoError> Child::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto ended = try_wait();
    // Returns on an error as well as on a status; only "still running" goes on.
    if (!ended || *ended) return ended;
    // Rounded up, so 0.3 ms left polls for 1 ms instead of spinning with a zero timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>{};
    // Without a pidfd the child is checked again after sleeps of at most 10 ms.
    if (m_pidfd) {
      // Readable once the child has ended.
      pollfd p{.fd = m_pidfd.get(), .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX))) < 0 && errno != EINTR)
        return std::unexpected(IoError::from_errno(errno));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<std::int64_t>(left.count(), 10) * 1000));
    }
  }
}

std::expected<void, IoError> Child::kill() {
  // A reaped pid may already belong to another process, and kill with pid 0 would signal the
  // launcher's own process group.
  if (m_status || m_pid == 0) return {};
  const long rc = m_pidfd ? ::syscall(SYS_pidfd_send_signal, m_pidfd.get(), SIGKILL, nullptr, 0)
                          : ::kill(static_cast<pid_t>(m_pid), SIGKILL);
  // ESRCH: it has ended already and only waits to be reaped.
  if (rc != 0 && errno != ESRCH) return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace qh_platform::process
