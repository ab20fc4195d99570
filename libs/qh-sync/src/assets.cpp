#include "qh_sync/assets.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_set>

#include <asio/this_coro.hpp>
#include <fmt/core.h>

#include "elapsed.hpp"
#include "marker_file.hpp"
#include "step_support.hpp"
#include "qh_base/ascii.hpp"
#include "qh_base/utf8.hpp"
#include "qh_log/log.hpp"
#include "qh_net/config.hpp"
#include "qh_paths/files.hpp"
#include "qh_paths/text.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_rt/task.hpp"
#include "qh_security/safe_name.hpp"
#include "qh_sync/parallel.hpp"

namespace qh_sync::assets {
namespace {

namespace fs = std::filesystem;

// At most this many blocking tasks look at the object files at once.
constexpr std::size_t kCheckChunks = 4;

// At most this many object digests are taken at once.
constexpr std::size_t kDigestLimit = 4;

using Candidates = std::vector<std::pair<std::string, std::int64_t>>;
using Outcomes = std::vector<ObjectCheck>;

// An object file whose digest decides whether it is fetched.
struct DigestCheck {
  std::size_t index;  // among the candidates
  fs::path path;
  std::string hash;
};

struct DigestContext {
  std::shared_ptr<qh_hash::cache::HashCache> cache;
};

// Through the hash cache; compared byte for byte, as the index gives lowercase digests.
asio::awaitable<bool> digest_matches(const DigestContext& context, const DigestCheck& check) {
  auto digest = co_await qh_hash::cache::hash_file_cached(*context.cache, check.path,
                                                          qh_hash::digest::HashAlgorithm::Sha1);
  co_return digest && *digest == check.hash;
}

}  // namespace

bool is_sha1_hex(std::string_view hash) {
  if (hash.size() != 40) return false;
  return std::ranges::all_of(hash, [](char c) { return qh_base::is_ascii_hex_digit(c); });
}

AssetObject object_for_hash(std::string_view hash, std::string_view host) {
  std::string_view two = hash.substr(0, std::min<std::size_t>(2, hash.size()));
  if (two.size() < 2 || !qh_base::is_valid_utf8(two)) two = {};
  AssetObject object;
  object.hash = std::string(hash);
  object.path = fmt::format("{}/{}", two, hash);
  object.url = fmt::format("https://{}/{}", host, object.path);
  return object;
}

std::vector<ObjectCheck> check_object_files(const fs::path& objects_dir, const Candidates& objects,
                                            bool length_vouches) {
  Outcomes out;
  out.reserve(objects.size());
  for (const auto& [relative, size] : objects) {
    // The index is signed, but a name that climbs out of the folder is never looked at.
    auto full = qh_security::safe_join(objects_dir, relative);
    if (!full) {
      out.push_back({ObjectCheck::Outcome::Download, {}});
      continue;
    }
    // One status query gives both the type and the length.
    struct ::stat st {};
    if (::stat(full->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      // Absent, a folder, or a device or pipe that must never be read.
      out.push_back({ObjectCheck::Outcome::Download, {}});
      continue;
    }
    if (size >= 1 && st.st_size != static_cast<off_t>(size)) {
      out.push_back({ObjectCheck::Outcome::Download, {}});
      continue;
    }
    if (size >= 1 && length_vouches) {
      out.push_back({ObjectCheck::Outcome::Present, {}});
      continue;
    }
    out.push_back({ObjectCheck::Outcome::CheckDigest, *full});
  }
  return out;
}

asio::awaitable<std::expected<AssetPlan, SyncError>> plan_assets(std::shared_ptr<SyncSession> session) {
  const auto started = std::chrono::steady_clock::now();
  auto index = co_await session->asset_index();
  if (!index) co_return std::unexpected(std::move(index).error());
  const std::int64_t index_ms = detail::millis_since(started);

  const fs::path assets_dir = session->home_dir / "assets";
  const fs::path objects_dir = assets_dir / "objects";
  const bool folder_missing = !qh_paths::node::stat(objects_dir).has_value();
  // The assets step was cut off: what it wrote may be of the right length and still
  // not have reached the disk, nor may it ever.
  const bool cut_off = !folder_missing && detail::entry_present(assets_dir / kObjectsPending);
  std::string host = session->api.publisher_hosts[2];
  if (host.empty()) host = qh_net::default_publisher_hosts()[2];

  std::vector<AssetObject> candidates;
  Candidates pairs;
  std::unordered_set<std::string> taken;
  std::size_t refused = 0;
  for (const auto& [name, file] : index->objects) {
    // Only a real SHA-1 text ever becomes a path or an address.
    if (!file.hash || !is_sha1_hex(*file.hash)) {
      ++refused;
      continue;
    }
    if (!taken.insert(*file.hash).second) continue;  // one download for equal content
    candidates.push_back(object_for_hash(*file.hash, host));
    candidates.back().size = file.size;
    pairs.emplace_back(candidates.back().path, file.size);
  }

  if (refused > 0) qh_log::warn("[UpdateController] Skipping {} asset objects without a valid SHA-1 hash", refused);

  AssetPlan plan;
  if (folder_missing) {
    plan.to_download = std::move(candidates);
    co_await detail::save_hash_cache_async(session);
  } else {
    if (cut_off) {
      // Once on disk, what is read now is what a later run finds: a digest taken
      // from memory alone could vouch for a file that a power cut still empties.
      auto to_disk = [objects_dir] { flush::left_files(objects_dir); };
      co_await qh_rt::run_blocking(std::move(to_disk));
    }
    const std::size_t n = pairs.size();
    const std::size_t chunk = n == 0 ? 1 : (n + kCheckChunks - 1) / kCheckChunks;
    auto executor = co_await asio::this_coro::executor;
    std::vector<qh_rt::Task<Outcomes>> tasks;
    for (std::size_t from = 0; from < n; from += chunk) {
      Candidates part(pairs.begin() + static_cast<std::ptrdiff_t>(from),
                      pairs.begin() + static_cast<std::ptrdiff_t>(std::min(n, from + chunk)));
      auto job = [objects_dir, part = std::move(part), cut_off] {
        return check_object_files(objects_dir, part, !cut_off);
      };
      tasks.push_back(qh_rt::spawn(executor, qh_rt::run_blocking(std::move(job))));
    }
    Outcomes outcomes;
    bool chunk_failed = false;
    for (auto& task : tasks) {
      auto done = co_await task.join();
      if (!done) {
        chunk_failed = true;
        break;
      }
      outcomes.insert(outcomes.end(), done->begin(), done->end());
    }
    if (chunk_failed) {
      plan.to_download = std::move(candidates);
    } else {
      // Which candidates are fetched; the digests that decide are taken a few at a
      // time (after a cut-off step, every present object has one taken).
      std::vector<bool> fetch(candidates.size(), false);
      std::vector<DigestCheck> digests;
      for (std::size_t i = 0; i < candidates.size() && i < outcomes.size(); ++i) {
        switch (outcomes[i].outcome) {
          case ObjectCheck::Outcome::Present:
            break;
          case ObjectCheck::Outcome::Download:
            fetch[i] = true;
            break;
          case ObjectCheck::Outcome::CheckDigest:
            if (session->hash_cache) {
              digests.push_back({i, std::move(outcomes[i].path), candidates[i].hash});
            } else {
              fetch[i] = true;
            }
            break;
        }
      }
      if (!digests.empty()) {
        auto context = std::make_shared<const DigestContext>(DigestContext{session->hash_cache});
        const std::vector<bool> same = co_await parallel::run_checks(
            digests, kDigestLimit, std::move(context), &digest_matches, [](const DigestCheck&) { return false; });
        for (std::size_t k = 0; k < digests.size() && k < same.size(); ++k) {
          if (!same[k]) fetch[digests[k].index] = true;
        }
      }
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (fetch[i]) plan.to_download.push_back(std::move(candidates[i]));
      }
      co_await detail::save_hash_cache_async(session);
    }
  }
  if (qh_log::enabled(qh_log::Level::Info)) {
    qh_log::info("[Perf] sync plan assets: index {} ms, check {} ms ({} objects, {} missing)", index_ms,
                 detail::millis_since(started) - index_ms, index->objects.size(), plan.to_download.size());
  }
  plan.index = std::move(*index);
  co_return plan;
}

}  // namespace qh_sync::assets
