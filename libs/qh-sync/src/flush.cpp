#include "qh_sync/flush.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "qh_base/fd.hpp"
#include "qh_hash/cache.hpp"

namespace qh_sync::flush {
namespace {

namespace fs = std::filesystem;

std::atomic<Mode> g_mode = Mode::PerStep;
// Whether a file was written since the last flush: a run that wrote nothing (most
// runs) does not flush other programs' data for nothing.
std::atomic<bool> g_written = false;
// Files being written (Writing).
std::atomic<int> g_writing = 0;

// Held by each flush from its check to its end (folders()): a flush never skips its
// work because another one took the written mark while that one's syncfs still ran.
std::mutex g_flush_mutex;

std::atomic<bool> g_watched = false;
std::mutex g_watch_mutex;
Watcher g_watcher;

std::atomic<bool> g_faulty = false;
std::mutex g_fault_mutex;
Fault g_fault;

// fsync of the file open at fd, or the failure a test injects in its place: -1 with
// errno set to the injected error, as fsync itself reports one.
int fsync_or_fault(int fd, const fs::path& path) {
  if (g_faulty.load(std::memory_order_relaxed)) {
    std::lock_guard lock(g_fault_mutex);
    if (const std::error_code fault = g_fault ? g_fault(path) : std::error_code()) {
      errno = fault.value();
      return -1;
    }
  }
  return ::fsync(fd);
}

void tell(Event event, const fs::path& file = {}) {
  if (!g_watched.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(g_watch_mutex);
  if (g_watcher) g_watcher(event, file);
}

// A file system to flush, by one descriptor open on it.
struct Device {
  dev_t id = 0;
  qh_base::UniqueFd fd;
};

// Adds the device unless the list holds it; `open` gives a descriptor on it.
template <class Open>
void add_device(std::vector<Device>& devices, dev_t id, Open open) {
  if (std::ranges::any_of(devices, [id](const Device& d) { return d.id == id; })) return;
  qh_base::UniqueFd fd = open();
  if (fd) devices.push_back(Device{id, std::move(fd)});
}

// The folder itself, else its nearest existing parent.
qh_base::UniqueFd open_existing(fs::path folder) {
  for (;;) {
    qh_base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd || !folder.has_relative_path() || folder == folder.parent_path()) return fd;
    folder = folder.parent_path();
  }
}

// Flushes the file systems that files were written to while a step goes on, a pass
// every kPassPause at most, so that the flush at the step's end (which alone makes
// anything durable) finds only the last moments' files and metadata left. Most of
// its cost is the journal's commit of the new files, not their bytes: starting the
// bytes' write-back early saves little, committing early saves most.
class Background {
 public:
  static constexpr auto kPassPause = std::chrono::milliseconds(50);

  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  // A file of the device was written; `open` gives a descriptor on the device when
  // the next pass does not already flush it.
  // Only the first device of a pass wakes the thread: with devices pending it is
  // in its pause already (or about to take them), and waking it for each file of
  // a step would cost two thread switches and a lock hand-over per file.
  template <class Open>
  void written(dev_t id, Open open) {
    bool wake = false;
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) return;
      const bool idle = m_pending.empty();
      add_device(m_pending, id, open);
      wake = idle && !m_pending.empty();
      if (wake && !m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
    if (wake) m_wake.notify_one();
  }

  // The devices announced so far, for a flush about to start that covers them.
  std::vector<Device> take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_pending, {});
  }

 private:
  void run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stop || !m_pending.empty(); });
      // Files written in the pause join this pass.
      m_wake.wait_for(lock, kPassPause, [this] { return m_stop; });
      if (m_stop) return;
      std::vector<Device> devices = std::exchange(m_pending, {});
      lock.unlock();
      for (const Device& device : devices) (void)::syncfs(device.fd.get());
      if (!devices.empty()) tell(Event::BackgroundFlushed);
      devices.clear();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<Device> m_pending;
  bool m_stop = false;
  std::thread m_thread;
};

Background& background() {
  static Background instance;
  return instance;
}

bool flushes_in_background() { return mode() == Mode::PerStep; }

// Where a descriptor's file is, for the watcher only.
fs::path path_of(int fd) {
  if (fd < 0 || !g_watched.load(std::memory_order_relaxed)) return {};
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? fs::path() : path;
}

// The steps' finishes deferred within a run, run one after the other, in order.
class Finisher {
 public:
  struct Job {
    std::vector<fs::path> paths;
    std::move_only_function<void()> vouch;
    bool flush = true;  // folders(paths) before vouch
  };

  Finisher() = default;
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;
  ~Finisher() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

  void hold() {
    std::lock_guard lock(m_mutex);
    ++m_holders;
  }
  void let_go() {
    std::lock_guard lock(m_mutex);
    --m_holders;
  }

  // Queues the job when a holder defers; false when it is to run now.
  bool defer(Job& job) {
    std::lock_guard lock(m_mutex);
    if (m_holders == 0 || m_stop) return false;
    m_queue.push_back(std::move(job));
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    m_wake.notify_all();
    return true;
  }

  void settle() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_queue.empty() && !m_busy; });
  }

  static void finish(Job& job) {
    if (job.flush) folders(std::span<const fs::path>(job.paths));
    if (!job.vouch) return;
    try {
      job.vouch();
    } catch (...) {
      // A marker left unwritten only costs the next run a check.
    }
  }

 private:
  void run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty()) return;  // stopping with nothing left
      Job job = std::move(m_queue.front());
      m_queue.pop_front();
      m_busy = true;
      lock.unlock();
      finish(job);
      job = Job{};
      lock.lock();
      m_busy = false;
      m_wake.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Job> m_queue;
  int m_holders = 0;
  bool m_busy = false;
  bool m_stop = false;
  std::thread m_thread;
};

Finisher& finisher() {
  static Finisher instance;
  return instance;
}

}  // namespace

void set_mode(Mode mode) { g_mode.store(mode); }
Mode mode() { return g_mode.load(); }
bool writes_back_early() { return mode() == Mode::PerStepEarly; }

void folders(std::initializer_list<fs::path> paths) { folders(std::span<const fs::path>(paths.begin(), paths.size())); }

void folders(std::span<const fs::path> paths) {
  const Mode now = mode();
  if (now != Mode::PerStep && now != Mode::PerStepEarly && now != Mode::PerStepAtEnd) return;
  const std::lock_guard flushing(g_flush_mutex);
  // Read before the flush starts: a file announced later is flushed by the next one.
  const bool writing = g_writing.load() > 0;
  if (!g_written.exchange(false) && !writing) return;
  // Whatever the background pass had still to flush is flushed here as well.
  std::vector<Device> devices = flushes_in_background() ? background().take() : std::vector<Device>{};
  for (const fs::path& path : paths) {
    if (path.empty()) continue;
    qh_base::UniqueFd fd = open_existing(path);
    if (!fd) continue;
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0) continue;
    add_device(devices, st.st_dev, [&fd] { return std::move(fd); });
  }
  for (const Device& device : devices) (void)::syncfs(device.fd.get());
  tell(Event::Flushed);
}

void left_files(const fs::path& folder) {
  if (mode() == Mode::Off) return;
  qh_base::UniqueFd fd = open_existing(folder);
  if (fd) (void)::syncfs(fd.get());
  tell(Event::Flushed);
}

void finish(std::vector<fs::path> paths, std::move_only_function<void()> vouch) {
  Finisher::Job job{std::move(paths), std::move(vouch)};
  if (!finisher().defer(job)) Finisher::finish(job);
}

void later(std::move_only_function<void()> job) {
  Finisher::Job queued{{}, std::move(job), false};
  if (!finisher().defer(queued)) Finisher::finish(queued);
}

void save_cache(qh_hash::cache::HashCache& cache, std::initializer_list<fs::path> paths) {
  const std::vector<fs::path> vouched(paths);
  cache.save([&vouched] { folders(vouched); });
}

Deferring::Deferring() { finisher().hold(); }
Deferring::~Deferring() {
  finisher().let_go();
  finisher().settle();
}

void settle() { finisher().settle(); }

// The watcher hears of a file before a flush can take its mark: a flush it hears of
// later may have started before the file was complete, never one it heard of before.
void file(int fd) {
  tell(Event::FileDone, path_of(fd));
  g_written.store(true);
  if (fd < 0) return;
  if (mode() == Mode::EachFile) {
    (void)::fdatasync(fd);
  } else if (writes_back_early()) {
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  } else if (flushes_in_background()) {
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) return;
    background().written(st.st_dev, [fd] { return qh_base::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); });
  }
}

void file(const fs::path& path) {
  tell(Event::FileDone, path);
  g_written.store(true);
  if (mode() == Mode::EachFile) {
    qh_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd) (void)::fdatasync(fd.get());
  } else if (flushes_in_background()) {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    background().written(st.st_dev, [&path] { return open_existing(path.parent_path()); });
  }
}

Writing::Writing() { g_writing.fetch_add(1); }
Writing::~Writing() { g_writing.fetch_sub(1); }

std::error_code durable(const fs::path& path, Folder folder) {
  const qh_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {errno, std::generic_category()};
  if (fsync_or_fault(fd.get(), path) != 0) {
    const int error = errno;
    // A regular file's failed flush is always a failure, EROFS and EINVAL too: ext4
    // gives EROFS once its journal was aborted, and the data may never reach the disk.
    // A folder or special file on a file system that has no flush for that kind of
    // file (EINVAL, EROFS) has nothing to wait for; a folder that has just taken a
    // name was writable a moment ago, so its EROFS is the aborted journal's.
    struct ::stat st {};
    const bool regular = ::fstat(fd.get(), &st) != 0 || S_ISREG(st.st_mode);
    const bool no_flush = error == EINVAL || (error == EROFS && folder != Folder::JustWritten);
    if (regular || !no_flush) return {error, std::generic_category()};
  }
  tell(Event::MadeDurable, path);
  return {};
}

void set_fault(Fault fault) {
  std::lock_guard lock(g_fault_mutex);
  g_faulty.store(static_cast<bool>(fault));
  g_fault = std::move(fault);
}

void set_watcher(Watcher watcher) {
  std::lock_guard lock(g_watch_mutex);
  g_watched.store(static_cast<bool>(watcher));
  g_watcher = std::move(watcher);
}

}  // namespace qh_sync::flush
