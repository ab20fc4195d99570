// Planning the libraries and natives of a synchronisation run: which Java libraries
// under home/libraries must be downloaded (and which wrong files are in the way), and
// whether the wanted set of native libraries differs from the one installed last.
//
//   auto plan = co_await qh_sync::libraries::plan_libraries(session);
//   for (auto& stale : plan->stale_paths) remove(stale);   // then download plan->to_download
//   auto natives = co_await qh_sync::natives::plan_natives(session);
//   if (!natives->unchanged && !natives->natives.empty()) ...   // install, then write manifest_text
//
// The list's digests and sizes only judge files on disk; every download is verified
// against the signed manifest instead. A library that can't be examined is planned
// for download, never an error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_hash/cache.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/libraries.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync::libraries {

// The outcome of checking one library file.
struct LibraryCheck {
  enum class Outcome : std::uint8_t {
    UpToDate,  // present and accepted
    Missing,   // download it; nothing to remove first
    Mismatch,  // download it; the file at `path` is wrong and in the way
  };
  Outcome outcome = Outcome::Missing;
  std::filesystem::path path;  // Mismatch only

  [[nodiscard]] static LibraryCheck up_to_date() { return {Outcome::UpToDate, {}}; }
  [[nodiscard]] static LibraryCheck missing() { return {Outcome::Missing, {}}; }
  [[nodiscard]] static LibraryCheck mismatch(std::filesystem::path p) { return {Outcome::Mismatch, std::move(p)}; }

  friend bool operator==(const LibraryCheck&, const LibraryCheck&) = default;
};

// Shared read-only by every check of one planning.
struct CheckContext {
  std::filesystem::path libraries_dir;
  std::shared_ptr<qh_hash::cache::HashCache> cache;
};

// Never fails. A refused name, an absent file or a failed digest is Missing; a size
// that differs from a given one (above 0) is Mismatch without hashing; without a
// digest, a file below 1000 bytes with no size given is Mismatch, else UpToDate; with
// a digest (sha256 when non-empty, else sha1 when non-empty) it decides, compared
// ignoring letter case.
[[nodiscard]] asio::awaitable<LibraryCheck> check_library(const CheckContext& context, const LibraryFile& library);

struct LibraryPlan {
  std::vector<LibraryFile> to_download;              // list order
  std::vector<std::filesystem::path> stale_paths;    // wrong files to remove first, same order

  friend bool operator==(const LibraryPlan&, const LibraryPlan&) = default;
};

// The session's list, this build's libraries, checked 8 at a time (all planned without
// any check when home/libraries doesn't exist); saves the hash cache and logs
// "[Perf] sync plan libraries: list N ms, check M ms (K to download)".
[[nodiscard]] asio::awaitable<std::expected<LibraryPlan, SyncError>> plan_libraries(
    std::shared_ptr<SyncSession> session);

}  // namespace qh_sync::libraries

namespace qh_sync::natives {

struct NativesPlan {
  std::vector<LibraryFile> natives;  // this platform's natives, list order
  std::string manifest_text;         // what ".natives-manifest" holds once they are installed
  bool unchanged = false;            // the file already holds that text (white space aside)

  friend bool operator==(const NativesPlan&, const NativesPlan&) = default;
};

// The session's list, this platform's natives and home/natives/.natives-manifest;
// an absent or unreadable file means changed. Fails only with the list's error.
[[nodiscard]] asio::awaitable<std::expected<NativesPlan, SyncError>> plan_natives(std::shared_ptr<SyncSession> session);

}  // namespace qh_sync::natives
