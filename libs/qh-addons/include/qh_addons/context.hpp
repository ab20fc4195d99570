// What every add-on operation works with: the launcher API, the data folder of
// "addons-state.json", the file-hash cache, the game-running check and the add-on
// lock. The core builds one and hands copies around; copies share the one lock.
//
//   qh_addons::service::AddonsContext context{.api = api, .data_dir = paths.data_dir,
//       .hash_cache = cache, .is_game_running = [game] { return game->running(); }};
//   auto guard = co_await context.lock->lock();   // listing, installing, removing and
//                                                  // the synchronisation's add-on step
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <qh_hash/cache.hpp>
#include <qh_net/api.hpp>
#include <qh_net/verified_download.hpp>
#include <qh_rt/mutex.hpp>

namespace qh_addons::service {

// Bounds and pauses of the add-on requests (injectable for tests).
struct AddonsTiming {
  // The whole add-on list request, head and body together.
  std::chrono::steady_clock::duration list_timeout = std::chrono::seconds(5);
  // An add-on download's wait for the response head, and for each body chunk.
  std::chrono::steady_clock::duration download_headers_timeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration download_body_timeout = std::chrono::seconds(300);
  qh_net::secure::VerifyTiming verify = {};
};

struct AddonsContext {
  qh_net::api::ApiContext api;
  // The launcher data folder, where "addons-state.json" lies.
  std::filesystem::path data_dir;
  std::shared_ptr<qh_hash::cache::HashCache> hash_cache;
  // True while the game that the launcher started runs; none counts as not running.
  std::function<bool()> is_game_running = {};
  // One holder at a time: every listing, installation, removal and the
  // synchronisation's add-on step hold it for their whole length.
  std::shared_ptr<qh_rt::AsyncMutex> lock = std::make_shared<qh_rt::AsyncMutex>();
  AddonsTiming timing = {};
};

}  // namespace qh_addons::service
