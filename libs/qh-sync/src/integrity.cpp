/*
 * Deletes installed files whose SHA-256 differs from the manifest, at an interval remembered in a
 * marker file in the home folder. run_scheduled_check asks check_due first, gathers the files with
 * all_targets, passes them to check_file through parallel::run_checks and adds up the outcomes.
 * The marker is written last, so a check that ends in an error or a cancellation stays due. A
 * missing file is not an error, and nothing here puts a deleted file back.
 */
#include "qh_sync/integrity.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/core.h>

#include "marker_file.hpp"
#include "qh_base/ascii.hpp"
#include "qh_hash/digest.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/text.hpp"
#include "qh_security/safe_name.hpp"
#include "qh_sync/parallel.hpp"
#include "qh_sync/zipx.hpp"

namespace qh_sync::integrity {
namespace {

namespace fs = std::filesystem;
using qh_hash::digest::HashAlgorithm;

std::string local_name(std::string_view name, NamePrefix prefix) {
  if (prefix == NamePrefix::None) return std::string(name);
  return zipx::prefixed_entry_name(name);
}

}  // namespace

// Wall-clock time, because the value is stored and compared by a later run of the program; a
// steady clock may restart with the machine.
double now_ms() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A marker that is absent, unreadable, blank or malformed makes the check due, so damage to it
// costs an extra check rather than a skipped one.
bool check_due(const fs::path& home_dir, double now) {
  const auto read = detail::read_marker_file(home_dir / ".integrity_last_check");
  if (!read) return true;
  const std::string& text = *read;
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return true;
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  const std::string trimmed = text.substr(first, last - first + 1);
  // A plain decimal number only: strtod would also take hexadecimal and "inf".
  if (trimmed.find_first_not_of("0123456789+-.eE") != std::string::npos) return true;
  // strtod stops at the first character it cannot use: "12-3" passes the character filter but ends
  // after "12" and is refused. "1e999" is consumed whole but overflows to infinity, which isfinite
  // refuses.
  char* end = nullptr;
  const double last_check = std::strtod(trimmed.c_str(), &end);
  if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(last_check)) return true;
  return now - last_check >= kCheckIntervalMs;
}

void collect_targets(std::vector<IntegrityTarget>& targets, const fs::path& folder, const FileSection& section,
                     NamePrefix prefix) {
  for (const auto& [name, entry] : section) {
    // Without a hash there is nothing to compare; an empty one would match no digest and get the
    // file deleted.
    if (!entry.sha256 || entry.sha256->empty()) continue;
    // The path built here may later be deleted by check_file, so a name that safe_join refuses
    // must never become a target.
    auto path = qh_security::safe_join(folder, local_name(name, prefix));
    if (!path) {
      qh_log::warn("[Integrity] Skipping unsafe name {}: {}", name, qh_security::to_string(path.error()));
      continue;
    }
    targets.push_back({std::move(*path), *entry.sha256});
  }
}

std::vector<IntegrityTarget> all_targets(const IntegrityContext& c) {
  std::vector<IntegrityTarget> targets;
  if (c.manifest.client && c.manifest.client->sha256 && !c.manifest.client->sha256->empty()) {
    targets.push_back({c.home_dir / "client" / "client.jar", *c.manifest.client->sha256});
  }
  collect_targets(targets, c.home_dir / "libraries", c.manifest.libraries, NamePrefix::None);
  collect_targets(targets, c.home_dir / "natives", c.manifest.natives, NamePrefix::None);
  // Mods and resource packs are looked up under the name zipx::prefixed_entry_name gives, while
  // libraries and natives keep their manifest name.
  collect_targets(targets, c.game_dir / "mods", c.manifest.mods, NamePrefix::Launcher);
  collect_targets(targets, c.game_dir / "resourcepacks", c.manifest.resourcepacks, NamePrefix::Launcher);
  return targets;
}

// The target is taken by value and lives in the coroutine frame; the context is a reference and
// must outlive the coroutine.
asio::awaitable<std::expected<CheckOutcome, SyncError>> check_file(IntegrityTarget target,
                                                                   const IntegrityContext& context) {
  // Cancellation is tested once, before the file is touched; a file already being hashed is
  // carried through to its outcome.
  if (context.cancel.is_cancelled()) co_return std::unexpected(SyncError{SyncError::Cancelled{}});
  std::error_code ec;
  const auto status = fs::status(target.path, ec);
  if (ec || !fs::exists(status)) co_return CheckOutcome{0, CheckStatus::Missing};
  const std::uint64_t size = fs::is_regular_file(status) ? fs::file_size(target.path, ec) : 0;

  auto digest = co_await qh_hash::digest::file_digest(target.path, HashAlgorithm::Sha256);
  if (digest && context.hash_cache != nullptr) context.hash_cache->record_file(target.path, HashAlgorithm::Sha256, *digest);
  // Hexadecimal digits match in either case. A digest that could not be computed falls through to
  // the removal below, like one that differs.
  if (digest && qh_base::iequals(*digest, target.sha256)) co_return CheckOutcome{size, CheckStatus::Matched};

  const std::string shown = qh_paths::node::path_to_text(target.path);
  qh_log::warn("[Integrity] Mismatch, removing: {}", shown);
  std::error_code remove_ec;
  // fs::remove returns false without an error when the file has already gone, hence the separate
  // "not removed" text.
  if (!fs::remove(target.path, remove_ec) || remove_ec) {
    qh_log::warn("[Integrity] Failed to remove {}: {}", shown,
                 remove_ec ? remove_ec.message() : std::string("not removed"));
  }
  co_return CheckOutcome{size, CheckStatus::Mismatched};
}

void write_last_check(const fs::path& home_dir, double now) {
  std::int64_t whole = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, so those cases are
  // settled before the cast. The upper literal rounds to 2^63, one above the largest int64, which
  // is why the test is >= and not >. An ordinary 1700000000123.9 is cut to 1700000000123.
  if (std::isnan(now)) {
    whole = 0;
  } else if (now >= 9223372036854775807.0) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (now <= -9223372036854775808.0) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(now);
  }
  // A first run checks before any step has made the home folder.
  std::error_code ec;
  fs::create_directories(home_dir, ec);
  (void)detail::write_marker_file(home_dir / ".integrity_last_check", std::to_string(whole));
}

asio::awaitable<std::expected<void, SyncError>> run_scheduled_check(std::shared_ptr<const IntegrityContext> context,
                                                                    double now) {
  if (!check_due(context->home_dir, now)) co_return std::expected<void, SyncError>{};
  const auto started = std::chrono::steady_clock::now();
  std::vector<IntegrityTarget> targets = all_targets(*context);
  auto check = [](const IntegrityContext& c, const IntegrityTarget& t) { return check_file(t, c); };
  // This outcome has the Missing status, so the tally below passes over it and nothing is deleted
  // on its account.
  auto cautious = [](const IntegrityTarget&) -> std::expected<CheckOutcome, SyncError> {
    return CheckOutcome{0, CheckStatus::Missing};
  };
  auto results = co_await parallel::run_checks(std::move(targets), qh_hash::digest::hash_concurrency(), context,
                                               check, cautious);
  std::uint64_t found = 0;
  std::uint64_t bytes = 0;
  std::uint64_t removed = 0;
  for (auto& r : results) {
    if (!r) co_return std::unexpected(std::move(r.error()));
    if (r->status == CheckStatus::Missing) continue;
    ++found;
    bytes += r->size;
    if (r->status == CheckStatus::Mismatched) ++removed;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  qh_log::info("[Perf] sync integrity: {} file(s), {:.1f} MB, {} ms", found, static_cast<double>(bytes) / 1048576.0,
               elapsed);
  qh_log::info("[Integrity] Scheduled check complete, removed {} file(s)", removed);
  // The stored time is the same `now` that check_due used, so the time spent hashing does not push
  // the next check back.
  write_last_check(context->home_dir, now);
  co_return std::expected<void, SyncError>{};
}

}  // namespace qh_sync::integrity
