// The splash's pictures: the logo composed on its glow for a display scale
// (off the main thread), and the progress bar's filled segment.
//
//   auto logo = cx.background_spawn([k] { return qh_ui::splash::build_logo(k); });
//   qh_ui::splash::paint_progress_fill(scene, track, -0.3f, 0.3f, false);   // the sweep's first frame
#pragma once

#include <memory>

#include <qh_gui/geometry.hpp>
#include <qh_gui/scene.hpp>

namespace qh_ui::splash {

// The logo on its glow for display scale `scale`, composed at device
// resolution; null when a picture is missing or does not decode.
[[nodiscard]] std::shared_ptr<const qh_gui::RenderImage> build_logo(float scale);

// The bar's filled segment in `bounds`: from sweep·width, fraction·width
// long, clipped to the track; red stops for an error.
void paint_progress_fill(qh_gui::Scene& scene, const qh_gui::Bounds& bounds, float sweep, float fraction, bool error);

}  // namespace qh_ui::splash
