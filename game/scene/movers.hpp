// game/scene/movers.hpp: the course's moving objects: the self-contained snapshot of one
// simulation tick that the front end keeps and blends (slot poses, hidden slots, lights and copies
// of the blocks the effects read), and the mover entities placed from the shown slot poses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assets/dat.hpp"
#include "engine/app/app.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "scene/psxmesh.hpp"
#include "sim/items/items.hpp"
#include "sim/kart.hpp"
#include "sim/lifts.hpp"
#include "sim/particles.hpp"
#include "sim/tables.hpp"

namespace gw::sim {
struct SimSession;
}

namespace gw::game {

// ---- the snapshot of one tick ---------------------------------------------------------------

/// The pose of one course object slot. Angles in 4096ths of a turn, `dy` in game units (y down),
/// scale 4096 = 1.0; `pos`, in game units, replaces the mover's own position.
struct SlotPose {
  std::array<float, 3> rot{0.0f, 0.0f, 0.0f};
  float dy = 0.0f;
  std::array<float, 3> scale{4096.0f, 4096.0f, 4096.0f};
  std::optional<std::array<float, 3>> pos;
  bool operator==(const SlotPose&) const = default;
};

/// "SlotPose { rot: [0.0, 0.0, 0.0], dy: 0.0, scale: [4096.0, 4096.0, 4096.0], pos: None }".
std::string debug(const SlotPose& pose);

/// A camera: its two angle words widened with their sign, its position (game units x 32).
struct CameraPose {
  std::int32_t roll = 0;
  std::int32_t yaw = 0;
  std::array<std::int32_t, 3> pos{};
  bool operator==(const CameraPose&) const = default;
};

/// One course light as the effects and the comparison tools share it (24 bytes in that form).
struct LightRec {
  std::array<std::int32_t, 3> pos{};  ///< game units x 32
  std::int32_t height = 0;
  std::int16_t counter = 0;  ///< -1 = no light (never in a frame's list)
  std::array<std::uint8_t, 2> size{};
  std::array<std::uint8_t, 3> colour{};
  std::uint8_t spare = 0;
  bool operator==(const LightRec&) const = default;
};

inline constexpr std::size_t LINE_BLOCK_SIZE = 1028;
inline constexpr std::size_t EFFECT_BLOCK_SIZE = 1732;
using LineBlock = std::array<std::uint8_t, LINE_BLOCK_SIZE>;
using EffectBlock = std::array<std::uint8_t, EFFECT_BLOCK_SIZE>;

/// A kart of the snapshot: its kart index (the player 0) and a copy of its record.
struct FrameKart {
  std::uint64_t index = 0;
  std::vector<std::uint8_t> record;
  bool operator==(const FrameKart&) const = default;
};

/// One tick of the moving scenery and of what the effects read, owned. The three effect blocks
/// are all present or all absent.
struct MoversFrame {
  sim::items::ItemState items;
  std::vector<FrameKart> karts;
  std::vector<std::pair<std::int16_t, SlotPose>> poses;  ///< at most one entry per slot
  std::vector<std::uint16_t> hidden;                     ///< duplicates allowed
  std::vector<LightRec> lights;
  std::uint8_t light_glow = 0;
  std::optional<sim::ParticlePool> particles;
  std::optional<LineBlock> lines;
  std::optional<EffectBlock> effects;
  std::optional<CameraPose> cam2;
  std::uint64_t tick = 0;
  std::int32_t frame = 0;
  CameraPose cam1;
  bool operator==(const MoversFrame&) const = default;
};

/// A scene object pose record of a front-end scene: flags (bit 0: position given), position,
/// scale (0 hides the slot), angles and slot.
struct ObjPoseRec {
  std::uint8_t flags = 0;
  std::array<std::int32_t, 3> pos{};
  std::int32_t scale = 0;
  std::array<std::int32_t, 3> angles{};
  std::uint16_t slot = 0;
};

/// A range of slots the simulation hides.
struct HiddenRange {
  std::int16_t first = 0;
  std::uint8_t count = 0;
};

/// One of the session's sixteen light records (counter -1: no light).
struct LightTableRec {
  std::array<std::int32_t, 3> pos{};
  std::int32_t height = 0;
  std::int16_t counter = -1;
  std::array<std::uint8_t, 2> size{};
  std::array<std::uint8_t, 3> colour{};
};

/// Everything the snapshot reads of a session, borrowed; it must not outlive the session.
/// Mover records are the 28-byte ones (angles at 0, 2, 4; first slot i16 at 18; slot count at 22;
/// lift index at 25), hook records 28 bytes whose first 24 are the hook point and the second
/// point (i32 each).
struct MoversSession {
  std::uint8_t course_id = 0;
  std::span<const std::array<std::uint8_t, 28>> movers;
  std::span<const sim::LiftRecord> lifts;
  std::span<const std::array<std::uint8_t, 28>> hooks;
  const sim::TrigTables* trig = nullptr;  ///< the sine table and the hook angles
  std::int32_t frame = 0;                 ///< the race's running VBlank count
  std::uint32_t last_vblanks = 0;         ///< VBlanks of the last tick
  std::span<const ObjPoseRec> object_poses;
  std::array<std::uint16_t, 3> pickup_angles{};  ///< sway a, spin b, sway c
  std::span<const HiddenRange> hidden_ranges;
  std::span<const LightTableRec> lights;
  std::uint8_t light_style = 2;  ///< 0 beams, 1 glow, 2 no lights
  const sim::items::ItemState* items = nullptr;
  std::span<const sim::KartState> karts;  ///< the player's first
  /// The session's effects block, the one state of its particles, sparks and tyre marks; none
  /// when the session keeps no effects. The snapshot lays it out as the three effect pools.
  const sim::EffectsBlock* effects = nullptr;
  CameraPose cam1;
  std::optional<CameraPose> cam2;  ///< player 2's camera record, when it exists
  bool two_views = false;
  std::uint64_t tick = 0;
};

/// The read interface over a running session, its effects block included; the light style is
/// the session's light table mode. The session keeps no scene object poses or hidden ranges of
/// its own, so those read as none.
MoversSession movers_session(const sim::SimSession& session);

// ---- the effect pools of a snapshot -----------------------------------------------------------

/// The particle ring as the effects draw it: the kind words as the parameter words; per slot the
/// particle's fields in their own order (position, velocity, fall, link, a spare word, life,
/// width, height, flags, angle, spin, base width and height, look, kind, behaviour, frames, frame,
/// colour, prim, base colour, life total, three spare bytes); then the ring index and a zero word.
sim::ParticlePool particle_pool_of(const sim::EffectsBlock& fx);
/// The spark ring as the line block: the ring index as the leading word, then the 32 sparks.
LineBlock line_block_of(const sim::EffectsBlock& fx);
/// The tyre-mark ring as the effect block: the 32 marks of 52 bytes (corners, kart position, the
/// fixed bytes, a byte and the grey level), the 64 intensity bytes, the ring index, three zeros.
EffectBlock effect_block_of(const sim::EffectsBlock& fx);

/// The mover animation words g0..g11 of the executable (start angles g0-g2, steps g6-g8).
using MoverAnimTable = std::array<std::int16_t, 12>;
/// The table from the executable's bytes; all zero when the bytes end before its last word.
MoverAnimTable mover_anim_table_from(std::span<const std::uint8_t> exe);
/// The table of the default disc's executable, read on the first call and kept for the process;
/// all zero when the disc or the file cannot be read.
const MoverAnimTable& mover_anim_table();

/// The snapshot of one tick with the animation table `anim` (read only for courses 14, 15, 25).
MoversFrame movers_frame_with(const MoversSession& session, const MoverAnimTable* anim);
/// The snapshot of one tick; never fails and never changes the session.
MoversFrame movers_frame(const MoversSession& session);
MoversFrame movers_frame(const sim::SimSession& session);

// ---- mover entities -------------------------------------------------------------------------

/// A course object moved by its slot's pose, placed as the game stores it: layer code (DAT layer
/// x 3 + 1), position (game units, y down), slot, angles (4096 a turn), scale (4096 = 1.0; the
/// descriptor's bits taken as signed, so values of 0x8000 and above mirror).
struct Mover {
  std::int32_t layer = 1;
  std::array<std::int32_t, 3> pos{};
  std::int16_t slot = 0;
  std::array<std::uint16_t, 3> angles{};
  std::array<std::int16_t, 3> scale{4096, 4096, 4096};
  std::uint8_t hidden_by_pose = 0;
  bool operator==(const Mover&) const = default;
};

/// The slot poses of the frame shown now.
struct MoverPosesFrame {
  std::vector<std::pair<std::int16_t, SlotPose>> poses;
  std::vector<std::uint16_t> hidden;
  std::vector<LightRec> lights;
  std::uint8_t light_glow = 0;
};

/// The shown frame's slot poses; absent until the effects publish a frame.
struct MoverPoses {
  std::optional<MoverPosesFrame> frame;
};

/// A mesh object's polygons with each vertex either placed by `placement` (course coordinates)
/// or left in model space (`placement` null); empty without a mesh model.
std::vector<PsxPoly> dat_object_polys(const assets::CourseDat& course,
                                      const assets::DatObject& object,
                                      std::span<const DatTexEntry, 32> table,
                                      const assets::ObjectPlacement* placement);

/// A mover's polygons in model space (the sine table is not needed for them).
std::vector<PsxPoly> movers_setup(const assets::CourseDat& course, const assets::DatObject& object,
                                  std::span<const std::int16_t> sine,
                                  std::span<const DatTexEntry, 32> table);

/// The mover's transform with the pose (none: no pose applied), or nothing when its combined
/// scale vanishes on all three axes.
std::optional<engine::Transform> mover_transform(const Mover& mover, const SlotPose* pose);

/// The line of one mover in the GWR_MOVERS_DEBUG table, with its line break.
std::string movers_debug_line(const Mover& mover, const SlotPose* pose, bool hidden,
                              engine::Visibility vis, const glm::vec3& translation);

/// Every frame: places, hides and shows the mover entities from MoverPoses.
void movers_update(engine::World& world);

/// MoversPlugin: MoverPoses absent at every boot; movers_update, the course lights, the look
/// override, the hide list and the decal check each frame.
void movers_plugin(engine::App& app);

}  // namespace gw::game
