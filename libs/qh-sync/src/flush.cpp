#include "qh_sync/flush.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "qh_base/fd.hpp"

namespace qh_sync::flush {
namespace {

namespace fs = std::filesystem;

std::atomic<Mode> g_mode = Mode::PerStep;
// Whether a file was written since the last flush: a run that wrote nothing (most
// runs) does not flush other programs' data for nothing.
std::atomic<bool> g_written = false;

// The folder itself, else its nearest existing parent.
qh_base::UniqueFd open_existing(fs::path folder) {
  for (;;) {
    qh_base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd || !folder.has_relative_path() || folder == folder.parent_path()) return fd;
    folder = folder.parent_path();
  }
}

}  // namespace

void set_mode(Mode mode) { g_mode.store(mode); }
Mode mode() { return g_mode.load(); }
bool writes_back_early() { return mode() == Mode::PerStepEarly; }

void folders(std::initializer_list<fs::path> paths) {
  const Mode now = mode();
  if ((now != Mode::PerStep && now != Mode::PerStepEarly) || !g_written.exchange(false)) return;
  std::vector<dev_t> done;
  for (const fs::path& path : paths) {
    if (path.empty()) continue;
    qh_base::UniqueFd fd = open_existing(path);
    if (!fd) continue;
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0) continue;
    if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) continue;
    done.push_back(st.st_dev);
    (void)::syncfs(fd.get());
  }
}

void file(int fd) {
  g_written.store(true);
  if (fd < 0) return;
  if (mode() == Mode::EachFile) {
    (void)::fdatasync(fd);
  } else if (writes_back_early()) {
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

void file(const fs::path& path) {
  g_written.store(true);
  if (mode() != Mode::EachFile) return;
  qh_base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  file(fd.get());
}

}  // namespace qh_sync::flush
