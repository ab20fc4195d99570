#include "qh_hash/digest.hpp"

#include <qh_base/fd.hpp>
#include <qh_rt/blocking.hpp>

#include <asio/error.hpp>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace qh_hash::digest {

using qh_paths::IoError;

std::string_view as_str(HashAlgorithm algorithm) noexcept {
  return algorithm == HashAlgorithm::Sha1 ? "sha1" : "sha256";
}

std::size_t hex_length(HashAlgorithm algorithm) noexcept { return algorithm == HashAlgorithm::Sha1 ? 40 : 64; }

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

std::size_t buffer_size_for(std::uint64_t size) noexcept {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 16384, 1048576));
}

std::uint32_t progress_percent(std::uint64_t total, std::uint64_t size) noexcept {
  double percent = std::round(static_cast<double>(total) / static_cast<double>(size) * 100.0);
  if (!(percent > 0.0)) return 0;
  if (percent >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(percent);
}

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string to_hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(std::size_t{length} * 2, '\0');
  for (unsigned i = 0; i < length; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

}  // namespace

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

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = algorithm == HashAlgorithm::Sha256 ? EVP_sha256() : EVP_sha1();
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return std::unexpected(IoError::other("digest initialisation failed"));
  }

  std::vector<unsigned char> buffer(buffer_size_for(size));
  std::uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(IoError::from_errno(errno));  // EINTR included: not retried
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    if (progress && size != 0) progress(total, size, progress_percent(total, size));
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return std::unexpected(IoError::other("digest finalisation failed"));
  }
  return to_hex(digest, length);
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
