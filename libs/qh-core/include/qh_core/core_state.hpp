// The core's shared state: built once by Core::start, shared by every command
// task, never replaced. Each member guards itself (atomic, token, own mutex).
#pragma once

#include <memory>

#include <qh_core/events.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_hash/cache.hpp>
#include <qh_paths/app_paths.hpp>
#include <qh_rt/cancel.hpp>

namespace qh_core {

struct CoreState {
  // A copy of the configuration's application folders.
  qh_paths::node::AppPaths paths;
  // home_dir/.hash_cache.json; read on first use, saved at shutdown.
  std::shared_ptr<qh_hash::cache::HashCache> hash_cache;
  // Cancelled by request_shutdown and by the exit sequence; stays cancelled.
  // Reconnect polling, the start-command step and downloads watch it.
  qh_rt::CancellationToken cancel;
  // A copy of the configuration's switch (the start-up task reads it).
  bool release_build = true;
  // The subscribers of the event stream (subscribe_events, emit_event).
  EventSubscribers subscribers;
  // The game folder chosen in the settings; empty until the settings loading
  // at start fills it from "gameDir" (game_dir_override reads it).
  GameDirOverride game_dir_override;
};

// Saves the file-hash cache of the state (writes only when it changed).
void save_hash_cache(CoreState& state);

}  // namespace qh_core
