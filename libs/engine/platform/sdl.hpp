// libs/engine/platform/sdl.hpp: shared ownership of SDL's subsystems. Each holder keeps the
// subsystems it asked for alive; SDL counts the holders, so the last one to go shuts them down
// and a later holder starts them afresh (the disc picker's window, then the game's).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace gw::engine {

enum class Subsystem : std::uint32_t {
  Video = 1,  ///< windows, keyboard, clipboard (events come with it)
  Audio = 2,
  Gamepad = 4,  ///< game controllers and their joysticks
};
constexpr Subsystem operator|(Subsystem a, Subsystem b) {
  return static_cast<Subsystem>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

class SdlSubsystems {
 public:
  /// Starts the subsystems. Error: "cannot start SDL ({what}): {SDL's message}". Video on SDL's
  /// offscreen or dummy driver counts as no display unless SDL_VIDEODRIVER names that driver.
  static std::expected<SdlSubsystems, std::string> init(Subsystem which);

  SdlSubsystems(SdlSubsystems&& other) noexcept : flags_{other.flags_} { other.flags_ = 0; }
  SdlSubsystems& operator=(SdlSubsystems&& other) noexcept;
  SdlSubsystems(const SdlSubsystems&) = delete;
  SdlSubsystems& operator=(const SdlSubsystems&) = delete;
  ~SdlSubsystems();

 private:
  explicit SdlSubsystems(std::uint32_t flags) : flags_{flags} {}
  std::uint32_t flags_ = 0;  // SDL_INIT_* bits held
};

/// True while SDL's video runs on its dummy driver (only when SDL_VIDEODRIVER asks for it): no
/// window can be shown, so runs draw offscreen.
bool video_driver_is_dummy();

/// SDL's message for the last failure on this thread.
std::string sdl_error();

}  // namespace gw::engine
