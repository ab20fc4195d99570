// Renaming a directory entry without replacing what may already stand at the new
// name, for the add-on migration.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qh_addons::service::detail {

enum class RenameOutcome : std::uint8_t { Renamed, LeftAlone, Failed };

// Renames `from` to `to` when `from` exists and `to` does not (neither followed
// through a link); LeftAlone otherwise; Failed with errno set when the rename fails.
[[nodiscard]] RenameOutcome rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qh_addons::service::detail
