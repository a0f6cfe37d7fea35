// game/services/pose.hpp: the render pose of a tick (cameras and the player kart in fixed point),
// the karts' records of a tick, and the rotation a camera looking at a point takes: the records
// the tick driver writes and every drawing layer reads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "sim/kart.hpp"

namespace gw::game {

/// A camera of a pose: eye position and 3 x 3 matrix row by row (4096 = 1.0), widened to words.
struct CamPose {
  std::array<std::int32_t, 3> eye{};
  std::array<std::int32_t, 9> matrix{};
  bool operator==(const CamPose&) const = default;
};

/// The 39 words of one tick's pose, in word order. The words of an absent camera mean nothing.
struct RenderPose {
  std::int32_t cam_present = 0;                 // word 0
  CamPose cam;                                  // words 1-12
  std::int32_t cam2_present = 0;                // word 13
  CamPose cam2;                                 // words 14-25
  std::array<std::int32_t, 3> kart_position{};  // words 26-28
  std::int32_t kart_heading = 0;                // word 29, a 12-bit angle
  std::array<std::int32_t, 9> kart_matrix{};    // words 30-38
  bool operator==(const RenderPose&) const = default;
};
static_assert(sizeof(RenderPose) == 39 * sizeof(std::int32_t));

// ---- kart records ------------------------------------------------------------------------------

/// One kart of one tick: its 1284-byte record (the one copy every drawing reads by offset), and
/// its identity: which kart it is (0 the player's, 1.. the session's other karts in list order,
/// menu scenes their own numbers) and the record's character (1202) and vehicle (1201, 255 none)
/// model numbers.
// The record's named fields overlay its bytes through zero-length leads, which the pedantic
// check objects to wherever the record is a member.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
struct KartRecordEntry {
  sim::KartRecord bytes;
  std::uint8_t slot = 0;
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;
};
#pragma GCC diagnostic pop

/// The karts of the newest tick and of the tick before. While `frozen` is set the tick driver
/// owns the lists and `karts_spawn` leaves them alone.
struct KartRecords {
  std::vector<KartRecordEntry> current;
  std::vector<KartRecordEntry> previous;
  bool frozen = false;
};

/// The rotation that looks from `eye` toward `target` with +y as the up direction: the camera's
/// -z points at the target; straight up or down the camera's x stays +x. A target at the eye
/// keeps the default rotation (looking along -z).
glm::quat looking_at(glm::vec3 eye, glm::vec3 target);

}  // namespace gw::game
