// The action button at the end of each add-on card: a 48 px square with an
// orange plus (not installed) or a green check (installed) that widens on
// hover to show "Скачать" or "Удалить", and while an install or removal runs
// ignores the pointer, pulses its icon and fills: a repeating sweep while the
// percent is unknown, the eased percent (with a shine every 1.4 s) once known.
//
//   ActionState s = action_state(store, "sodium", /*installed=*/false);   // Available
//   Element area = action_area(entry, window, cx);                      // 48 × 48
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <qh_addons/operations.hpp>
#include <qh_gui/element.hpp>
#include <qh_gui/scene.hpp>
#include <qh_gui/time.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/state/addons.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::addons::action {

enum class ActionKind : std::uint8_t { Removing = 0, Installing = 1, Available = 2, Installed = 3 };

struct ActionState {
  ActionKind kind = ActionKind::Available;
  bool active = false;        // the download percent is known
  std::uint8_t percent = 0;   // 0..100
  [[nodiscard]] bool busy() const { return kind == ActionKind::Removing || kind == ActionKind::Installing; }
  friend bool operator==(const ActionState&, const ActionState&) = default;
};

[[nodiscard]] ActionState action_state(const state::addons::AddonsStore& store, const std::string& slug,
                                       bool installed);

// What the fill layer paints in one frame.
struct BusyPaint {
  bool second_on = false;  // the shine over the fill
  float second_fraction = 0;
  float second_opacity = 0;
  float fill_fraction = 0;
  float fill_opacity = 0;
  float radius = 11;
  friend bool operator==(const BusyPaint&, const BusyPaint&) = default;
};

// The busy animation of one add-on, kept in the window's element state.
struct LoadingClock {
  widgets::Anim fill = widgets::Anim::make({0.25f, 0.1f, 0.25f, 1}, 250, qh_gui::Instant{});
  std::optional<qh_gui::Instant> busy_since;
  std::optional<qh_gui::Instant> progress_since;

  [[nodiscard]] BusyPaint step(bool busy, qh_gui::Instant now, const ActionState& state, bool animations_off);
};

struct FillColors {
  widgets::Color top;
  widgets::Color bottom;
};
inline constexpr FillColors kFillColors{palette::kWhite.at(0.16f), palette::kWhite.at(0.05f)};
inline constexpr FillColors kShineColors{palette::kWhite.at(0.14f), palette::kWhite.at(0.03f)};

// The fill rising from the bottom of `bounds` to `fraction` of its height.
void paint_fill(qh_gui::Scene& scene, const qh_gui::Bounds& bounds, float fraction, float opacity,
                const FillColors& colors, float radius);
void paint_busy(const BusyPaint& paint, const qh_gui::Bounds& bounds, qh_gui::Scene& scene);

// The card's action area (48 × 48) holding the button, for `entry`.
[[nodiscard]] qh_gui::Element action_area(const qh_addons::service::AddonListEntry& entry, qh_gui::Window& window,
                                          qh_gui::App& cx);

}  // namespace qh_ui::modals::addons::action
