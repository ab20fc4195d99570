// The registry: every store created with its initial state, the winter rule
// and the background's dots and snowflakes.
#include "qh_ui/stores.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>

namespace qh_ui::stores {

using state::below;

// Exactly "1" forces winter; null or other text leaves it to the local date. Winter runs from 1
// December to 28 February, so 29 February is already outside, and a time that can't be converted
// counts as no winter.
bool winter_season(const char* force_winter, std::chrono::system_clock::time_point now) {
  if (force_winter != nullptr && std::string_view(force_winter) == "1") return true;
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  // tm_mon counts from 0, so December is 11 there and 12 here.
  const int month = local.tm_mon + 1;
  return month == 12 || month == 1 || (month == 2 && local.tm_mday <= 28);
}

bool winter_season_now() {
  return winter_season(std::getenv("QH_FORCE_WINTER"), std::chrono::system_clock::now());  // NOLINT: main thread
}

// The same seed and season give the same picture, as long as the order of the draws stays. The
// dots are drawn first, so a seed gives the same dots in and out of winter.
state::background::BackgroundStore initial_background(std::uint64_t seed, bool winter) {
  using state::background::Dot;
  using state::background::Snowflake;
  state::Wyrand rng(seed);
  std::vector<Dot> dots;
  dots.reserve(30);
  for (int i = 0; i < 30; ++i) {
    // Position first, then strength: u1 and u2 are fractions of the canvas, u3 gives the alpha.
    // With u3 = 0.5 the alpha is 0.1 + 0.25 = 0.35.
    const float u1 = rng.uniform();
    const float u2 = rng.uniform();
    const float u3 = rng.uniform();
    dots.push_back(Dot{u1, u2, below(0.1f + 0.5f * u3, 0.6f)});
  }
  std::vector<Snowflake> flakes;
  if (winter) {
    flakes.reserve(30);
    for (int i = 0; i < 30; ++i) {
      float d[6];
      for (float& v : d) v = rng.uniform();
      // The order is the one paint_particles unpacks: size, x, period, delay, drift, alpha. It
      // differs from the order of the draws, since d[1] feeds the alpha at the end. With every
      // draw at 0.5 the flake has size 6.5, x 0.5, period 20 s, delay 15 s, drift 0 and alpha
      // 0.75.
      flakes.push_back(Snowflake{{below(3 + 7 * d[0], 10), d[2], below(10 + 20 * d[3], 30), below(30 * d[4], 30),
                                  below(-50 + 100 * d[5], 50), below(0.5f + 0.5f * d[1], 1)}});
    }
  }
  state::background::BackgroundStore store;
  // Shared and constant, so that the canvas callback can hold the particles by pointer instead of
  // copying them for each frame.
  store.dots = std::make_shared<const std::vector<Dot>>(std::move(dots));
  // Set outside winter too, to an empty list: sync_background_clock and the painter follow this
  // pointer without a null check.
  store.snowflakes = std::make_shared<const std::vector<Snowflake>>(std::move(flakes));
  store.winter = winter;
  return store;
}

// Has to run before the first Stores::get, as the helpers below and the views all reach their
// stores through the global set here.
void Stores::init(std::shared_ptr<qh_core::CoreApi> core, qh_gui::App& cx) {
  const bool winter = winter_season_now();
  const std::uint64_t seed = state::thread_wyrand().next();
  // The tag argument names the entity's type, because a template argument can't be written plainly
  // in a call to a generic lambda. The start value is moved into the entity, so the builder may
  // use it only once.
  auto make = [&cx]<class T>(std::type_identity<T>, auto value) {
    return cx.new_entity<T>([&](qh_gui::Context<T>&) { return std::move(value); });
  };
  Stores stores{
      .core = std::move(core),
      .info = make(std::type_identity<state::info::AppInfo>{}, state::info::AppInfo{}),
      .settings = make(std::type_identity<state::settings::SettingsStore>{}, state::settings::SettingsStore{}),
      .auth = make(std::type_identity<state::auth::AuthStore>{}, state::auth::AuthStore{}),
      .skin = make(std::type_identity<state::skin::SkinStore>{}, state::skin::SkinStore{}),
      .launch = make(std::type_identity<state::launch::LaunchStore>{}, state::launch::LaunchStore{}),
      .status = make(std::type_identity<state::status::StatusStore>{}, state::status::StatusStore{}),
      .news = make(std::type_identity<state::news::NewsStore>{}, state::news::NewsStore{}),
      .images = make(std::type_identity<state::images::ImageCache>{}, state::images::ImageCache{}),
      .addons = make(std::type_identity<state::addons::AddonsStore>{}, state::addons::AddonsStore{}),
      .changelog = make(std::type_identity<state::changelog::ChangelogStore>{}, state::changelog::ChangelogStore{}),
      .offline = make(std::type_identity<state::offline::OfflineStore>{}, state::offline::OfflineStore{}),
      .overlay = make(std::type_identity<state::overlay::OverlayStore>{}, state::overlay::OverlayStore{}),
      .background = make(std::type_identity<state::background::BackgroundStore>{}, initial_background(seed, winter)),
      .splash = make(std::type_identity<state::splash::SplashStore>{}, state::splash::SplashStore{}),
      .clock = make(std::type_identity<clock::AnimClock>{}, clock::AnimClock{}),
  };
  // Comes last, so that the registry is published with every store in place; a store can't look up
  // the others through it while it is being built.
  cx.set_global(std::move(stores));
}

// Gives callers a result in either case: an empty answer is replaced by the core's fallback for
// commands.
qh_core::CommandResult result_or_internal(std::optional<qh_core::CommandResult> answer) {
  if (answer) return std::move(*answer);
  return qh_core::command_fallback<qh_core::CommandResult>();
}

void show_toast(qh_gui::App& cx, std::string title, std::string message) {
  Stores::get(cx).overlay.update(cx, [&](state::overlay::OverlayStore& s, qh_gui::Context<state::overlay::OverlayStore>& c) {
    s.show_toast(std::move(title), std::move(message), 5000, c);
  });
}

// The store's receiver is passed out through the update, so the caller can wait for the user's
// answer after the update has ended.
qh_gui::OneshotReceiver<bool> confirm(qh_gui::App& cx, state::overlay::ConfirmRequestTexts texts) {
  return Stores::get(cx).overlay.update(
      cx, [&](state::overlay::OverlayStore& s, qh_gui::Context<state::overlay::OverlayStore>& c) {
        return s.confirm(std::move(texts), c);
      });
}

void open_uninstall(qh_gui::App& cx, bool busy) {
  Stores::get(cx).overlay.update(cx, [&](state::overlay::OverlayStore& s, qh_gui::Context<state::overlay::OverlayStore>& c) {
    s.open_uninstall(busy, c);
  });
}

}  // namespace qh_ui::stores

namespace qh_ui::state {

// One generator per thread, seeded on that thread's first call, so no lock is needed. The
// reference belongs to the calling thread and must not be handed to another one.
Wyrand& thread_wyrand() {
  thread_local Wyrand rng = [] {
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Separates threads that make their first call at the same clock reading.
    const auto thread = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    // One splitmix64 round over both, so that close times give distant seeds.
    std::uint64_t z = now ^ (thread * 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return Wyrand(z ^ (z >> 31));
  }();
  return rng;
}

}  // namespace qh_ui::state
