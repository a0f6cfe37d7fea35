// testkit/game_sky.cpp: the test game's closed sky shell.
#include "testkit/game_sky.hpp"

#include <cmath>
#include <numbers>

#include "testkit/axe.hpp"

namespace gw::testkit {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

Rgb mix(const Rgb& a, const Rgb& b) {
  return {static_cast<std::uint8_t>((a[0] + b[0]) / 2),
          static_cast<std::uint8_t>((a[1] + b[1]) / 2),
          static_cast<std::uint8_t>((a[2] + b[2]) / 2)};
}

}  // namespace

Bytes game_sky_axe() {
  constexpr int SECTORS = 8;
  constexpr double R = 1000;
  AxeSegmentSpec s;
  // Rings from straight up (y = -R) to straight down, each of SECTORS corners.
  const double heights[] = {-R, -R * 0.7071, 0, R * 0.7071, R};
  const Rgb colours[] = {GAME_SKY_ZENITH, mix(GAME_SKY_ZENITH, GAME_SKY_HORIZON), GAME_SKY_HORIZON,
                         mix(GAME_SKY_HORIZON, GAME_SKY_NADIR), GAME_SKY_NADIR};
  for (std::size_t ring = 0; ring < 5; ++ring) {
    const double radius = std::sqrt(R * R - heights[ring] * heights[ring]);
    for (int i = 0; i < SECTORS; ++i) {
      const double a = 2 * std::numbers::pi * i / SECTORS;
      s.vertices.push_back({static_cast<std::int16_t>(std::lround(radius * std::cos(a))),
                            static_cast<std::int16_t>(std::lround(heights[ring])),
                            static_cast<std::int16_t>(std::lround(radius * std::sin(a))),
                            // The file holds a corner's colour as blue, green, red.
                            Rgb{colours[ring][2], colours[ring][1], colours[ring][0]}});
    }
  }
  for (std::int16_t ring = 0; ring < 4; ++ring) {
    for (std::int16_t i = 0; i < SECTORS; ++i) {
      const auto at = [&](std::int16_t r, std::int16_t k) {
        return static_cast<std::int16_t>(r * SECTORS + (k % SECTORS));
      };
      s.faces.push_back({{at(ring, i), at(ring, i + 1), at(ring + 1, i + 1), at(ring + 1, i)},
                         static_cast<std::int32_t>(s.faces.size())});
    }
  }
  // Faces are told apart by their ids: each has its own.
  return axe_file({s}, static_cast<std::int16_t>(s.faces.size()));
}

}  // namespace gw::testkit
