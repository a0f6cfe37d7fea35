// game/karts/effects_sprites.hpp: the sprites the game chooses for its effects, rebuilt per view
// from game state laid out as in the console's memory: particles, scenery emitters, items,
// projectiles, pickup glints, course markers, the chicken and each kart's glows, flames and smoke,
// each with the game's texture slot, texture corner, size and blend mode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "assets/ter.hpp"
#include "karts/effects.hpp"
#include "karts/fxscene.hpp"
#include "karts/kartfx.hpp"
#include "scene/movers.hpp"
#include "sim/mem.hpp"

namespace gw::sim {
struct SimSession;
}

namespace gw::game {

/// What the per-view sprites read of a running session, borrowed: it must not outlive the
/// session. Lists are in world units.
struct FxSessionView {
  std::uint16_t pickup_display = 0;   ///< non-zero: pickup glints may show
  std::uint8_t first_kart_flags = 0;  ///< byte 1036 of the first kart; bit 0x40 gates the glints
  std::optional<std::span<const sim::Point3>> pickup_points;
  std::uint8_t pickup_first = 0;
  std::uint8_t pickup_count = 0;
  std::optional<std::span<const sim::Point3>> markers;  ///< pairs; every other point is drawn
  std::optional<std::span<const sim::Point3>> markers2;
  std::uint16_t game_mode = 0;
  std::uint16_t mode_flags = 0;
  I32x3 chicken_pos{};  ///< world units x 32
  std::uint16_t chicken_heading = 0;
  /// The course's 16-byte terrain face records (normal: three i16 at +8) and the address of the
  /// first in the game's memory.
  std::span<const assets::TerFace> faces;
  std::uint32_t face_base = 0;
};

/// The session's fields as the sprites read them: the game mode is the race kind and its flags
/// the course flags. The session keeps no pickup display word, pickup point cursor or course
/// markers of its own, so those read as none.
FxSessionView fx_session_view(const sim::SimSession& session);

/// The normal of the terrain face at PlayStation address `face` (index (face - base) / 16,
/// unsigned), or nothing for 0 or an index past the table.
std::optional<GroundNormal> fx_face_normal(const FxSessionView& session, std::uint32_t face);

/// What the per-view builder works from. `reduced`: the smaller effect radius of split screen
/// (absent for captured memory, which says so itself); `faithful`: far karts as sprites.
struct FxViewContext {
  const FxTables* tables = nullptr;
  const MoversFrame* frame = nullptr;
  std::int32_t counter = 0;  ///< the shown frame's race frame counter
  std::optional<bool> reduced;
  const FxSessionView* session = nullptr;  ///< none for captured memory
  bool faithful = false;
};

/// Bytes of one particle slot as the pool keeps it.
inline constexpr std::size_t FX_PARTICLE_SLOT_SIZE = 68;

/// The sprite of one particle slot (68 bytes), or nothing when it shows none.
std::optional<Billboard> effects_particle_sprite(const FxTables& tables,
                                                 std::span<const std::uint8_t> slot);

/// Appends the sprites of the scenery emitters, items and projectiles found in `ram`.
/// `counter` sways the projectiles.
void effects_ram_sprites(const FxTables& tables, const sim::PsMem& ram, const CameraPose& cam,
                         std::int32_t counter, std::optional<bool> reduced, FxScene& scene);

/// Appends one kart's glows and effect sprites, polygons and decal; true when the kart is drawn
/// as a far kart (its sprites appended too).
bool effects_kart_sprites(const FxTables& tables, std::span<const std::uint8_t> record,
                          const CameraPose& cam, std::int32_t counter, bool faithful,
                          const FxSessionView* session, FxScene& scene);

/// The per-view builder: memory sprites, pickup glints, course markers, the chicken, then every
/// kart of the frame. Returns the view's far-kart mask (bit = kart index & 7).
std::uint8_t effects_view_sprites(const FxViewContext& ctx, const CameraPose& cam,
                                  const sim::PsMem& ram, FxScene& scene);

}  // namespace gw::game
