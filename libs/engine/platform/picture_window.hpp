// libs/engine/platform/picture_window.hpp: a plain window that shows a CPU-drawn RGBA picture
// scaled to its client area and reports typed characters and the close request. The disc picker
// uses it before the game's window exists; once it is gone, the video subsystem starts afresh for
// the game. Not meant to run beside the event pump (both drain the same queue).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/platform/sdl.hpp"

struct SDL_Window;
union SDL_Event;

namespace gw::engine {

struct PictureEvent {
  enum class Kind : std::uint8_t { Char, Close };
  Kind kind = Kind::Char;
  /// For Char: a Unicode scalar value; control keys give their control codes (Enter 13,
  /// Backspace 8, Tab 9, Escape 27, Ctrl+V 22 …).
  char32_t code = 0;
  friend bool operator==(const PictureEvent&, const PictureEvent&) = default;
};

class PictureWindow {
 public:
  /// A visible, resizable window whose client area is `width` x `height`.
  /// Error: "cannot create the window: {SDL's message}" (or the subsystem start error);
  /// "cannot show the window: no display (the dummy video driver shows nothing)" on SDL's dummy
  /// or offscreen driver, where nobody could answer it.
  static std::expected<PictureWindow, std::string> open(const std::string& title, int width,
                                                        int height);

  PictureWindow(PictureWindow&&) noexcept;
  PictureWindow& operator=(PictureWindow&&) noexcept;
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;
  ~PictureWindow();

  /// Shows `rgba` (`width` x `height` pixels, 4 bytes each in red, green, blue, alpha order,
  /// rows top down) stretched over the client area, and keeps it for repainting. A span whose
  /// size does not match is ignored.
  void show(std::span<const std::uint8_t> rgba, int width, int height);

  /// The events so far, without waiting.
  std::vector<PictureEvent> poll();
  /// Waits up to `timeout` for at least one event, then returns all pending ones.
  std::vector<PictureEvent> wait(std::chrono::milliseconds timeout);

  std::uint32_t sdl_id() const;

  /// The client area's current pixels as RGBA (what the user sees), with its size.
  std::vector<std::uint8_t> read_pixels(int& width, int& height) const;

 private:
  PictureWindow(SdlSubsystems video, SDL_Window* window)
      : video_{std::move(video)}, window_{window} {}
  void translate(const SDL_Event& event, std::vector<PictureEvent>& out);
  void repaint();

  SdlSubsystems video_;
  SDL_Window* window_ = nullptr;
  std::vector<std::uint8_t> picture_;
  int picture_width_ = 0;
  int picture_height_ = 0;
};

}  // namespace gw::engine
