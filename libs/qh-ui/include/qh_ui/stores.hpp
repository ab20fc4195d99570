// The registry of the interface: the core handle and one entity per store,
// installed once as an application global. Every view, task and handler that
// needs the core or a store reads it from here.
//
//   qh_ui::stores::Stores::init(std::move(core), cx);       // once, at start
//   auto s = qh_ui::stores::Stores::get(cx);                 // a cheap copy
//   s.launch.update(cx, [](auto& launch, auto& lcx) { launch.launch(lcx); });
//
//   // In a main-thread task, a core answer (nothing when the core dropped it):
//   std::optional<Settings> loaded = co_await qh_ui::stores::await_core(cx, s.core->get_settings());
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <qh_core/command.hpp>
#include <qh_core/core_api.hpp>
#include <qh_gui/app.hpp>
#include <qh_gui/channel.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>

#include "qh_ui/clock.hpp"
#include "qh_ui/state/addons.hpp"
#include "qh_ui/state/auth.hpp"
#include "qh_ui/state/background.hpp"
#include "qh_ui/state/changelog.hpp"
#include "qh_ui/state/images.hpp"
#include "qh_ui/state/info.hpp"
#include "qh_ui/state/launch.hpp"
#include "qh_ui/state/news.hpp"
#include "qh_ui/state/offline.hpp"
#include "qh_ui/state/overlay.hpp"
#include "qh_ui/state/settings.hpp"
#include "qh_ui/state/skin.hpp"
#include "qh_ui/state/splash.hpp"
#include "qh_ui/state/status.hpp"

namespace qh_ui::stores {

struct Stores {
  std::shared_ptr<qh_core::CoreApi> core;
  qh_gui::Entity<state::info::AppInfo> info;
  qh_gui::Entity<state::settings::SettingsStore> settings;
  qh_gui::Entity<state::auth::AuthStore> auth;
  qh_gui::Entity<state::skin::SkinStore> skin;
  qh_gui::Entity<state::launch::LaunchStore> launch;
  qh_gui::Entity<state::status::StatusStore> status;
  qh_gui::Entity<state::news::NewsStore> news;
  qh_gui::Entity<state::images::ImageCache> images;
  qh_gui::Entity<state::addons::AddonsStore> addons;
  qh_gui::Entity<state::changelog::ChangelogStore> changelog;
  qh_gui::Entity<state::offline::OfflineStore> offline;
  qh_gui::Entity<state::overlay::OverlayStore> overlay;
  qh_gui::Entity<state::background::BackgroundStore> background;
  qh_gui::Entity<state::splash::SplashStore> splash;
  qh_gui::Entity<clock::AnimClock> clock;

  // Creates every store with its initial state, in field order, and installs
  // the registry as a global (replacing an earlier one). The winter season
  // of the background is decided here, once.
  static void init(std::shared_ptr<qh_core::CoreApi> core, qh_gui::App& cx);
  // A copy of the installed registry; ends the program when there is none.
  [[nodiscard]] static Stores get(qh_gui::App& cx) { return cx.global<Stores>(); }
};

// The winter season of the background: QH_FORCE_WINTER exactly "1", or the
// local date in December, January or 1 to 28 February.
[[nodiscard]] bool winter_season(const char* force_winter, std::chrono::system_clock::time_point now);
// The same with the environment and the current time.
[[nodiscard]] bool winter_season_now();

// The background store's initial state, its dots and snowflakes drawn from
// `seed` (in winter only snowflakes).
[[nodiscard]] state::background::BackgroundStore initial_background(std::uint64_t seed, bool winter);

// A core future's value, awaited from a main-thread task: the callback of the
// future hands it to a one-shot of the application. Nothing when the core
// dropped the call without an answer.
template <class T>
qh_gui::Task<std::optional<typename qh_core::CommandFuture<T>::Value>> await_core(
    qh_gui::App& cx, qh_core::CommandFuture<T> future) {
  using Value = typename qh_core::CommandFuture<T>::Value;
  auto [tx, rx] = cx.oneshot<Value>();
  if constexpr (std::is_void_v<T>) {
    std::move(future).then([tx = std::move(tx)]() mutable { tx.send(Value{}); });
  } else {
    std::move(future).then([tx = std::move(tx)](Value value) mutable { tx.send(std::move(value)); });
  }
  co_return co_await rx;
}

// A command's result, or the core's internal error when the call was dropped
// without an answer.
[[nodiscard]] qh_core::CommandResult result_or_internal(std::optional<qh_core::CommandResult> answer);

// -- Overlay updates used by the presets and the support dialog -------------

// A toast with `title` and `message` for 5000 ms.
void show_toast(qh_gui::App& cx, std::string title, std::string message);
// Asks the confirmation dialog; the receiver gets the answer (false when the
// question is closed or replaced).
[[nodiscard]] qh_gui::OneshotReceiver<bool> confirm(qh_gui::App& cx, state::overlay::ConfirmRequestTexts texts);
// Opens the uninstall dialog with its busy flag set to `busy`.
void open_uninstall(qh_gui::App& cx, bool busy);

}  // namespace qh_ui::stores
