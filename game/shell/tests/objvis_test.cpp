// Course object visibility: the static selection once per start, the per-tick selection from the
// game's zones, paths and masks for one or two views, the course grid's slots, the diagnostic
// line, and far camera 1 attached once per start.
#include "shell/objvis.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "assets/dat_vis.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "fx/psxfx.hpp"
#include "scene/parts.hpp"
#include "scene/scene.hpp"
#include "scene/sceneobjs.hpp"
#include "shell/startup.hpp"
#include "shell/view.hpp"
#include "testkit/dat.hpp"

namespace gw::game {
namespace objvis_test {
namespace {

using engine::Entity;
using engine::Visibility;

constexpr std::array<std::int32_t, 9> IDENTITY = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

// Objects 0 and 1 ahead of a path along +z, object 2 behind it and in no mask. Zone 0 (around
// the path): node 0 shows object 0, node 1 objects 0 and 1, node 2 object 1. Zone 1 (off to the
// side) has no path, so it shows every group.
assets::CourseDat test_course() {
  testkit::DatBuilder b = testkit::dat_path_zone_course();
  b.add_object(0, {{0, 0, -5000}, 100, 0x01, 0, 0});
  // These two corners span x 2000 to 3000 and z 0 to 1000. An eye at (2500, 500) is inside zone 1,
  // and one at (1500, 3900) is outside.
  b.add_points(64, {{2000, -1000, 0}, {3000, 1000, 1000}});
  b.vis.push_back({});
  auto dat = assets::dat_parse(b.build().bytes);
  // The function returns a value, so a fatal ASSERT cannot be used here; after a failed parse the
  // test goes on with an empty course.
  EXPECT_TRUE(dat.has_value());
  return dat ? std::move(*dat) : assets::CourseDat{};
}

// A camera pose word block for an eye in world units looking along +z.
CamPose cam_at(std::int32_t x, std::int32_t z) { return {{x * 32, 0, z * 32}, IDENTITY}; }

// What a test compares for one object: whether it is drawn at all, and the mask of the views that
// draw it.
struct Seen {
  bool visible;
  std::uint8_t mask;
  bool operator==(const Seen&) const = default;
};
// gtest finds this by its name and argument type, and uses it to print a readable value when a
// comparison fails.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << (s.visible ? "visible" : "hidden") << " eye " << int{s.mask};
}

struct VisApp {
  engine::App app;
  ObjVisContext context;
  std::vector<Entity> objects;

  // Builds a world with just what the visibility system reads. The one limit fills both places of
  // the pair. All three objects begin shown to both views, so a hidden one was hidden by the
  // system.
  explicit VisApp(std::int32_t limit = 20000, bool faithful = true) {
    engine::World& w = app.world();
    w.insert_resource(scene_objects_make(test_course(), {1, 1, 1}, {limit, limit}));
    Settings settings = settings_default_map();
    settings.values["faithful_draw_distance"] = faithful ? "true" : "false";
    w.insert_resource(settings);
    w.insert_resource(RaceRes{});
    for (std::uint64_t i = 0; i < 3; ++i)
      objects.push_back(w.spawn(TrackObject{i}, Visibility::Inherited, EyeMask{3}));
    // The system keeps a pointer to this object and reads the context anew on every run. Tests may
    // change the context between updates, but a VisApp must not be copied or moved.
    app.add_system(engine::schedules::UPDATE, "track_objects_visibility",
                   [this](engine::World& world) { track_objects_visibility_with(world, context); });
  }
  engine::World& world() { return app.world(); }
  // Taking RaceRes for writing marks it as changed, which the system treats as a new tick, so
  // every call here causes a new selection. A camera that is not given is marked absent and its
  // words are zeroed.
  void pose(std::optional<CamPose> cam1, std::optional<CamPose> cam2 = std::nullopt) {
    RenderPose& p = world().resource_mut<RaceRes>().pose;
    p.cam_present = cam1 ? 1 : 0;
    p.cam = cam1.value_or(CamPose{});
    p.cam2_present = cam2 ? 1 : 0;
    p.cam2 = cam2.value_or(CamPose{});
  }
  // Runs one frame and reads the result. Anything other than Hidden counts as visible.
  std::vector<Seen> run() {
    app.update();
    std::vector<Seen> out;
    for (const Entity e : objects)
      out.push_back(
          {*world().get<Visibility>(e) != Visibility::Hidden, world().get<EyeMask>(e)->value});
    return out;
  }
  const SceneObjects& scene() { return world().resource<SceneObjects>(); }
};

// Bit 0 of the mask is view 1 and bit 1 is view 2, so 3 means both. A hidden object keeps the full
// mask.
constexpr Seen SHOWN{true, 3}, HIDDEN{false, 3}, ONLY_1{true, 1}, ONLY_2{true, 2};

TEST(ObjectVisibility, PerTickSelectionFollowsZonesPathsAndZoneMemory) {
  VisApp v;
  struct Step {
    const char* name;
    CamPose cam;
    std::uint64_t zone;
    std::vector<Seen> want;
  };
  const Step steps[] = {
      {"zone 0, node 0", cam_at(0, 100), 0, {SHOWN, HIDDEN, HIDDEN}},
      {"zone 0, node 1", cam_at(0, 1900), 0, {SHOWN, SHOWN, HIDDEN}},
      {"zone 0, node 2", cam_at(0, 3900), 0, {HIDDEN, SHOWN, HIDDEN}},
      {"zone 0 remembered outside every zone", cam_at(1500, 3900), 0, {HIDDEN, SHOWN, HIDDEN}},
      {"zone 1 has no usable path: every group", cam_at(2500, 500), 1, {SHOWN, SHOWN, HIDDEN}},
      {"zone 1 remembered outside every zone", cam_at(1500, 3900), 1, {SHOWN, SHOWN, HIDDEN}},
  };
  // The steps share one VisApp because the remembered zone passes from one to the next, so their
  // order matters. The eye at (1500, 3900) is used twice and gives different objects, according to
  // the zone visited before it. View 2 has no camera, so its cursor stays at 0.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    v.pose(s.cam);
    EXPECT_EQ(v.run(), s.want);
    EXPECT_EQ(v.scene().zone_cursors[0], s.zone);
    EXPECT_EQ(v.scene().zone_cursors[1], 0u);
  }
}

TEST(ObjectVisibility, SplitScreenGivesEachObjectTheViewsThatSeeIt) {
  VisApp v;
  // View 1 is at node 0 and sees object 0, view 2 is at node 2 and sees object 1. In the next pose
  // view 1 reaches node 1 and sees both, so object 1 gets 1 | 2 = 3.
  v.pose(cam_at(0, 100), cam_at(0, 3900));
  EXPECT_EQ(v.run(), (std::vector<Seen>{ONLY_1, ONLY_2, HIDDEN}));
  v.pose(cam_at(0, 1900), cam_at(0, 3900));
  EXPECT_EQ(v.run(), (std::vector<Seen>{ONLY_1, SHOWN, HIDDEN}));
  v.pose(cam_at(2500, 500), cam_at(0, 100));
  EXPECT_EQ(v.run(), (std::vector<Seen>{SHOWN, ONLY_1, HIDDEN}));
  // Each view remembers its own zone: the first has moved to zone 1 while the second stays in zone
  // 0.
  EXPECT_EQ(v.scene().zone_cursors[0], 1u);
  EXPECT_EQ(v.scene().zone_cursors[1], 0u);
}

TEST(ObjectVisibility, TitleAndEndingUseOneViewAndTheirOwnLimits) {
  // The course's own limit (1000) is too short for objects 8900 units ahead.
  VisApp course(1000);
  course.pose(cam_at(0, 100), cam_at(0, 3900));
  EXPECT_EQ(course.run(), (std::vector<Seen>{HIDDEN, HIDDEN, HIDDEN}));

  VisApp title(1000, false);  // the setting does not matter there
  title.context.title_or_ending = true;
  title.pose(cam_at(0, 100), cam_at(0, 3900));
  // The same short limit no longer hides object 0. Camera 2 would have shown object 1, so its
  // being hidden proves that the second view is ignored, and the mask is the full 3 and not 1.
  EXPECT_EQ(title.run(), (std::vector<Seen>{SHOWN, HIDDEN, HIDDEN}));
  EXPECT_EQ(title.scene().zone_cursors[1], 0u);
}

TEST(ObjectVisibility, AFrameWithoutANewTickLeavesObjectsAlone) {
  VisApp v;
  v.pose(cam_at(0, 100));
  ASSERT_EQ(v.run(), (std::vector<Seen>{SHOWN, HIDDEN, HIDDEN}));
  // A change made by hand serves as a marker: a new selection would hide object 1 again, so its
  // staying visible shows that none was made.
  v.world().insert(v.objects[1], Visibility::Visible);
  EXPECT_EQ(v.run(), (std::vector<Seen>{SHOWN, SHOWN, HIDDEN})) << "RaceRes unchanged";
  v.world().resource_mut<RaceRes>();  // a tick
  EXPECT_EQ(v.run(), (std::vector<Seen>{SHOWN, HIDDEN, HIDDEN}));
  v.pose(std::nullopt);  // a new tick without a camera
  v.world().insert(v.objects[1], Visibility::Visible);
  EXPECT_EQ(v.run(), (std::vector<Seen>{SHOWN, SHOWN, HIDDEN}));
}

TEST(ObjectVisibility, CourseGridQuadsShowTheirSlotsObjects) {
  VisApp v;
  // A quad's id is an index into these slots, so id 1 leads to object 2. That object is in no mask
  // and can only be shown by a quad.
  v.world().resource_mut<SceneObjects>().dat.special_slots = {std::nullopt, 2, std::nullopt};
  auto live = std::make_unique<LiveRace>();
  sim::GridQuad shown, placeholder, empty_slot, outside;
  shown.level = 768, shown.id = 1;
  placeholder.level = 0, placeholder.id = 1;
  empty_slot.level = 768, empty_slot.id = 2;
  outside.level = 768, outside.id = 9;
  // None of these may show anything: the first has level 0, the second points at an empty slot,
  // and id 9 lies past the end of the three slots.
  live->session.grid_quads = {placeholder, empty_slot, outside};
  v.world().resource_mut<RaceRes>().source = std::move(live);
  v.pose(cam_at(0, 100));
  EXPECT_EQ(v.run(), (std::vector<Seen>{SHOWN, HIDDEN, HIDDEN}));
  // Writing to the resource also counts as a tick, so the added quad takes effect at the next run
  // without a new pose.
  auto& race = v.world().resource_mut<RaceRes>();
  std::get<std::unique_ptr<LiveRace>>(race.source)->session.grid_quads.push_back(shown);
  EXPECT_EQ(v.run(), (std::vector<Seen>{SHOWN, HIDDEN, SHOWN}));
  v.pose(cam_at(0, 100), cam_at(0, 3900));
  EXPECT_EQ(v.run(), (std::vector<Seen>{ONLY_1, ONLY_2, SHOWN})) << "added to both views";
}

// With the faithful setting off, object 1 is shown from the start although node 0 alone would hide
// it. Changes made by hand then survive a moved camera, until a new generation makes the selection
// again and sets the masks back to 3.
TEST(ObjectVisibility, StaticSelectionIsMadeOncePerStart) {
  VisApp v(20000, false);
  v.pose(cam_at(0, 100));
  // Object 2 is in no mask of the course: the static rules never show it.
  EXPECT_EQ(v.run(), (std::vector<Seen>{SHOWN, SHOWN, HIDDEN}));
  v.world().insert(v.objects[0], Visibility::Hidden);
  v.world().insert(v.objects[1], EyeMask{1});
  v.pose(cam_at(0, 3900));
  EXPECT_EQ(v.run(), (std::vector<Seen>{HIDDEN, ONLY_1, HIDDEN})) << "never revised";
  v.context.generation = 1;  // a relaunch
  EXPECT_EQ(v.run(), (std::vector<Seen>{SHOWN, SHOWN, HIDDEN}));
}

TEST(ObjectVisibility, FarCameraOneIsAttachedOncePerStart) {
  VisApp v;
  const auto far_cameras = [&] { return v.world().query<const FarCamera>().entities(); };
  v.run();
  EXPECT_TRUE(far_cameras().empty()) << "no chase camera yet";
  engine::render::Camera cam;
  // A value set on purpose, so that the far camera can be seen to take it over from the chase
  // camera.
  cam.msaa_samples = 4;
  const Entity chase = v.world().spawn(cam, engine::Transform{}, ChaseCamera{});
  const Entity extra = v.world().spawn(cam, engine::Transform{}, ChaseCamera{});
  v.run();
  EXPECT_TRUE(far_cameras().empty()) << "two chase cameras: wait";
  v.world().despawn(extra);
  v.run();
  // The second run must not attach another far camera.
  v.run();
  ASSERT_EQ(far_cameras().size(), 1u);
  EXPECT_EQ(v.world().parent_of(far_cameras()[0]), chase);
  EXPECT_EQ(v.world().get<engine::render::Camera>(far_cameras()[0])->msaa_samples, 4u);
  EXPECT_EQ(v.world().get<engine::render::Camera>(chase)->order, ORDER_CHASE_1);

  v.world().despawn(chase);  // a relaunch makes a new chase camera 1
  const Entity again = v.world().spawn(cam, engine::Transform{}, ChaseCamera{});
  v.context.generation = 1;
  v.run();
  // The count of one also shows that the far camera of the first start is gone and not left beside
  // the new one.
  ASSERT_EQ(far_cameras().size(), 1u);
  EXPECT_EQ(v.world().parent_of(far_cameras()[0]), again);
}

TEST(ObjectVisibility, DebugLine) {
  EXPECT_EQ(objvis_debug_line(200, {-3, 0, 125}, 4, 2, 17, 40),
            "tick 200 eye [-3, 0, 125] zone 4 node Some(2) drawn 17 of 40 entities");
  EXPECT_EQ(objvis_debug_line(0, {1, 2, 3}, 0, std::nullopt, 0, 0),
            "tick 0 eye [1, 2, 3] zone 0 node None drawn 0 of 0 entities");
}

// Tick 101 makes a selection too but prints nothing, so the captured text is one line. The eye is
// printed in world units: cam_at stores 100 * 32 = 3200, and the line shows 100. Node 0 shows
// object 0 alone, hence 1 of 3.
TEST(ObjectVisibility, DebugLineEveryHundredTicksWithTheOption) {
  VisApp v;
  v.context.debug_vis = true;
  v.pose(cam_at(0, 100));
  ::testing::internal::CaptureStdout();
  v.world().resource_mut<RaceRes>().app_tick = 100;
  v.run();
  v.world().resource_mut<RaceRes>().app_tick = 101;
  v.run();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tick 100 eye [0, 0, 100] zone 0 node Some(0) drawn 1 of 3 entities\n");
}

}  // namespace
}  // namespace objvis_test
}  // namespace gw::game
