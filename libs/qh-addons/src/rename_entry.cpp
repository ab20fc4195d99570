// rename_no_replace over renameat2(RENAME_NOREPLACE), with a plain rename where the
// file system does not support it.
#include "rename_entry.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace qh_addons::service::detail {

RenameOutcome rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return RenameOutcome::LeftAlone;
  if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return RenameOutcome::LeftAlone;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return RenameOutcome::Renamed;
  if (errno == EEXIST) return RenameOutcome::LeftAlone;
  if (errno != EINVAL && errno != ENOSYS) return RenameOutcome::Failed;
  return ::rename(from.c_str(), to.c_str()) == 0 ? RenameOutcome::Renamed : RenameOutcome::Failed;
}

}  // namespace qh_addons::service::detail
