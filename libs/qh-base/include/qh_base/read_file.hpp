// A whole file read by name, on qh_base::read_all.
//
//   std::string bytes;
//   if (int err = qh_base::read_file("/etc/hostname", bytes)) return error_from(err);
//   qh_base::read_file(path.c_str(), bytes, O_NOFOLLOW);   // a link is refused (ELOOP)
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "qh_base/fd.hpp"

namespace qh_base {

// Reads the file into `out` (replacing what it held), opened read-only and
// close-on-exec with the extra `open_flags`, retrying after EINTR; 0, or the
// errno of the open or the read (EISDIR for a folder).
[[nodiscard]] inline int read_file(const char* path, std::string& out, int open_flags = 0) {
  out.clear();
  int raw;
  do {
    raw = ::open(path, O_RDONLY | O_CLOEXEC | open_flags);
  } while (raw < 0 && errno == EINTR);
  const UniqueFd fd(raw);
  if (!fd) return errno;
  struct ::stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  return read_all(fd.get(), out);
}

}  // namespace qh_base
