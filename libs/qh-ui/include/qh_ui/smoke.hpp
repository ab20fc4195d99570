// Fixed-state presets: a name given to the interface entry brings the
// interface, without a user, into one chosen state (a dialog open, a store
// holding chosen values, a timed hide and show, a frozen splash). The
// program's own entry passes none.
//
//   qh_ui::smoke::apply_entry_state(cx, "splash@1000");   // at start: the splash frozen at 1 s
//   qh_ui::smoke::apply_preset(cx);                         // after the initial loads
//
// Names are exact and case-sensitive; an unknown one logs
// "[UI] smoke: unknown state <name>" and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <qh_gui/app.hpp>
#include <qh_gui/time.hpp>

namespace qh_ui::smoke {

struct SmokeState {
  std::string name;
};
// The splash's frozen moment, in milliseconds (any 64-bit value).
struct SplashTime {
  std::uint64_t millis = 0;
};

// At most one "+", then decimal digits fitting 64 bits; anything else is none.
[[nodiscard]] std::optional<std::uint64_t> parse_number(std::string_view text);

// The entry's part: the splash time for "splash@<ms>", close-on-hide for
// "reopen", and the name kept for the loader.
void apply_entry_state(qh_gui::App& cx, std::string name);

// The loader's part: the preset named by the SmokeState global, if any.
void apply_preset(qh_gui::App& cx);

}  // namespace qh_ui::smoke
