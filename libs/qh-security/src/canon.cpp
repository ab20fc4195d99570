#include "qh_security/canon.hpp"

#include <nlohmann/json.hpp>

#include "qh_json/canonical.hpp"

namespace qh_security::canon {
namespace {

void sort_by_key(std::vector<HashedFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const HashedFile& a, const HashedFile& b) { return qh_json::utf16_less(a.key, b.key); });
}

void append_size(std::string& out, std::int64_t size) { out += std::to_string(size); }

}  // namespace

std::string canonical_json(const nlohmann::ordered_json& value) { return qh_json::canonical_json(value); }

std::string canonical_json_without_signature(const nlohmann::ordered_json& object) {
  if (!object.is_object() || !object.contains("signature")) return qh_json::canonical_json(object);
  nlohmann::ordered_json copy = object;
  copy.erase("signature");
  return qh_json::canonical_json(copy);
}

std::optional<std::string> signature_field(const nlohmann::ordered_json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find("signature");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::string base_section_text(std::string_view version, const HashedFile* client, std::vector<HashedFile> libraries,
                              std::vector<HashedFile> natives, std::vector<HashedFile> java) {
  std::string out = "v1\nmanifest-base\nversion\t";
  out += version;
  if (client != nullptr) {
    out += "\nclient\t";
    out += client->sha256;
    out += '\t';
    out += client->sha1;
    out += '\t';
    append_size(out, client->size);
  }
  auto hashed_lines = [&out](std::string_view tag, std::vector<HashedFile>& files) {
    sort_by_key(files);
    for (const auto& f : files) {
      out += '\n';
      out += tag;
      out += '\t';
      out += f.key;
      out += '\t';
      out += f.sha256;
      out += '\t';
      out += f.sha1;
      out += '\t';
      append_size(out, f.size);
    }
  };
  hashed_lines("lib", libraries);
  hashed_lines("nat", natives);
  sort_by_key(java);
  for (const auto& f : java) {
    out += "\njava\t";
    out += f.key;
    out += '\t';
    out += f.sha256;
    out += '\t';
    append_size(out, f.size);
  }
  return out;
}

std::string override_section_text(std::string_view section, std::vector<HashedFile> files, const HashedFile* zip) {
  std::string out = "v1\nmanifest-";
  out += section;
  sort_by_key(files);
  for (const auto& f : files) {
    out += '\n';
    out += f.key;
    out += '\t';
    out += f.sha256;
    out += '\t';
    append_size(out, f.size);
  }
  if (zip != nullptr) {
    out += "\n#zip\t";
    out += zip->sha256;
    out += '\t';
    append_size(out, zip->size);
  }
  return out;
}

std::string asset_index_text(std::vector<AssetLine> objects) {
  std::stable_sort(objects.begin(), objects.end(),
                   [](const AssetLine& a, const AssetLine& b) { return qh_json::utf16_less(a.name, b.name); });
  std::string out = "v1\nassets";
  for (const auto& o : objects) {
    out += '\n';
    out += o.name;
    out += '\t';
    out += o.hash;
    out += '\t';
    append_size(out, o.size);
  }
  return out;
}

std::string addon_list_text(std::span<const AddonFileLine> files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const auto& f : files) {
    std::string line(f.file_name.value_or("null"));
    line += '\t';
    line += f.sha256;
    line += '\t';
    append_size(line, f.size);
    lines.push_back(std::move(line));
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return qh_json::utf16_less(a, b); });
  std::string out = "v2\naddons";
  for (const auto& line : lines) {
    out += '\n';
    out += line;
  }
  return out;
}

std::string server_list_text(std::optional<std::string_view> region, std::span<const ServerLine> servers) {
  std::string out = "v1\n";
  out += region.value_or("null");
  for (const auto& s : servers) {
    out += '\n';
    out += s.name.value_or("null");
    out += '\t';
    out += s.ip.value_or("null");
    out += '\t';
    out += s.resource_pack_prompt ? '1' : '0';
  }
  return out;
}

}  // namespace qh_security::canon
