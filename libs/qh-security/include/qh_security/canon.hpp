// The canonical texts that the community's signatures cover, and the checks of the
// signed objects built on them.
//
//   qh_security::canon::verify_manifest_sections(manifest);   // success or SignatureError
//   qh_security::canon::manifest_section_text(manifest, "mods");
//   // "v1\nmanifest-mods\na.jar\t<sha256>\t12\n#zip\t<sha256>\t40"
//   qh_security::verify_signature(qh_security::canon::server_list_text(list), list.signature)
//
// Texts: lines joined by "\n" (never one at the end), fields by "\t"; an absent text
// field is the empty text unless "null" is said; sizes are signed decimal; digests as
// given. Lines and keys are sorted by UTF-16 code units. A field holding a control
// character (U+0000 to U+001F, U+007F) could pass for a neighbouring line or field, so
// the checked_* forms refuse it, and a digest that is not hexadecimal of its length
// (64 for SHA-256, 40 for SHA-1; empty means none); every verification below uses them,
// and a refused object fails verification whatever its signature says. Each text is built by one
// function over plain line records; the templates below take the launcher's records
// (any type with the members named there) and call them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qh_security/signature.hpp"

namespace qh_security::canon {

// RFC 8785 canonical JSON (qh_json::canonical_json).
[[nodiscard]] std::string canonical_json(const nlohmann::ordered_json& value);
// The object without its member "signature", in canonical JSON.
[[nodiscard]] std::string canonical_json_without_signature(const nlohmann::ordered_json& object);
// The member "signature" when it is a non-empty JSON string; otherwise nothing.
[[nodiscard]] std::optional<std::string> signature_field(const nlohmann::ordered_json& object);

// One hashed file of a manifest text; `key` is its name in its section.
struct HashedFile {
  std::string_view key;
  std::string_view sha256;
  std::string_view sha1;
  std::int64_t size = 0;
};

// The text, or why a field of the record can't go into it.
using CheckedText = std::expected<std::string, std::string>;

// Logs "[Security] Refused <what>: <reason>" at WARN.
void log_refusal(std::string_view what, std::string_view reason);

// "v1\nmanifest-base\nversion\t..." with the client line when `client` is given and
// the lib, nat and java lines each in order of key.
[[nodiscard]] std::string base_section_text(std::string_view version, const HashedFile* client,
                                            std::vector<HashedFile> libraries, std::vector<HashedFile> natives,
                                            std::vector<HashedFile> java);
// "v1\nmanifest-<section>" + one line per file in order of key + the "#zip" line when
// the section's archive is given.
[[nodiscard]] std::string override_section_text(std::string_view section, std::vector<HashedFile> files,
                                                const HashedFile* zip);
[[nodiscard]] CheckedText checked_base_section_text(std::string_view version, const HashedFile* client,
                                                   std::vector<HashedFile> libraries, std::vector<HashedFile> natives,
                                                   std::vector<HashedFile> java);
[[nodiscard]] CheckedText checked_override_section_text(std::string_view section, std::vector<HashedFile> files,
                                                       const HashedFile* zip);

struct AssetLine {
  std::string_view name;
  std::string_view hash;
  std::int64_t size = 0;
};
[[nodiscard]] std::string asset_index_text(std::vector<AssetLine> objects);
[[nodiscard]] CheckedText checked_asset_index_text(std::vector<AssetLine> objects);

struct AddonFileLine {
  std::optional<std::string_view> file_name;  // none is written as "null"
  std::string_view sha256;
  std::int64_t size = 0;
};
[[nodiscard]] std::string addon_list_text(std::span<const AddonFileLine> files);
[[nodiscard]] CheckedText checked_addon_list_text(std::span<const AddonFileLine> files);

struct ServerLine {
  std::optional<std::string_view> name;  // none is written as "null"
  std::optional<std::string_view> ip;    // none is written as "null"
  bool resource_pack_prompt = false;
};
[[nodiscard]] std::string server_list_text(std::optional<std::string_view> region, std::span<const ServerLine> servers);
[[nodiscard]] CheckedText checked_server_list_text(std::optional<std::string_view> region,
                                                  std::span<const ServerLine> servers);

// The order of manifest sections in which signatures are checked.
inline constexpr std::array<std::string_view, 5> kManifestSections = {"mods", "resourcepacks", "config", "other",
                                                                      "base"};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A text field of a record: an optional text, or a text.
template <class T>
std::string_view text_or_empty(const T& field) {
  if constexpr (IsOptional<T>::value) {
    return field ? std::string_view(*field) : std::string_view{};
  } else {
    return std::string_view(field);
  }
}
template <class T>
std::optional<std::string_view> text_or_none(const T& field) {
  if constexpr (IsOptional<T>::value) {
    return field ? std::optional<std::string_view>(*field) : std::nullopt;
  } else {
    return std::string_view(field);
  }
}
template <class T>
bool flag(const T& field) {
  if constexpr (IsOptional<T>::value) {
    return field.value_or(false);
  } else {
    return static_cast<bool>(field);
  }
}
template <class Map>
std::vector<HashedFile> hashed_files(const Map& map) {
  std::vector<HashedFile> out;
  for (const auto& [key, entry] : map) {
    HashedFile f{key, text_or_empty(entry.sha256), {}, static_cast<std::int64_t>(entry.size)};
    if constexpr (requires { entry.sha1; }) f.sha1 = text_or_empty(entry.sha1);
    out.push_back(f);
  }
  return out;
}

}  // namespace detail

namespace detail {

template <bool Checked, class Manifest>
auto manifest_section_text(const Manifest& manifest, std::string_view section) {
  using Out = std::conditional_t<Checked, CheckedText, std::string>;
  if (section == "base") {
    std::optional<HashedFile> client;
    if (manifest.client) {
      client = HashedFile{{},
                          text_or_empty(manifest.client->sha256),
                          text_or_empty(manifest.client->sha1),
                          static_cast<std::int64_t>(manifest.client->size)};
    }
    if constexpr (Checked) {
      return Out(checked_base_section_text(text_or_empty(manifest.version), client ? &*client : nullptr,
                                           hashed_files(manifest.libraries), hashed_files(manifest.natives),
                                           hashed_files(manifest.java)));
    } else {
      return Out(base_section_text(text_or_empty(manifest.version), client ? &*client : nullptr,
                                   hashed_files(manifest.libraries), hashed_files(manifest.natives),
                                   hashed_files(manifest.java)));
    }
  }
  const auto* files = section == "mods"            ? &manifest.mods
                      : section == "resourcepacks" ? &manifest.resourcepacks
                      : section == "config"        ? &manifest.config
                      : section == "other"         ? &manifest.other
                                                   : nullptr;
  if (files == nullptr) return Out{};
  const std::string zip_name = std::string(section) + ".zip";
  std::optional<HashedFile> zip;
  if (const auto* z = manifest.zips.find(zip_name)) {
    zip = HashedFile{{}, text_or_empty(z->sha256), {}, static_cast<std::int64_t>(z->size)};
  }
  if constexpr (Checked) {
    return Out(checked_override_section_text(section, hashed_files(*files), zip ? &*zip : nullptr));
  } else {
    return Out(override_section_text(section, hashed_files(*files), zip ? &*zip : nullptr));
  }
}

}  // namespace detail

// The text of one manifest section ("base", "mods", "resourcepacks", "config" or
// "other"; any other name gives the empty text). `Manifest` has the members of
// qh_sync::FileManifest.
template <class Manifest>
[[nodiscard]] std::string manifest_section_text(const Manifest& manifest, std::string_view section) {
  return detail::manifest_section_text<false>(manifest, section);
}
// The same, refused when a field can't go into a text.
template <class Manifest>
[[nodiscard]] CheckedText checked_manifest_section_text(const Manifest& manifest, std::string_view section) {
  return detail::manifest_section_text<true>(manifest, section);
}

// Checks the five section signatures in the order mods, resourcepacks, config, other,
// base; the first failing section decides the refusal.
template <class Manifest>
[[nodiscard]] std::expected<void, SignatureError> verify_manifest_sections(const PublicKey& key,
                                                                           const Manifest& manifest) {
  if (!manifest.signatures) return std::unexpected(SignatureError{SignatureError::Kind::ManifestUnsigned, {}});
  for (const std::string_view section : kManifestSections) {
    const auto* entry = manifest.signatures->find(section);
    const std::optional<std::string_view> signature =
        entry == nullptr ? std::nullopt : detail::text_or_none(*entry);
    if (!signature || signature->empty()) {
      return std::unexpected(SignatureError{SignatureError::Kind::SectionUnsigned, std::string(section)});
    }
    const CheckedText text = checked_manifest_section_text(manifest, section);
    if (!text) log_refusal("manifest section '" + std::string(section) + "'", text.error());
    if (!text || !key.verify(*text, *signature)) {
      return std::unexpected(SignatureError{SignatureError::Kind::SectionInvalid, std::string(section)});
    }
  }
  return {};
}
template <class Manifest>
[[nodiscard]] std::expected<void, SignatureError> verify_manifest_sections(const Manifest& manifest) {
  return verify_manifest_sections(load_public_key(), manifest);
}

// The asset index text. `Index` has `objects`, pairs of name and a record with `hash`
// and `size`.
template <class Index>
[[nodiscard]] std::string asset_index_text(const Index& index) {
  std::vector<AssetLine> lines;
  for (const auto& [name, file] : index.objects) {
    lines.push_back({name, detail::text_or_empty(file.hash), static_cast<std::int64_t>(file.size)});
  }
  return asset_index_text(std::move(lines));
}
template <class Index>
[[nodiscard]] CheckedText checked_asset_index_text(const Index& index) {
  std::vector<AssetLine> lines;
  for (const auto& [name, file] : index.objects) {
    lines.push_back({name, detail::text_or_empty(file.hash), static_cast<std::int64_t>(file.size)});
  }
  return checked_asset_index_text(std::move(lines));
}

// True only when the index carries a non-empty `signature` valid for its text; the
// caller reports false as AssetIndexInvalid.
template <class Index>
[[nodiscard]] bool verify_asset_index(const PublicKey& key, const Index& index) {
  const std::optional<std::string_view> signature = detail::text_or_none(index.signature);
  if (!signature || signature->empty()) return false;
  const CheckedText text = checked_asset_index_text(index);
  if (!text) {
    log_refusal("asset index", text.error());
    return false;
  }
  return key.verify(*text, *signature);
}
template <class Index>
[[nodiscard]] bool verify_asset_index(const Index& index) {
  return verify_asset_index(load_public_key(), index);
}

// The add-on list text. `List` has `addons`, each with `files` (a list, or an optional
// list where none contributes nothing) of records with `file_name`, `sha256`, `size`.
namespace detail {
template <class List>
std::vector<AddonFileLine> addon_lines(const List& list) {
  std::vector<AddonFileLine> lines;
  auto add = [&lines](const auto& files) {
    for (const auto& f : files) {
      lines.push_back({detail::text_or_none(f.file_name), detail::text_or_empty(f.sha256),
                       static_cast<std::int64_t>(f.size)});
    }
  };
  for (const auto& addon : list.addons) {
    if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(addon.files)>>::value) {
      if (addon.files) add(*addon.files);
    } else {
      add(addon.files);
    }
  }
  return lines;
}
template <class List>
std::vector<ServerLine> server_lines(const List& list) {
  std::vector<ServerLine> lines;
  for (const auto& s : list.servers) {
    lines.push_back({text_or_none(s.name), text_or_none(s.ip), flag(s.resource_pack_prompt)});
  }
  return lines;
}
}  // namespace detail

template <class List>
[[nodiscard]] std::string addon_list_text(const List& list) {
  const auto lines = detail::addon_lines(list);
  return addon_list_text(std::span<const AddonFileLine>(lines));
}
// The add-on list text, refused when a field can't go into it; verify the signature
// against this one.
template <class List>
[[nodiscard]] CheckedText checked_addon_list_text(const List& list) {
  const auto lines = detail::addon_lines(list);
  return checked_addon_list_text(std::span<const AddonFileLine>(lines));
}

// The server list text. `List` has `region` and `servers`, records with `name`, `ip`
// and `resource_pack_prompt`.
template <class List>
[[nodiscard]] std::string server_list_text(const List& list) {
  const auto lines = detail::server_lines(list);
  return server_list_text(detail::text_or_none(list.region), std::span<const ServerLine>(lines));
}
template <class List>
[[nodiscard]] CheckedText checked_server_list_text(const List& list) {
  const auto lines = detail::server_lines(list);
  return checked_server_list_text(detail::text_or_none(list.region), std::span<const ServerLine>(lines));
}

// True only when the list carries a non-empty `signature` valid for its text.
template <class List>
[[nodiscard]] bool verify_server_list(const PublicKey& key, const List& list) {
  const std::optional<std::string_view> signature = detail::text_or_none(list.signature);
  if (!signature || signature->empty()) return false;
  const CheckedText text = checked_server_list_text(list);
  if (!text) {
    log_refusal("server list", text.error());
    return false;
  }
  return key.verify(*text, *signature);
}
template <class List>
[[nodiscard]] bool verify_server_list(const List& list) {
  return verify_server_list(load_public_key(), list);
}

}  // namespace qh_security::canon
