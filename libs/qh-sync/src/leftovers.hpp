// What an interrupted step leaves behind: temporaries and archives that only the
// synchronisation makes, each step removing its own when it starts. Only names of
// our own making are touched, only regular files, and links are never followed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qh_sync::detail {

// The mkstemp pattern an unpacked file is written under until it is complete, beside
// its target: ".qh-part." + file name + ".XXXXXX", the name cut to fit NAME_MAX.
[[nodiscard]] std::string unpack_temp_pattern(const std::filesystem::path& target);
[[nodiscard]] bool is_unpack_temp(std::string_view name);

// The mods backup's temporaries in the home: "mods_backup.zip.tmp", which the backup
// builds the archive under, and the ZIP writer's own "mods_backup.zip.tmp.XXXXXX"
// (six letters or digits) that it writes before renaming it to the former.
[[nodiscard]] bool is_backup_temp(std::string_view name);

using NameTest = std::function<bool(std::string_view)>;

// Removes the regular files directly in `folder` whose names `ours` accepts.
void remove_own_files(const std::filesystem::path& folder, const NameTest& ours);
// The same in `folder` and every folder below it (linked folders are not entered).
void remove_own_files_below(const std::filesystem::path& folder, const NameTest& ours);
// Removes `folder` and then its parents while they are empty, stopping at `stop`
// (which stays) or at the first folder that is not below it.
void remove_empty_folders(std::filesystem::path folder, const std::filesystem::path& stop);

}  // namespace qh_sync::detail
