// The version lines: the launcher's at once, the installed game's when the
// core has read it.
#include "qh_ui/state/info.hpp"

#include "qh_ui/stores.hpp"

namespace qh_ui::state::info {

qh_gui::Task<void> AppInfo::load(qh_gui::Context<AppInfo>& cx) {
  auto core = stores::Stores::get(cx.app()).core;
  if (std::string v = core->app_version(); !v.empty()) {
    launcher_version = "Launcher v" + v;
    cx.notify();
  }
  return cx.spawn([core](qh_gui::WeakEntity<AppInfo> self, qh_gui::App& app) -> qh_gui::Task<void> {
    auto answer = co_await stores::await_core(app, core->get_installed_game_version());
    (void)self.update(app, [&](AppInfo& s, qh_gui::Context<AppInfo>& c) {
      if (answer && *answer && !(*answer)->empty()) {
        s.game_version = "Fabric " + **answer;
      } else {
        s.game_version.reset();
      }
      c.notify();
    });
  });
}

}  // namespace qh_ui::state::info
