// libs/engine/platform/sdl.cpp: reference-counted SDL subsystem start and stop.
#include "engine/platform/sdl.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace gw::engine {
namespace {

// Starts SDL subsystems for a holder and stops them when it goes, relying on SDL's own count per
// subsystem. init() maps the Subsystem bits to SDL flags, starts them and, for video, rejects a
// driver that shows nothing unless it was asked for by name. The flags then live in the
// SdlSubsystems object, where 0 means it holds nothing and has nothing to release.
std::uint32_t sdl_flags(Subsystem which) {
  const auto bits = static_cast<std::uint32_t>(which);
  std::uint32_t flags = 0;
  if (bits & static_cast<std::uint32_t>(Subsystem::Video)) flags |= SDL_INIT_VIDEO;
  if (bits & static_cast<std::uint32_t>(Subsystem::Audio)) flags |= SDL_INIT_AUDIO;
  if (bits & static_cast<std::uint32_t>(Subsystem::Gamepad)) flags |= SDL_INIT_GAMECONTROLLER;
  return flags;
}

std::string what_text(Subsystem which) {
  const auto bits = static_cast<std::uint32_t>(which);
  std::string out;
  const auto add = [&](Subsystem s, const char* text) {
    if (!(bits & static_cast<std::uint32_t>(s))) return;
    // Video with Gamepad reads "video, gamepads".
    if (!out.empty()) out += ", ";
    out += text;
  };
  add(Subsystem::Video, "video");
  add(Subsystem::Audio, "audio");
  add(Subsystem::Gamepad, "gamepads");
  return out;
}

// Whether the comma-separated driver list SDL_VIDEODRIVER holds `driver`.
bool video_driver_named(std::string_view driver) {
  const char* hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  std::string_view rest = hint != nullptr ? hint : "";
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    // Without a comma, substr takes all that remains, so the last name is compared too:
    // "x11,dummy" is tested as "x11", then "dummy". Spaces are not trimmed.
    if (rest.substr(0, comma) == driver) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// SDL falls back to drivers that show nothing when no display opens; a window there would wait
// for input that can never come. They are for tests and tools that ask for them by name.
std::optional<std::string> invisible_video_driver() {
  const char* current = SDL_GetCurrentVideoDriver();
  if (current == nullptr) return std::nullopt;
  const std::string_view name = current;
  if ((name == "offscreen" || name == "dummy") && !video_driver_named(name))
    return std::string(name);
  return std::nullopt;
}

}  // namespace

std::expected<SdlSubsystems, std::string> SdlSubsystems::init(Subsystem which) {
  const std::uint32_t flags = sdl_flags(which);
  if (SDL_InitSubSystem(flags) != 0)
    return std::unexpected(fmt::format("cannot start SDL ({}): {}", what_text(which), sdl_error()));
  // Which driver SDL settled on is known only once video has started, so this check follows the
  // start.
  if (flags & SDL_INIT_VIDEO) {
    if (const auto driver = invisible_video_driver()) {
      // No holder exists yet to give the count back, so it is released by hand before the error
      // returns.
      SDL_QuitSubSystem(flags);
      return std::unexpected(fmt::format(
          "cannot start SDL ({}): no display (only the {} video driver started; set "
          "SDL_VIDEODRIVER={} to use it)",
          what_text(which), *driver, *driver));
    }
  }
  return SdlSubsystems{flags};
}

SdlSubsystems& SdlSubsystems::operator=(SdlSubsystems&& other) noexcept {
  if (this != &other) {
    // Subsystems that both objects hold stay up here, because other still has its own count on
    // them.
    if (flags_) SDL_QuitSubSystem(flags_);
    flags_ = other.flags_;
    other.flags_ = 0;
  }
  return *this;
}

SdlSubsystems::~SdlSubsystems() {
  if (flags_) SDL_QuitSubSystem(flags_);
}

bool video_driver_is_dummy() {
  // Null while video is not running, which gives false.
  const char* current = SDL_GetCurrentVideoDriver();
  return current != nullptr && std::string_view(current) == "dummy";
}

// Copied into a string because SDL may overwrite its message buffer on a later error.
std::string sdl_error() { return SDL_GetError(); }

}  // namespace gw::engine
