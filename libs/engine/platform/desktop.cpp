// libs/engine/platform/desktop.cpp: clipboard and message box over SDL.
#include "engine/platform/desktop.hpp"

#include <SDL.h>

#include "base/text.hpp"
#include "engine/platform/sdl.hpp"

namespace gw::engine {

// Clipboard reads and writes each hold a video subsystem handle for the length of the call, while
// the error box goes straight to SDL.
std::optional<std::string> clipboard_text() {
  auto video = SdlSubsystems::init(Subsystem::Video);
  if (!video || !SDL_HasClipboardText()) return std::nullopt;
  char* text = SDL_GetClipboardText();
  if (!text) return std::nullopt;
  std::string out = base::utf8_lossy(std::string_view{text});
  // SDL allocated this buffer, so it goes back through SDL_free, after the text was copied out.
  SDL_free(text);
  if (out.empty()) return std::nullopt;
  return out;
}

bool set_clipboard_text(std::string_view text) {
  auto video = SdlSubsystems::init(Subsystem::Video);
  return video && SDL_SetClipboardText(std::string{text}.c_str()) == 0;
}

bool show_error_box(std::string_view caption, std::string_view text) {
  // The copies add the terminating null that a string_view need not have.
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, std::string{caption}.c_str(),
                                  std::string{text}.c_str(), nullptr) == 0;
}

}  // namespace gw::engine
