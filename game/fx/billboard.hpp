// game/fx/billboard.hpp: the sprite record of the effect scene (a textured quad placed in world
// units, facing the camera or lying flat) and its debug text.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gw::game {

/// One sprite of the effect scene: camera-facing or flat on the ground.
struct Billboard {
  std::array<std::int32_t, 3> pos{};  ///< world units x 32, y down
  std::int32_t hw = 0;                ///< half width, world units
  std::int32_t hh = 0;                ///< half height, world units
  std::int32_t angle = 0;             ///< in the view plane, 4096 a turn
  std::uint8_t anchor = 0;            ///< bit 2: stands on `pos` instead of centred on it
  bool flat = false;                  ///< lies in the horizontal plane through `pos`
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  std::int32_t uw = 0;
  std::int32_t vh = 0;
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  std::array<std::uint8_t, 3> rgb{128, 128, 128};
  bool semi = false;
  std::uint8_t abr = 0;
  std::int16_t bias = 0;  ///< negative: pulled toward the eye by -bias / 32 renderer units
  bool operator==(const Billboard&) const = default;
};

/// The debug text: "Billboard { pos: [x, y, z], hw: ..., bias: ... }" on one line.
std::string billboard_text(const Billboard& b);

}  // namespace gw::game
