// The canonical texts of the signed answers, read from their JSON: the same text
// builders as the launcher's, fed from the document tree.
#include <optional>

#include "qh_security/canon.hpp"
#include "qh_sync/manifest.hpp"
#include "qh_testkit/signer.hpp"

namespace qh_testkit {
namespace {

using Json = nlohmann::ordered_json;

std::optional<std::string_view> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

std::int64_t size_member(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

const Json& member(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace

std::expected<std::string, std::string> manifest_section_text(const Json& manifest, std::string_view section) {
  auto record = qh_sync::FileManifest::deserialize(manifest.dump());
  if (!record) return std::unexpected(record.error().message());
  return qh_security::canon::manifest_section_text(*record, section);
}

std::string asset_index_text(const Json& index) {
  std::vector<qh_security::canon::AssetLine> lines;
  const Json& objects = member(index, "objects");
  if (objects.is_object()) {
    for (const auto& [name, file] : objects.items()) {
      lines.push_back({name, text_member(file, "hash").value_or(""), size_member(file, "size")});
    }
  }
  return qh_security::canon::asset_index_text(std::move(lines));
}

std::string addon_list_text(const Json& list) {
  std::vector<qh_security::canon::AddonFileLine> lines;
  const Json& addons = member(list, "addons");
  if (addons.is_array()) {
    for (const auto& addon : addons) {
      const Json& files = member(addon, "files");
      if (!files.is_array()) continue;
      for (const auto& f : files) {
        lines.push_back({text_member(f, "fileName"), text_member(f, "sha256").value_or(""), size_member(f, "size")});
      }
    }
  }
  return qh_security::canon::addon_list_text(std::span<const qh_security::canon::AddonFileLine>(lines));
}

std::string server_list_text(const Json& list) {
  std::vector<qh_security::canon::ServerLine> lines;
  const Json& servers = member(list, "servers");
  if (servers.is_array()) {
    for (const auto& s : servers) {
      const Json& prompt = member(s, "resourcePackPrompt");
      lines.push_back({text_member(s, "name"), text_member(s, "ip"), prompt.is_boolean() && prompt.get<bool>()});
    }
  }
  return qh_security::canon::server_list_text(text_member(list, "region"),
                                             std::span<const qh_security::canon::ServerLine>(lines));
}

}  // namespace qh_testkit
