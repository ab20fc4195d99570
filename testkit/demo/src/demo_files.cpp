// The service folder: made private, checked on every start, written without
// following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <qh_base/fd.hpp>

#include "qh_testkit/demo_service.hpp"

namespace qh_testkit::demo_files {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called before anything else that could change it.
std::string failed(const fs::path& path, std::string_view what) {
  return "'" + path.string() + "': " + std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(std::string("no service folder given"));
  if (dir.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return std::unexpected("'" + dir.parent_path().string() + "': " + ec.message());
  }
  // An existing entry is no error here: the checks below decide whether it will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failed(dir, "mkdir"));
  struct stat st {};
  // lstat describes a link itself; stat would follow it and report its target.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(failed(dir, "stat"));
  if (S_ISLNK(st.st_mode)) return std::unexpected("'" + dir.string() + "' is a link");
  if (!S_ISDIR(st.st_mode)) return std::unexpected("'" + dir.string() + "' is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected("'" + dir.string() + "' does not belong to the user");
  // Any right for the group or others is refused: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return std::unexpected("'" + dir.string() + "' is open to others (mode 0700 expected)");
  return {};
}

std::expected<void, std::string> write_private_file(const fs::path& path, std::string_view bytes) {
  std::random_device random;
  // The temporary file lies in the target's folder, because rename works only within one file
  // system. O_EXCL makes open fail if the name is already taken.
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(random()) + ".tmp");
  qh_base::UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (!fd) return std::unexpected(failed(temp, "open"));
  int err = qh_base::write_all(fd.get(), bytes);
  // The bytes reach the disk before the rename, so a crash does not leave the final name on a
  // half-written file.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err == 0) err = fd.close_checked();
  if (err != 0) {
    // failed() takes its text from errno, which later calls may have changed.
    errno = err;
    auto error = failed(temp, "write");
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  // rename replaces a link at the target instead of writing through it.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // The message is built before unlink, which may overwrite errno.
    auto error = failed(path, "rename");
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace qh_testkit::demo_files
