// Reading the asset index straight from the JSON events.
#include "qh_sync/asset_index.hpp"

#include "qh_json/records.hpp"

namespace qh_sync::assets {
namespace {

using qh_json::field;
using qh_json::Null;
using OptionalText = std::optional<std::string>;

// The descriptions build on one another: kFile covers one object, kObjects a map of them and
// kIndex the response, so each must be declared before its user.
constexpr qh_json::Field kFileFields[] = {
    field<&AssetFile::hash>("hash", qh_json::kText<OptionalText>),
    field<&AssetFile::size>("size", qh_json::kInteger<std::int64_t>, Null::Empties),
};
constexpr auto kFile = qh_json::record_of<AssetFile>("struct AssetFile", kFileFields);
constexpr auto kObjects = qh_json::map_of<qh_json::OrderedMap<AssetFile>>(kFile);

constexpr qh_json::Field kIndexFields[] = {
    field<&AssetFilesResponse::objects>("objects", kObjects),
    field<&AssetFilesResponse::signature>("signature", qh_json::kText<OptionalText>),
};
constexpr auto kIndex = qh_json::record_of<AssetFilesResponse>("struct AssetFilesResponse", kIndexFields);

}  // namespace

// Only the JSON shape is judged here. A hash that is missing or no SHA-1 text can still come
// through, and plan_assets skips that object later.
std::expected<AssetFilesResponse, qh_json::JsonError> parse_asset_index(std::string_view body) {
  return qh_json::read_record(body, kIndex);
}

}  // namespace qh_sync::assets
