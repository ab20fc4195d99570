// Deleting a tree through directory descriptors (openat with O_NOFOLLOW), so
// that a symbolic link met anywhere, even one swapped in while we work, is
// removed itself and never followed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <qh_platform/uninstall.hpp>
#include <qh_base/fd.hpp>

namespace qh_platform::uninstall {
namespace {

std::error_code os_error(int e) { return {e, std::system_category()}; }

void keep_first(std::error_code& first, std::error_code next) {
  if (!first && next) first = next;
}

std::error_code remove_at(int dir_fd, const char* name);

// Deletes everything inside the open folder.
std::error_code empty_folder(int folder_fd) {
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return os_error(errno);
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    const int e = errno;
    ::close(listing_fd);
    return os_error(e);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  std::error_code first;
  if (errno != 0) first = os_error(errno);
  ::closedir(dir);
  for (const auto& n : names) keep_first(first, remove_at(folder_fd, n.c_str()));
  return first;
}

std::error_code remove_at(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::error_code{} : os_error(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return os_error(errno);
    return {};
  }
  qh_base::UniqueFd folder{::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!folder) {
    // Replaced by a link or a file since the look: delete that instead.
    if ((errno == ELOOP || errno == ENOTDIR) && ::unlinkat(dir_fd, name, 0) == 0) return {};
    return os_error(errno);
  }
  std::error_code first = empty_folder(folder.get());
  folder.reset();
  if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) keep_first(first, os_error(errno));
  return first;
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();  // "dir/" names "dir"
  const std::filesystem::path trimmed(text);
  const std::filesystem::path name = trimmed.filename();
  if (name.empty() || name == "." || name == ".." || name == "/") return os_error(EINVAL);
  std::filesystem::path parent = trimmed.parent_path();
  if (parent.empty()) parent = ".";
  qh_base::UniqueFd parent_fd{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!parent_fd) return errno == ENOENT ? std::error_code{} : os_error(errno);
  return remove_at(parent_fd.get(), name.c_str());
}

}  // namespace qh_platform::uninstall
