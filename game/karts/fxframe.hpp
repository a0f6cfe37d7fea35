// game/karts/fxframe.hpp: the effect geometry of each display frame. In a live race the shown
// simulation state (the newest tick, or a blend of two consecutive ticks) is written into a RAM
// image laid out as the console's, and the effect builders run on that image; in a capture
// comparison run the same builders run on the console's own recorded RAM. Also publishes the
// shown slot poses for the movers and the far-kart masks for the kart rigs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "fx/effects.hpp"
#include "fx/fxscene.hpp"
#include "scene/movers.hpp"
#include "sim/mem.hpp"

namespace gw::game {

/// The snapshot of the coming tick that the look-ahead stepped to; none when no look-ahead ran.
struct LookaheadFrame {
  std::optional<MoversFrame> frame;
};

/// The game's 32 effect records of 52 bytes in a captured frame.
inline constexpr std::uint32_t FX_CAPTURE_EFFECTS_ADDR = 0x800C84C4;
/// Player 1's camera in a captured frame: position words, yaw and roll.
inline constexpr std::uint32_t FX_CAPTURE_CAM_POS_ADDR = 0x800C4F68;
inline constexpr std::uint32_t FX_CAPTURE_CAM_YAW_ADDR = 0x800C4F92;
inline constexpr std::uint32_t FX_CAPTURE_CAM_ROLL_ADDR = 0x800C4F94;
/// The race frame counter in a captured frame.
inline constexpr std::uint32_t FX_CAPTURE_COUNTER_ADDR = 0x800B0D90;

// ---- the blend of two ticks -----------------------------------------------------------------

/// a + (b - a) x u rounded half away from zero in double precision, saturated to the i32 range;
/// NaN gives 0.
std::int32_t fx_lerp_i32(std::int32_t a, std::int32_t b, float u);

/// The effect geometry's own state between display frames: the two newest snapshots of the live
/// session, the two RAM images (made once, overwritten in place) and the boot it belongs to.
struct FrameCache {
  std::optional<MoversFrame> prev;
  std::optional<MoversFrame> current;
  std::optional<sim::PsMem> ram_from;
  std::optional<sim::PsMem> ram_to;
  std::uint32_t generation = 0;
};

/// The two ends of the blend, or none for either when the newest snapshot is shown unblended.
/// `low_latency` off: the snapshot before `current` (when it is the tick just before) to
/// `current`; on: `current` to the look-ahead (when it is the tick just after).
struct FxEnds {
  const MoversFrame* from = nullptr;
  const MoversFrame* to = nullptr;
};
FxEnds fx_ends(const FrameCache& cache, const LookaheadFrame* lookahead, bool low_latency);

/// The shown snapshot between `from` and `to` at fraction `u` (at most 1): a copy of `to` when
/// u >= 0.5, else of `from`, with slot poses, lights, particles, lines, effect records, kart
/// positions and camera positions blended where both ends agree on what they show.
MoversFrame fx_blend(const MoversFrame& from, const MoversFrame& to, float u);

/// Writes the shown state into the RAM images and returns the one the builders read: `shown`
/// alone into `ram_from` without ends; with ends, `from` into `ram_from` and `to` into `ram_to`,
/// the image of the nearer end shown, its items in flight blended. Then every shown kart's
/// record goes into the shown image.
const sim::PsMem& fx_write_ram(FrameCache& cache, const MoversFrame& shown, FxEnds ends, float u);

// ---- the systems ----------------------------------------------------------------------------

/// Per-frame update: in a live race with the effects tables (and no capture run) blends the
/// newest ticks, writes MoverPoses, builds FxScene for each view and writes FxViewMask when a
/// mask changes. Otherwise leaves all three as they were. With GWR_FX_LAG prints one
/// "fxlag a {u} new {} old {}" line a frame.
void effects_build_frame(engine::World& world);

/// One recorded frame of a capture as a RAM image: the frame of the first "vb" entry equal to
/// `vblank`, each region copied to its address. A region that lies neither in RAM nor in the
/// scratchpad (the open capture warned of it) is skipped. None when the frame is not recorded or
/// frames.bin cannot be read there.
std::optional<sim::PsMem> effects_capture_ram(const CaptureFrames& capture, std::uint64_t vblank);

/// The effect scene of a captured frame: particles, lines, effect records, the memory sprites
/// and the six kart records seen from player 1's camera, with the decals of the items in flight.
/// Returns player 1's far-kart mask.
std::uint8_t fx_capture_scene_of(const FxTables& tables, const sim::PsMem& ram, bool faithful,
                                 FxScene& scene);

/// Per-frame update of a capture comparison run: rebuilds FxScene (and FxViewMask when it
/// changes) from the recorded RAM whenever the shown VBlank moves to another frame. With
/// GWR_FX_DEBUG prints "decal vb {} {}" per decal and "fx vb {} {}" per sprite.
void effects_capture_scene(engine::World& world);

}  // namespace gw::game
