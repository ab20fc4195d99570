// One call that gives the application's text system to layout and drawing.
#include "qh_gui/app.hpp"
#include "qh_gui/services.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {

void install_text_system(App& app, std::shared_ptr<TextSystem> text) {
  app.platform().set_glyph_rasterizer(text);
  app.global_or_default<ElementServices>().text = std::move(text);
}

}  // namespace qh_gui
