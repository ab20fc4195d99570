// The add-ons store: the core's list, installs with their progress, removals
// and the last error per add-on.
#include "qh_ui/state/addons.hpp"

#include <algorithm>

#include <qh_base/unicode.hpp>
#include <qh_log/log.hpp>

#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"

namespace qh_ui::state::addons {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;

namespace {

// The error's message when it holds more than white space, else `fallback`.
std::string kept_error(const qh_core::CommandError& error, const char* fallback) {
  return qh_base::unicode::trim_white_space(error.message).empty() ? std::string(fallback) : error.message;
}

}  // namespace

bool AddonsStore::is_busy(const std::string& slug) const { return progress_of(slug) != nullptr || removing.contains(slug); }

const std::uint8_t* AddonsStore::progress_of(const std::string& slug) const {
  auto it = std::ranges::find(progress, slug, &std::pair<std::string, std::uint8_t>::first);
  return it == progress.end() ? nullptr : &it->second;
}

void AddonsStore::load(Context<AddonsStore>& cx) {
  if (list.kind == AddonsList::Kind::Loading) return;
  list = AddonsList{AddonsList::Kind::Loading, {}, false};
  cx.notify();
  auto core = stores::Stores::get(cx.app()).core;
  cx.spawn([core](WeakEntity<AddonsStore> self, App& app) -> Task<void> {
      auto answer = co_await stores::await_core(app, core->list_addons());
      (void)self.update(app, [&](AddonsStore& s, Context<AddonsStore>& c) {
        s.errors.clear();
        s.downloading.clear();
        for (const auto& [slug, percent] : s.progress) {
          if (percent != 0) s.downloading.insert(slug);
        }
        if (!answer || answer->entries.empty()) {
          // No answer, or no entries because the list is down, is a failure, not a list without add-ons.
          const bool failed = !answer || answer->from_local_state;
          s.list = AddonsList{failed ? AddonsList::Kind::Failed : AddonsList::Kind::Empty, {}, false};
        } else {
          auto& entries = answer->entries;
          const bool offline = std::ranges::any_of(entries, &qh_addons::service::AddonListEntry::local_only);
          s.list = AddonsList{AddonsList::Kind::Loaded, std::move(entries), offline};
        }
        c.notify();
      });
    }).detach();
}

void AddonsStore::run_action(const std::string& slug, Context<AddonsStore>& cx) {
  bool installed = false;
  if (list.kind == AddonsList::Kind::Loaded) {
    installed = std::ranges::any_of(list.entries, [&](const auto& e) { return e.addon.slug == slug && e.installed; });
  }
  if (is_busy(slug)) return;
  auto core = stores::Stores::get(cx.app()).core;
  if (!installed) {
    progress.emplace_back(slug, 0);
    downloading.erase(slug);
    cx.notify();
    cx.spawn([core, slug](WeakEntity<AddonsStore> self, App& app) -> Task<void> {
        auto answer = co_await stores::await_core(app, core->install_addon(slug));
        const qh_core::CommandResult result = stores::result_or_internal(std::move(answer));
        (void)self.update(app, [&](AddonsStore& s, Context<AddonsStore>& c) {
          if (result) {
            s.set_installed(slug, true);
            s.errors.erase(slug);
            sound::play(c.app(), sound::SoundKind::Start);
          } else {
            if (result.error().kind != qh_core::ErrorKind::Cancelled) {
              qh_log::warn("[UI] Addon download failed ({}): {}", slug, result.error().message);
            }
            s.errors[slug] = kept_error(result.error(), kInstallFailed);
          }
          std::erase_if(s.progress, [&](const auto& p) { return p.first == slug; });
          s.downloading.erase(slug);
          c.notify();
        });
      }).detach();
  } else {
    removing.insert(slug);
    cx.notify();
    cx.spawn([core, slug](WeakEntity<AddonsStore> self, App& app) -> Task<void> {
        auto answer = co_await stores::await_core(app, core->remove_addon(slug));
        const qh_core::CommandResult result = stores::result_or_internal(std::move(answer));
        (void)self.update(app, [&](AddonsStore& s, Context<AddonsStore>& c) {
          if (result) {
            s.set_installed(slug, false);
            s.errors.erase(slug);
          } else {
            qh_log::warn("[UI] Addon delete failed ({}): {}", slug, result.error().message);
            s.errors[slug] = kept_error(result.error(), kRemoveFailed);
          }
          s.removing.erase(slug);
          c.notify();
        });
      }).detach();
  }
}

void AddonsStore::set_progress(const std::string& slug, std::uint8_t percent, Context<AddonsStore>& cx) {
  if (percent == 0) return;
  auto it = std::ranges::find(progress, slug, &std::pair<std::string, std::uint8_t>::first);
  if (it == progress.end()) return;
  it->second = std::min<std::uint8_t>(percent, 100);
  downloading.insert(slug);
  cx.notify();
}

void AddonsStore::set_installed(const std::string& slug, bool installed) {
  if (list.kind != AddonsList::Kind::Loaded) return;
  for (auto& entry : list.entries) {
    if (entry.addon.slug == slug) entry.installed = installed;
  }
}

#if defined(QH_DEMO_CONFIG_ALLOWED)
// A fixed-state preset's: only in a build with the test modes.
void AddonsStore::preset_download_in_progress(Context<AddonsStore>& cx) {
  const std::string slug = "lambdynamiclights";
  auto it = std::ranges::find(progress, slug, &std::pair<std::string, std::uint8_t>::first);
  if (it == progress.end()) {
    progress.emplace_back(slug, 0);
  } else {
    it->second = 0;
  }
  set_progress(slug, 42, cx);
}
#endif

}  // namespace qh_ui::state::addons
