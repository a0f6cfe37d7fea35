// game/fx/fxscene.hpp: the effect geometry of one frame, per view: sprites, lines, kart-effect
// polygons, the game's effect records and ground decals, which the effect builders fill and the
// primitive builder turns into effect primitives.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "fx/billboard.hpp"
#include "fx/effects.hpp"
#include "fx/fxbytes.hpp"
#include "fx/kartfx.hpp"

namespace gw::game {

/// A line of the effect scene: ends in world units x 32, colours 0-255.
struct FxLine {
  I32x3 start{};
  I32x3 end{};
  std::array<std::uint8_t, 3> start_rgb{};
  std::array<std::uint8_t, 3> end_rgb{};
  bool operator==(const FxLine&) const = default;
};

/// One of the game's 52-byte effect records, exactly as it lies in the game's memory.
struct FxQuad {
  std::array<std::uint8_t, 52> bytes{};
  bool operator==(const FxQuad&) const = default;
};

/// The fields of the game's 52-byte effect record, read from its bytes.
namespace fxquad {
inline constexpr std::size_t OFFSETS = 0;  // four corners of three i16, in order around the quad
inline constexpr std::size_t ORIGIN = 24;  // three i32, world units x 32
inline constexpr std::size_t U = 36;
inline constexpr std::size_t V = 37;
inline constexpr std::size_t WIDTH = 38;
inline constexpr std::size_t HEIGHT = 39;
inline constexpr std::size_t FLAGS = 40;  // u16: bits 5-6 blend mode, exactly 0x60 = opaque
inline constexpr std::size_t LIFE = 42;   // i16: 0 = inactive
inline constexpr std::size_t SLOT = 44;
inline constexpr std::size_t CLUT_ADD = 45;
inline constexpr std::size_t SCALE = 46;  // 128 = 1.0
inline constexpr std::size_t MODE = 47;   // bit 0 dark far edge; bits 0-1 = 2 fade; bit 7 quarters
inline constexpr std::size_t RGB = 49;

inline constexpr std::uint8_t MODE_DARK = 0x01;
inline constexpr std::uint8_t MODE_FADE_MASK = 0x03;
inline constexpr std::uint8_t MODE_FADE = 0x02;
inline constexpr std::uint8_t MODE_QUARTERS = 0x80;

inline std::int16_t life(const FxQuad& q) { return fxbytes::i16_at(q.bytes, LIFE); }
inline std::uint16_t flags(const FxQuad& q) { return fxbytes::u16_at(q.bytes, FLAGS); }
inline std::array<std::int32_t, 3> origin(const FxQuad& q) {
  return fxbytes::point_at(q.bytes, ORIGIN, ORIGIN + 4, ORIGIN + 8);
}
/// The twelve corner offsets, corner by corner.
inline std::array<std::int32_t, 12> offsets(const FxQuad& q) {
  std::array<std::int32_t, 12> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = fxbytes::i16_at(q.bytes, OFFSETS + 2 * i);
  return out;
}
}  // namespace fxquad

/// The effect geometry of one view; player 2's view hangs off player 1's.
struct FxScene {
  std::vector<Billboard> sprites;
  std::vector<FxLine> lines;
  std::vector<KartFxPoly> kart_polys;
  std::vector<FxQuad> quads;
  std::vector<ShadowRec> decals;
  std::unique_ptr<FxScene> second_view;  ///< never set on the second view itself
  I32x3 eye{};                           ///< the view camera, world units x 32
  /// Set once the course lights have had their turn at this scene: they go only into a scene
  /// built in the same frame, so a scene kept over several frames never holds a light twice. A
  /// builder starts every frame's scene fresh (this flag clear).
  bool lights_done = false;
};

}  // namespace gw::game
