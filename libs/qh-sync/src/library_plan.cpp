/*
 * Decides what has to be fetched, without deleting or downloading anything itself. For libraries,
 * each selected entry is checked against the file on disk, and the results become a download list
 * and a list of stale paths, which the library step acts on later. For natives, the whole
 * selection is judged at once, by comparing its text with the marker left by the last completed
 * extraction. Both plans start from the session's library list and fail if it can't be had.
 */
#include "qh_sync/library_plan.hpp"

#include <chrono>
#include <optional>

#include <fmt/core.h>

#include "elapsed.hpp"
#include "marker_file.hpp"
#include "step_support.hpp"
#include "qh_base/utf8.hpp"
#include "qh_log/log.hpp"
#include "qh_net/verified_download.hpp"
#include "qh_paths/files.hpp"
#include "qh_paths/text.hpp"
#include "qh_security/safe_name.hpp"
#include "qh_sync/natives_step.hpp"
#include "qh_sync/parallel.hpp"

namespace qh_sync::libraries {
namespace {

constexpr std::size_t kCheckLimit = 8;
// Without a digest or a size, a smaller file is taken for a broken download.
constexpr std::uint64_t kTrustedLength = 1000;

}  // namespace

// Cheap tests come first: the path, the file's presence and its size, and only then the digest.
// Missing means download only; Mismatch also carries the path, so that the file is deleted
// beforehand. The parameters are references held across an await, so the caller must keep both
// alive until the check ends.
asio::awaitable<LibraryCheck> check_library(const CheckContext& context, const LibraryFile& library) {
  auto target = qh_security::safe_join(context.libraries_dir, library.file_name);
  if (!target) co_return LibraryCheck::missing();
  auto status = qh_paths::node::stat(*target);
  if (!status) co_return LibraryCheck::missing();
  // A size of zero or less is unknown and skips this test, which also keeps a negative value out
  // of the cast. With 5000 listed and 4096 on disk, the file is rejected without hashing.
  if (library.size > 0 && static_cast<std::uint64_t>(library.size) != status->size) {
    co_return LibraryCheck::mismatch(*target);
  }
  // SHA-256 is preferred; an empty digest counts as absent, so SHA-1 gets its turn.
  std::optional<std::string> expected;
  auto algorithm = qh_hash::digest::HashAlgorithm::Sha256;
  if (library.sha256 && !library.sha256->empty()) {
    expected = library.sha256;
  } else if (library.sha1 && !library.sha1->empty()) {
    expected = library.sha1;
    algorithm = qh_hash::digest::HashAlgorithm::Sha1;
  }
  if (!expected) {
    // A known size has already matched above, so it is enough here. With no size either, 999 bytes
    // are rejected and 1000 accepted.
    if (library.size <= 0 && status->size < kTrustedLength) co_return LibraryCheck::mismatch(*target);
    co_return LibraryCheck::up_to_date();
  }
  // A digest that can't be computed proves nothing about the file: it is downloaded again, but not
  // listed as stale.
  if (!context.cache) co_return LibraryCheck::missing();
  auto digest = co_await qh_hash::cache::hash_file_cached(*context.cache, *target, algorithm);
  if (!digest) co_return LibraryCheck::missing();
  if (qh_net::secure::digest_matches(*digest, *expected)) co_return LibraryCheck::up_to_date();
  co_return LibraryCheck::mismatch(*target);
}

asio::awaitable<std::expected<LibraryPlan, SyncError>> plan_libraries(std::shared_ptr<SyncSession> session) {
  const auto started = std::chrono::steady_clock::now();
  auto list = co_await session->libraries();
  if (!list) co_return std::unexpected(std::move(list).error());
  const std::int64_t list_ms = detail::millis_since(started);

  std::vector<LibraryFile> selected = select_libraries(*list);
  const std::filesystem::path folder = session->home_dir / "libraries";
  LibraryPlan plan;
  if (!qh_paths::node::stat(folder)) {
    // First installation: nothing to check.
    plan.to_download = std::move(selected);
  } else {
    // The context is shared and owns its copy of the folder and of the cache handle, so the
    // references check_library holds don't depend on this function's locals.
    auto context = std::make_shared<const CheckContext>(CheckContext{folder, session->hash_cache});
    auto check = [](const CheckContext& ctx, const LibraryFile& library) { return check_library(ctx, library); };
    // A check that ended abnormally plans its library: the cautious outcome.
    auto cautious = [](const LibraryFile&) { return LibraryCheck::missing(); };
    // The copy is handed over to the checks; the original list is needed below, where outcomes are
    // matched to libraries by index.
    std::vector<LibraryFile> items = selected;
    auto outcomes = co_await parallel::run_checks(std::move(items), kCheckLimit, context, check, cautious);
    for (std::size_t i = 0; i < selected.size() && i < outcomes.size(); ++i) {
      switch (outcomes[i].outcome) {
        case LibraryCheck::Outcome::UpToDate:
          break;
        case LibraryCheck::Outcome::Missing:
          plan.to_download.push_back(std::move(selected[i]));
          break;
        // The library goes into both lists: its old file is removed first, then it is fetched
        // anew.
        case LibraryCheck::Outcome::Mismatch:
          plan.stale_paths.push_back(std::move(outcomes[i].path));
          plan.to_download.push_back(std::move(selected[i]));
          break;
      }
    }
  }
  co_await detail::save_hash_cache_async(session);
  if (qh_log::enabled(qh_log::Level::Info)) {
    // The check time is the total less the listing, so 500 ms in all with 120 ms for the list is
    // shown as 380. It includes saving the hash cache.
    qh_log::info("[Perf] sync plan libraries: list {} ms, check {} ms ({} to download)", list_ms,
                 detail::millis_since(started) - list_ms, plan.to_download.size());
  }
  co_return plan;
}

}  // namespace qh_sync::libraries

namespace qh_sync::natives {
namespace {

// No native library under the marker came back empty (as after a power cut).
bool natives_look_whole(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (!has_native_extension(it->path().filename().string())) continue;
    std::error_code size_ec;
    // A folder under a library's name, an empty file or one whose size can't be read means the set
    // has to be extracted again. Names without a native extension, such as the marker itself, were
    // skipped above.
    if (!it->is_regular_file(size_ec) || it->file_size(size_ec) == 0 || size_ec) return false;
  }
  return true;
}

}  // namespace

// The plan counts as unchanged only if the marker is readable, is valid UTF-8, equals the text
// built from the current list, and the files beside it look whole. The tests run in that order, so
// the folder is scanned only when the texts agree.
asio::awaitable<std::expected<NativesPlan, SyncError>> plan_natives(std::shared_ptr<SyncSession> session) {
  auto list = co_await session->libraries();
  if (!list) co_return std::unexpected(std::move(list).error());
  NativesPlan plan;
  plan.natives = select_natives(*list, kOsName, kArchName);
  plan.manifest_text = natives_manifest_text(plan.natives);
  if (auto text = detail::read_marker_file(session->home_dir / "natives" / ".natives-manifest")) {
    plan.unchanged = qh_base::is_valid_utf8(*text) && fingerprint_unchanged(*text, plan.manifest_text) &&
                     natives_look_whole(session->home_dir / "natives");
  }
  co_return plan;
}

}  // namespace qh_sync::natives
