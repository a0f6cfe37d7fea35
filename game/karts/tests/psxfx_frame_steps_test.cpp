// The effects plugin's per-frame steps, run through the application's schedules with no GPU: the
// chase camera is tagged, the semi-transparent parts and the environment-mapped scenery reach the
// frame's list after the transforms and the visibility are propagated, and the list is taken
// for the frame once collected.
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/render/frame.hpp"
#include "karts/psxfx.hpp"
#include "scene/envmap.hpp"
#include "scene/parts.hpp"
#include "shell/boot.hpp"
#include "shell/settings.hpp"

namespace gw::game {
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

}  // namespace
}  // namespace gw::game
