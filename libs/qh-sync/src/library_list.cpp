// Reading the library list straight from the JSON events.
#include "qh_sync/library_list.hpp"

#include "qh_json/records.hpp"

namespace qh_sync::libraries {
namespace {

using qh_json::field;
using qh_json::kText;
using qh_json::Null;
using OptionalText = std::optional<std::string>;

// "name" and "fileName" take "" for null.
constexpr qh_json::Field kFileFields[] = {
    field<&LibraryFile::name>("name", kText<std::string>, Null::Empties),
    field<&LibraryFile::platform>("platform", kText<OptionalText>),
    field<&LibraryFile::url>("url", kText<OptionalText>),
    field<&LibraryFile::file_name>("fileName", kText<std::string>, Null::Empties),
    field<&LibraryFile::sha1>("sha1", kText<OptionalText>),
    field<&LibraryFile::sha256>("sha256", kText<OptionalText>),
    field<&LibraryFile::size>("size", qh_json::kInteger<std::int64_t>, Null::Empties),
};
// A null "size" is emptied too, and check_library takes a size of zero or less as unknown. The
// optional members need no such mark, as they can hold the absence themselves.
constexpr auto kFile = qh_json::record_of<LibraryFile>("struct LibraryFile", kFileFields);
// The descriptions nest, so they are declared from the inside out: the file record, the list of
// files, then the response holding that list.
constexpr auto kFiles = qh_json::sequence_of<std::vector<LibraryFile>>(kFile);

// "libraries": null is an empty list.
constexpr qh_json::Field kResponseFields[] = {
    field<&LibraryFilesResponse::libraries>("libraries", kFiles, Null::Empties),
};
constexpr auto kResponse = qh_json::record_of<LibraryFilesResponse>("struct LibraryFilesResponse", kResponseFields);

}  // namespace

// A parse error is handed back unchanged; the caller gets either the complete response or the
// error, with no partial list.
std::expected<LibraryFilesResponse, qh_json::JsonError> parse_libraries_response(std::string_view body) {
  return qh_json::read_record(body, kResponse);
}

}  // namespace qh_sync::libraries
