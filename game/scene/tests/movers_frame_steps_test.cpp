// The movers plugin's per-frame steps, run through the application's schedules: a mover takes
// the shown frame's slot pose, the hide list hides its scenery and the look override places the
// chase camera; the frame's effect scene has had the course lights.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/app/app.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "fx/effects.hpp"
#include "fx/fxscene.hpp"
#include "scene/movers.hpp"
#include "scene/parts.hpp"
#include "scene/sceneobjs.hpp"
#include "services/boot.hpp"
#include "services/settings.hpp"
#include "shell/driver.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/course_fixture.hpp"

namespace gw::game {
namespace {

// Sets an environment variable for one test and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void movers_app(engine::App& app) {
  app.add_plugins(engine::default_plugins());
  app.insert_resource(settings_default_map());
  app.insert_resource(Resets{});
  movers_plugin(app);
}

TEST(MoversFrameSteps, AMoverFollowsTheShownFrameAndAHiddenSlotHidesIt) {
  engine::App app;
  movers_app(app);
  engine::World& w = app.world();
  Mover m;
  m.slot = 3;
  const engine::Entity mover = w.spawn(m, engine::Transform{}, engine::Visibility::Visible);

  MoverPosesFrame frame;
  SlotPose pose;
  pose.pos = std::array<float, 3>{128.0f, 0.0f, 0.0f};
  frame.poses.emplace_back(std::int16_t{3}, pose);
  w.insert_resource(MoverPoses{frame});
  app.update();
  // One course unit of layer 1 is 32/4096 of a metre.
  EXPECT_NEAR(w.get<engine::Transform>(mover)->translation.x, 1.0f, 1e-5f);
  EXPECT_EQ(*w.get<engine::Visibility>(mover), engine::Visibility::Visible);

  frame.hidden = {3};
  w.insert_resource(MoverPoses{frame});
  app.update();
  EXPECT_EQ(*w.get<engine::Visibility>(mover), engine::Visibility::Hidden);
}

TEST(MoversFrameSteps, TheHideListAndTheLookOverrideActInAFrame) {
  const ScopedEnv hide("GWR_HIDE", "2-4");
  const ScopedEnv look("GWR_LOOK", "4096,0,0,4096,0,4096");
  engine::App app;
  movers_app(app);
  engine::World& w = app.world();
  const engine::Entity kept = w.spawn(TrackObject{1}, engine::Visibility::Visible);
  const engine::Entity hidden = w.spawn(TrackObject{3}, engine::Visibility::Visible);
  const engine::Entity camera = w.spawn(engine::Transform{}, ChaseCamera{});
  app.update();
  EXPECT_EQ(*w.get<engine::Visibility>(kept), engine::Visibility::Visible);
  EXPECT_EQ(*w.get<engine::Visibility>(hidden), engine::Visibility::Hidden);
  EXPECT_EQ(w.get<engine::Transform>(camera)->translation, glm::vec3(32.0f, 0.0f, 0.0f));
}

TEST(MoversFrameStepsDeathTest, TheFramesEffectSceneHasHadTheCourseLightsAfterAFrame) {
  testing::in_child([] {
    engine::App app;
    app.add_plugins(engine::default_plugins());
    testing::boot_for_driver(app.world(),
                             {"--skip-title", "--course", std::to_string(testkit::RACE_COURSE_ID)});
    engine::World& w = app.world();
    if (!w.has_resource<Resets>()) w.insert_resource(Resets{});
    movers_plugin(app);
    race_tick_driver(w);
    w.insert_resource(FxTables{});
    w.insert_resource(FxScene{});
    app.update();
    EXPECT_TRUE(w.resource<FxScene>().lights_done);
  });
}

}  // namespace
}  // namespace gw::game
