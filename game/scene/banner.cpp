// game/scene/banner.cpp: the waving banner.
#include "scene/banner.hpp"

#include <vector>

#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/world.hpp"
#include "scene/scenesetup.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"

namespace gw::game {

// Drives the banner from the race's tick counter: the tick gives two wave phases, and new phases
// rebuild the mesh of every span. Separately, each banner entity gets an eye mask and a visibility
// from the players' camera positions, which can change while the tick stands still. BannerState
// holds the phases last shown, so the costly rebuild is skipped when they match.
std::pair<std::uint16_t, std::uint16_t> banner_phases(std::uint64_t tick) {
  const std::uint64_t i = tick <= 1 ? 0 : tick - 1;
  // Both phases wrap within 4096. For tick 3, i is 2, so A is 4013 + 110 = 4123, which wraps to
  // 27, and B is 1498 + 124 = 1622.
  return {static_cast<std::uint16_t>((BANNER_PHASE_A + 55 * i) & 0xFFF),
          static_cast<std::uint16_t>((BANNER_PHASE_B + 62 * i) & 0xFFE)};
}

std::uint8_t banner_span_views(const assets::BannerLayout& spans, std::uint64_t span,
                               const RenderPose& pose) {
  const auto near = [&](std::int32_t present, const CamPose& cam) {
    // An absent camera counts as not near, and its eye position is not looked at.
    return present != 0 &&
           assets::dat_banner_near(
               spans, span, assets::DatPoint{cam.eye[0] / 32, cam.eye[1] / 32, cam.eye[2] / 32});
  };
  return static_cast<std::uint8_t>((near(pose.cam_present, pose.cam) ? 1 : 0) +
                                   (near(pose.cam2_present, pose.cam2) ? 2 : 0));
}

void scene_banner_update(engine::World& world) {
  if (!world.has_resource<BannerState>() || !world.resource_changed<RaceRes>()) return;
  const RaceRes& race = world.resource<RaceRes>();
  const std::pair<std::uint16_t, std::uint16_t> phases = banner_phases(race.app_tick);

  // The look-ahead changes RaceRes every frame without moving the tick counter: the wave, and
  // with it each mesh the renderer must take up again, changes only with the phases.
  if (world.resource<BannerState>().shown_phases != phases) {
    BannerState& state = world.resource_mut<BannerState>();
    state.shown_phases = phases;
    MeshStore& meshes = world.resource_mut<MeshStore>();
    for (const auto& [span, handle] : state.meshes) {
      const std::vector<PsxPoly> polys = scene_wave_part_polys(
          state.spans, span, state.sine, phases.first, phases.second, state.tpage, state.clut);
      // The banner has one texture, so a span gives one group; were there more, the last would
      // stay.
      for (PageGroupMesh& group : psxmesh_group_meshes(polys))
        meshes.set(handle, std::move(group.mesh));
    }
  }
  const BannerState* state = &world.resource<BannerState>();

  const bool faithful = settings_faithful_draw_distance(world.resource<Settings>());
  struct Shown {
    engine::Entity entity;
    std::uint8_t mask;
    engine::Visibility visibility;
  };
  // Results are gathered first and written after the query has ended, so components are not
  // changed while it walks over them.
  std::vector<Shown> shown;
  world.query<const BannerMesh>().each([&](engine::Entity e, const BannerMesh& banner) {
    std::uint8_t mask = 3;
    engine::Visibility visibility = engine::Visibility::Inherited;
    if (faithful) {
      const std::uint8_t m = banner_span_views(state->spans, banner.span, race.pose);
      // A span near neither eye is hidden through its visibility, while its mask goes back to 3
      // rather than 0. Near player 2 only, m is 2 and the span stays visible in that view.
      mask = m != 0 ? m : 3;
      visibility = m != 0 ? engine::Visibility::Inherited : engine::Visibility::Hidden;
    }
    shown.push_back({e, mask, visibility});
  });
  for (const Shown& s : shown) {
    world.set_if_neq(s.entity, EyeMask{s.mask});
    world.set_if_neq(s.entity, s.visibility);
  }
}

}  // namespace gw::game
