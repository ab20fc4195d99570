// The description of a native file or folder dialog: the core builds it, the
// interface shows the dialog (zenity on Linux) and calls back with the choice.
//
//   qh_core::FileDialogRequest r{.title = "Выберите папку для игры", .pick_folder = true};
//   qh_core::FileFilter{"Java Executable", {"java"}};   // a file-name pattern; "*" is every file
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qh_core {

struct FileFilter {
  std::string name;                     // shown in the dialog's type list
  std::vector<std::string> extensions;  // file-name patterns, handed to the dialog unchanged

  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct FileDialogRequest {
  std::string title;
  std::vector<FileFilter> filters{};  // in the order the dialog offers them; empty for a folder
  std::optional<std::filesystem::path> start_dir{};
  bool pick_folder = false;  // a folder instead of a file

  friend bool operator==(const FileDialogRequest&, const FileDialogRequest&) = default;
};

}  // namespace qh_core
