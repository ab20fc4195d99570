// SHA-1 and SHA-256 digests of files, as lowercase hexadecimal text.
//
//   auto hex = co_await qh_hash::digest::file_digest(path, HashAlgorithm::Sha256);
//   // -> "e3b0c442...b855" for an empty file, or a qh_paths::IoError
//
// Hashing runs on the runtime's blocking pool, never on its worker threads.
// One fair process-wide semaphore (hash_semaphore, hash_concurrency permits:
// the processor count clamped to 2..6) bounds how many files are hashed at
// once, whoever asks. Reads are sized to the file: 16 KiB at least, 1 MiB at
// most. The optional progress callback gets (bytes hashed, size at open,
// percent) after each read; percent may pass 100 for a file that grows.
#pragma once

#include <qh_paths/io_error.hpp>
#include <qh_rt/semaphore.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qh_hash::digest {

enum class HashAlgorithm : std::uint8_t { Sha1 = 0, Sha256 = 1 };

// "sha1" or "sha256": also the digest's key in the hash-cache file.
[[nodiscard]] std::string_view as_str(HashAlgorithm algorithm) noexcept;
// 40 for SHA-1, 64 for SHA-256.
[[nodiscard]] std::size_t hex_length(HashAlgorithm algorithm) noexcept;

// (bytes hashed so far, file size at open, percent). Empty means none.
using ProgressFn = std::move_only_function<void(std::uint64_t, std::uint64_t, std::uint32_t)>;

// Permits of hash_semaphore: the processors the system reports clamped to
// 2..6, or 4 when it reports none. Computed once.
[[nodiscard]] std::size_t hash_concurrency();
[[nodiscard]] std::size_t hash_concurrency_for(unsigned reported_processors) noexcept;
[[nodiscard]] qh_rt::AsyncSemaphore& hash_semaphore();

// Waits for a permit, hashes on the blocking pool, gives the digest or the
// operating system's error unchanged (kind "other" only when the blocking work
// failed or was dropped at shutdown). Abandoning it frees the permit at once.
[[nodiscard]] asio::awaitable<std::expected<std::string, qh_paths::IoError>> file_digest(
    std::filesystem::path path, HashAlgorithm algorithm, ProgressFn progress = {});

// The synchronous body of file_digest; blocks the calling thread. Only regular
// files are hashed: a named pipe, socket or device gives an error of kind
// "other" ("not a regular file: <path>") at once, never a wait.
[[nodiscard]] std::expected<std::string, qh_paths::IoError> digest_file_blocking(
    const std::filesystem::path& path, HashAlgorithm algorithm, ProgressFn progress = {});

// The read size for a file of `size` bytes: size clamped to 16384..1048576.
[[nodiscard]] std::size_t buffer_size_for(std::uint64_t size) noexcept;
// total / size * 100 rounded half away from zero, within 0..4294967295.
[[nodiscard]] std::uint32_t progress_percent(std::uint64_t total, std::uint64_t size) noexcept;

}  // namespace qh_hash::digest
