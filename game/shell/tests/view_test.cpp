// The race view: pose conversion and blending, the cameras spawned at boot, the chase cameras,
// the sky and the player kart following the poses, the viewports and the border bars.
#include "shell/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/constants.hpp>
#include <variant>
#include <vector>

#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "fx/psxfx.hpp"
#include "karts/karts.hpp"
#include "scene/parts.hpp"
#include "scene/psxmesh.hpp"
#include "scene/scene.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"

namespace gw::game {
namespace view_test {
namespace {

using engine::Entity;
using engine::Transform;
using engine::World;
namespace render = engine::render;

// Matrix words are fixed point with 4096 for 1.0, so this is the rotation that turns nothing.
// Camera poses built with it keep rotation out of the position checks.
constexpr std::array<std::int32_t, 9> IDENTITY = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

// The same rotation (q and -q are one rotation).
void expect_rotation(glm::quat got, glm::quat want, float tol = 1e-5f) {
  // For unit quaternions the dot product is the cosine of half the angle between the two
  // rotations, and its absolute value makes q and -q equal. The default tolerance of 1e-5
  // therefore accepts a difference of up to about 0.009 radians.
  EXPECT_NEAR(std::fabs(glm::dot(got, want)), 1.0f, tol)
      << "got (" << got.w << ", " << got.x << ", " << got.y << ", " << got.z << ")";
}

void expect_vec(glm::vec3 got, glm::vec3 want, float tol = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST(PoseConversion, MatrixWordsToRotation) {
  expect_rotation(pose_matrix_to_quat(IDENTITY), glm::quat(1, 0, 0, 0));
  // m1 = 4096, m3 = -4096: after the sign changes x goes to -y, a quarter turn about z.
  const glm::quat quarter = pose_matrix_to_quat({0, 4096, 0, -4096, 0, 0, 0, 0, 4096});
  // The first three words say where x lands: (0, 4096, 0) is +y in the pose's axes and -y after
  // the conversion. The vector check below pins the direction of the turn separately from the
  // quaternion.
  expect_rotation(quarter, glm::angleAxis(-glm::half_pi<float>(), glm::vec3(0, 0, 1)));
  expect_vec(quarter * glm::vec3(1, 0, 0), {0, -1, 0});
  // The other three branches: half turns about x, y and z.
  struct Case {
    const char* name;
    std::array<std::int32_t, 9> m;
    glm::vec3 axis;
  };
  // Each half turn has a diagonal sum of -1, which makes w zero, so the quaternion can't be found
  // by dividing by w. The conversion has to start from the largest diagonal entry instead, and
  // each case makes a different entry the largest. Negating y and z leaves the diagonal as it is.
  const Case cases[] = {{"about x", {4096, 0, 0, 0, -4096, 0, 0, 0, -4096}, {1, 0, 0}},
                        {"about y", {-4096, 0, 0, 0, 4096, 0, 0, 0, -4096}, {0, 1, 0}},
                        {"about z", {-4096, 0, 0, 0, -4096, 0, 0, 0, 4096}, {0, 0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_rotation(pose_matrix_to_quat(c.m), glm::angleAxis(glm::pi<float>(), c.axis));
  }
  // Positions are divided by 4096 with y and z negated: 8192 becomes -2 and -2048 becomes +0.5.
  expect_vec(pose_position({4096, 8192, -2048}), {1, -2, 0.5f});
}

TEST(PoseConversion, BlendsByTheOverstepFraction) {
  // After conversion b is (1, -1, -1), so each expected component below is the blend fraction
  // itself with the sign of its axis.
  const std::array<std::int32_t, 3> a{0, 0, 0}, b{4096, 4096, 4096};
  expect_vec(pose_position_blend(a, b, 0), {0, 0, 0});
  expect_vec(pose_position_blend(a, b, 0.999f), {0.999f, -0.999f, -0.999f});
  expect_vec(pose_position_blend(a, b, 0.25f), {0.25f, -0.25f, -0.25f});

  // Both rotations share one axis and start from angle 0, so a constant-speed blend must give
  // exactly the fraction of 1 radian as its angle.
  const glm::quat older = glm::angleAxis(0.0f, glm::vec3(0, 1, 0));
  const glm::quat newer = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
  expect_rotation(pose_slerp(older, newer, 0), older);
  expect_rotation(pose_slerp(older, newer, 0.999f), glm::angleAxis(0.999f, glm::vec3(0, 1, 0)));
  expect_rotation(pose_slerp(older, newer, 0.5f), glm::angleAxis(0.5f, glm::vec3(0, 1, 0)));
  // Opposite hemispheres: the newer one is negated, so the blend takes the short way.
  const glm::quat far_side = -glm::angleAxis(0.4f, glm::vec3(0, 1, 0));
  // The dot product here is -cos(0.2), about -0.98. Without the negation the halfway point would
  // be about 2.94 radians round the other way instead of 0.2.
  expect_rotation(pose_slerp(older, far_side, 0.5f), glm::angleAxis(0.2f, glm::vec3(0, 1, 0)));
  // Nearly equal rotations: the normalised linear blend, still unit length.
  const glm::quat near = glm::angleAxis(1e-5f, glm::vec3(0, 1, 0));
  // cos(5e-6) rounds to 1.0f, so the usual slerp weights would divide by a sine of zero. The
  // length check catches both a NaN and a linear blend that was left unnormalised.
  EXPECT_NEAR(glm::length(pose_slerp(older, near, 0.5f)), 1.0f, 1e-6f);
}

TEST(PoseConversion, KartRotationFromMatrixOrHeading) {
  RenderPose pose;
  // A full turn is 4096 heading units, so 1024 is a quarter turn, negated about y by the
  // conversion. The matrix is left at its default here, which is what makes the heading count.
  pose.kart_heading = 1024;
  expect_rotation(kart_matrix_to_quat(pose),
                  glm::angleAxis(-glm::half_pi<float>(), glm::vec3(0, 1, 0)));
  // The heading is still 1024, so this also shows that a filled matrix takes precedence over it.
  pose.kart_matrix = {0, 4096, 0, -4096, 0, 0, 0, 0, 4096};
  expect_rotation(kart_matrix_to_quat(pose), pose_matrix_to_quat(pose.kart_matrix));
}

// A world with the stores and clock the view systems use.
struct ViewWorld {
  World world;
  // The fixed clock supplies the blend fraction, and the two stores hold the mesh and material
  // that the border bars refer to by handle. They have to be in place before spawn_view runs.
  ViewWorld() {
    world.insert_resource(engine::FixedTime{});
    world.insert_resource(MeshStore{});
    world.insert_resource(MaterialStore{});
  }
  // f is a fraction of one fixed step, not seconds. Scaling it by the timestep lets a test name
  // the blend factor directly, whatever the tick rate is.
  void overstep(float f) {
    auto& fixed = world.resource_mut<engine::FixedTime>();
    fixed.overstep = engine::duration_from_secs(f * engine::secs_f64(fixed.timestep));
  }
  // Spawning goes through queued commands, so the queue is applied here; the queries in one() and
  // cam() rely on the entities already existing. Resources that shape the cameras, such as
  // Settings and ClearColour, must be inserted before this call.
  void spawn_view() {
    view_cameras_spawn(world);
    world.apply_commands();
  }
  // Finds the one camera that carries the marker; none or several is a test failure. EXPECT is
  // used because the ASSERT macros return without a value and can't be used in a function that
  // returns an Entity.
  template <class Marker>
  Entity one() {
    auto e = world.query<const render::Camera>().with<Marker>().single();
    EXPECT_TRUE(e.has_value());
    return *e;
  }
  template <class Marker>
  const render::Camera& cam() {
    return *world.get<render::Camera>(one<Marker>());
  }
};

TEST(ViewCameras, SpawnedAtBootWithTheirLayersOrdersAndClearing) {
  ViewWorld v;
  Settings settings = settings_default_map();
  settings.values["msaa"] = "4";
  v.world.insert_resource(settings);
  v.world.insert_resource(ClearColour{1, 0, 0, 1});
  v.spawn_view();

  const render::Camera& chase = v.cam<ChaseCamera>();
  EXPECT_EQ(chase.order, 0);
  EXPECT_TRUE(chase.active);
  ASSERT_TRUE(chase.clear_color.has_value());
  EXPECT_EQ(*chase.clear_color, glm::vec4(1, 0, 0, 1));
  // The expected count goes through the same settings helper, so this checks that the setting
  // reaches the camera, not how its text is parsed.
  EXPECT_EQ(chase.msaa_samples, settings_msaa_samples(settings));
  EXPECT_FLOAT_EQ(std::get<render::Perspective>(chase.projection).fov_y, 2 * std::atan(0.75f));
  EXPECT_FLOAT_EQ(std::get<render::Perspective>(chase.projection).near, 0.05f);
  EXPECT_EQ(v.world.get<Transform>(v.one<ChaseCamera>())->translation, glm::vec3(0, 3, 8));

  struct Case {
    const char* name;
    Entity e;
    std::vector<unsigned> layers;
    int order;
    bool active;
    bool clears;
  };
  // The orders leave 1 free on purpose: once far camera 1 is attached it takes order 0 and chase
  // camera 1 moves to 1, still ahead of view 2 at 2 and 3. Only chase camera 1 clears at boot, so
  // the later cameras add to the picture instead of wiping it.
  const Case cases[] = {
      {"chase 1", v.one<ChaseCamera>(), {0, 13}, 0, true, true},
      {"chase 2", v.one<ChaseCamera2>(), {0, 14}, 3, false, false},
      {"far 2", v.one<FarCamera2>(), {1, 12, 16}, 2, false, false},
      {"bars", v.one<BarCamera>(), {5}, 20, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::RenderLayers want = engine::RenderLayers::none();
    // with() returns a new set and leaves the old one alone, so the result has to be assigned
    // back.
    for (const unsigned l : c.layers) want = want.with(l);
    EXPECT_EQ(engine::render_layers_of(v.world, c.e), want);
    const render::Camera& cam = *v.world.get<render::Camera>(c.e);
    EXPECT_EQ(cam.order, c.order);
    EXPECT_EQ(cam.active, c.active);
    EXPECT_EQ(cam.clear_color.has_value(), c.clears);
    EXPECT_FALSE(engine::render_layers_of(v.world, c.e).contains(3)) << "no race camera: HUD";
  }
  // As a child of chase camera 2, the far camera moves with it, so chase_cameras_follow has only
  // the parent to place.
  EXPECT_EQ(v.world.parent_of(v.one<FarCamera2>()), v.one<ChaseCamera2>());
  EXPECT_TRUE(v.world.has<View2>(v.one<FarCamera2>()));
  EXPECT_TRUE(v.world.has<View2>(v.one<ChaseCamera2>()));
  // Half the tangent of the one-view field, because a split view has half the height. The width
  // seen stays the same: 0.75 * 1440/1080 and 0.375 * 1440/540 are both 1.
  EXPECT_FLOAT_EQ(std::get<render::Perspective>(v.cam<FarCamera2>().projection).fov_y,
                  2 * std::atan(0.375f));
  EXPECT_FALSE(v.world.query<const FarCamera>().single().has_value()) << "attached later";

  const auto bars = v.world.query<const Bar>().entities();
  ASSERT_EQ(bars.size(), 4u);
  // The bars start hidden and share one mesh; border_bars_apply gives each its size through the
  // Transform scale, so the mesh itself must not be resized for a single bar.
  for (const Entity b : bars) {
    EXPECT_EQ(*v.world.get<engine::Visibility>(b), engine::Visibility::Hidden);
    EXPECT_EQ(*v.world.get<render::MeshHandle>(b), *v.world.get<render::MeshHandle>(bars[0]));
    EXPECT_EQ(engine::render_layers_of(v.world, b), engine::RenderLayers::layer(5));
  }
  const render::Material* black =
      v.world.resource<MaterialStore>().get(*v.world.get<render::MaterialHandle>(bars[0]));
  ASSERT_NE(black, nullptr);
  EXPECT_EQ(black->base_color, glm::vec4(0, 0, 0, 1));
}

TEST(ViewCameras, FarCameraOneCopiesTheChaseCameraAndTakesOverTheClear) {
  ViewWorld v;
  v.world.insert_resource(ClearColour{0, 0, 1, 1});
  v.spawn_view();
  const Entity chase = v.one<ChaseCamera>();
  render::Camera copy = *v.world.get<render::Camera>(chase);
  copy.projection = render::Orthographic{};  // whatever its kind, the far camera copies it
  // Two samples and an orthographic projection differ from what spawn_view set up, so a far camera
  // built from defaults instead of the passed copy would fail below.
  copy.msaa_samples = 2;
  *v.world.get_mut<render::Camera>(chase) = copy;
  engine::Commands commands = v.world.commands();
  far_camera_spawn(commands, chase, copy);
  v.world.apply_commands();

  const Entity far = v.one<FarCamera>();
  EXPECT_EQ(v.world.parent_of(far), chase);
  const render::Camera& f = *v.world.get<render::Camera>(far);
  EXPECT_TRUE(std::holds_alternative<render::Orthographic>(f.projection));
  EXPECT_EQ(f.msaa_samples, 2u);
  EXPECT_EQ(f.order, 0);
  // The clear moves to the far camera because it now draws first. If the chase camera kept its
  // clear colour at order 1, it would erase the distant scene drawn at order 0.
  EXPECT_EQ(f.clear_color, std::optional<glm::vec4>(glm::vec4(0, 0, 1, 1)));
  EXPECT_EQ(engine::render_layers_of(v.world, far),
            engine::RenderLayers::layer(1).with(6).with(15));
  // The local transform is the identity, so the far camera sees from exactly the eye of its
  // parent.
  EXPECT_EQ(*v.world.get<Transform>(far), Transform{});
  const render::Camera& c = *v.world.get<render::Camera>(chase);
  EXPECT_EQ(c.order, 1);
  EXPECT_FALSE(c.clear_color.has_value());
}

// Builds a pose whose cameras sit on the x axis, in raw units of 1/4096. An empty argument leaves
// that camera's present flag untouched, which is how the tests make a pose without it.
RenderPose pose_with(std::optional<std::int32_t> cam_x, std::optional<std::int32_t> cam2_x) {
  RenderPose p;
  if (cam_x) {
    p.cam_present = 1;
    p.cam.eye = {*cam_x, 0, 0};
    p.cam.matrix = IDENTITY;
  }
  if (cam2_x) {
    p.cam2_present = 1;
    p.cam2.eye = {*cam2_x, 0, 0};
    p.cam2.matrix = IDENTITY;
  }
  return p;
}

TEST(ChaseCameras, FollowTheBlendedCamerasOfTheLastTwoTicks) {
  ViewWorld v;
  v.spawn_view();
  RaceRes race;
  // View 1 goes from 0 to 1 and view 2 from 10 to 20 (40960 / 4096 and 81920 / 4096). A quarter of
  // the way gives 0.25 and 12.5. The distinct ranges would expose a mix-up between the views.
  race.pose_prev = pose_with(0, 40960);
  race.pose = pose_with(4096, 81920);
  v.world.insert_resource(std::move(race));
  v.overstep(0.25f);
  chase_cameras_follow(v.world);
  expect_vec(v.world.get<Transform>(v.one<ChaseCamera>())->translation, {0.25f, 0, 0});
  expect_vec(v.world.get<Transform>(v.one<ChaseCamera2>())->translation, {12.5f, 0, 0});

  // An older pose without view 2's camera: no movement within the tick.
  v.world.resource_mut<RaceRes>().pose_prev = pose_with(0, std::nullopt);
  chase_cameras_follow(v.world);
  expect_vec(v.world.get<Transform>(v.one<ChaseCamera2>())->translation, {20, 0, 0});
}

TEST(ChaseCameras, SitBehindThePlayerKartWhenThePoseHasNoCamera) {
  ViewWorld v;
  v.spawn_view();
  v.world.insert_resource(RaceRes{});
  Transform kart = Transform::from_xyz(10, 0, 5);
  kart.rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));  // -z turns to -x
  const Entity k = v.world.spawn(kart, PlayerKart{});
  chase_cameras_follow(v.world);
  const Transform& cam = *v.world.get<Transform>(v.one<ChaseCamera>());
  // The camera sits 6 units along the kart's own -z and 2.5 above it. The quarter turn makes -z
  // point to -x, so x is 10 - 6 = 4. The kart's back is therefore its -z side, while a camera
  // looks along its own -z.
  expect_vec(cam.translation, {4, 2.5f, 5});
  // Looking at 0.8 above the kart.
  const glm::vec3 ahead = glm::normalize(glm::vec3(10, 0.8f, 5) - cam.translation);
  expect_vec(cam.rotation * glm::vec3(0, 0, -1), ahead);
  EXPECT_NEAR((cam.rotation * glm::vec3(1, 0, 0)).y, 0.0f, 1e-5f) << "+y stays up";

  // Two player karts: nothing is changed.
  v.world.spawn(kart, PlayerKart{});
  // The first kart moves so that following it would show, with the camera ending up at x = 50 - 6
  // = 44. Picking either of two player karts would be arbitrary, so the camera keeps its last
  // place.
  v.world.get_mut<Transform>(k)->translation = {50, 0, 0};
  chase_cameras_follow(v.world);
  expect_vec(v.world.get<Transform>(v.one<ChaseCamera>())->translation, {4, 2.5f, 5});
}

TEST(SkyFollow, EachSkyStaysOnTheEyeThatDrawsIt) {
  ViewWorld v;
  v.spawn_view();
  v.world.get_mut<Transform>(v.one<ChaseCamera>())->translation = {1, 2, 3};
  v.world.get_mut<Transform>(v.one<ChaseCamera2>())->translation = {7, 8, 9};
  // Rotation and scale are set away from their defaults to prove that following the eye writes
  // only the translation.
  Transform turned;
  turned.rotation = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
  turned.scale = glm::vec3(2);
  const Entity sky1 = v.world.spawn(turned, Sky{});
  // View 2's sky carries both markers, so a query for Sky alone matches it too; Sky2 is what
  // selects the other camera.
  const Entity sky2 = v.world.spawn(turned, Sky{}, Sky2{});
  sky_follow_cameras(v.world);
  EXPECT_EQ(v.world.get<Transform>(sky1)->translation, glm::vec3(1, 2, 3));
  EXPECT_EQ(v.world.get<Transform>(sky2)->translation, glm::vec3(7, 8, 9));
  EXPECT_EQ(v.world.get<Transform>(sky1)->rotation, turned.rotation);
  EXPECT_EQ(v.world.get<Transform>(sky2)->scale, glm::vec3(2));

  // Without a single chase camera 2, view 2's sky sits on camera 1.
  v.world.despawn(v.one<ChaseCamera2>());
  sky_follow_cameras(v.world);
  EXPECT_EQ(v.world.get<Transform>(sky2)->translation, glm::vec3(1, 2, 3));
}

TEST(PlayerKartPose, BlendsTheKartBetweenTheLastTwoTicks) {
  ViewWorld v;
  RaceRes race;
  race.pose_prev.kart_position = {0, 0, 0};
  // Converted, the newer position is (2, 1, -1), and half of it is the expected (1, 0.5, -0.5).
  // Heading 1024 is a turn of -90 degrees, so halfway from heading 0 is -45. No matrix is set, so
  // the rotation comes from the heading.
  race.pose.kart_position = {8192, -4096, 4096};
  race.pose.kart_heading = 1024;
  v.world.insert_resource(std::move(race));
  Transform start;
  start.scale = glm::vec3(3);
  const Entity k = v.world.spawn(start, PlayerKart{});
  v.overstep(0.5f);
  player_kart_pose(v.world);
  const Transform& t = *v.world.get<Transform>(k);
  expect_vec(t.translation, {1, 0.5f, -0.5f});
  expect_rotation(t.rotation, glm::angleAxis(-glm::quarter_pi<float>(), glm::vec3(0, 1, 0)));
  EXPECT_EQ(t.scale, glm::vec3(3));
}

// ---- viewports and bars ----------------------------------------------------------------------

struct Rects {
  std::optional<Viewport> chase1, far1, chase2, far2, hud;
  bool view2_active = false;
};

// Copies the camera's viewport into the game's own Viewport type, so that results compare directly
// with the expected rectangles, and keeps the no-viewport case apart from a full-size rectangle.
std::optional<Viewport> viewport_of(const render::Camera& c) {
  if (!c.viewport) return std::nullopt;
  return Viewport{c.viewport->x, c.viewport->y, c.viewport->width, c.viewport->height};
}

struct ViewportWorld : ViewWorld {
  // Adds the two cameras that don't exist at boot: far camera 1 and a HUD camera. spawn_view comes
  // first because the far camera needs the chase camera as its parent and as the source of its
  // settings.
  ViewportWorld() {
    spawn_view();
    const Entity chase = one<ChaseCamera>();
    engine::Commands commands = world.commands();
    far_camera_spawn(commands, chase, *world.get<render::Camera>(chase));
    render::Camera hud;
    hud.projection = render::Orthographic{};
    world.spawn(hud, HudCamera{});
    world.apply_commands();
  }
  Rects rects() {
    return {
        viewport_of(cam<ChaseCamera>()),  viewport_of(cam<FarCamera>()),
        viewport_of(cam<ChaseCamera2>()), viewport_of(cam<FarCamera2>()),
        viewport_of(cam<HudCamera>()),    cam<ChaseCamera2>().active && cam<FarCamera2>().active};
  }
  // Works only for perspective cameras: std::get throws on any other projection, so the HUD and
  // bar cameras can't be passed.
  float fov(Entity e) {
    return std::get<render::Perspective>(world.get<render::Camera>(e)->projection).fov_y;
  }
};

TEST(Viewports, CasesOfTheGameRectangleAndSplitScreen) {
  const Viewport native{0, 0, 1920, 1080};
  // At 4:3 a height of 1080 gives a width of 1440, and the remaining 480 pixels are shared as 240
  // on each side. The assertion fixes these numbers because the cases below are built on them.
  const Viewport four_three = screen_game_viewport_by(PictureOffset{}, 1920, 1080, true);
  ASSERT_EQ(four_three, (Viewport{240, 0, 1440, 1080}));
  struct Case {
    const char* name;
    std::uint32_t w, h;
    Viewport game;
    bool split;
    Rects want;
  };
  const Viewport top{240, 0, 1440, 540}, bottom{240, 540, 1440, 540};
  // A game rectangle equal to the window leaves the viewports unset. The last case shows that
  // splitting cuts only the race cameras: the HUD keeps the whole rectangle. Of 1081 rows the top
  // view gets 540 and the bottom one 541, so no row is left undrawn.
  const Case cases[] = {
      {"native, one view", 1920, 1080, native, false, {}},
      {"4:3, one view",
       1920,
       1080,
       four_three,
       false,
       {four_three, four_three, four_three, four_three, four_three, false}},
      {"4:3, split", 1920, 1080, four_three, true, {top, top, bottom, bottom, four_three, true}},
      {"odd height, split",
       1920,
       1081,
       {0, 0, 1920, 1081},
       true,
       {Viewport{0, 0, 1920, 540}, Viewport{0, 0, 1920, 540}, Viewport{0, 540, 1920, 541},
        Viewport{0, 540, 1920, 541}, std::nullopt, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewportWorld v;
    view_viewports_apply(v.world, c.w, c.h, c.game, c.split);
    const Rects got = v.rects();
    EXPECT_EQ(got.chase1, c.want.chase1);
    EXPECT_EQ(got.far1, c.want.far1);
    EXPECT_EQ(got.chase2, c.want.chase2);
    EXPECT_EQ(got.far2, c.want.far2);
    EXPECT_EQ(got.hud, c.want.hud);
    EXPECT_EQ(got.view2_active, c.want.view2_active);
    const float fov = c.split ? FOV_SPLIT : FOV_ONE_VIEW;
    // The field of view is checked on view 2's cameras even when they are off, so they are already
    // right when they are switched on.
    for (const Entity e :
         {v.one<ChaseCamera>(), v.one<FarCamera>(), v.one<ChaseCamera2>(), v.one<FarCamera2>()})
      EXPECT_FLOAT_EQ(v.fov(e), fov);
  }
}

TEST(Viewports, EndingSplitScreenSwitchesViewTwoOffInTheSameFrame) {
  ViewportWorld v;
  const Viewport g{240, 0, 1440, 1080};
  view_viewports_apply(v.world, 1920, 1080, g, true);
  ASSERT_TRUE(v.rects().view2_active);
  // One call must both switch view 2 off and give view 1 the full rectangle and field of view
  // back; otherwise a frame would show half a picture or two views on top of each other.
  view_viewports_apply(v.world, 1920, 1080, g, false);
  const Rects got = v.rects();
  EXPECT_FALSE(got.view2_active);
  EXPECT_EQ(got.chase1, g);
  EXPECT_EQ(got.far1, g);
  EXPECT_FLOAT_EQ(v.fov(v.one<ChaseCamera>()), FOV_ONE_VIEW);
}

TEST(ViewportsAndBars, WriteOnlyWhatDiffers) {
  engine::App app;
  World& w = app.world();
  view_cameras_spawn(w);
  w.apply_commands();
  std::vector<std::size_t> cameras, bars;
  const Viewport g{240, 0, 1440, 1080};
  // Runs with the same input every frame, so only the first run has anything to change.
  app.add_system(engine::schedules::UPDATE, "apply", [g](World& world) {
    view_viewports_apply(world, 1920, 1080, g, true);
    border_bars_apply(world, 1920, 1080, g);
  });
  // Counts the components changed since its own previous run. It has to run after "apply" to see
  // that system's writes in the same frame.
  app.add_system(
         engine::schedules::UPDATE, "watch",
         [&](World& world) {
           cameras.push_back(world.query<const render::Camera>().changed<render::Camera>().count());
           bars.push_back(world.query<const Bar>().changed<Transform>().count() +
                          world.query<const Bar>().changed<engine::Visibility>().count());
         })
      .after("apply");
  engine::run_frames(app, 3);
  // In the first frame everything is new to the watcher: four cameras, as far camera 1 and the HUD
  // are not spawned here, and a Transform plus a Visibility for each of the four bars. The zeros
  // after that prove that unchanged values are compared and not written again, which would mark
  // them as changed.
  EXPECT_EQ(cameras, (std::vector<std::size_t>{4, 0, 0}));
  EXPECT_EQ(bars, (std::vector<std::size_t>{8, 0, 0}));
}

TEST(Viewports, NothingWithoutAWindow) {
  ViewportWorld v;
  // Split screen is requested, so view 2 staying off shows that the missing window stops the
  // update before it touches a camera.
  v.world.insert_resource(SplitScreen{1});
  view_viewports_update(v.world);
  border_bars_update(v.world);
  EXPECT_FALSE(v.rects().view2_active);
  EXPECT_FALSE(v.rects().chase1.has_value());
  for (const Entity b : v.world.query<const Bar>().entities())
    EXPECT_EQ(*v.world.get<engine::Visibility>(b), engine::Visibility::Hidden);
}

TEST(BorderBars, CoverWhatLiesOutsideTheGameRectangle) {
  struct Want {
    bool shown;
    glm::vec3 position, scale;
  };
  struct Case {
    const char* name;
    std::uint32_t w, h;
    Viewport game;
    std::array<Want, 4> bars;
  };
  // The bars are listed left, right, top, bottom, in pixels from the window's centre with y up. In
  // the wide window the left bar covers x 0 to 240: its centre 120 minus 960 is -840. In the tall
  // one the bottom bar covers rows 700 to 1000: 500 minus the centre row 850 is -350, with a
  // height of 300.
  const Case cases[] = {
      {"native: all hidden", 1920, 1080, {0, 0, 1920, 1080}, {}},
      {"4:3 in a wide window",
       1920,
       1080,
       {240, 0, 1440, 1080},
       {Want{true, {-840, 0, 0}, {240, 1080, 1}}, Want{true, {840, 0, 0}, {240, 1080, 1}}, Want{},
        Want{}}},
      {"4:3 in a tall window, moved up by the offset",
       800,
       1000,
       {0, 100, 800, 600},
       {Want{}, Want{}, Want{true, {0, 450, 0}, {800, 100, 1}},
        Want{true, {0, -350, 0}, {800, 300, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewWorld v;
    v.spawn_view();
    border_bars_apply(v.world, c.w, c.h, c.game);
    // The camera's area must match the window size so that one unit is one pixel; the bar
    // positions and scales depend on it.
    const auto area = std::get<render::FixedArea>(
        std::get<render::Orthographic>(v.cam<BarCamera>().projection).scaling);
    EXPECT_EQ(area.width, static_cast<float>(c.w));
    EXPECT_EQ(area.height, static_cast<float>(c.h));
    const auto bars = v.world.query<const Bar>().entities();
    ASSERT_EQ(bars.size(), 4u);
    // Bars are matched to the expected values by index, so this relies on the query returning them
    // in left, right, top, bottom order.
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const bool shown = *v.world.get<engine::Visibility>(bars[i]) == engine::Visibility::Visible;
      EXPECT_EQ(shown, c.bars[i].shown);
      // A hidden bar's transform is not checked, as it has no effect on the picture.
      if (!c.bars[i].shown) continue;
      const Transform& t = *v.world.get<Transform>(bars[i]);
      EXPECT_EQ(t.translation, c.bars[i].position);
      EXPECT_EQ(t.scale, c.bars[i].scale);
      EXPECT_EQ(t.rotation, glm::quat(1, 0, 0, 0));
    }
  }
}

TEST(BorderBars, RectanglesAroundTheGame) {
  // A BarRect holds edges, not a size: left, top, right, bottom. The right bar starts at 240 +
  // 1440 = 1680. The top and bottom bars span only the game's width, so they don't overlap the
  // side bars, and here they have no height, which is the case that border_bars_apply hides.
  EXPECT_EQ(view_bar_rects(1920, 1080, {240, 0, 1440, 1080}),
            (std::array<BarRect, 4>{BarRect{0, 0, 240, 1080}, BarRect{1680, 0, 1920, 1080},
                                    BarRect{240, 0, 1680, 0}, BarRect{240, 1080, 1680, 1080}}));
  // The halves keep the rectangle's own offset: the lower one starts at 20 + 540 = 560 and takes
  // the odd row, 1081 - 540 = 541.
  EXPECT_EQ(view_split_halves({10, 20, 100, 1081}),
            (std::array<Viewport, 2>{Viewport{10, 20, 100, 540}, Viewport{10, 560, 100, 541}}));
}

}  // namespace
}  // namespace view_test
}  // namespace gw::game
