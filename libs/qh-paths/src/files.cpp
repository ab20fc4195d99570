/*
 * Performs small file operations on POSIX calls and reports failures as values instead of
 * exceptions. A replacement goes through a sibling temporary file that is written, flushed and
 * closed before it is renamed over the target, after which the folder is flushed too. The write
 * probe follows a similar create, write and close path but ends by removing its file. Descriptors
 * are held by UniqueFd, so early returns close them, and errno is captured right after the call
 * that set it.
 */
#include <qh_paths/files.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include <qh_base/fd.hpp>
#include <qh_base/read_file.hpp>
#include <qh_base/utf8.hpp>
#include <qh_paths/text.hpp>

namespace qh_paths::node {
namespace {

// open(), tried again when a signal interrupts it.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  // On failure errno still belongs to the last open, and callers read it straight after.
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void sync_parent_dir(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  // A bare name such as "a.json" has an empty parent, which stands for the current directory.
  if (dir.empty()) dir = ".";
  qh_base::UniqueFd fd(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

namespace {

// Steps 2 to 5 of the replacement; the caller removes the ".tmp" after a failure.
std::expected<void, FsError> write_and_rename(const std::filesystem::path& target,
                                              const std::filesystem::path& tmp,
                                              std::span<const std::byte> bytes,
                                              std::filesystem::perms perms) {
  const auto mode = static_cast<mode_t>(perms & std::filesystem::perms::mask);
  // The mode argument applies only when the file is created; a leftover is emptied but keeps its
  // permissions, hence the check below.
  qh_base::UniqueFd fd(open_retrying(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return std::unexpected(FsError::from_errno("open", tmp, errno));

  // A ".tmp" left by an earlier attempt keeps its old mode: narrow it.
  struct ::stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(FsError::from_errno("open", tmp, errno));
  // No system call failed here, so errno holds nothing useful and EINVAL is supplied.
  if (!S_ISREG(st.st_mode)) return std::unexpected(FsError::from_errno("open", tmp, EINVAL));
  // Bits are only taken away, and before any content is written. A leftover of 0644 with a
  // requested 0600 has 0044 in excess and is set to 0600; a new file narrowed by the umask is not
  // widened again.
  if ((st.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd.get(), st.st_mode & 07777 & mode) != 0) {
    return std::unexpected(FsError::from_errno("open", tmp, errno));
  }

  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (int err = qh_base::write_all(fd.get(), text); err != 0) {
    return std::unexpected(FsError::from_errno("write", tmp, err));
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd.get()) != 0) return std::unexpected(FsError::from_errno("fsync", tmp, errno));
  // Closing can still report a write error, so it is checked before the old file is replaced.
  // EINTR is tolerated because the content is already flushed.
  if (int err = fd.close_checked(); err != 0 && err != EINTR) {
    return std::unexpected(FsError::from_errno("write", tmp, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return std::unexpected(FsError::from_errno("rename", target, errno));
  }
  // Makes the new name itself durable. By now the replacement has happened, so a failed flush does
  // not turn it into an error.
  sync_parent_dir(target);
  return {};
}

}  // namespace

std::expected<void, FsError> write_atomic(const std::filesystem::path& path,
                                          std::span<const std::byte> bytes,
                                          std::filesystem::perms perms) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  auto result = write_and_rename(path, tmp, bytes, perms);
  // The result already carries its own error, so the outcome of this cleanup cannot disturb it.
  if (!result) (void)::unlink(tmp.c_str());
  return result;
}

std::expected<void, FsError> write_atomic(const std::filesystem::path& path,
                                          std::string_view bytes, std::filesystem::perms perms) {
  return write_atomic(path, std::as_bytes(std::span(bytes.data(), bytes.size())), perms);
}

std::expected<std::string, FsError> read_text_file(const std::filesystem::path& path) {
  std::string bytes;
  if (const int error = qh_base::read_file(path.c_str(), bytes)) return std::unexpected(FsError::from_errno("open", path, error));

  if (qh_base::is_valid_utf8(bytes)) {
    // The view points into bytes, so only its length is used for the erase: 5 bytes with a mark
    // leave a rest of 2, and the first 3 go.
    const std::string_view rest = strip_utf8_bom(bytes);
    if (rest.size() != bytes.size()) bytes.erase(0, bytes.size() - rest.size());
    return bytes;
  }
  return std::string(strip_utf8_bom(qh_base::utf8_lossy(bytes)));
}

std::expected<void, FsError> probe_writable(const std::filesystem::path& probe, std::string_view content,
                                            ProbeRemoval removal) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  qh_base::UniqueFd fd(open_retrying(probe.c_str(), kFlags, 0600));
  // O_EXCL refuses an existing name. The leftover is removed and creation tried once more; a
  // second failure of any kind is reported as "open".
  if (!fd && errno == EEXIST) {
    // Left by a probe that ended between its creation and its removal.
    (void)::unlink(probe.c_str());
    fd.reset(open_retrying(probe.c_str(), kFlags, 0600));
  }
  if (!fd) return std::unexpected(FsError::from_errno("open", probe, errno));
  std::expected<void, FsError> result;
  if (int err = qh_base::write_all(fd.get(), content); err != 0) {
    result = std::unexpected(FsError::from_errno("write", probe, err));
  }
  // The close comes first in the condition, so it runs even after a failed write; testing result
  // last keeps the earliest error.
  if (int err = fd.close_checked(); err != 0 && err != EINTR && result) {
    result = std::unexpected(FsError::from_errno("write", probe, err));
  }
  // Likewise the file is removed whatever happened before, and only the reporting depends on
  // removal and result.
  if (::unlink(probe.c_str()) != 0 && removal == ProbeRemoval::Required && result) {
    result = std::unexpected(FsError::from_errno("unlink", probe, errno));
  }
  return result;
}

std::string unique_file_name(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  // Relaxed order suffices because only the distinctness of the numbers matters. Process 4321 with
  // prefix "p-" gets "p-4321-0", then "p-4321-1".
  return fmt::format("{}{}-{}", prefix, ::getpid(), counter.fetch_add(1, std::memory_order_relaxed));
}

namespace {

FileStat file_stat_of(const struct ::stat& st, bool is_link) {
  FileStat result;
  result.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // 2 s and 250000 ns give 2000.0 + 0.25 = 2000.25.
  result.mtime_ms = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
                    static_cast<double>(st.st_mtim.tv_nsec) / 1'000'000.0;
  result.is_dir = !is_link && S_ISDIR(st.st_mode);
  return result;
}

}  // namespace

std::expected<FileStat, std::error_code> stat(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // Must be noted before the second call overwrites st with the link's target. A link to a folder
  // therefore reports is_dir false, and a dangling link fails with the error of that second call.
  const bool is_link = S_ISLNK(st.st_mode);
  if (is_link && ::stat(path.c_str(), &st) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return file_stat_of(st, is_link);
}

std::expected<FileStat, std::error_code> stat_open(int fd) {
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  // An open descriptor no longer shows whether a link led to it, so a folder opened through one
  // reports is_dir true, unlike in stat.
  return file_stat_of(st, false);
}

}  // namespace qh_paths::node
