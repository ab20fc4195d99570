// The weekly full check of the signed game files: every seven days the files of the
// client, the libraries, the natives, the mods and the resource packs that are on
// disk are hashed whatever the file-hash cache says, and each whose SHA-256 differs
// from the signed manifest is deleted so that the next steps fetch it again.
//
//   IntegrityContext ctx{home, game, manifest, cancel, &hash_cache};
//   QH_CO_TRY(co_await qh_sync::integrity::run_scheduled_check(ctx, now_ms()));
//
// The time of the last completed check lies in home/.integrity_last_check
// (milliseconds since 1970). Every manifest name is joined to its folder with
// qh_security::safe_join; a refused name is skipped with a WARN line.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "qh_hash/cache.hpp"
#include "qh_rt/cancel.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/manifest.hpp"

namespace qh_sync::integrity {

inline constexpr double kCheckIntervalMs = 604800000.0;  // seven days

struct IntegrityTarget {
  std::filesystem::path path;
  std::string sha256;  // expected, either letter case

  friend bool operator==(const IntegrityTarget&, const IntegrityTarget&) = default;
};

enum class CheckStatus : std::uint8_t { Matched = 0, Mismatched = 1, Missing = 2 };

struct CheckOutcome {
  std::uint64_t size = 0;  // for Matched and Mismatched
  CheckStatus status = CheckStatus::Missing;
};

enum class NamePrefix : std::uint8_t { None, Launcher };  // Launcher: local names carry "qh_"

struct IntegrityContext {
  std::filesystem::path home_dir;
  std::filesystem::path game_dir;
  FileManifest manifest;
  qh_rt::CancellationToken cancel;
  qh_hash::cache::HashCache* hash_cache = nullptr;  // not owned, outlives the check
};

// True when the marker is missing, unreadable or not a finite number, or lies at
// least seven days before now. A marker in the future is not due.
[[nodiscard]] bool check_due(const std::filesystem::path& home_dir, double now_ms);

// Appends one target per entry with a non-empty sha256, in the section's order.
void collect_targets(std::vector<IntegrityTarget>& targets, const std::filesystem::path& folder,
                     const FileSection& section, NamePrefix prefix);

// The whole target list: client.jar, libraries, natives, mods, resource packs.
[[nodiscard]] std::vector<IntegrityTarget> all_targets(const IntegrityContext& context);

// Hashes one file (the cache is not consulted, but is updated) and deletes it when
// its digest differs or can't be computed. Fails only with Cancelled.
[[nodiscard]] asio::awaitable<std::expected<CheckOutcome, SyncError>> check_file(IntegrityTarget target,
                                                                               const IntegrityContext& context);

// Writes now (whole milliseconds) to home/.integrity_last_check; a failure is ignored.
void write_last_check(const std::filesystem::path& home_dir, double now_ms);

// Runs the check when due; the marker is written only after a completed check.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> run_scheduled_check(
    std::shared_ptr<const IntegrityContext> context, double now_ms);

// The current system time in whole milliseconds since 1970.
[[nodiscard]] double now_ms();

}  // namespace qh_sync::integrity
