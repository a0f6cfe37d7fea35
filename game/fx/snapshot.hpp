// game/fx/snapshot.hpp: the snapshot of one tick: the moving scenery's poses, the karts, the
// course lights, the particle, line and effect blocks and the cameras, as the effect builders read
// them and the movers place the scenery by them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sim/items/items.hpp"
#include "sim/particles.hpp"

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

}  // namespace gw::game
