// game/fx/kartshadow.hpp: the shadow record every shadow shares (kart, pickup and effect-object
// shadows), its world corners, its projection into one textured semi-transparent quad for one
// camera with the distance fade, the per-frame kart shadows and the shadow table they read.
#pragma once

#include <array>
#include <cstdint>
#include <glm/vec3.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fx/psxfx.hpp"

namespace gw::engine {
class World;
}

namespace gw::game {
struct CamPose;
struct RenderPose;
}  // namespace gw::game

namespace gw::game {

/// One shadow: a quad of four corners around `origin`, textured with a cell of a course texture
/// slot, semi-transparent.
struct ShadowRec {
  /// Centre in kart-record units (32 = one world unit; engine coordinate = value / 4096 with
  /// y and z negated).
  std::array<std::int32_t, 3> origin{};
  /// The corners relative to `origin` in world units before scaling, in order around the quad.
  std::array<std::array<std::int16_t, 3>, 4> offs{};
  std::array<std::uint8_t, 2> uv0{};   ///< top-left texel (u, v) of the cell
  std::array<std::uint8_t, 2> size{};  ///< cell width and height in texels
  std::uint8_t slot = 0;               ///< course texture slot of the page and palette
  std::uint8_t scale = 0;              ///< 128 = 1:1; 0 = no shadow
  std::uint8_t count = 0;              ///< 0 = no shadow
  std::uint8_t intensity = 0;          ///< 128 = full texture colour, before the fade
  std::uint16_t tpage_add = 0;         ///< added to the page word before it is split
  bool operator==(const ShadowRec&) const = default;
};

/// "ShadowRec { origin: [x, y, z], offs: [[..], ..], uv0: [u, v], size: [w, h], slot: s,
/// scale: s, count: c, intensity: i, tpage_add: t }".
std::string debug(const ShadowRec& rec);

/// The texture slot of kart and pickup shadows.
inline constexpr std::uint8_t SHADOW_SLOT = 20;
/// Record byte 1188 of a kart that has no shadow at all.
inline constexpr std::size_t KART_NO_SHADOW_BYTE = 1188;
/// How far (record units, each axis, both ends included) a kart's shadow is drawn from the eye.
inline constexpr std::int64_t SHADOW_WINDOW = 0x30000;

/// A shadow of slot 20 drawn at full strength from the 32 x 32 cell at `uv0`, its blend mode
/// raised by 2 (`tpage_add` 64), count 1, with no corners, origin or scale yet.
ShadowRec shadow_rec_of_cell(std::array<std::uint8_t, 2> uv0);

/// The offsets scaled: each (offset x scale) / 128, truncating toward zero, in the same order.
std::array<std::int32_t, 12> decal_scale_offsets(
    const std::array<std::array<std::int16_t, 3>, 4>& offs, std::uint8_t scale);

/// The four engine-space corners: ((scaled offset << 5) + origin) / 4096, y and z negated.
std::array<glm::vec3, 4> decal_corners(const std::array<std::int32_t, 12>& scaled,
                                       const std::array<std::int32_t, 3>& origin);

/// The world corners of a record: its offsets scaled, then placed at its origin.
std::array<glm::vec3, 4> shadow_corners(const ShadowRec& rec);

/// The shadow of a kart from its 1284-byte record (sine: 16384 = 1.0, cos(i) = entry i + 1024,
/// at least 5120 entries): a rectangle of the extents at 356-362, turned by the heading (14) and
/// tilted to the ground normal (720-724), at (x, ground height at 796, z), cell (364, 365) of
/// slot 20, scale the size word (1090) / 32. None for a shorter record or sine table, or when bit
/// 3 of byte 855 is set.
std::optional<ShadowRec> kartshadow_rec_from_kart(std::span<const std::uint8_t> record,
                                                  std::span<const std::int16_t> sine);

/// A projected shadow: the quad, and its view depth and alpha for the debug line.
struct ShadowQuad {
  FxPrim prim;
  std::int32_t depth = 0;
  std::uint8_t alpha = 0;
};

/// One shadow quad for one camera (eye in record units, rotation row by row, 4096 = 1.0), with the
/// base page and palette words of the record's slot; none when it fades out beyond depth 6144,
/// has no alpha, count or scale, or faces away from the camera.
std::optional<ShadowQuad> kartshadow_project(const ShadowRec& rec,
                                             const std::array<glm::vec3, 4>& corners,
                                             const std::array<std::int32_t, 3>& view_pos,
                                             const std::array<std::int32_t, 9>& view_rot,
                                             std::int16_t tpage, std::int16_t clut);

/// A camera the shadows are drawn for, with the view index and exclusivity its quads take.
struct ShadowView {
  const CamPose* cam = nullptr;
  std::uint8_t view = 0;
  std::uint8_t exclusive = 0;
};

/// Player 1's camera alone (view 0, not exclusive), or in split screen both cameras, exclusive
/// to views 0 and 3. Empty without player 1's camera.
std::vector<ShadowView> shadow_views(const RenderPose& pose);

/// True when each coordinate of `origin` lies within SHADOW_WINDOW of `eye`, both ends included.
bool shadow_in_window(const std::array<std::int32_t, 3>& origin,
                      const std::array<std::int32_t, 3>& eye);

/// Per frame: one shadow quad per kart and view into `FxPrims`, corners blended between the
/// previous and the current tick by the fixed step's overstep fraction. Nothing without player
/// 1's camera, `ShadowState`, `KartRecords` or `FxPrims`, or while GWR_NO_SHADOW is set.
/// GWR_SHADOW_DEBUG adds a line per quad: "shadow tick {} rec {} z {} colour {}".
void kartshadow_update(engine::World& world);

/// The kart shadow table: the game's sine table (16384 = 1.0, cos(i) = entry i + 1024) and the
/// shadow image's texture page, palette and fixed-palette words (the last read by no shadow code).
struct ShadowState {
  std::vector<std::int16_t> sine;
  std::int16_t tpage = 0;
  std::int16_t clut = 0;
  std::int16_t fixed_clut = 0;
};

}  // namespace gw::game
