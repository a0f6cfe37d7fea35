// libs/engine/platform/window.cpp: the game window over SDL.
#include "engine/platform/window.hpp"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <fmt/format.h>

#include "base/log.hpp"

namespace gw::engine {

// Wraps an SDL window in a move-only owner. Opening starts the video subsystem, creates the window
// and passes both to the private constructor, so a Window is built just when both steps succeeded.
// Sizes, focus and full-screen state are asked of SDL on each call; the vsync preference and the
// close request are the state kept here, the latter set by on_event. A moved-from Window has a
// null handle and may be destroyed or assigned to, but not otherwise used.
std::expected<Window, std::string> Window::open(const WindowConfig& config) {
  auto video = SdlSubsystems::init(Subsystem::Video);
  if (!video) return std::unexpected(video.error());
  std::uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (config.vulkan) flags |= SDL_WINDOW_VULKAN;
  if (config.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* window =
      SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       config.width, config.height, flags);
  if (!window) return std::unexpected(fmt::format("cannot create the window: {}", sdl_error()));
  spdlog::info("window: opened {}x{} \"{}\"{}", config.width, config.height, config.title,
               config.fullscreen ? " full screen" : "");
  return Window{std::move(*video), window, config.vsync};
}

Window::Window(Window&& other) noexcept
    : video_{std::move(other.video_)},
      window_{other.window_},
      vsync_{other.vsync_},
      close_requested_{other.close_requested_} {
  // Leaves a single owner; otherwise both destructors would destroy the same SDL window.
  other.window_ = nullptr;
}

Window& Window::operator=(Window&& other) noexcept {
  if (this != &other) {
    // The old window must go before video_ is replaced, because it depends on the subsystem held
    // there.
    if (window_) SDL_DestroyWindow(window_);
    window_ = other.window_;
    other.window_ = nullptr;
    video_ = std::move(other.video_);
    vsync_ = other.vsync_;
    close_requested_ = other.close_requested_;
  }
  return *this;
}

Window::~Window() {
  // The destructor body runs before the members are destroyed, so video_ still holds its subsystem
  // here.
  if (window_) {
    SDL_DestroyWindow(window_);
    spdlog::info("window: closed");
  }
}

std::string Window::title() const { return SDL_GetWindowTitle(window_); }

void Window::set_title(std::string_view title) {
  // SDL needs a terminated string, which a string_view doesn't guarantee, hence the copy.
  SDL_SetWindowTitle(window_, std::string{title}.c_str());
}

WindowSize Window::logical_size() const {
  WindowSize size;
  SDL_GetWindowSize(window_, &size.width, &size.height);
  return size;
}

WindowSize Window::physical_size() const {
  // The zero size also makes scale_factor fall back to 1.
  if (minimised()) return {};
  WindowSize size;
  if (SDL_GetWindowFlags(window_) & SDL_WINDOW_VULKAN)
    SDL_Vulkan_GetDrawableSize(window_, &size.width, &size.height);
  else
    SDL_GetWindowSizeInPixels(window_, &size.width, &size.height);
  return size;
}

float Window::scale_factor() const {
  const WindowSize logical = logical_size();
  const WindowSize physical = physical_size();
  // Guards the division too. Otherwise the widths decide: 1920 pixels over 1280 logical units give
  // 1.5.
  if (logical.width <= 0 || physical.width <= 0) return 1.0f;
  return static_cast<float>(physical.width) / static_cast<float>(logical.width);
}

bool Window::minimised() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }

bool Window::has_focus() const {
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void Window::resize(int width, int height) { SDL_SetWindowSize(window_, width, height); }

std::expected<void, std::string> Window::set_fullscreen(bool on) {
  if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
    return std::unexpected(fmt::format("cannot switch full screen: {}", sdl_error()));
  return {};
}

bool Window::fullscreen() const {
  // This SDL flag has two bits, one shared with exclusive full screen, so testing for non-zero
  // would accept that mode as well.
  return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
         SDL_WINDOW_FULLSCREEN_DESKTOP;
}

std::expected<std::vector<const char*>, std::string> Window::vulkan_instance_extensions() const {
  unsigned count = 0;
  // Called with null to learn the count, then again to fill an array of that size.
  if (!SDL_Vulkan_GetInstanceExtensions(window_, &count, nullptr))
    return std::unexpected(
        fmt::format("cannot list the Vulkan surface extensions: {}", sdl_error()));
  std::vector<const char*> names(count);
  if (!SDL_Vulkan_GetInstanceExtensions(window_, &count, names.data()))
    return std::unexpected(
        fmt::format("cannot list the Vulkan surface extensions: {}", sdl_error()));
  names.resize(count);
  return names;
}

// The window must have been opened with vulkan set, and the instance created with the extensions
// listed above. The caller owns the surface and destroys it before the instance.
std::expected<VkSurfaceKHR, std::string> Window::create_vulkan_surface(VkInstance instance) const {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!SDL_Vulkan_CreateSurface(window_, instance, &surface))
    return std::unexpected(fmt::format("cannot create the Vulkan surface: {}", sdl_error()));
  return surface;
}

void Window::on_event(const SDL_Event& event) {
  // Quit concerns the whole application, so no window id is checked; a close event must carry this
  // window's id.
  if (event.type == SDL_QUIT) close_requested_ = true;
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
      event.window.windowID == sdl_id())
    close_requested_ = true;
}

std::uint32_t Window::sdl_id() const { return SDL_GetWindowID(window_); }

}  // namespace gw::engine
