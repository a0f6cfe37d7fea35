// game/fx/kartfx.hpp: the kart effects drawn from a kart's PlayStation record: the small
// polygon meshes around a kart (ground square, box, crossed triangles, upright quads) and their
// effect primitives, the ground decals of kart effects and of items in flight, and far karts drawn
// as a few camera-facing sprites. Every builder is a pure function of its inputs, run anew for
// each view every frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <optional>
#include <span>
#include <vector>

#include "fx/billboard.hpp"
#include "fx/effects.hpp"
#include "fx/kartshadow.hpp"
#include "fx/psxfx.hpp"
#include "sim/mem.hpp"

namespace gw::game {

using I32x3 = std::array<std::int32_t, 3>;

/// One kart-effect polygon: corners in world units (engine position = (x, -y, -z) x 32 / 4096).
struct KartFxPoly {
  std::array<I32x3, 4> verts{};
  std::array<std::array<std::uint8_t, 2>, 4> uv{};
  std::uint64_t tex_slot = 0;  ///< course texture slot giving page and palette
  std::array<std::array<std::uint8_t, 3>, 4> rgb{};  ///< 128 = 1.0
  I32x3 centre{};                                    ///< world units, the sort and depth origin
  std::int16_t clut_add = 0;                         ///< added to the slot's palette word
  std::uint16_t tpage_bits = 0;                      ///< bits 5-6 the blend mode, both set = opaque
  std::int16_t pull = 0;                             ///< depth pull; the primitive's is -pull / 32
  std::uint8_t quad = 0;  ///< bit 0: four corners, else the triangle V0, V1, V2
  std::uint8_t cull = 0;  ///< non-zero: dropped when it faces away on screen
  bool operator==(const KartFxPoly&) const = default;
};

/// Rotates `p` by the 3 x 3 matrix of i16 at `matrix` in the record: per row
/// (r0 p.x + r1 p.y + r2 p.z) >> 7, so world units come out x 32. A matrix past the record's end
/// reads as zeros.
I32x3 kart_matrix_apply(std::span<const std::uint8_t> record, std::size_t matrix, const I32x3& p);

/// Appends the effect polygons of one kart (`record`, 1284 bytes; shorter gives nothing) seen from
/// `cam` (world units x 32). Quads whose vertex index lies past the grid's 9 or the box's 8
/// points are skipped.
void kartfx_polys(const KartfxTables& tables, std::span<const std::uint8_t> record,
                  const I32x3& cam, std::vector<KartFxPoly>& out);

/// The effect primitive of one polygon for a camera (engine position and rotation), or nothing
/// when a one-sided polygon faces away.
std::optional<FxPrim> kartfx_poly_prim(const KartFxPoly& poly, std::span<const TexSlot> slots,
                                       const glm::vec3& cam_pos, const glm::quat& cam_rot);

/// A terrain face's normal (three i16).
using GroundNormal = std::array<std::int16_t, 3>;
/// Maps a PlayStation face pointer to its face's normal, or nothing when it names no face.
using NormalLookup = std::function<std::optional<GroundNormal>(std::uint32_t)>;

/// A ground decal at `origin` tilted to `normal` (flat without one), turned with the tables' sine
/// and corner pairs. `type` 0, 1 or 2 picks the texture cell; any other type is taken as 0.
ShadowRec kartfx_decal_rec(const FxTables& tables, const I32x3& origin,
                           const std::optional<GroundNormal>& normal, std::int32_t size,
                           std::uint8_t scale, std::uint8_t intensity, std::uint8_t type);

/// Appends the decal of a kart's effect, if its effect kind has one.
void kartfx_decals(const FxTables& tables, std::span<const std::uint8_t> record,
                   const NormalLookup& lookup, std::vector<ShadowRec>& decals);

/// Appends one decal per active item slot of the RAM image, in slot order; an unreadable slot is
/// skipped.
void kartfx_ram_objects(const FxTables& tables, const sim::PsMem& ram, const NormalLookup& lookup,
                        std::vector<ShadowRec>& decals);

/// How far the kart is from the camera, 0 to 32.
std::uint8_t kartfx_far_level(std::span<const std::uint8_t> record, const I32x3& cam);

/// Appends the sprites of a far kart (wheels, body, two upper parts) for a camera of yaw `yaw`.
void kartfx_far_sprites(const FxTables& fx, const KartfxTables& tables,
                        std::span<const std::uint8_t> record, std::uint16_t yaw,
                        std::vector<Billboard>& sprites);

/// The page and palette words of texture slot `slot` with `clut_add` by the effects' slot rule:
/// none for a slot past 31 or without texture; else the page with the blend bits set (0x60 alone
/// when the slot has no page) and the palette plus `clut_add`. With `additive` the blend bits
/// select mode 1 (0x20) instead.
struct FxTexWords {
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  bool operator==(const FxTexWords&) const = default;
};
FxTexWords fx_slot_words(std::span<const TexSlot> slots, std::size_t slot, std::int32_t clut_add,
                         bool additive = false);

}  // namespace gw::game
