// libs/engine/platform/sdl.cpp: reference-counted SDL subsystem start and stop.
#include "engine/platform/sdl.hpp"

#include <SDL.h>
#include <fmt/format.h>

namespace gw::engine {
namespace {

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
    if (!out.empty()) out += ", ";
    out += text;
  };
  add(Subsystem::Video, "video");
  add(Subsystem::Audio, "audio");
  add(Subsystem::Gamepad, "gamepads");
  return out;
}

}  // namespace

std::expected<SdlSubsystems, std::string> SdlSubsystems::init(Subsystem which) {
  const std::uint32_t flags = sdl_flags(which);
  if (SDL_InitSubSystem(flags) != 0)
    return std::unexpected(fmt::format("cannot start SDL ({}): {}", what_text(which), sdl_error()));
  return SdlSubsystems{flags};
}

SdlSubsystems& SdlSubsystems::operator=(SdlSubsystems&& other) noexcept {
  if (this != &other) {
    if (flags_) SDL_QuitSubSystem(flags_);
    flags_ = other.flags_;
    other.flags_ = 0;
  }
  return *this;
}

SdlSubsystems::~SdlSubsystems() {
  if (flags_) SDL_QuitSubSystem(flags_);
}

std::string sdl_error() { return SDL_GetError(); }

}  // namespace gw::engine
