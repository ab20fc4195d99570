// The asset plan of a synchronisation run: which objects of the verified asset index
// are missing under home/assets/objects. Objects are content-addressed: the object
// "ab12…" lies at objects/ab/ab12… and is fetched from the publisher's asset host.
//
//   auto plan = co_await qh_sync::assets::plan_assets(session);
//   plan->to_download;   // AssetObject{hash, "ab/ab12…", "https://<asset host>/ab/ab12…"}
//
// An object with a size is judged by its length alone; one without a size by its
// SHA-1 through the hash cache. After an assets step that was cut off (its pending
// mark, kObjectsPending, is still there) the objects of the indexed length are
// judged by their SHA-1 as well, once: a power cut can leave a file at its full
// length with nothing but zeros in it. Nothing on disk ever fails the plan: what
// can't be examined is planned for download.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_sync/asset_index.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync::assets {

// In the assets folder from before the assets step writes its first object until
// those it wrote reached the disk.
inline constexpr const char* kObjectsPending = ".qh_objects_pending";

struct AssetObject {
  std::string hash;
  std::string path;  // first two characters of hash, "/", hash
  std::string url;   // "https://" + host + "/" + path
  std::int64_t size = 0;  // from the signed index; 0 or below: none given

  friend bool operator==(const AssetObject&, const AssetObject&) = default;
};

// Exactly 40 characters 0-9, a-f, A-F: the only hash text that becomes a path or an address.
[[nodiscard]] bool is_sha1_hex(std::string_view hash);

// The two-character part is empty when the first two bytes are not whole characters.
[[nodiscard]] AssetObject object_for_hash(std::string_view hash, std::string_view host);

struct ObjectCheck {
  enum class Outcome : std::uint8_t {
    Present,      // a regular file of the indexed length
    Download,     // absent, of another length, not a regular file, or its name is refused
    CheckDigest,  // a regular file whose length can't vouch for it: its digest decides
  };
  Outcome outcome = Outcome::Download;
  std::filesystem::path path;  // CheckDigest only

  friend bool operator==(const ObjectCheck&, const ObjectCheck&) = default;
};

// Blocking: one outcome per (relative path, indexed size), in order. With
// `length_vouches` false, a regular file of the indexed length is CheckDigest too.
[[nodiscard]] std::vector<ObjectCheck> check_object_files(
    const std::filesystem::path& objects_dir, const std::vector<std::pair<std::string, std::int64_t>>& objects,
    bool length_vouches = true);

struct AssetPlan {
  AssetFilesResponse index;
  std::vector<AssetObject> to_download;  // index order, one per distinct hash

  friend bool operator==(const AssetPlan&, const AssetPlan&) = default;
};

// The session's verified index, the objects checked on the blocking pool in at most
// four chunks (none when home/assets/objects doesn't exist); with the pending mark
// there, first flushes what the cut-off step left and checks every present object by
// digest. Saves the hash cache and logs "[Perf] sync plan assets: index N ms, check
// M ms (X objects, Y missing)".
[[nodiscard]] asio::awaitable<std::expected<AssetPlan, SyncError>> plan_assets(std::shared_ptr<SyncSession> session);

}  // namespace qh_sync::assets
