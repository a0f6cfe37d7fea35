// game/karts/pickupshadow.hpp: the shadows under the course's pickups: laid out once per boot from
// the pickup points, the terrain under them and the executable's corner table, and drawn each
// frame for the pickups that are present, sized with each pickup's display size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "assets/ter.hpp"
#include "engine/app/app.hpp"
#include "fx/kartshadow.hpp"
#include "sim/tables.hpp"
#include "sim/world.hpp"

namespace gw::game {

struct CaptureFrames;

/// One pickup's shadow: `scale` 0 (each frame the pickup's live size replaces it) and the
/// pickup's slot in the session's pickup table (0 to 191).
struct PickupShadow {
  ShadowRec shadow;
  std::uint64_t pickup = 0;
  bool operator==(const PickupShadow&) const = default;
};

/// The shadows of the current course, in list order; built at every boot.
struct PickupShadows {
  std::vector<PickupShadow> entries;
};

/// Where the executable keeps the shadow's four corners before scaling: (x, z) pairs of i16.
inline constexpr std::uint32_t PICKUP_CORNERS_ADDR = 0x800AC168;
/// The captured pickup records: slot i's display size byte at 0x800E1B86 + 32 i.
inline constexpr std::uint32_t PICKUP_SIZE_BYTES_ADDR = 0x800E1B86;

using PickupCorners = std::array<std::array<std::int16_t, 2>, 4>;

/// The corner table of the executable's text; none when it lies outside the text.
std::optional<PickupCorners> pickupshadow_corners(const sim::ExeText& exe);

/// The shadows of the first pickup list (`lists[0]`, slots from 0, corners x 8 / 16) and of the
/// list in slots 64 and on (`lists[1]`, corners x 4 / 16); the challenge objects' list gets none.
/// A point whose terrain probe finds no floor face gets no shadow but keeps its slot number.
std::vector<PickupShadow> pickupshadow_layout(const assets::Terrain& ter,
                                              const sim::TrigTables& trig,
                                              const sim::SpecialPaths& lists,
                                              const PickupCorners& corners);

/// Boot: inserts `PickupShadows` for the current course. Stops the program with "open the disc:
/// {error}" or "read the executable: {error}"; a course world that does not load leaves none.
void pickupshadow_setup(engine::World& world);

/// The scales the shadows of one frame use, one byte per pickup slot, and what they were read for
/// (the tick or the shown capture frame); emptied when a soft relaunch happened.
struct PickupScaleCache {
  std::uint64_t key = 0;
  std::vector<std::uint8_t> scales;
  std::optional<std::uint32_t> boot;
};

/// The display size bytes of the 192 pickup slots in the RAM of captured frame `vblank`; none when
/// that frame cannot be loaded. Bytes the capture did not record read 0.
std::optional<std::vector<std::uint8_t>> pickupshadow_capture_scales(const CaptureFrames& capture,
                                                                     std::uint64_t vblank);

/// Per frame, after the kart shadows: one quad per present pickup and view into `FxPrims`. The
/// sizes come from the live session's pickup table, or in a capture run from the captured RAM of
/// the shown frame; a replay without a capture draws none. GWR_SHADOW_DEBUG adds a line per quad:
/// "pickup shadow {} key {} {} z {} colour {}".
void pickupshadow_update(engine::World& world);

}  // namespace gw::game
