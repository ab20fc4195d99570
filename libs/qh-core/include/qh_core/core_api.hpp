// The command surface: the only way the interface reaches the core. The
// interface holds a std::shared_ptr<qh_core::CoreApi>; qh_core::Core is the
// one implementation. Operations keep their slot order (the number before
// each). Asynchronous ones start their body on the core's runtime at once and
// return a CommandFuture (see command.hpp for the two failure policies);
// synchronous ones answer on the caller's thread.
//
//   auto events = core->subscribe_events();
//   auto saved = co_await core->save_settings(settings).get();   // or .then(callback)
//   core->set_window_state(qh_core::WindowState::Active);
//   auto done = core->request_shutdown(qh_core::ShutdownReason::WindowClosed);
//   co_await done.get();  // the interface waits at most 3 s for it
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qh_addons/operations.hpp>
#include <qh_core/command.hpp>
#include <qh_core/command_error.hpp>
#include <qh_core/content.hpp>
#include <qh_core/events.hpp>
#include <qh_core/file_dialog.hpp>
#include <qh_core/launch.hpp>
#include <qh_core/minecraft_profile.hpp>
#include <qh_core/remote_bytes.hpp>
#include <qh_core/servers_ping.hpp>
#include <qh_core/settings.hpp>
#include <qh_core/shell_commands.hpp>
#include <qh_core/shutdown_reason.hpp>
#include <qh_core/skin.hpp>
#include <qh_core/startup_state.hpp>
#include <qh_core/uninstall_mode.hpp>
#include <qh_rt/channel.hpp>

namespace qh_core {

using ReconnectStatus = startup::ReconnectStatus;

// Nothing, or the error the interface shows.
using CommandResult = std::expected<void, CommandError>;

class CoreApi {
 public:
  virtual ~CoreApi() = default;

  // 0. The start-up task: Online, Offline or UpdateStarted, or the text of a
  // failed start. A failed task gives Online, silently.
  virtual CommandFuture<std::expected<startup::StartupOutcome, std::string>> check_and_update_launcher() = 0;
  // 1. A new receiving end of the event stream.
  virtual qh_rt::Receiver<CoreEvent> subscribe_events() = 0;
  // 2. The countdown to the next reconnect attempt while offline.
  virtual ReconnectStatus reconnect_status() = 0;
  // 3. Active, Inactive, or Hidden while the game runs; the first Active starts
  // the clean-up after the 1.x launcher (once per process).
  virtual void set_window_state(WindowState state) = 0;
  // 4. The interface closed the dialog with this id.
  virtual void resolve_dialog(std::uint64_t id) = 0;
  // 5. Logs "[App] Shutdown requested: " + the reason's name and cancels the
  // core's token before it returns; the future completes when the file-hash
  // cache has been saved.
  virtual CommandFuture<void> request_shutdown(ShutdownReason reason) = 0;
  // 6. settings.json as a record; a failed task gives the defaults, silently.
  virtual CommandFuture<settings::Settings> get_settings() = 0;
  // 7. Writes the record into settings.json.
  virtual CommandFuture<CommandResult> save_settings(settings::Settings settings) = 0;
  // 8. The machine's memory in MiB; a failed task gives 0, silently.
  virtual CommandFuture<std::uint64_t> get_system_memory_mb() = 0;
  // 9. The file dialog in which the player picks the Java program; a failed
  // task gives a file request with only its title, silently.
  virtual CommandFuture<FileDialogRequest> pick_java_path() = 0;
  // 10. The folder dialog for a new game folder; a failed task gives a folder
  // request with only its title, silently.
  virtual CommandFuture<FileDialogRequest> pick_game_dir() = 0;
  // 11. Makes the folder the game folder (carrying the game over; the old one
  // deleted when asked); gives the previous folder.
  virtual CommandFuture<std::expected<std::string, CommandError>> change_game_dir(std::string new_dir,
                                                                                 bool delete_old) = 0;
  // 12. Back to the default game folder; gives the previous choice. A failed
  // task gives success with none, silently.
  virtual CommandFuture<std::expected<std::optional<std::string>, CommandError>> reset_game_dir() = 0;
  // 13. Uninstalls: KeepSettings keeps the settings, All removes everything.
  virtual CommandFuture<CommandResult> uninstall(UninstallMode mode) = 0;
  // 14. Opens an https, http or mailto link in the browser; others are refused.
  virtual CommandFuture<void> open_external(std::string url) = 0;
  // 15-17. Open a folder in the file manager (created first): "mods" of the
  // given game folder (the effective one when none or empty), the launcher's
  // logs, "logs" of the game folder. The error is the folder's path; a failed
  // task gives an error with an empty text, silently.
  virtual CommandFuture<FolderOpened> open_mods_folder(std::optional<std::string> game_dir) = 0;
  virtual CommandFuture<FolderOpened> open_logs_folder() = 0;
  virtual CommandFuture<FolderOpened> open_game_logs_folder() = 0;
  // 18. "2.0.0".
  virtual std::string app_version() = 0;
  // 19. The installed game's version, when the game folder records one.
  virtual CommandFuture<std::optional<std::string>> get_installed_game_version() = 0;
  // 20. The changelog of a version the player has not seen yet, once.
  virtual CommandFuture<std::optional<content::ChangelogResponse>> get_pending_changelog() = 0;
  // 21. The changelog of the installed version.
  virtual CommandFuture<std::optional<content::ChangelogResponse>> get_current_changelog() = 0;
  // 22. Every published changelog, briefly.
  virtual CommandFuture<std::vector<content::ChangelogSummaryDto>> list_changelogs() = 0;
  // 23. The changelog of one version.
  virtual CommandFuture<std::optional<content::ChangelogResponse>> get_changelog(std::string version) = 0;
  // 24. The news feed (empty on any failure).
  virtual CommandFuture<std::vector<content::NewsItem>> get_news() = 0;
  // 25. A picture's bytes and kind, kept in memory by address; nothing on failure.
  virtual CommandFuture<std::optional<RemoteImage>> fetch_bytes(std::string address) = 0;
  // 26. A player's skin by name, or by the skin address the profile gives.
  virtual CommandFuture<std::optional<skin::SkinImage>> get_skin(std::string name,
                                                                 std::optional<std::string> skin_url) = 0;
  // 27. The game server's status; a failed task gives a status that is not
  // online, silently.
  virtual CommandFuture<servers::ServerStatus> ping_server() = 0;
  // 28. The last crash summary, once (the file is deleted when it is read).
  virtual CommandFuture<std::optional<std::string>> take_last_crash() = 0;
  // 29. Starts the game. While a launch is busy or a game runs it gives
  // "Игра уже запущена" at once and starts nothing.
  virtual CommandFuture<CommandResult> launch_game(launch::LaunchRequest request) = 0;
  // 30. The optional add-ons with their installed mark. Without the signed list:
  // the installed ones, marked from the local state (with none installed, no
  // entries and the mark).
  virtual CommandFuture<qh_addons::service::AddonListing> list_addons() = 0;
  // 31. Installs an add-on; AddonProgress events while it downloads.
  virtual CommandFuture<CommandResult> install_addon(std::string slug) = 0;
  // 32. Removes an add-on (jars another installed add-on uses stay).
  virtual CommandFuture<CommandResult> remove_addon(std::string slug) = 0;
  // 33. The browser sign-in; AccountChanged on success.
  virtual CommandFuture<std::expected<MinecraftProfile, CommandError>> sign_in_microsoft() = 0;
  // 34. Ends a browser sign-in that waits for its callback ("Cancelled").
  virtual void set_core_flag() = 0;
  // 35. The signed-in account's name and profile, or nothing.
  virtual CommandFuture<std::optional<std::pair<std::string, MinecraftProfile>>> get_profile() = 0;
  // 36. Removes the account from the store (a failure is only logged).
  virtual CommandFuture<void> logout(std::string account) = 0;

 protected:
  CoreApi() = default;
  CoreApi(const CoreApi&) = default;
  CoreApi& operator=(const CoreApi&) = default;
};

}  // namespace qh_core
