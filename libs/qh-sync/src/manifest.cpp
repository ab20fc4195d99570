// Reading the manifest straight from the JSON events, without a document tree: each
// value is checked against the field it lands in as it arrives. Every record may also
// be written as an array of its fields' values in this order.
#include "qh_sync/manifest.hpp"

#include "qh_json/records.hpp"

namespace qh_sync {
namespace {

using qh_json::ArrayForm;
using qh_json::field;
using qh_json::kText;
using qh_json::map_of;
using qh_json::Null;
using qh_json::OrderedMap;
using qh_json::record_of;
using OptionalText = std::optional<std::string>;

// Sizes in the manifest are signed integers; only the separate client description further down
// refuses negative ones.
constexpr auto kSize = qh_json::kInteger<std::int64_t>;

// The order of the rows is part of the format, because a record written as an array is read by
// position: here digest, digest, size, as in ["<sha256>", "<sha1>", 10]. Moving a row would change
// what such an array means.
constexpr qh_json::Field kFileFields[] = {
    field<&FileEntry::sha256>("sha256", kText<OptionalText>),
    field<&FileEntry::sha1>("sha1", kText<OptionalText>),
    field<&FileEntry::size>("size", kSize, Null::Empties),
};
constexpr auto kFile = record_of<FileEntry>("struct FileEntry", kFileFields, ArrayForm::Trailing);
// The keys of a section are file names: fetch_signed looks up a library's entry by its file_name.
constexpr auto kSection = map_of<FileSection>(kFile);

// This record puts the URL first and SHA-1 before SHA-256, the reverse of FileEntry. In the array
// form the two can't be swapped for one another.
constexpr qh_json::Field kClientFields[] = {
    field<&ManifestClientEntry::url>("url", kText<OptionalText>),
    field<&ManifestClientEntry::sha1>("sha1", kText<OptionalText>),
    field<&ManifestClientEntry::sha256>("sha256", kText<OptionalText>),
    field<&ManifestClientEntry::size>("size", kSize, Null::Empties),
};
// Read into an optional, so a manifest without a client stays distinct from one whose client has
// empty fields.
constexpr auto kClient =
    record_of<std::optional<ManifestClientEntry>>("struct ManifestClientEntry", kClientFields, ArrayForm::Trailing);

constexpr qh_json::Field kZipFields[] = {
    field<&ManifestZipEntry::sha256>("sha256", kText<OptionalText>),
    field<&ManifestZipEntry::size>("size", kSize, Null::Empties),
    field<&ManifestZipEntry::url>("url", kText<OptionalText>),
};
constexpr auto kZip = record_of<ManifestZipEntry>("struct ManifestZipEntry", kZipFields, ArrayForm::Trailing);
constexpr auto kZips = map_of<OrderedMap<ManifestZipEntry>>(kZip);

// The file name is a value inside the record and may be absent; it is separate from the key under
// which the map holds the entry.
constexpr qh_json::Field kJavaFields[] = {
    field<&ManifestJavaEntry::file_name>("fileName", kText<OptionalText>),
    field<&ManifestJavaEntry::sha256>("sha256", kText<OptionalText>),
    field<&ManifestJavaEntry::size>("size", kSize, Null::Empties),
    field<&ManifestJavaEntry::url>("url", kText<OptionalText>),
};
constexpr auto kJava = record_of<ManifestJavaEntry>("struct ManifestJavaEntry", kJavaFields, ArrayForm::Trailing);
constexpr auto kJavas = map_of<OrderedMap<ManifestJavaEntry>>(kJava);

// Optional at two levels: the whole map may be absent, and a single signature in it may be null.
// Neither case is turned into an empty value, so the difference is still visible after reading.
constexpr auto kSignatures = map_of<std::optional<OrderedMap<OptionalText>>>(kText<OptionalText>);

// File sections, zips and java take null as empty, so code that looks something up in them needs
// no test for presence. Version, timestamp, client and signatures keep their absence instead. A
// new field belongs at the end, or the positions in the array form shift.
constexpr qh_json::Field kManifestFields[] = {
    field<&FileManifest::version>("version", kText<OptionalText>),
    field<&FileManifest::timestamp>("timestamp", qh_json::kInteger<std::optional<std::int64_t>>),
    field<&FileManifest::client>("client", kClient),
    field<&FileManifest::libraries>("libraries", kSection, Null::Empties),
    field<&FileManifest::natives>("natives", kSection, Null::Empties),
    field<&FileManifest::mods>("mods", kSection, Null::Empties),
    field<&FileManifest::resourcepacks>("resourcepacks", kSection, Null::Empties),
    field<&FileManifest::config>("config", kSection, Null::Empties),
    field<&FileManifest::other>("other", kSection, Null::Empties),
    field<&FileManifest::zips>("zips", kZips, Null::Empties),
    field<&FileManifest::java>("java", kJavas, Null::Empties),
    field<&FileManifest::signatures>("signatures", kSignatures),
};
constexpr auto kManifest = record_of<FileManifest>("struct FileManifest", kManifestFields, ArrayForm::Trailing);

// The client description names its record "ClientFile", and its size is unsigned.
constexpr qh_json::Field kClientFileFields[] = {
    field<&ManifestClientEntry::url>("url", kText<OptionalText>),
    field<&ManifestClientEntry::sha1>("sha1", kText<OptionalText>),
    field<&ManifestClientEntry::sha256>("sha256", kText<OptionalText>),
    field<&ManifestClientEntry::size>("size", qh_json::kNonNegativeInteger<std::int64_t>, Null::Empties),
};
// The rows above point at members of ManifestClientEntry, so ClientFile has to keep offering those
// members.
constexpr auto kClientFile =
    record_of<std::optional<ClientFile>>("struct ClientFile", kClientFileFields, ArrayForm::Trailing);
// No Null::Empties here: the client is optional, and its absence is kept for the caller to see.
constexpr qh_json::Field kClientResponseFields[] = {
    field<&ClientFileResponse::client>("client", kClientFile),
};
constexpr auto kClientResponse =
    record_of<ClientFileResponse>("struct ClientFileResponse", kClientResponseFields, ArrayForm::Trailing);

}  // namespace

std::expected<ClientFileResponse, qh_json::JsonError> ClientFileResponse::deserialize(std::string_view body) {
  return qh_json::read_record(body, kClientResponse);
}

std::expected<FileManifest, qh_json::JsonError> FileManifest::deserialize(std::string_view body) {
  return qh_json::read_record(body, kManifest);
}

// Views the bytes as characters without copying them. The length is passed along, so a zero byte
// doesn't cut the text short; the buffer has to live until the call returns.
std::expected<FileManifest, qh_json::JsonError> FileManifest::deserialize(std::span<const std::uint8_t> body) {
  return deserialize(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace qh_sync
