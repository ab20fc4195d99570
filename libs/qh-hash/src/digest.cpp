/*
 * Computes the hex digest of a regular file in chunks, as a blocking job that a coroutine can
 * await. file_digest waits for a permit of the process-wide semaphore, hands digest_file_blocking
 * to qh_rt::run_blocking, and holds the permit until the result is back. Failures come back as
 * IoError values, into which exceptions are turned as well; an aborted operation is thrown on
 * instead. Progress is called from inside the job, so a callback must be fit to run there.
 */
#include "qh_hash/digest.hpp"
#include "qh_hash/hasher.hpp"

#include <qh_base/fd.hpp>
#include <qh_rt/blocking.hpp>

#include <asio/error.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace qh_hash::digest {

using qh_paths::IoError;

std::string_view as_str(HashAlgorithm algorithm) noexcept {
  return algorithm == HashAlgorithm::Sha1 ? "sha1" : "sha256";
}

std::size_t hex_length(HashAlgorithm algorithm) noexcept { return algorithm == HashAlgorithm::Sha1 ? 40 : 64; }

// Zero means the count is unknown, as hardware_concurrency may report; otherwise 1 gives 2, 4
// gives 4 and 16 gives 6.
std::size_t hash_concurrency_for(unsigned reported_processors) noexcept {
  if (reported_processors == 0) return 4;
  return std::clamp<std::size_t>(reported_processors, 2, 6);
}

std::size_t hash_concurrency() {
  static const std::size_t value = hash_concurrency_for(std::thread::hardware_concurrency());
  return value;
}

qh_rt::AsyncSemaphore& hash_semaphore() {
  static qh_rt::AsyncSemaphore semaphore(hash_concurrency());
  return semaphore;
}

// Clamped to 16 KiB up to 1 MiB: 100 gives 16384, 300000 stays, 5000000 gives 1048576. The lower
// bound also keeps the buffer of an empty file from having no room, where read would return 0 as
// at the end of the file.
std::size_t buffer_size_for(std::uint64_t size) noexcept {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 16384, 1048576));
}

// 1 of 3 gives 33. A size of 0 divides to NaN or infinity; the two tests turn these into 0 and the
// largest value, since casting them would be undefined.
std::uint32_t progress_percent(std::uint64_t total, std::uint64_t size) noexcept {
  double percent = std::round(static_cast<double>(total) / static_cast<double>(size) * 100.0);
  if (!(percent > 0.0)) return 0;
  if (percent >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(percent);
}

std::expected<std::string, IoError> digest_file_blocking(const std::filesystem::path& path, HashAlgorithm algorithm,
                                                          ProgressFn progress) {
  // Opened without blocking, so that a named pipe without a writer cannot stall
  // the open; anything but a regular file is refused before the first read.
  const qh_base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return std::unexpected(IoError::from_errno(errno));
  const int fd = file.get();

  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::other("not a regular file: " + path.string()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Optional so that the throwing constructor can run inside the try while the hasher outlives it.
  std::optional<Hasher> hasher;
  try {
    hasher.emplace(algorithm);
  } catch (const std::runtime_error& e) {
    return std::unexpected(IoError::other(e.what()));
  }

  std::vector<unsigned char> buffer(buffer_size_for(size));
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(IoError::from_errno(errno));  // EINTR included: not retried
    if (n == 0) break;
    hasher->update(std::string_view(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
    // size is from the fstat above, so a file that grows while being read can report more than
    // 100; one that was empty then reports nothing.
    if (progress && size != 0) progress(total, size, progress_percent(total, size));
  }

  try {
    return hasher->finish();
  } catch (const std::runtime_error& e) {
    return std::unexpected(IoError::other(e.what()));
  }
}

asio::awaitable<std::expected<std::string, IoError>> file_digest(std::filesystem::path path, HashAlgorithm algorithm,
                                                                 ProgressFn progress) {
  auto permit = co_await hash_semaphore().acquire();
  // A named job: see qh_rt/rt.hpp on capturing lambdas in co_await expressions.
  auto job = [path = std::move(path), algorithm, progress = std::move(progress)]() mutable {
    return digest_file_blocking(path, algorithm, std::move(progress));
  };
  try {
    co_return co_await qh_rt::run_blocking(std::move(job));
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;  // abandoned by the caller
    co_return std::unexpected(IoError::other(e.what()));
  } catch (const std::exception& e) {
    co_return std::unexpected(IoError::other(e.what()));
  }
}

}  // namespace qh_hash::digest
