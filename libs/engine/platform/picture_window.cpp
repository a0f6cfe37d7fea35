// libs/engine/platform/picture_window.cpp: the picture window over SDL's window surface.
#include "engine/platform/picture_window.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <string_view>

#include "engine/platform/input.hpp"
#include "engine/platform/keys.hpp"

namespace gw::engine {

// Opens an SDL window, keeps a copy of the last picture shown and turns SDL events into Char and
// Close events. show() stores the picture and repaint() scales it onto the window surface;
// translate() calls repaint() again when the window is exposed or resized. That happens inside
// poll() and wait(), so the owner must keep calling one of them for the picture to stay intact.
// The object holds the video subsystem for as long as the window lives.
std::expected<PictureWindow, std::string> PictureWindow::open(const std::string& title, int width,
                                                              int height) {
  auto video = SdlSubsystems::init(Subsystem::Video);
  if (!video) return std::unexpected(video.error());
  // The window waits for the user; on a driver that shows nothing it would wait forever.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver != nullptr &&
      (std::string_view(driver) == "dummy" || std::string_view(driver) == "offscreen"))
    return std::unexpected(fmt::format(
        "cannot show the window: no display (the {} video driver shows nothing)", driver));
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                       height, SDL_WINDOW_RESIZABLE);
  if (!window) return std::unexpected(fmt::format("cannot create the window: {}", sdl_error()));
  // translate() takes printable characters from SDL_TEXTINPUT, which SDL sends only while text
  // input is on.
  SDL_StartTextInput();
  return PictureWindow{std::move(*video), window};
}

PictureWindow::PictureWindow(PictureWindow&& other) noexcept
    : video_{std::move(other.video_)},
      window_{other.window_},
      picture_{std::move(other.picture_)},
      picture_width_{other.picture_width_},
      picture_height_{other.picture_height_} {
  // A null window marks the moved-from object, whose destructor then does nothing to the window or
  // the event queue.
  other.window_ = nullptr;
}

PictureWindow& PictureWindow::operator=(PictureWindow&& other) noexcept {
  if (this != &other) {
    // The window goes before video_ is replaced, because that assignment may shut down the
    // subsystem the window depends on.
    if (window_) SDL_DestroyWindow(window_);
    window_ = other.window_;
    other.window_ = nullptr;
    video_ = std::move(other.video_);
    picture_ = std::move(other.picture_);
    picture_width_ = other.picture_width_;
    picture_height_ = other.picture_height_;
  }
  return *this;
}

PictureWindow::~PictureWindow() {
  if (!window_) return;
  // video_ is destroyed after this body, so SDL's video is still running here.
  SDL_DestroyWindow(window_);
  // Events of the closed window must not reach whoever pumps next.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void PictureWindow::show(std::span<const std::uint8_t> rgba, int width, int height) {
  // The signs are checked first because a negative size would wrap in the cast. A 320 x 200
  // picture must have 256000 bytes.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return;
  picture_.assign(rgba.begin(), rgba.end());
  picture_width_ = width;
  picture_height_ = height;
  repaint();
}

void PictureWindow::repaint() {
  if (picture_.empty()) return;
  // Fetched anew for each repaint, since a resize invalidates the earlier surface.
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (!target) return;
  // This surface borrows picture_'s bytes without copying them; freeing it below leaves the
  // picture in place.
  SDL_Surface* source =
      SDL_CreateRGBSurfaceWithFormatFrom(picture_.data(), picture_width_, picture_height_, 32,
                                         picture_width_ * 4, SDL_PIXELFORMAT_RGBA32);
  if (!source) return;
  // Copies the pixels as they are; blending would mix translucent ones with the window's old
  // contents.
  SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
  SDL_BlitScaled(source, nullptr, target, nullptr);
  SDL_FreeSurface(source);
  SDL_UpdateWindowSurface(window_);
}

std::vector<PictureEvent> PictureWindow::poll() {
  std::vector<PictureEvent> out;
  SDL_Event event;
  while (SDL_PollEvent(&event)) translate(event, out);
  return out;
}

std::vector<PictureEvent> PictureWindow::wait(std::chrono::milliseconds timeout) {
  std::vector<PictureEvent> out;
  SDL_Event event;
  // The wait already takes the first event off the queue, so it is translated before the rest are
  // drained. The result can be empty before the timeout, as when that event is a mouse movement.
  if (SDL_WaitEventTimeout(&event, static_cast<int>(timeout.count())) != 0) {
    translate(event, out);
    while (SDL_PollEvent(&event)) translate(event, out);
  }
  return out;
}

void PictureWindow::translate(const SDL_Event& event, std::vector<PictureEvent>& out) {
  switch (event.type) {
    case SDL_QUIT:
      out.push_back({PictureEvent::Kind::Close, 0});
      break;
    case SDL_WINDOWEVENT:
      // The queue is shared by SDL's windows, so events of other windows are dropped.
      if (event.window.windowID != SDL_GetWindowID(window_)) break;
      if (event.window.event == SDL_WINDOWEVENT_CLOSE)
        out.push_back({PictureEvent::Kind::Close, 0});
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        repaint();
      break;
    case SDL_TEXTINPUT:
      for (const char32_t cp : code_points(event.text.text))
        out.push_back({PictureEvent::Kind::Char, cp});
      break;
    case SDL_KEYDOWN: {
      const auto mod = event.key.keysym.mod;
      // Ctrl together with Alt does not count as Ctrl, because AltGr can arrive as that pair while
      // typing ordinary characters.
      const bool ctrl = (mod & KMOD_CTRL) != 0 && (mod & KMOD_ALT) == 0;
      std::optional<char32_t> code;
      // Keypad Enter is not in the key table, so it gets its code, 13, here.
      if (event.key.keysym.scancode == SDL_SCANCODE_KP_ENTER)
        code = U'\r';
      else if (const auto key = key_of_scancode(event.key.keysym.scancode))
        code = control_char(*key, ctrl);
      if (code) out.push_back({PictureEvent::Kind::Char, *code});
      break;
    }
    default:
      break;
  }
}

std::uint32_t PictureWindow::sdl_id() const { return SDL_GetWindowID(window_); }

std::vector<std::uint8_t> PictureWindow::read_pixels(int& width, int& height) const {
  // A failure below thus returns an empty vector with a size of 0 x 0.
  width = height = 0;
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return {};
  // The converted copy is ours to free; the window surface belongs to the window.
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
  if (!rgba) return {};
  width = rgba->w;
  height = rgba->h;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                4);
  for (int y = 0; y < height; ++y) {
    // Rows are copied one by one because pitch may exceed width * 4, while the output is tightly
    // packed.
    const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) +
                      static_cast<std::ptrdiff_t>(y) * rgba->pitch;
    std::copy(row, row + static_cast<std::ptrdiff_t>(width) * 4,
              out.begin() + static_cast<std::ptrdiff_t>(y) * width * 4);
  }
  SDL_FreeSurface(rgba);
  return out;
}

}  // namespace gw::engine
