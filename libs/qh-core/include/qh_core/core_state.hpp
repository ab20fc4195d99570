// The core's shared state: built once by Core::start, shared by every command
// task, never replaced. Each member guards itself (read-only after start,
// atomic, token, async lock or its own mutex); no operation holds two of the
// mutexes at once, and none is held across an await.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include <qh_core/dialogs.hpp>
#include <qh_core/events.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_core/skin.hpp>
#include <qh_core/startup_state.hpp>
#include <qh_game/controller.hpp>
#include <qh_hash/cache.hpp>
#include <qh_addons/context.hpp>
#include <qh_auth/store.hpp>
#include <qh_http/client.hpp>
#include <qh_net/api.hpp>
#include <qh_paths/app_paths.hpp>
#include <qh_rt/cancel.hpp>
#include <qh_rt/mutex.hpp>

namespace qh_core {

// A value behind its own mutex.
template <class T>
struct Locked {
  mutable std::mutex mutex;
  T value{};  // guarded by mutex

  [[nodiscard]] T get() const {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(T v) {
    std::lock_guard lock(mutex);
    value = std::move(v);
  }
};

struct CoreState {
  // A copy of the configuration's application folders.
  qh_paths::node::AppPaths paths;
  // The launcher API access: base address and both clients (every API request).
  qh_net::api::ApiContext api;
  // data_dir/settings.json.
  std::filesystem::path settings_path;
  // The game folder chosen in the settings; set at start from "gameDir" when
  // that path exists (game_dir_override reads it).
  GameDirOverride game_dir_override;
  // The client that follows up to 20 redirects (image bytes, installer download)
  // and the one that follows none (skin lookups); the same as api's.
  std::shared_ptr<qh_http::HttpClient> http;
  std::shared_ptr<qh_http::HttpClient> http_no_redirect;
  // The Microsoft account store (home_dir/.microsoft_auth.json, its key in data_dir);
  // the token chain goes through the client that follows redirects. Copies share
  // its lock, cancel flag and key protector.
  qh_auth::store::AccountStore account_store;
  // home_dir/.hash_cache.json; read on first use, saved at shutdown.
  std::shared_ptr<qh_hash::cache::HashCache> hash_cache;
  // Set by the uninstall before it removes the home folder: the cache is saved
  // no more, so that the shutdown that follows leaves nothing in its place.
  std::atomic<bool> uninstalling{false};
  // Cancelled by request_shutdown and by the exit sequence; stays cancelled.
  // Reconnect polling, the start-command step and downloads watch it.
  qh_rt::CancellationToken cancel;
  // The subscribers of the event stream (subscribe_events, emit_event).
  EventSubscribers subscribers;
  // Held by every read-change-write of settings.json.
  qh_rt::AsyncMutex settings_lock;
  // True while the record the interface holds came from settings.json as it is (or
  // from its absence): set by get_settings when the file could be read, cleared when
  // it could not. Until then a save would write defaults over the player's file.
  std::atomic<bool> settings_read{false};
  // Downloaded bytes by URL (fetch_bytes).
  Locked<std::map<std::string, std::shared_ptr<const std::string>>> bytes_cache;
  // The reconnect polling's state (start-up task, reconnect_loop, reconnect_status).
  Locked<startup::ReconnectState> reconnect;
  // When the launcher API last answered a server check (reused for 10 s).
  Locked<std::optional<std::chrono::steady_clock::time_point>> server_check;
  // The id of the next dialog, from 1 (show_dialog and the command wrappers).
  std::atomic<std::uint64_t> next_dialog_id{1};
  // Dialogs a core task waits for, by id.
  PendingDialogs pending_dialogs;
  // A copy of the configuration's switch (the start-up task reads it).
  bool release_build = true;
  // A copy of the configuration's switch (the game-event sink reads it).
  bool relaunch_after_early_crash = true;
  // Offline mode (set_offline_mode, launch, start-up, reconnect polling).
  std::atomic<bool> offline{false};
  // The interface's window state: 0 shown and active, 1 shown, 2 hidden.
  Locked<WindowState> window_state;
  // Set while a launch runs (test-and-set guard of the launch command).
  std::atomic<bool> launch_busy{false};
  // The game controller: its running flag is set while a game runs.
  std::shared_ptr<qh_game::controller::GameController> game =
      std::make_shared<qh_game::controller::GameController>();
  // The system Java search's result and the GPU vendor, each kept for the run.
  std::shared_ptr<qh_game::java::JavaCache> java_cache = std::make_shared<qh_game::java::JavaCache>();
  std::shared_ptr<qh_game::files::GpuVendorCell> gpu_vendor = std::make_shared<qh_game::files::GpuVendorCell>();
  // A copy of the configuration's default game server address.
  std::string default_server_address;
  // The address the last online server choice gave; none until then.
  Locked<std::optional<std::string>> best_server_ip;
  // A copy of the configuration's skin hosts.
  skin::SkinHosts skin_hosts = skin::default_skin_hosts();
  // Skin lookups of the last 10 minutes (fetch_skin).
  skin::SkinCache skin_cache;
  // The add-on commands' and the synchronisation's access to add-ons (the API,
  // data_dir, the hash cache, the game's running flag); copies share its lock.
  qh_addons::service::AddonsContext addons;
};

// Saves the file-hash cache of the state (writes only when it changed), once the
// files of the home and game folders its entries vouch for are on the disk.
void save_hash_cache(CoreState& state);

// Drops the state's holds on the HTTP clients (api, http, http_no_redirect, the
// account store's and the add-on context's).
// Their timers belong to the runtime's io_context: the exit sequence calls
// this once the runtime's threads have stopped and before the runtime goes.
void release_clients(CoreState& state);

// The same, and gives what completes once every transfer of those clients is
// gone (qh_http::HttpClient::shutdown); it can be awaited on any executor,
// also after the runtime has gone.
[[nodiscard]] asio::awaitable<void> shut_down_clients(CoreState& state);

}  // namespace qh_core
