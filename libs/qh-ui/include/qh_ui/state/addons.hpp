// The optional add-ons as the add-ons dialog shows them: the core's list,
// installs with their download percent, removals, and the last error per
// add-on.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qh_addons/operations.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::state::addons {

inline constexpr const char* kInstallFailed = "Ошибка скачивания";
inline constexpr const char* kRemoveFailed = "Ошибка удаления";

struct AddonsList {
  // Failed: the listing request got no answer from the core, or the signed list
  // was unavailable and nothing is installed.
  enum class Kind : std::uint8_t { NotLoaded, Loading, Empty, Failed, Loaded };
  Kind kind = Kind::NotLoaded;
  std::vector<qh_addons::service::AddonListEntry> entries;  // Loaded only
  bool offline = false;                                      // some entry is local only
};

struct AddonsStore {
  // Installs in flight, in the order they started: slug and percent.
  std::vector<std::pair<std::string, std::uint8_t>> progress;
  AddonsList list;
  std::set<std::string> removing;
  std::set<std::string> downloading;
  std::map<std::string, std::string> errors;

  void load(qh_gui::Context<AddonsStore>& cx);
  // A row's button: installs, removes, or nothing while the add-on is busy.
  void run_action(const std::string& slug, qh_gui::Context<AddonsStore>& cx);
  // An AddonProgress event.
  void set_progress(const std::string& slug, std::uint8_t percent, qh_gui::Context<AddonsStore>& cx);
  void set_installed(const std::string& slug, bool installed);
  // The "addons-loading" preset: lambdynamiclights at 42 per cent.
  void preset_download_in_progress(qh_gui::Context<AddonsStore>& cx);

  [[nodiscard]] bool install_in_flight() const { return !progress.empty(); }
  [[nodiscard]] bool work_in_flight() const { return !progress.empty() || !removing.empty(); }
  [[nodiscard]] bool is_busy(const std::string& slug) const;
  [[nodiscard]] const std::uint8_t* progress_of(const std::string& slug) const;
};

}  // namespace qh_ui::state::addons
