#include <qh_base/try.hpp>
#include <qh_core/game_dir.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <qh_core/dialogs.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/folders.hpp>
#include <qh_core/settings.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/fs_error.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/uninstall.hpp>
#include <qh_rt/blocking.hpp>

namespace qh_core {

namespace fs = std::filesystem;
using qh_paths::node::FsError;
using qh_paths::node::path_to_text;

namespace {

// The folders the game keeps for the player; they move with the game folder.
constexpr std::array<std::string_view, 2> kCarriedFolders = {"mods", "resourcepacks"};

bool exists_no_follow(const fs::path& path, struct stat* st = nullptr) {
  struct stat local {};
  return ::lstat(path.c_str(), st ? st : &local) == 0;
}

// Moves one entry to a name that must not exist yet: a rename, else (another
// file system) a copy that keeps links as links followed by the removal of the
// original. False when the entry stayed where it was (or only partly left).
bool move_entry(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EXDEV) return false;
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    (void)qh_platform::uninstall::remove_tree(to);
    return false;
  }
  return !qh_platform::uninstall::remove_tree(from);
}

// Carries "mods" and "resourcepacks" from the old game folder into the new one.
// A folder that already exists there receives the entries whose names it does
// not hold yet; a name already there stays. Gives what was left behind, as
// paths relative to the old folder ("mods", "mods/sodium.jar").
std::vector<std::string> carry_over(const fs::path& old_dir, const fs::path& new_dir) {
  const std::string old_key = folders::normalize_for_compare(old_dir);
  std::vector<std::string> left;
  for (auto name : kCarriedFolders) {
    const fs::path from = old_dir / name;
    const fs::path to = new_dir / name;
    struct stat from_st {};
    if (!exists_no_follow(from, &from_st)) continue;
    // A target inside the old folder would be deleted with it.
    const std::string to_key = folders::normalize_for_compare(to);
    struct stat to_st {};
    if (to_key == old_key || folders::is_strictly_inside(old_key, to_key)) {
      left.emplace_back(name);
    } else if (!exists_no_follow(to, &to_st)) {
      if (!move_entry(from, to)) left.emplace_back(name);
    } else if (!S_ISDIR(from_st.st_mode) || !S_ISDIR(to_st.st_mode)) {
      left.emplace_back(name);
    } else {
      std::vector<std::string> names;
      std::error_code ec;
      for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().filename();
        if (exists_no_follow(target) || !move_entry(it->path(), target))
          names.push_back(fmt::format("{}/{}", name, path_to_text(it->path().filename())));
      }
      std::sort(names.begin(), names.end());
      ::rmdir(from.c_str());  // fails while something stayed
      if (names.empty() && exists_no_follow(from)) names.emplace_back(name);  // unreadable, say
      left.insert(left.end(), names.begin(), names.end());
    }
  }
  return left;
}

// Carries the player's folders over, then deletes the old game folder without
// following links; keeps it when something could not be carried, and gives
// what stayed in it.
std::expected<std::vector<std::string>, std::string> carry_and_delete(const fs::path& old_dir,
                                                                      const fs::path& new_dir) {
  std::vector<std::string> left = carry_over(old_dir, new_dir);
  if (!left.empty()) return left;
  if (const auto ec = qh_platform::uninstall::remove_tree(old_dir); ec)
    return std::unexpected(FsError("rmdir", old_dir, ec).to_string());
  return left;
}

// The message that tells the player what stayed in the old folder.
std::string left_behind_message(const fs::path& old_dir, const std::vector<std::string>& left) {
  constexpr std::size_t kNamed = 10;
  std::string list;
  for (std::size_t i = 0; i < left.size() && i < kNamed; ++i) list += "\n" + left[i];
  if (left.size() > kNamed) list += fmt::format("\nи ещё {}", left.size() - kNamed);
  return fmt::format("Не удалось перенести в новую папку, остались в старой папке {}:{}", path_to_text(old_dir), list);
}

// Keeps launches out while the game folder changes: the launch-busy flag is
// held for the change, and a running game refuses it.
class LaunchHold {
 public:
  explicit LaunchHold(CoreState& state) : m_state(state) {
    const bool was_busy = m_state.launch_busy.exchange(true);
    m_held = !was_busy && !m_state.game->running();
    if (!was_busy && !m_held) m_state.launch_busy.store(false);
  }
  ~LaunchHold() {
    if (m_held) m_state.launch_busy.store(false);
  }
  LaunchHold(const LaunchHold&) = delete;
  LaunchHold& operator=(const LaunchHold&) = delete;

  [[nodiscard]] bool held() const { return m_held; }

 private:
  CoreState& m_state;
  bool m_held = false;
};

// The comparison key of the folder a path reaches through its links (as far
// as it exists), so that a link cannot hide one folder inside another.
std::string real_key(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  return folders::normalize_for_compare(ec ? path : real);
}

std::unexpected<CommandError> refuse(ErrorKind kind, std::string_view text) {
  return std::unexpected(error_from_str(kind, text));
}

}  // namespace

std::optional<fs::path> game_dir_override(const CoreState& state) {
  std::lock_guard lock(state.game_dir_override.mutex);
  return state.game_dir_override.path;
}

void set_game_dir_override(CoreState& state, std::optional<fs::path> path) {
  std::lock_guard lock(state.game_dir_override.mutex);
  state.game_dir_override.path = std::move(path);
}

fs::path current_game_dir(const CoreState& state) {
  return game_dir_override(state).value_or(state.paths.game_dir);
}

asio::awaitable<FileDialogRequest> pick_game_dir(std::shared_ptr<CoreState> state) {
  const std::string saved = settings::read_game_dir(state->settings_path);
  co_return FileDialogRequest{
      .title = "Выберите папку для игры",
      .filters = {},
      .start_dir = saved.empty() ? current_game_dir(*state) : fs::path(saved),
      .pick_folder = true,
  };
}

asio::awaitable<std::expected<std::string, CommandError>> change_game_dir(std::shared_ptr<CoreState> state,
                                                                          std::string new_dir, bool delete_old) {
  co_return co_await change_game_dir(std::move(state), std::move(new_dir), delete_old,
                                     qh_paths::node::PathEnvironment::system());
}

asio::awaitable<std::expected<std::string, CommandError>> change_game_dir(std::shared_ptr<CoreState> state,
                                                                          std::string new_dir, bool delete_old,
                                                                          qh_paths::node::PathEnvironment env) {
  qh_log::info("[IPC] Changing game dir to: {}, deleteOld: {}", new_dir, delete_old);
  const auto system = folders::system_folders(env);
  const auto user_data = folders::user_data_folders(env);
  if (auto valid = folders::validate_game_dir(new_dir, system, user_data); !valid) {
    qh_log::warn("[IPC] Rejected change-game-dir to unsafe path {}: {}", new_dir, valid.error());
    co_return refuse(ErrorKind::InvalidRequest, valid.error());
  }

  auto guard = co_await state->settings_lock.lock();
  const LaunchHold hold(*state);
  if (!hold.held()) co_return refuse(ErrorKind::AlreadyRunning, "Игра уже запущена");

  const fs::path old_dir = current_game_dir(*state);
  const fs::path new_path(new_dir);
  const std::array<std::pair<std::string, std::string>, 2> keys = {
      std::pair(folders::normalize_for_compare(old_dir), folders::normalize_for_compare(new_path)),
      std::pair(real_key(old_dir), real_key(new_path))};
  for (const auto& [old_key, new_key] : keys) {
    if (old_key == new_key) co_return refuse(ErrorKind::InvalidRequest, "Новая папка совпадает со старой");
    if (folders::is_strictly_inside(new_key, old_key))
      co_return refuse(ErrorKind::InvalidRequest, "Новая папка не может находиться внутри текущей папки игры");
  }

  std::error_code ec;
  fs::create_directories(new_path, ec);
  if (ec) co_return refuse(ErrorKind::AccessDenied, FsError("mkdir", new_path, ec).to_string());
  // An existing folder on a read-only disk, or one that is not the player's
  // to write: the game could neither be installed nor the mods moved there.
  if (auto writable = qh_paths::node::probe_writable(new_path / qh_paths::node::unique_file_name(".qh-write-probe-"), "1", qh_paths::node::ProbeRemoval::Required); !writable) {
    qh_log::warn("[IPC] Rejected change-game-dir to unwritable path {}: {}", new_dir, writable.error().to_string());
    co_return refuse(ErrorKind::AccessDenied, "Папка недоступна для записи: " + new_dir);
  }

  // The file first: a failed write leaves everything as it was.
  auto object = QH_CO_TRY(settings::read_settings_for_update(state->settings_path));
  object["gameDir"] = new_dir;
  if (auto written = settings::write_settings_json(state->settings_path, object); !written)
    co_return refuse(ErrorKind::AccessDenied, written.error().to_string());
  set_game_dir_override(*state, new_path);

  if (delete_old && exists_no_follow(old_dir)) {
    std::vector<std::string> left;
    if (auto safe = folders::validate_game_dir(path_to_text(old_dir), system, user_data); !safe) {
      qh_log::warn("[IPC] Old game dir {} not deleted: {}", path_to_text(old_dir), safe.error());
      // Nothing is carried out of a folder that is not the launcher's.
      for (auto name : kCarriedFolders)
        if (exists_no_follow(old_dir / name)) left.emplace_back(name);
    } else {
      std::expected<std::vector<std::string>, std::string> carried;
      auto work = [old_dir, new_path] { return carry_and_delete(old_dir, new_path); };
      try {
        carried = co_await qh_rt::run_blocking(std::move(work));
      } catch (const std::exception& e) {
        co_return refuse(ErrorKind::Internal, e.what());
      }
      if (!carried) co_return refuse(ErrorKind::AccessDenied, carried.error());
      left = std::move(*carried);
      if (!left.empty())
        qh_log::warn("[IPC] Old game dir {} kept: could not move {}", path_to_text(old_dir), fmt::join(left, ", "));
    }
    // The change itself succeeded: the player learns from a message of its
    // own what stayed in the old folder.
    if (!left.empty())
      (void)co_await show_dialog(state, "Папка игры изменена", left_behind_message(old_dir, left), std::nullopt,
                                 DialogWait::No);
  }

  qh_log::info("[IPC] Game dir changed successfully, old dir was: {}", path_to_text(old_dir));
  co_return path_to_text(old_dir);
}

asio::awaitable<std::expected<std::optional<std::string>, CommandError>> reset_game_dir(
    std::shared_ptr<CoreState> state) {
  qh_log::info("[IPC] Resetting game dir to default");
  auto guard = co_await state->settings_lock.lock();
  const auto previous = game_dir_override(*state);

  auto object = QH_CO_TRY(settings::read_settings_for_update(state->settings_path));
  object.erase("gameDir");
  if (auto written = settings::write_settings_json(state->settings_path, object); !written) {
    qh_log::error("[IPC] Failed to save settings: {}", written.error().to_string());
    co_return refuse(ErrorKind::AccessDenied, written.error().to_string());
  }
  set_game_dir_override(*state, std::nullopt);

  qh_log::info("[IPC] Game dir reset successfully");
  if (!previous) co_return std::optional<std::string>();
  co_return path_to_text(*previous);
}

}  // namespace qh_core
