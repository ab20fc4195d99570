// The asset index of "/meta/assets": the community's signed list of the game's asset
// objects, each a file named after its SHA-1 digest.
//
//   auto index = qh_sync::assets::parse_asset_index(body);
//   if (!qh_security::canon::verify_asset_index(*index)) ...   // refused, never used
//
// Reading is strict: "objects" or "signature" given twice, or "hash" or "size" given
// twice in one object, is an error; "hash" and "signature" are strings or null, "size"
// a whole number that fits a signed 64-bit value or null. Unknown keys are skipped.
// The objects keep the order of the document; a name given twice keeps its first
// place and its last value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qh_json/error.hpp"
#include "qh_json/ordered_map.hpp"

namespace qh_sync {

struct AssetFile {
  std::optional<std::string> hash;  // lowercase hexadecimal SHA-1, also the file name
  std::int64_t size = 0;            // 0 or below: no size given

  friend bool operator==(const AssetFile&, const AssetFile&) = default;
};

struct AssetFilesResponse {
  qh_json::OrderedMap<AssetFile> objects;
  std::optional<std::string> signature;  // base64 Ed448 over the index's canonical text

  friend bool operator==(const AssetFilesResponse&, const AssetFilesResponse&) = default;
};

}  // namespace qh_sync

namespace qh_sync::assets {

[[nodiscard]] std::expected<AssetFilesResponse, qh_json::JsonError> parse_asset_index(std::string_view body);

}  // namespace qh_sync::assets
