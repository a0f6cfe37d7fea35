// game/scene/movers_lights.hpp: the course's lights near player 1 as effect geometry: small
// additive glow sprites or vertical beams fading upward into black, taken from the shown
// simulation frame or, in a capture comparison run, from the captured RAM of the shown frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/ecs/world.hpp"
#include "scene/movers.hpp"

namespace gw::game {

struct FxScene;
struct FxTables;
struct CaptureFrames;
struct RenderPose;

/// The game's light records in RAM: sixteen of 44 bytes (x, y, z i32 at 0, 4, 8; height i32 at
/// 16; counter u16 at 20, 0xFFFF = no light; size at 26, 27; colour at 35, 36, 37).
inline constexpr std::uint32_t LIGHT_RECORDS_ADDR = 0x800D75D0;
inline constexpr std::uint32_t LIGHT_RECORD_SIZE = 44;
inline constexpr std::size_t LIGHT_RECORD_COUNT = 16;
/// The course texture slot of the glow sprite.
inline constexpr std::size_t LIGHT_GLOW_SLOT = 21;
/// How far from player 1's eye (world units, on x and on z, both ends included) a light shows.
inline constexpr std::int64_t LIGHT_REACH = 20000;

/// The lights one frame draws and their style.
struct CourseLights {
  std::vector<LightRec> lights;
  bool glow = false;  ///< glow sprites, else beams
};

/// The light of one 44-byte RAM record; none when its counter is 0xFFFF.
std::optional<LightRec> light_from_record(std::span<const std::uint8_t, LIGHT_RECORD_SIZE> record);

/// The lights of captured frame `vblank`, in record order; none when the capture did not record
/// that frame. Bytes the capture's regions do not hold read as zero, as in a fresh RAM image.
std::optional<std::vector<LightRec>> capture_lights(const CaptureFrames& capture,
                                                    std::uint64_t vblank);

/// Appends the lights near player 1's eye (the view block of `pose`) to `scene`: nothing unless
/// the course's light byte has bit 5 or 6 and the view block is valid.
void lights_to_scene(const FxTables& tables, const CourseLights& lights, std::uint8_t light_byte,
                     const RenderPose& pose, FxScene& scene);

/// One frame of the lights with the current course's light byte given.
void movers_lights_with(engine::World& world, std::uint8_t light_byte);

/// Every frame: puts the course lights into player 1's effect scene when the scene was built in
/// this frame (the light byte is the low byte of the course row's record flags).
void movers_lights(engine::World& world);

}  // namespace gw::game
