// The commands that reach out to the desktop: links in the browser, folders in
// the file manager, the Java file dialog's description and the machine's memory.
//
//   co_await qh_core::open_external(state, "https://quendarholm.example/rules");  // browser
//   auto opened = co_await qh_core::open_mods_folder(state, std::nullopt);       // game folder's "mods"
//   if (!opened) clipboard(opened.error());                                       // the folder's path
//   qh_core::FileDialogRequest r = co_await qh_core::pick_java_path(state);
//   std::uint64_t mib = co_await qh_core::get_system_memory_mb(state);            // 16384 on 16 GiB
//
// open_external opens only http, https and mailto links, and hands the browser
// the link as the URL parser serialises it (one argument), never the raw text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <qh_core/file_dialog.hpp>

namespace qh_core {

struct CoreState;

// Success, or the folder's path as text (empty when the opening task failed).
using FolderOpened = std::expected<void, std::string>;

// Opens the link in the browser; a refused or failed opening is only logged.
[[nodiscard]] asio::awaitable<void> open_external(std::shared_ptr<CoreState> state, std::string url);

// Each creates its folder when missing, then opens it: "mods" of the given game
// folder (the effective one when none or empty is given), the launcher's logs
// folder, "logs" of the effective game folder.
[[nodiscard]] asio::awaitable<FolderOpened> open_mods_folder(std::shared_ptr<CoreState> state,
                                                            std::optional<std::string> game_dir);
[[nodiscard]] asio::awaitable<FolderOpened> open_logs_folder(std::shared_ptr<CoreState> state);
[[nodiscard]] asio::awaitable<FolderOpened> open_game_logs_folder(std::shared_ptr<CoreState> state);

// Where the Java dialog opens when the launcher's home holds no runtime.
struct JavaSearchDirs {
  std::filesystem::path jvm_dir = "/usr/lib/jvm";  // when it exists
  std::filesystem::path bin_dir = "/usr/bin";      // else
};

// The Java file dialog: it opens in X/bin for the first folder X of home_dir
// (links skipped) that holds bin/java, else in the system's Java folders.
[[nodiscard]] FileDialogRequest java_picker_request(const std::filesystem::path& home_dir,
                                                    const JavaSearchDirs& dirs = {});
[[nodiscard]] asio::awaitable<FileDialogRequest> pick_java_path(std::shared_ptr<CoreState> state);

// Total physical memory in MiB (remainder dropped); 0 when it cannot be read.
[[nodiscard]] asio::awaitable<std::uint64_t> get_system_memory_mb(std::shared_ptr<CoreState> state);

}  // namespace qh_core
