// The fallback renderer for a context without OpenGL 3.3: clears to the
// scene's colour and fills each quad's rectangle with a scissored clear.
// Uses only GL 1.0 entry points, looked up through SDL.
#pragma once

#include <memory>

#include "qh_gui/scene.hpp"

namespace qh_gui::detail {

// Call with the window's GL context current.
[[nodiscard]] std::unique_ptr<Renderer> make_plain_renderer();

}  // namespace qh_gui::detail
