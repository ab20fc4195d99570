// The launcher's job: one thread, alive until the process ends, that forks
// every job child (the parent-death signal is tied to the forking thread) and
// reaps children dropped before they were waited for.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <qh_base/try.hpp>
#include <qh_platform/process.hpp>

#include "reaper.hpp"
#include "spawn.hpp"

#ifndef P_PIDFD
// The kernel's number for "wait by pidfd", for headers without such a macro; the waitid call casts
// it to idtype_t.
#define P_PIDFD 3
#endif

namespace qh_platform::process {

// State shared between the job thread, which alone runs run(), and the threads that post to it.
// Only the queue needs the mutex.
struct LauncherJob::Impl {
  // Lives on the stack of LauncherJob::spawn and is queued by pointer. That holds because spawn
  // blocks on the future until the job thread has set the result.
  struct SpawnRequest {
    const detail::Prepared* command;
    std::promise<std::expected<Child, IoError>> result;
  };
  struct ReapRequest {
    std::uint32_t pid;
    qh_base::UniqueFd pidfd;
  };
  using Request = std::variant<SpawnRequest*, ReapRequest>;

  qh_base::UniqueFd wake;  // eventfd
  std::mutex mutex;
  std::deque<Request> queue;

  // The request is queued before the wake-up is written, so the thread finds it once it wakes.
  void post(Request request) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(request));
    }
    const std::uint64_t one = 1;
    while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  [[noreturn]] void run() {
    std::vector<ReapRequest> orphans;
    std::vector<pollfd> fds;
    for (;;) {
      // Rebuilt on each pass: fds[0] is the wake descriptor and fds[i] belongs to orphans[i - 1].
      fds.clear();
      fds.push_back({wake.get(), POLLIN, 0});
      for (const auto& o : orphans) fds.push_back({o.pidfd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR

      if (fds[0].revents & POLLIN) {
        // The read sets the counter back to 0 and may stand for several posts, so the whole queue
        // is taken below. Reading before the swap means that a later post makes the descriptor
        // readable again.
        std::uint64_t count;
        (void)!::read(wake.get(), &count, sizeof count);
        std::deque<Request> batch;
        {
          // Swapping keeps the lock short: children are started without it, so other threads can
          // go on posting.
          std::lock_guard lock(mutex);
          batch.swap(queue);
        }
        for (auto& request : batch) {
          // Once set_value has run, the waiting spawn may return and its request is gone, so it
          // must not be touched afterwards.
          if (auto* spawn = std::get_if<SpawnRequest*>(&request)) {
            (*spawn)->result.set_value(
                detail::start_piped(*(*spawn)->command, detail::JobDeath::KillWithParent));
          } else {
            orphans.push_back(std::move(std::get<ReapRequest>(request)));
          }
        }
      }
      // Reap the dropped children that have ended (their pidfds are readable).
      for (std::size_t i = fds.size(); i-- > 1;) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        siginfo_t info{};
        // With WNOHANG, a result of 0 and si_pid 0 means the child has not ended, and it is kept.
        const int rc = ::waitid(static_cast<idtype_t>(P_PIDFD),
                                static_cast<id_t>(orphans[i - 1].pidfd.get()), &info, WEXITED | WNOHANG);
        // Errors other than EINTR also drop the entry, or its readable pidfd would wake poll again
        // and again.
        if ((rc == 0 && info.si_pid != 0) || (rc < 0 && errno != EINTR))
          orphans.erase(orphans.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
  }
};

namespace {
LauncherJob::Impl* g_impl = nullptr;  // set once by launcher_job
}  // namespace

std::expected<Child, IoError> LauncherJob::spawn(const Command& command) {
  // The preparation runs on the calling thread, so a bad command fails here without reaching the
  // job thread.
  auto prepared = QH_TRY(detail::prepare(command.program, command.args, command.env, command.cwd));
  Impl::SpawnRequest request{&prepared, {}};
  auto result = request.result.get_future();
  m_impl->post(&request);
  // Blocks until the job thread has tried to start the child; this also keeps prepared and request
  // alive while that thread uses them.
  return result.get();
}

// The first result is kept for good: if the setup fails, later calls return the same error and do
// not try again.
std::expected<LauncherJob*, std::string> launcher_job() {
  // Created once and never destroyed: the thread must outlive every job child.
  static const std::expected<LauncherJob*, std::string> job =
      []() -> std::expected<LauncherJob*, std::string> {
    auto* impl = new LauncherJob::Impl;
    impl->wake.reset(::eventfd(0, EFD_CLOEXEC));
    if (!impl->wake) {
      std::string text = std::error_code(errno, std::system_category()).message();
      delete impl;
      return std::unexpected(std::move(text));
    }
    try {
      std::thread thread([impl] {
        ::pthread_setname_np(::pthread_self(), "qh-spawner");
        impl->run();
      });
      thread.detach();
    } catch (const std::system_error& e) {
      delete impl;
      return std::unexpected(std::string(e.what()));
    }
    g_impl = impl;
    return new LauncherJob(impl);
  }();
  return job;
}

namespace detail {

void reap_later(std::uint32_t pid, qh_base::UniqueFd pidfd) noexcept {
  if (!pidfd) return;
  try {
    // launcher_job() must come first, since it sets g_impl and may start the thread.
    if (launcher_job()) g_impl->post(LauncherJob::Impl::ReapRequest{pid, std::move(pidfd)});
  } catch (...) {
  }
}

}  // namespace detail
}  // namespace qh_platform::process
