// What the what's-new dialog shows: the changelog as rich text with its title
// and meta line, and the list of earlier versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <qh_core/content.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>
#include <qh_logic/markdown.hpp>

namespace qh_ui::state::changelog {

inline constexpr const char* kDefaultTitle = "Что нового";
inline constexpr const char* kNoCurrentChangelog = "Информация об изменениях для текущей версии недоступна.";

struct VersionItem {
  std::string version;
  std::string title;
  std::string subtitle;
  std::string date;
  friend bool operator==(const VersionItem&, const VersionItem&) = default;
};

struct VersionsState {
  enum class Kind : std::uint8_t { NotLoaded, Unavailable, Loaded };
  Kind kind = Kind::NotLoaded;
  std::vector<VersionItem> items;  // Loaded only
};

struct ChangelogStore {
  qh_logic::markdown::RichText blocks;
  VersionsState versions;
  qh_gui::Task<void> versions_task;
  qh_gui::Task<void> version_task;
  std::string title = kDefaultTitle;
  std::optional<std::string> meta;
  std::uint64_t generation = 0;
  bool show_versions = false;

  [[nodiscard]] qh_gui::Task<void> load_pending(qh_gui::Context<ChangelogStore>& cx);
  [[nodiscard]] qh_gui::Task<void> load_current(qh_gui::Context<ChangelogStore>& cx);
  void load_versions(qh_gui::Context<ChangelogStore>& cx);
  void load_version(std::string version, qh_gui::Context<ChangelogStore>& cx);
  // Shows a changelog (not one with empty content) and opens the dialog.
  void present(const qh_core::content::ChangelogResponse& changelog, qh_gui::Context<ChangelogStore>& cx);
};

// A row of the version list: the click sound, then that version's changelog.
void on_version_clicked(qh_gui::App& cx, const VersionItem& item);

}  // namespace qh_ui::state::changelog
