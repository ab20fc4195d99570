// The desktop's "reduce animations" setting.
#pragma once

namespace qh_gui::detail {

// True when GNOME's org.gnome.desktop.interface enable-animations is off;
// false when the schema or the key is not installed.
[[nodiscard]] bool desktop_prefers_reduced_motion();

}  // namespace qh_gui::detail
