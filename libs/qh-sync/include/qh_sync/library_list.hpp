// The answer of "/meta/libraries": every Java library of the game, plain and native,
// for every platform. It carries no signature; it only says what to check and where
// to fetch from, while every download is verified against the signed manifest.
//
//   auto list = qh_sync::libraries::parse_libraries_response(body);
//   if (!list) log(list.error().message());   // "duplicate field `size` at line 1 column 40"
//
// Reading is strict: a known key given twice in one object is an error, "name",
// "fileName", "platform", "url", "sha1" and "sha256" are strings or null, "size" is a
// whole number that fits a signed 64-bit value or null (a fraction or an exponent is
// an error). Unknown keys are skipped; absent or null fields take their defaults. Any
// error ends the reading: no partial list.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "qh_json/error.hpp"
#include "qh_sync/libraries.hpp"

namespace qh_sync {

struct LibraryFilesResponse {
  std::vector<LibraryFile> libraries;

  friend bool operator==(const LibraryFilesResponse&, const LibraryFilesResponse&) = default;
};

}  // namespace qh_sync

namespace qh_sync::libraries {

[[nodiscard]] std::expected<LibraryFilesResponse, qh_json::JsonError> parse_libraries_response(std::string_view body);

}  // namespace qh_sync::libraries
