// The initial data loader.
#include "qh_ui/initial_data.hpp"

#include <tuple>

#if defined(QH_DEMO_CONFIG_ALLOWED)
#include "qh_ui/smoke.hpp"
#endif
#include "qh_ui/stores.hpp"

namespace qh_ui::stores {

// Fills four stores one after another at start-up, then starts the periodic status refresh. Each
// load is awaited before the next begins, so the order of the lines is the order of loading.
qh_gui::Task<void> load_initial_data(qh_gui::App& cx) {
  // The loader holds only its four stores, not the whole registry.
  auto [news, status, overlay, changelog] = [&] {
    const Stores s = Stores::get(cx);
    return std::tuple{s.news, s.status, s.overlay, s.changelog};
  }();
  co_await news.update(cx, [](auto& store, auto& scx) { return store.load(scx); });
  co_await status.update(cx, [](auto& store, auto& scx) { return store.refresh(scx); });
  co_await overlay.update(cx, [](auto& store, auto& scx) { return store.load_crash_notice(scx); });
  co_await changelog.update(cx, [](auto& store, auto& scx) { return store.load_pending(scx); });
  // Started after the first refresh has been awaited, so the periodic one does not overlap it.
  status.update(cx, [](auto& store, auto& scx) { store.start_periodic_refresh(scx); });
#if defined(QH_DEMO_CONFIG_ALLOWED)
  smoke::apply_preset(cx);
#endif
}

}  // namespace qh_ui::stores
