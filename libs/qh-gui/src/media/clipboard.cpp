// The clipboard through SDL.
#include <SDL.h>

#include "qh_gui/native.hpp"

namespace qh_gui {

// Passes text to and from the system clipboard; a read copies SDL's buffer before freeing it, and
// a failed write is logged, not returned to the caller.
std::optional<std::string> SdlClipboard::read_text() {
  if (SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  SDL_free(text);
  return out;
}

void SdlClipboard::write_text(std::string text) {
  if (SDL_SetClipboardText(text.c_str()) != 0) {
    SDL_Log("qh_gui: clipboard not written: %s", SDL_GetError());
  }
}

}  // namespace qh_gui
