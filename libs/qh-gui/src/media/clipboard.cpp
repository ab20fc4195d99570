// The clipboard through SDL.
#include <SDL.h>

#include "qh_gui/native.hpp"

namespace qh_gui {

std::string SdlClipboard::read_text() {
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return {};
  std::string out(text);
  SDL_free(text);
  return out;
}

bool SdlClipboard::write_text(std::string_view text) { return SDL_SetClipboardText(std::string(text).c_str()) == 0; }

}  // namespace qh_gui
