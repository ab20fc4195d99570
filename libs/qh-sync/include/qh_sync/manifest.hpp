// The game file manifest: the community's signed list of every file that a
// synchronised installation holds, read from the answer of "/meta/manifest".
//
//   auto m = qh_sync::FileManifest::deserialize(body);
//   if (!m) log(m.error().message());        // e.g. "duplicate field `mods` at line 3 column 9"
//   m->mods.find("sodium.jar")->sha256;     // the signed digest, if the manifest gives one
//
// Reading is strict: a known key given twice in one object is an error, every value
// must have its field's type, integers must be whole 64-bit numbers, nothing but white
// space may follow the document. Unknown keys are skipped. A known field that is absent
// takes its default (none, 0 or an empty map). Maps keep the order of the document; a
// file key given twice keeps its first place and its last value. Every copy is deep.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qh_json/error.hpp"
#include "qh_json/ordered_map.hpp"

namespace qh_sync {

// One file of a section, a library or a native library.
struct FileEntry {
  std::optional<std::string> sha256;
  std::optional<std::string> sha1;
  std::int64_t size = 0;

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The game's client jar.
struct ManifestClientEntry {
  std::optional<std::string> url;
  std::optional<std::string> sha1;
  std::optional<std::string> sha256;
  std::int64_t size = 0;

  friend bool operator==(const ManifestClientEntry&, const ManifestClientEntry&) = default;
};

// The client description of "/meta/client" (not signed): it only decides whether the
// client.jar on disk is still good. Read by the rules of the manifest's client entry;
// its size is unsigned.
using ClientFile = ManifestClientEntry;
struct ClientFileResponse {
  std::optional<ClientFile> client;

  [[nodiscard]] static std::expected<ClientFileResponse, qh_json::JsonError> deserialize(std::string_view body);

  friend bool operator==(const ClientFileResponse&, const ClientFileResponse&) = default;
};

// The archive of one override section, the fallback when single files fail.
struct ManifestZipEntry {
  std::optional<std::string> sha256;
  std::int64_t size = 0;
  std::optional<std::string> url;

  friend bool operator==(const ManifestZipEntry&, const ManifestZipEntry&) = default;
};

// One Java runtime archive.
struct ManifestJavaEntry {
  std::optional<std::string> file_name;  // "fileName"
  std::optional<std::string> sha256;
  std::int64_t size = 0;
  std::optional<std::string> url;

  friend bool operator==(const ManifestJavaEntry&, const ManifestJavaEntry&) = default;
};

using FileSection = qh_json::OrderedMap<FileEntry>;

struct FileManifest {
  std::optional<std::string> version;
  std::optional<std::int64_t> timestamp;
  std::optional<ManifestClientEntry> client;
  FileSection libraries;
  FileSection natives;
  FileSection mods;
  FileSection resourcepacks;
  FileSection config;
  FileSection other;
  qh_json::OrderedMap<ManifestZipEntry> zips;
  qh_json::OrderedMap<ManifestJavaEntry> java;
  // Section name → base64 signature text, or none for a member that is null.
  std::optional<qh_json::OrderedMap<std::optional<std::string>>> signatures;

  // Reads one complete JSON document from the answer's bytes.
  [[nodiscard]] static std::expected<FileManifest, qh_json::JsonError> deserialize(std::string_view body);
  [[nodiscard]] static std::expected<FileManifest, qh_json::JsonError> deserialize(
      std::span<const std::uint8_t> body);

  friend bool operator==(const FileManifest&, const FileManifest&) = default;
};

}  // namespace qh_sync
