// The effects plugin's per-frame steps, run through the application's schedules with no GPU: the
// chase camera is tagged, the semi-transparent parts and the environment-mapped scenery reach the
// frame's list after the transforms and the visibility are propagated, and the list is taken
// for the frame once collected; a visible parts object's quads join them facing the chase camera.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/app/app.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/render/frame.hpp"
#include "fx/psxfx.hpp"
#include "scene/envmap.hpp"
#include "scene/parts.hpp"
#include "services/boot.hpp"
#include "services/settings.hpp"

namespace gw::game {
namespace psxfx_frame_steps_test {
namespace {

constexpr std::int8_t SEMI_LAYER = 7;

FxPrim semi_prim() {
  FxPrim p;
  p.layer = SEMI_LAYER;
  p.semi = 1;
  for (std::size_t k = 0; k < 4; ++k) p.corners[k].x = static_cast<float>(k);
  return p;
}

EnvPrims env_prims() {
  EnvPrim p;
  p.positions = {glm::vec3(0, 0, -1), glm::vec3(0.5f, 0, -1), glm::vec3(0, 0.5f, -1),
                 glm::vec3(0.5f, 0.5f, -1)};
  return {{p}, 0x7F20'0185u, 2};
}

// What the frame's list holds once both collectors ran, before the frame takes it.
struct Seen {
  std::vector<FxPrim> prims;
};

void effects_app(engine::App& app) {
  app.add_plugins(engine::default_plugins());
  app.insert_resource(settings_default_map());
  app.insert_resource(Resets{});
  psxfx_plugin(app);
  envmap_plugin(app);
  app.insert_resource(Seen{});
  app.add_system(
         engine::schedules::POST_UPDATE, "seen",
         [](engine::World& w) { w.resource_mut<Seen>().prims = w.resource<FxPrims>().prims; })
      .after("psxfx_collect_semi")
      .after("envmap_collect")
      .before("psxfx_prepare_frame");
  engine::World& w = app.world();
  w.spawn(engine::render::Camera{}, engine::Transform{}, engine::GlobalTransform{}, ChaseCamera{});
  const auto semi = std::make_shared<const std::vector<FxPrim>>(std::vector<FxPrim>{semi_prim()});
  // Moved 10 to the right; a second copy hidden by its own switch.
  w.spawn(FxSemi{semi}, engine::Transform::from_xyz(10, 0, 0), engine::GlobalTransform{},
          engine::Visibility::Visible, engine::InheritedVisibility{});
  w.spawn(FxSemi{semi}, engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Hidden,
          engine::InheritedVisibility{});
  w.spawn(env_prims(), engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Visible,
          engine::InheritedVisibility{});
}

TEST(PsxfxFrameSteps, AFrameTagsTheChaseCameraAndCollectsMovedVisiblePrimitives) {
  engine::App app;
  effects_app(app);
  app.update();
  engine::World& w = app.world();

  std::size_t tagged = 0;
  w.query<const PsxFxView>().with<ChaseCamera>().each([&](engine::Entity, const PsxFxView& v) {
    ++tagged;
    EXPECT_EQ(v.value, FX_VIEW_CHASE);
  });
  EXPECT_EQ(tagged, 1u);

  std::size_t semi = 0;
  std::size_t env = 0;
  for (const FxPrim& p : w.resource<Seen>().prims) {
    if (p.layer == SEMI_LAYER) {
      ++semi;
      // The part's own transform, propagated this frame, moves its corners.
      EXPECT_EQ(p.corners[0].x, 10.0f);
      EXPECT_EQ(p.corners[3].x, 13.0f);
    } else {
      ++env;
      EXPECT_EQ(p.tpage, 0x0185);
    }
  }
  EXPECT_EQ(semi, 1u) << "the hidden copy is left out";
  EXPECT_EQ(env, 1u);
  // The frame took the list: the next frame starts from an empty one.
  EXPECT_TRUE(w.resource<FxPrims>().prims.empty());

  app.update();
  EXPECT_EQ(w.resource<Seen>().prims.size(), 2u) << "one frame's worth, not two";
}

TEST(PsxfxFrameSteps, AVisiblePartsObjectReachesTheFramesListFacingTheChaseCamera) {
  engine::App app;
  effects_app(app);
  parts_plugin(app);
  engine::World& w = app.world();
  constexpr std::uint16_t PARTS_PAGE = 0x0033;
  PartsObj parts;
  PartQuad quad;
  quad.centre = {0, 0, -5};
  quad.offsets = {{{-8, -8}, {8, -8}, {-8, 8}, {8, 8}}};
  quad.tpage = PARTS_PAGE;
  parts.quads = {quad};
  w.spawn(parts, engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Visible,
          engine::InheritedVisibility{});
  w.spawn(parts, engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::Hidden,
          engine::InheritedVisibility{});

  // The first frame propagates the visibility the parts step reads in the next.
  app.update();
  app.update();
  std::size_t found = 0;
  for (const FxPrim& p : w.resource<Seen>().prims) {
    if (p.tpage != PARTS_PAGE) continue;
    ++found;
    // The camera looks down -z unturned: the quad spans x in the view's right.
    EXPECT_NEAR(p.centre.z, -5.0f, 1e-6f);
    float min_x = p.corners[0].x;
    float max_x = p.corners[0].x;
    for (const auto& c : p.corners) {
      min_x = std::min(min_x, c.x);
      max_x = std::max(max_x, c.x);
    }
    EXPECT_NEAR(max_x - min_x, 16.0f / 128.0f, 1e-6f);
  }
  EXPECT_EQ(found, 1u) << "the hidden copy is left out";
}

}  // namespace
}  // namespace psxfx_frame_steps_test
}  // namespace gw::game
