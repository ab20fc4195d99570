/*
 * Copies one libzip entry to disk in chunks of up to 64 KiB, leaving whatever the target held in
 * place until the final rename. Once the temporary file exists, errors up to the close go through
 * one cleanup lambda, while a failed rename cleans up for itself. The archive stays open and
 * remains the caller's.
 */
#include "zip_entry.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "qh_sync/flush.hpp"
#include "qh_base/fd.hpp"
#include "step_support.hpp"

namespace qh_sync::detail {
namespace {

SyncError other(std::string text) { return SyncError{SyncError::Other{std::move(text)}}; }

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

struct EntryCloser {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

}  // namespace

std::expected<void, SyncError> write_entry_file(zip* archive, std::uint64_t index, const std::filesystem::path& target,
                                                EntryFile how) {
  // mkostemp overwrites the X's in place, so the pattern holds the real file name afterwards.
  qh_base::UniqueFd fd(::mkostemp(how.temp_pattern.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(io_error("open", target, std::error_code(errno, std::system_category())));
  const std::filesystem::path temp = how.temp_pattern;
  auto fail = [&](SyncError error) -> std::expected<void, SyncError> {
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  std::unique_ptr<zip_file_t, EntryCloser> reader(zip_fopen_index(archive, index, 0));
  if (!reader) return fail(other(zip_strerror(archive)));
  char buffer[65536];
  std::uint64_t copied = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(reader.get(), buffer, sizeof buffer);
    if (n < 0) return fail(other(zip_file_strerror(reader.get())));
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    // Checked before the write: with 70000 declared, a first read of 65536 passes, and a second of
    // 10000 makes 75536 and is refused unwritten.
    if (copied > how.declared) return fail(std::move(how.oversized));
    if (const int error = qh_base::write_all(fd.get(), std::string_view(buffer, static_cast<std::size_t>(n)))) {
      return fail(other(errno_text(error)));
    }
  }
  // mkostemp creates the file with mode 0600; fchmod sets the wanted mode regardless of the umask.
  if (::fchmod(fd.get(), how.permissions) != 0) return fail(other(errno_text(errno)));
  flush::file(fd.get());
  if (const int error = fd.close_checked()) return fail(other(errno_text(error)));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, since unlink may change errno.
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(io_error("rename", target, std::error_code(error, std::system_category())));
  }
  return {};
}

}  // namespace qh_sync::detail
