// One archive entry written to a file: streamed into a fresh temporary file
// (mkostemp of the pattern, in the target's folder), never past the size the
// entry declares, given its permissions, flushed and renamed over the target.
// A failure leaves no temporary file behind.
//
//   auto done = detail::write_entry_file(za, index, folder / "lib.so",
//                                        {declared, (folder / ".native-XXXXXX").string(), 0644, oversized});
#pragma once

#include <sys/types.h>
#include <zip.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "qh_sync/error.hpp"

namespace qh_sync::detail {

struct EntryFile {
  std::uint64_t declared = 0;  // the entry's declared content size
  std::string temp_pattern;    // ends in "XXXXXX"
  mode_t permissions = 0644;
  SyncError oversized;         // when the entry gives more than it declared
};

[[nodiscard]] std::expected<void, SyncError> write_entry_file(zip* archive, std::uint64_t index,
                                                              const std::filesystem::path& target, EntryFile how);

}  // namespace qh_sync::detail
