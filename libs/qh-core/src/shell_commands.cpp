/*
 * Serves the user interface's requests to open links and folders, choose a Java binary and learn
 * the memory size. The folder commands each work out a path and hand it to create_and_open, which
 * makes the folder before opening it. The Java picker only builds a dialog request with a starting
 * folder; it shows nothing itself.
 */
#include <qh_core/shell_commands.hpp>

#include <exception>
#include <system_error>

#include <qh_core/core_state.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/hw.hpp>
#include <qh_platform/open.hpp>
#include <qh_rt/blocking.hpp>
#include <qh_security/url.hpp>

namespace qh_core {

namespace fs = std::filesystem;
using qh_paths::node::path_to_text;

namespace {

// Creates the folder (a failure shows in the opening), then opens it: the
// answer comes once the opener has ended.
asio::awaitable<FolderOpened> create_and_open(fs::path folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::string text = path_to_text(folder);
  try {
    auto opened = co_await qh_platform::open::open_path(text);
    // The error carries the folder's path when the opener reports failure, and an empty string
    // when an exception ended the attempt.
    if (!opened) co_return std::unexpected(std::move(text));
    co_return FolderOpened{};
  } catch (const std::exception&) {
    co_return std::unexpected(std::string());
  }
}

// symlink_status does not follow links, so a link to a folder is not counted as one.
bool is_real_dir(const fs::directory_entry& entry) {
  std::error_code ec;
  const auto status = entry.symlink_status(ec);
  return !ec && fs::is_directory(status);
}

// Follows links, so a dangling link gives false, as does a path that cannot be examined.
bool has_metadata(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

asio::awaitable<void> open_external(std::shared_ptr<CoreState> /*state*/, std::string url) {
  const auto parsed = qh_security::Url::parse(url);
  const bool allowed =
      parsed && (parsed->scheme() == "https" || parsed->scheme() == "http" || parsed->scheme() == "mailto");
  if (!allowed) {
    qh_log::warn("[IPC] Blocked open-external for unsafe URL: {}", url);
    co_return;
  }
  // Opens the parsed form rather than the text received, so that what is opened is the address
  // whose scheme was checked.
  if (auto opened = qh_platform::open::open_url(parsed->href()); !opened)
    qh_log::error("[IPC] open-external failed: {}", opened.error().to_string());
}

asio::awaitable<FolderOpened> open_mods_folder(std::shared_ptr<CoreState> state, std::optional<std::string> game_dir) {
  // An empty game_dir counts as none given and falls back to the current one.
  const fs::path base = game_dir && !game_dir->empty() ? fs::path(*game_dir) : current_game_dir(*state);
  co_return co_await create_and_open(base / "mods");
}

asio::awaitable<FolderOpened> open_logs_folder(std::shared_ptr<CoreState> state) {
  const fs::path folder = state->paths.logs_dir;
  qh_log::info("[IPC] Opening logs folder: {}", path_to_text(folder));
  co_return co_await create_and_open(folder);
}

asio::awaitable<FolderOpened> open_game_logs_folder(std::shared_ptr<CoreState> state) {
  co_return co_await create_and_open(current_game_dir(*state) / "logs");
}

FileDialogRequest java_picker_request(const fs::path& home_dir, const JavaSearchDirs& dirs) {
  std::optional<fs::path> start;
  std::error_code ec;
  // Looks only at the direct children of home and stops at the first with bin/java. An unreadable
  // home or a failed step ends the walk without throwing.
  for (fs::directory_iterator it(home_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_real_dir(*it)) continue;
    if (has_metadata(it->path() / "bin" / "java")) {
      start = it->path() / "bin";
      break;
    }
  }
  // bin_dir is the last resort and is used without a check that it exists.
  if (!start) start = has_metadata(dirs.jvm_dir) ? dirs.jvm_dir : dirs.bin_dir;
  return FileDialogRequest{
      .title = "Выберите java",
      .filters = {FileFilter{"Java Executable", {"java"}}, FileFilter{"All Files", {"*"}}},
      .start_dir = std::move(start),
      .pick_folder = false,
  };
}

asio::awaitable<FileDialogRequest> pick_java_path(std::shared_ptr<CoreState> state) {
  co_return java_picker_request(state->paths.home_dir);
}

asio::awaitable<std::uint64_t> get_system_memory_mb(std::shared_ptr<CoreState> /*state*/) {
  try {
    // The shift turns bytes into whole mebibytes: 8589934592 >> 20 is 8192. A result of 0 also
    // stands for a failed query.
    co_return (co_await qh_rt::run_blocking([] { return qh_platform::hw::total_memory_bytes(); })) >> 20;
  } catch (const std::exception&) {
    co_return 0;
  }
}

}  // namespace qh_core
