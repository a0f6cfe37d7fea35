// game/scene/movers_lights.cpp: the course lights as glow sprites or beams.
#include "scene/movers_lights.hpp"

#include <array>

#include "base/bytes.hpp"
#include "fx/effects.hpp"
#include "fx/fxscene.hpp"
#include "fx/kartfx.hpp"
#include "services/capturerun.hpp"
#include "services/courses.hpp"
#include "services/racestate.hpp"
#include "sim/fixed.hpp"

namespace gw::game {

namespace {

using base::le_i32;

// Rounded down to a multiple of 32 (the game drops the low five bits of world positions).
constexpr std::int32_t grid32(std::int32_t v) { return v & ~31; }

// Bits 5 and 6 together; either one is enough for the course to draw lights.
constexpr std::uint8_t LIGHT_BITS = 0x60;
// Picks the style for captured lights: 0x20 and 0x60 give glow sprites, 0x40 alone gives beams.
constexpr std::uint8_t GLOW_BIT = 0x20;
constexpr std::int32_t GLOW_CLUT_ADD = 14;

}  // namespace

std::optional<LightRec> light_from_record(std::span<const std::uint8_t, LIGHT_RECORD_SIZE> record) {
  // The two bytes are joined as unsigned so that the test against 0xFFFF works; as a signed value
  // the same bits would be -1.
  const auto counter = static_cast<std::uint16_t>(record[20] | record[21] << 8);
  if (counter == 0xFFFF) return std::nullopt;
  LightRec l;
  l.pos = {le_i32(record, 0), le_i32(record, 4), le_i32(record, 8)};
  l.height = le_i32(record, 16);
  l.counter = static_cast<std::int16_t>(counter);
  l.size = {record[26], record[27]};
  l.colour = {record[35], record[36], record[37]};
  return l;
}

std::optional<std::vector<LightRec>> capture_lights(const CaptureFrames& capture,
                                                    std::uint64_t vblank) {
  if (std::ranges::find(capture.frames, vblank) == capture.frames.end()) return std::nullopt;
  std::vector<LightRec> out;
  for (std::uint32_t k = 0; k < LIGHT_RECORD_COUNT; ++k) {
    std::array<std::uint8_t, LIGHT_RECORD_SIZE> record{};
    const std::uint32_t base = LIGHT_RECORDS_ADDR + LIGHT_RECORD_SIZE * k;
    for (std::uint32_t at = 0; at < LIGHT_RECORD_SIZE; at += 4) {
      // An unreadable word counts as 0, so a record with no captured bytes has counter 0 rather
      // than 0xFFFF and is kept as a light.
      const std::uint32_t word = capture_read_u32(capture, vblank, base + at).value_or(0);
      // Puts the low byte first, which restores the RAM order light_from_record expects:
      // 0x11223344 becomes 44 33 22 11.
      for (std::uint32_t b = 0; b < 4; ++b)
        record[at + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    if (auto light = light_from_record(record)) out.push_back(*light);
  }
  return out;
}

void lights_to_scene(const FxTables& tables, const CourseLights& lights, std::uint8_t light_byte,
                     const RenderPose& pose, FxScene& scene) {
  if (lights.lights.empty()) return;
  if ((light_byte & LIGHT_BITS) == 0 || pose.cam_present == 0) return;
  // Eye and light are both shifted down by 5 before subtracting, so the reach is in units of 32
  // position steps. The 64-bit type keeps the difference of far positions from overflowing.
  const std::int64_t ex = pose.cam.eye[0] >> 5;
  const std::int64_t ez = pose.cam.eye[2] >> 5;
  const FxTexWords tex = fx_slot_words(tables.tex_slots, LIGHT_GLOW_SLOT, GLOW_CLUT_ADD, true);
  for (const LightRec& l : lights.lights) {
    const std::int64_t dx = (l.pos[0] >> 5) - ex;
    const std::int64_t dz = (l.pos[2] >> 5) - ez;
    // The area is a square around the eye, not a circle, and height plays no part in it.
    if (dx < -LIGHT_REACH || dx > LIGHT_REACH || dz < -LIGHT_REACH || dz > LIGHT_REACH) continue;
    const I32x3 at{grid32(l.pos[0]), grid32(l.pos[1]), grid32(l.pos[2])};
    if (lights.glow) {
      Billboard b;
      b.pos = at;
      b.hw = l.size[0];
      b.hh = l.size[1];
      b.angle = 0;
      b.uw = 15;
      b.vh = 15;
      b.tpage = tex.tpage;
      b.clut = tex.clut;
      b.bias = 0;
      b.anchor = 0;
      b.u = 128;
      b.v = 192;
      b.rgb = l.colour;
      b.abr = 1;
      b.flat = false;
      b.semi = true;
      scene.sprites.push_back(b);
    } else {
      // y points down, so the top is the smaller value: y 1000 with height 100 gives a beam from
      // 992 up to 800, both on the 32 grid.
      const std::int32_t top = grid32(sim::wrap_sub(l.pos[1], sim::wrap_mul(2, l.height)));
      scene.lines.push_back({at, {at[0], top, at[2]}, l.colour, {0, 0, 0}});
    }
  }
}

void movers_lights_with(engine::World& world, std::uint8_t light_byte) {
  const FxTables* tables = world.get_resource<FxTables>();
  if (tables == nullptr) return;
  const FxScene* shown = world.get_resource<FxScene>();
  // The flag keeps a scene that lives for several frames from receiving the same lights again.
  if (shown == nullptr || shown->lights_done) return;

  std::optional<CourseLights> source;
  const CaptureRun* run = world.get_resource<CaptureRun>();
  const CaptureFrames* capture = world.get_resource<CaptureFrames>();
  // A negative shown_vb has to be ruled out before the cast to unsigned, which would turn it into
  // a huge frame number.
  if (run != nullptr && capture != nullptr && run->shown_vb >= 0) {
    // A recorded frame with no lights still counts as a source and draws nothing; only an
    // unrecorded frame falls through to the simulation's lights.
    if (auto captured = capture_lights(*capture, static_cast<std::uint64_t>(run->shown_vb)))
      source = CourseLights{std::move(*captured), (light_byte & GLOW_BIT) != 0};
  }
  if (!source) {
    const MoverPoses* poses = world.get_resource<MoverPoses>();
    if (poses != nullptr && poses->frame)
      source = CourseLights{poses->frame->lights, poses->frame->light_glow != 0};
  }

  FxScene& scene = *world.get_resource_mut<FxScene>();
  // Set even when there is no source or no race, so this scene is not tried again.
  scene.lights_done = true;
  const RaceRes* race = world.get_resource<RaceRes>();
  if (source && race != nullptr) lights_to_scene(*tables, *source, light_byte, race->pose, scene);
}

void movers_lights(engine::World& world) {
  // The course row is looked up only for a scene that can still take lights.
  const FxScene* shown = world.get_resource<FxScene>();
  if (!world.has_resource<FxTables>() || shown == nullptr || shown->lights_done) return;
  movers_lights_with(world, static_cast<std::uint8_t>(courses_current_row().record_flags & 0xFF));
}

}  // namespace gw::game
