// game/karts/pickupshadow.cpp: the pickups' shadows.
#include "karts/pickupshadow.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <variant>

#include "base/fault.hpp"
#include "disc/lib.hpp"
#include "engine/ecs/world.hpp"
#include "fx/effects.hpp"
#include "karts/fxframe.hpp"
#include "scene/scenesetup.hpp"
#include "services/boot.hpp"
#include "services/capturerun.hpp"
#include "services/courses.hpp"
#include "services/envswitch.hpp"
#include "services/racestate.hpp"
#include "sim/fixed.hpp"
#include "sim/items/items.hpp"
#include "sim/items/pickups.hpp"
#include "sim/mem.hpp"

namespace gw::game {
namespace {

using sim::asr;
using sim::shl;
using sim::wrap_mul;

// The pickup lists that get shadows: the list, its first slot and the corner factor (of 16).
struct ShadowList {
  std::size_t list;
  std::uint64_t first_slot;
  std::int32_t factor;
};
// The second number becomes a pickup's slot (first slot plus its position in the list), so it has
// to match the numbering of the session's pickup table that the scales are read from. The factor
// sets the size: a corner at 100 becomes 50 for the first list and 25 for the second.
constexpr std::array<ShadowList, 2> SHADOW_LISTS{{
    {0, sim::items::BOX_FIRST, 8},
    {1, sim::items::CHARGE_FIRST, 4},
}};

// The shadow of one point, none over a hole in the terrain.
std::optional<ShadowRec> point_shadow(const assets::Terrain& ter, const sim::TrigTables& trig,
                                      const sim::Point3& p, std::int32_t factor,
                                      const PickupCorners& corners) {
  // Pickup points are in units 32 times coarser than the terrain's, so a coordinate of 100 is
  // probed at 3200. The origin below needs the same shift to land on the same spot.
  const assets::GroundProbe probe = ter_ground_probe(ter, shl(p[0], 5), shl(p[1], 5), shl(p[2], 5));
  if (!probe.nearest) return std::nullopt;
  // The probe's result is a pair: the index of the face, used here, and the height on it, used as
  // the origin's y.
  const assets::TerFace& face = ter.faces[probe.nearest->first];
  // The face's three attributes are taken as one direction vector, whose yaw and pitch tilt the
  // shadow to follow the slope.
  const sim::YawPitch angles =
      sim::trig_yaw_pitch_of(trig, {face.attr0, face.attr1, static_cast<std::int16_t>(face.attr2)});
  // Keeps both angles within 0 to 4095 for the table lookups; an angle of -1 becomes 4095.
  const std::int32_t f = angles.yaw & 0xFFF, g = angles.pitch & 0xFFF;
  // After the shift by 2 these factors count 4096 as 1.0, which the divisions by 4096 below rely
  // on.
  const std::int32_t cf = asr(sim::trig_cos(trig, f), 2), sf = asr(sim::trig_sin(trig, f), 2);
  const std::int32_t cg = asr(sim::trig_cos(trig, g), 2), sg = asr(sim::trig_sin(trig, g), 2);
  const std::int32_t pp = sim::div_pow2(wrap_mul(cf, sg), 12),
                     qq = sim::div_pow2(wrap_mul(sf, sg), 12);

  ShadowRec rec = shadow_rec_of_cell({160, 0});
  // Each corner is first cut to the list's size, then turned onto the slope. Where both cosines
  // are 4096 and both sines 0, corner (50, 20) comes out as offset (50, 0, 20), a flat shadow.
  for (std::size_t k = 0; k < 4; ++k) {
    // Corner values are i16 and the factor at most 8: no overflow before the division.
    const std::int32_t cx = corners[k][0] * factor / 16, cz = corners[k][1] * factor / 16;
    const std::array<std::int32_t, 3> v{wrap_mul(cg, cx),
                                        sim::wrap_sub(wrap_mul(pp, cx), wrap_mul(sf, cz)),
                                        sim::wrap_add(wrap_mul(qq, cx), wrap_mul(cf, cz))};
    for (std::size_t i = 0; i < 3; ++i) rec.offs[k][i] = static_cast<std::int16_t>(asr(v[i], 12));
  }
  // The height comes from the terrain and not from the pickup, so the shadow of a floating pickup
  // still lies on the ground.
  rec.origin = {shl(p[0], 5), probe.nearest->second, shl(p[2], 5)};
  return rec;
}

// The scales of the live session's pickups: a slot's size byte while it holds a pickup.
std::vector<std::uint8_t> live_scales(const sim::items::ItemState& items) {
  // Empty slots keep the 0 they start with, which the update takes as nothing to draw.
  std::vector<std::uint8_t> out(items.pickups.size(), 0);
  for (std::size_t i = 0; i < items.pickups.size(); ++i) {
    const sim::items::Pickup& p = items.pickups[i];
    // Only the low byte counts, as in the capture path, which reads a single byte per slot: a size
    // of 0x180 gives 0x80.
    if (p.state != sim::items::PICKUP_EMPTY) out[i] = static_cast<std::uint8_t>(p.size & 0xFF);
  }
  return out;
}

// Refills the cache for key `key`; false when this frame has nothing to draw from.
bool refill(PickupScaleCache& cache, std::uint64_t key, const RaceRes& race, const CaptureRun* run,
            const CaptureFrames* capture) {
  // A capture run takes precedence over a live race, so the shadows match the captured frame on
  // show.
  if (run != nullptr && capture != nullptr) {
    auto scales = pickupshadow_capture_scales(*capture, key);
    // Leaves the cache and its key untouched, so the update draws nothing and tries the same frame
    // again on its next run.
    if (!scales) return false;
    cache.scales = std::move(*scales);
  } else if (const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race.source);
             live != nullptr && *live != nullptr) {
    cache.scales = live_scales((*live)->session.race.item_block);
  } else {
    return false;
  }
  cache.key = key;
  return true;
}

}  // namespace

std::optional<PickupCorners> pickupshadow_corners(const sim::ExeText& exe) {
  // The table is four corners of 4 bytes, so its first and last byte (offset 15) are tested before
  // the reads below.
  if (!sim::exe_readable(exe, PICKUP_CORNERS_ADDR) ||
      !sim::exe_readable(exe, PICKUP_CORNERS_ADDR + 15))
    return std::nullopt;
  PickupCorners out{};
  for (std::uint32_t k = 0; k < 4; ++k) {
    out[k] = {sim::exe_i16(exe, PICKUP_CORNERS_ADDR + 4 * k),
              sim::exe_i16(exe, PICKUP_CORNERS_ADDR + 4 * k + 2)};
  }
  return out;
}

std::vector<PickupShadow> pickupshadow_layout(const assets::Terrain& ter,
                                              const sim::TrigTables& trig,
                                              const sim::SpecialPaths& lists,
                                              const PickupCorners& corners) {
  std::vector<PickupShadow> out;
  for (const ShadowList& which : SHADOW_LISTS) {
    const auto& points = lists[which.list];
    if (!points) continue;
    // The slot follows from the point's position, not from the number of shadows made: if point 2
    // of the list starting at slot 64 lies over a hole, the entries carry slots 64, 65 and 67.
    for (std::size_t i = 0; i < points->size(); ++i) {
      if (auto rec = point_shadow(ter, trig, (*points)[i], which.factor, corners))
        out.push_back({*rec, which.first_slot + i});
    }
  }
  return out;
}

void pickupshadow_setup(engine::World& world) {
  const auto disc = disc::disc_open_default();
  if (!disc) base::fatal(fmt::format("open the disc: {}", disc::debug(disc.error())));
  const auto file = disc::disc_read_file(*disc, sim::WORLD_EXE_FILE);
  if (!file) base::fatal(fmt::format("read the executable: {}", disc::debug(file.error())));
  const auto exe = sim::exe_text_from_psx(*file);
  if (!exe) base::fatal(fmt::format("read the executable: {}", exe.error().text));
  const auto corners = pickupshadow_corners(*exe);
  if (!corners)
    base::fatal(
        fmt::format("read the executable: the shadow corner table at {:#010x} lies "
                    "outside its text",
                    PICKUP_CORNERS_ADDR));
  const auto course = sim::world_load(*disc, courses_current_row().id);
  if (!course) {
    // The shadows of the course before a relaunch must not stay on the new one.
    world.remove_resource<PickupShadows>();
    return;
  }
  world.insert_resource(PickupShadows{
      pickupshadow_layout(course->terrain, course->tables, course->special_paths, *corners)});
}

std::optional<std::vector<std::uint8_t>> pickupshadow_capture_scales(const CaptureFrames& capture,
                                                                     std::uint64_t vblank) {
  const std::optional<sim::PsMem> ram = effects_capture_ram(capture, vblank);
  if (!ram) return std::nullopt;
  std::vector<std::uint8_t> out(sim::items::PICKUP_COUNT, 0);
  // Records are 32 bytes apart, so slot 64 is read 2048 bytes after slot 0, at 0x800E2386.
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    // RAM addresses: every read lies inside the image.
    out[i] = sim::mem_u8(*ram, PICKUP_SIZE_BYTES_ADDR + 32 * i).value_or(0);
  }
  return out;
}

void pickupshadow_update(engine::World& world) {
  PickupScaleCache& cache = world.local<PickupScaleCache>();
  // Ticks can repeat after a relaunch, so an equal key alone doesn't prove the scales belong to
  // this race. The boot number starts out unset, which makes the first call reset the cache too.
  if (cache.boot != boot_count()) {
    cache = PickupScaleCache{0, {}, boot_count()};
  }
  const RaceRes* race = world.get_resource<RaceRes>();
  const ShadowState* state = world.get_resource<ShadowState>();
  const PickupShadows* shadows = world.get_resource<PickupShadows>();
  if (race == nullptr || state == nullptr || shadows == nullptr || race->pose.cam_present == 0 ||
      !world.has_resource<FxPrims>())
    return;
  const CaptureRun* run = world.get_resource<CaptureRun>();
  const CaptureFrames* capture = world.get_resource<CaptureFrames>();
  const std::uint64_t key =
      run != nullptr ? static_cast<std::uint64_t>(run->shown_vb) : race->app_tick;
  // Frames that share a tick reuse the scales. The test for an empty cache is needed because a
  // fresh key of 0 would otherwise pass for tick 0 already read.
  if ((cache.scales.empty() || cache.key != key) && !refill(cache, key, *race, run, capture))
    return;
  const bool debug_on = env_text("GWR_SHADOW_DEBUG").has_value();

  std::vector<FxPrim> quads;
  for (const ShadowView& view : shadow_views(race->pose)) {
    for (const PickupShadow& entry : shadows->entries) {
      // The bounds test must come first, since it guards the index into the scales in the next
      // test.
      if (entry.pickup >= cache.scales.size() || cache.scales[entry.pickup] == 0 ||
          entry.shadow.count == 0)
        continue;
      // Works on a copy, so the stored layout stays as it was built and serves the next view and
      // frame.
      ShadowRec rec = entry.shadow;
      rec.scale = cache.scales[entry.pickup];
      // Drops shadows outside the view's window before their corners are computed and projected.
      if (!shadow_in_window(rec.origin, view.cam->eye)) continue;
      auto quad = kartshadow_project(rec, shadow_corners(rec), view.cam->eye, view.cam->matrix,
                                     state->tpage, state->clut);
      if (!quad) continue;
      if (debug_on)
        fmt::print(stderr, "pickup shadow {} key {} {} z {} colour {}\n", entry.pickup, key,
                   debug(rec), quad->depth, quad->alpha);
      quad->prim.exclusive = view.exclusive;
      quad->prim.view = view.view;
      quads.push_back(quad->prim);
    }
  }
  if (quads.empty()) return;
  // Appends, so primitives already put in the list this frame stay ahead of the shadows.
  std::vector<FxPrim>& prims = world.resource_mut<FxPrims>().prims;
  prims.insert(prims.end(), quads.begin(), quads.end());
}

}  // namespace gw::game
