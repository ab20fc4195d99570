// The changelog store: the pending, current and chosen changelogs, the list
// of versions, and presenting a changelog in the what's-new dialog.
#include "qh_ui/state/changelog.hpp"

#include <qh_logic/dates.hpp>

#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"

namespace qh_ui::state::changelog {

using qh_core::content::ChangelogResponse;
using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;

namespace {

std::string or_version(const std::optional<std::string>& text, const std::string& version) {
  return text && !text->empty() ? *text : "v" + version;
}

}  // namespace

Task<void> ChangelogStore::load_pending(Context<ChangelogStore>& cx) {
  auto core = stores::Stores::get(cx.app()).core;
  return cx.spawn([core](WeakEntity<ChangelogStore> self, App& app) -> Task<void> {
    auto answer = co_await stores::await_core(app, core->get_pending_changelog());
    if (!answer || !*answer) co_return;
    (void)self.update(app, [&](ChangelogStore& s, Context<ChangelogStore>& c) { s.present(**answer, c); });
  });
}

Task<void> ChangelogStore::load_current(Context<ChangelogStore>& cx) {
  auto core = stores::Stores::get(cx.app()).core;
  return cx.spawn([core](WeakEntity<ChangelogStore> self, App& app) -> Task<void> {
    auto answer = co_await stores::await_core(app, core->get_current_changelog());
    ChangelogResponse shown;
    if (answer && *answer && !(*answer)->content.empty()) {
      shown = std::move(**answer);
    } else {
      shown = ChangelogResponse{};
      shown.title = kDefaultTitle;
      shown.content = kNoCurrentChangelog;
    }
    (void)self.update(app, [&](ChangelogStore& s, Context<ChangelogStore>& c) { s.present(shown, c); });
  });
}

void ChangelogStore::load_versions(Context<ChangelogStore>& cx) {
  if (show_versions) {
    show_versions = false;
    cx.notify();
    return;
  }
  show_versions = true;
  versions = VersionsState{};
  cx.notify();
  auto core = stores::Stores::get(cx.app()).core;
  versions_task = cx.spawn([core](WeakEntity<ChangelogStore> self, App& app) -> Task<void> {
    auto answer = co_await stores::await_core(app, core->list_changelogs());
    VersionsState next;
    if (!answer || answer->empty()) {
      next.kind = VersionsState::Kind::Unavailable;
    } else {
      next.kind = VersionsState::Kind::Loaded;
      for (const auto& entry : *answer) {
        next.items.push_back(VersionItem{.version = entry.version,
                                         .title = or_version(entry.title, entry.version),
                                         .subtitle = or_version(entry.subtitle, entry.version),
                                         .date = qh_logic::dates::format_date_ru(entry.date.value_or(""))});
      }
    }
    (void)self.update(app, [&](ChangelogStore& s, Context<ChangelogStore>& c) {
      s.versions = std::move(next);
      c.notify();
    });
  });
}

void ChangelogStore::load_version(std::string version, Context<ChangelogStore>& cx) {
  if (version.empty()) return;
  auto core = stores::Stores::get(cx.app()).core;
  version_task = cx.spawn([core, version = std::move(version)](WeakEntity<ChangelogStore> self,
                                                               App& app) -> Task<void> {
    auto answer = co_await stores::await_core(app, core->get_changelog(version));
    if (!answer || !*answer) co_return;
    (void)self.update(app, [&](ChangelogStore& s, Context<ChangelogStore>& c) { s.present(**answer, c); });
  });
}

void ChangelogStore::present(const ChangelogResponse& changelog, Context<ChangelogStore>& cx) {
  if (changelog.content.empty()) return;
  title = changelog.title && !changelog.title->empty() ? *changelog.title : "Что нового в v" + changelog.version;
  const std::string date = qh_logic::dates::format_date_ru(changelog.date.value_or(""));
  const std::string subtitle = changelog.subtitle.value_or("");
  if (!subtitle.empty() && !date.empty()) {
    meta = subtitle + " · " + date;
  } else if (!subtitle.empty() || !date.empty()) {
    meta = subtitle.empty() ? date : subtitle;
  } else {
    meta.reset();
  }
  blocks = qh_logic::markdown::html_to_rich_text(
      qh_logic::markdown::changelog_modal_links(qh_logic::markdown::markdown_to_html(changelog.content)));
  show_versions = false;
  ++generation;
  cx.notify();
  stores::Stores::get(cx.app()).overlay.update(
      cx.app(), [](overlay::OverlayStore& o, Context<overlay::OverlayStore>& oc) {
        o.open_overlay(overlay::Overlay::Changelog, oc);
      });
}

void on_version_clicked(App& cx, const VersionItem& item) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).changelog.update(
      cx, [&](ChangelogStore& s, Context<ChangelogStore>& c) { s.load_version(item.version, c); });
}

}  // namespace qh_ui::state::changelog
