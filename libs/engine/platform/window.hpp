// libs/engine/platform/window.hpp: the game's one window: title, logical and physical size,
// borderless full screen, the vsync preference the renderer reads, the close request, and the
// Vulkan surface the renderer's swapchain is built on.
#pragma once

#include <vulkan/vulkan.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/sdl.hpp"

struct SDL_Window;
union SDL_Event;

namespace gw::engine {

struct WindowConfig {
  std::string title;
  int width = 1280;  ///< logical size (before the display's scale factor)
  int height = 720;
  bool fullscreen = false;  ///< borderless, covering the monitor the window opens on
  bool vsync = true;
  bool vulkan = true;  ///< a window the renderer presents to; off for plain test windows
};

struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

class Window {
 public:
  /// Error: "cannot create the window: {SDL's message}" (or the subsystem start error).
  static std::expected<Window, std::string> open(const WindowConfig& config);

  Window(Window&& other) noexcept;
  Window& operator=(Window&& other) noexcept;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  std::string title() const;
  void set_title(std::string_view title);

  /// Size in logical units; what the user asked for.
  WindowSize logical_size() const;
  /// Size of the drawable area in pixels; 0 x 0 while minimised.
  WindowSize physical_size() const;
  /// Physical pixels per logical unit (1 on an unscaled display, and while minimised).
  float scale_factor() const;
  bool minimised() const;
  /// True while the window has the keyboard focus.
  bool has_focus() const;

  /// Sets the logical size of the windowed form.
  void resize(int width, int height);
  /// Borderless full screen on the monitor the window is on, or back to the windowed form.
  /// Error: "cannot switch full screen: {SDL's message}".
  std::expected<void, std::string> set_fullscreen(bool on);
  bool fullscreen() const;

  /// The present-mode preference, recorded for the renderer (it builds the swapchain).
  bool vsync() const { return vsync_; }
  void set_vsync(bool on) { vsync_ = on; }

  /// Set when the user asked to close the window (or the session to end); the application
  /// turns it into its exit message. Stays set until cleared.
  bool close_requested() const { return close_requested_; }
  void clear_close_request() { close_requested_ = false; }

  /// The instance extensions the renderer must enable to present to this window.
  /// Error: "cannot list the Vulkan surface extensions: {SDL's message}".
  std::expected<std::vector<const char*>, std::string> vulkan_instance_extensions() const;
  /// Error: "cannot create the Vulkan surface: {SDL's message}".
  std::expected<VkSurfaceKHR, std::string> create_vulkan_surface(VkInstance instance) const;

  /// Applies one event from the pump (close requests for this window).
  void on_event(const SDL_Event& event);

  std::uint32_t sdl_id() const;

 private:
  Window(SdlSubsystems video, SDL_Window* window, bool vsync)
      : video_{std::move(video)}, window_{window}, vsync_{vsync} {}

  SdlSubsystems video_;
  SDL_Window* window_ = nullptr;
  bool vsync_ = true;
  bool close_requested_ = false;
};

}  // namespace gw::engine
