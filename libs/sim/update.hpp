// libs/sim/update.hpp: how one kart moves in a tick: hop, spin and steering, throttle and rev,
// boost, propulsion in the kart's own frame, the move through the world and the vertical motion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "sim/kart.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

// Declared here only, so that the race context can hold this module's records.
struct RaceContext;

/// The hook record's holder byte (255: free) and release-request byte.
inline constexpr std::size_t HOOK_HOLDER_BYTE = 27;
inline constexpr std::size_t HOOK_RELEASE_BYTE = 26;

/// The decoded buttons of the tick.
struct HandlingInput {
  bool throttle = false;  // already dropped when throttle is not allowed
  bool brake = false;     // the raw brake button
  bool hop = false;
  bool left = false;  // already dropped when steering is not allowed
  bool right = false;
  bool r1 = false;
  Point3 listener_pos{};  // position of the human player the kart homes on (flags bit 4 / 8)
};

/// What the first handling group hands on to the later ones.
struct HandlingCarry {
  std::int32_t turn = 0;          // U: the tick's heading change (16-bit)
  std::int32_t forward = 0;       // F
  std::int32_t lateral = 0;       // W
  std::int32_t top = 0;           // T as the propulsion used it
  std::int32_t prev_forward = 0;  // F0
  std::int32_t prev_lateral = 0;  // L0
  bool special = false;           // special mode: the caller goes on after the ground step
  bool operator==(const HandlingCarry&) const = default;
};

/// A shake request of the motion (strength, length); applied by the caller.
struct MotionRumble {
  std::int32_t strength = 0;
  std::int32_t length = 0;
};

/// The shake requests of the motion steps, held in place: each step asks for at most one.
struct MotionRumbles {
  std::array<MotionRumble, 2> list{};
  std::size_t count = 0;
  void push_back(const MotionRumble& r) {
    if (count == list.size()) index_fault(std::uint64_t{count}, list.size());
    list[count++] = r;
  }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  void clear() { count = 0; }
  const MotionRumble& operator[](std::size_t i) const { return list[i]; }
  const MotionRumble* begin() const { return list.data(); }
  const MotionRumble* end() const { return list.data() + count; }
};

/// The read-only things the motion needs beside the kart and the race context.
struct MotionWorld {
  const WorldTables& tables;
  const ExeText& exe;
};

/// Previous values, special mode, speed limits, hop, spin and steering, throttle and rev,
/// conveyor and boost, propulsion and position, vertical motion. Reads random bytes from the
/// executable stream (none on the second half-step at 60 Hz).
HandlingCarry kart_handling_motion(KartState& m, RaceContext& race, const MotionWorld& world,
                                   const HandlingInput& in, MotionRumbles& rumbles);

/// The hop step alone (part of kart_handling_motion); `airborne` is ground_contact == 0.
void kart_hop_step(KartState& m, RaceContext& race, const MotionWorld& world, bool hop_button);

/// Wheels after the ground step, then the slip flag and the skid noise (`human`: a player's
/// kart). A wheel with a drive of 0 that needs it is the division failure; more than six wheels
/// an index failure.
void kart_handling_wheels(KartState& m, RaceContext& race, const MotionWorld& world,
                          const HandlingCarry& carry, bool human, MotionRumbles& rumbles);

/// Tilt input from the change of the kart-frame velocity, body springs and bounce.
void kart_handling_springs(KartState& m, RaceContext& race, const MotionWorld& world,
                           const HandlingCarry& carry);

/// The body springs; `effect` is the kart's item effect (255 none). Reads two random bytes per
/// VBlank.
void kart_body_springs(SpringBlock& b, RaceContext& race, const MotionWorld& world,
                       std::int32_t yaw_target, std::int32_t drive, std::uint8_t effect);

/// Rails turn, scale animation, gauges and damping, velocity repair, wobble, display smoothing.
void kart_handling_finish(KartState& m, RaceContext& race, const MotionWorld& world,
                          const HandlingCarry& carry);

/// The bounce of the body, per VBlank (bit 0 of `flags` skips the motion, not the reset).
void kart_bounce_step(std::int32_t& pos, std::int32_t& vel, std::int32_t& kick, std::uint32_t flags,
                      std::uint32_t vblanks);

}  // namespace gw::sim
