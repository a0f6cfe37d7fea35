// game/fx/fxprims.hpp: the frame's effect geometry turned into effect primitives for the
// effects pass: ground decals projected like shadows, camera-facing and flat sprites, lines of
// constant screen width, kart-effect polygons and the game's effect records (some drawn as four
// mirrored quarters), per player view.
#pragma once

#include <array>
#include <cstdint>
#include <glm/vec3.hpp>
#include <vector>

#include "engine/app/transform.hpp"
#include "fx/effects.hpp"
#include "fx/fxscene.hpp"
#include "fx/psxfx.hpp"
#include "services/pose.hpp"

namespace gw::engine {
class World;
}

namespace gw::game {

/// A view's camera as the newest render pose holds it: whether it is there, its eye (world units
/// x 32) and its rotation (row by row, 4096 = 1.0).
struct FxCamBlock {
  bool valid = false;
  CamPose pose;
};

/// A game point (world units x 4096; y down, z away from the viewer) in the engine's axes and
/// units.
inline glm::vec3 engine_point(const std::array<std::int32_t, 3>& p) {
  return {static_cast<float>(p[0]) / 4096.0f, -static_cast<float>(p[1]) / 4096.0f,
          -static_cast<float>(p[2]) / 4096.0f};
}

/// How far (world units x 32, each axis, both ends included) a decal and an effect record are
/// drawn from the eye.
inline constexpr std::int64_t FX_DECAL_WINDOW = 0x30000;
inline constexpr std::int64_t FX_QUAD_WINDOW = 0x40000;

/// Appends one textured quad of effect record `quad`: corner k at the record's origin plus
/// `offs` k x 32, texels (u, v) of corners 0 to 3 from `texels`; corners 2 and 3 black when the
/// record's mode has bit 0, else every corner `rgb` / 128.
void effects_push_quad(const FxQuad& quad, const std::array<std::uint8_t, 3>& rgb,
                       std::uint16_t tpage, std::uint16_t clut, bool semi, std::uint8_t abr,
                       const std::array<std::int32_t, 12>& offs,
                       const std::array<std::uint8_t, 8>& texels, std::vector<FxPrim>& out);

/// Appends the primitives of one view's scene, in the order decals, sprites, lines, kart-effect
/// polygons, effect records. Without `tables` only sprites and lines; decals also need a valid
/// camera block. `camera` is the view's camera transform.
void effects_scene_prims(const FxScene& scene, const FxTables* tables, const FxCamBlock& block,
                         const engine::Transform& camera, std::vector<FxPrim>& out);

/// Per frame: `FxScene` into `FxPrims` for player 1's chase camera, and in split screen its second
/// view for player 2's (view 3; both views' primitives then exclusive). Nothing unless exactly one
/// camera is player 1's chase camera. GWR_FX_DEBUG prints a line per decal.
void effects_to_prims(engine::World& world);

}  // namespace gw::game
