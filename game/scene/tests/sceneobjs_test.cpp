/*
 * Checks how the objects of a parsed course become entities with meshes, pushed materials,
 * semi-transparent primitives and movers. Most tests make a Load, call run once to spawn the
 * scenery course, and then look up an object's entity by its index in the course data. From there
 * they reach its child entities, which carry the materials and primitives. The plain functions for
 * push, far cuts, path range and polygon lists are tested with direct calls. Expected numbers are
 * worked out from the shared depth base and limits, so changing either constant changes many
 * results.
 */
#include "scene/sceneobjs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "scene/parts.hpp"
#include "scene/tests/dat_fixture.hpp"
#include "testkit/movers_fixture.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace {

using engine::Entity;
namespace render = engine::render;

constexpr std::uint8_t DEPTH_BASE = 10;
constexpr float PUSH = 3.8125f;  // ((7 x 16) + 10) x 128 / 4096
// Cuts are limits divided by 32, the same 128 / 4096 scale as the push: 5000 gives 156.25 and 4000
// gives 125.
constexpr SceneLimits LIMITS{5000, 4000};

// One entry is filled and the rest stay zero, so polygons of the scenery course can only find a
// texture through SCENERY_ENTRY.
std::array<DatTexEntry, 32> table() {
  std::array<DatTexEntry, 32> t{};
  t[testkit::SCENERY_ENTRY] = {1, testkit::SCENERY_PAGE, testkit::SCENERY_CLUT, 0};
  return t;
}

// Joins the points of every chunk of kind 12 in file order. Such a chunk must hold a point list,
// since std::get throws on any other payload.
std::vector<sim::Point3> path_of(const assets::CourseDat& dat) {
  std::vector<sim::Point3> out;
  for (const auto& c : dat.chunks)
    if (c.kind == 12)
      for (const auto& p : std::get<std::vector<assets::DatPoint>>(c.payload))
        out.push_back({p.x, p.y, p.z});
  return out;
}

// One load of the scenery course into a world.
struct Load {
  // Must stay declared before path: members are initialised in declaration order, and the
  // constructor builds path from dat.
  assets::CourseDat dat;
  std::array<DatTexEntry, 32> tex = table();
  std::vector<sim::Point3> path;
  engine::World world;
  VramTextures textures = vramtex_create(testkit::vram_image());
  ImageStore images;
  MeshStore meshes;
  MaterialStore materials;
  // Filled by run, and kept here so that tests can inspect the page materials behind the pushed
  // ones.
  SceneMaterialSet set;

  explicit Load(std::size_t path_points = 12)
      : dat(test::parse(testkit::scenery_course(path_points))), path(path_of(dat)) {}

  // Spawns the course into world. The defaults are the normal game case; each test changes just
  // the switch it is about.
  void run(bool faithful = true, bool textured_only = false, bool no_push = false,
           std::uint8_t course = 1) {
    Settings settings = settings_default_map();
    EXPECT_FALSE(
        settings_apply_pair(settings, "faithful_draw_distance", faithful ? "true" : "false"));
    SceneObjectsInput in{dat,    test::sine_table(), tex,    path, LIMITS, DEPTH_BASE,
                         course, textured_only,      no_push};
    engine::Commands commands = world.commands();
    scene_objects_spawn(commands, in, set, textures, {images, meshes, materials}, settings);
    // The spawn only queues its work, so entities and components exist from here on.
    world.apply_commands();
  }

  // Finds an entity by the object's index in the course data. Nothing is returned when the object
  // was not spawned, which the textured-only test relies on.
  std::optional<Entity> object(std::uint64_t index) {
    for (const Entity e : world.query<const TrackObject>().entities())
      if (world.get<TrackObject>(e)->index == index) return e;
    return std::nullopt;
  }
  // Returns a copy, empty when the entity has no Children component, so callers can loop without a
  // check.
  std::vector<Entity> children(Entity e) {
    const auto* c = world.get<engine::Children>(e);
    return c ? c->entities : std::vector<Entity>{};
  }
  // The mesh children's materials, then the FxSemi child's primitives.
  std::vector<const render::Material*> mesh_materials(Entity e) {
    // A child that has no MaterialHandle, such as the one with FxSemi, is passed over; the list
    // can be shorter than the list of children.
    std::vector<const render::Material*> out;
    for (const Entity c : children(e))
      if (const auto* m = world.get<MaterialHandle>(c)) out.push_back(materials.get(*m));
    return out;
  }
  // Gives the primitives of the first child with FxSemi, or null when no child has one.
  const std::vector<FxPrim>* semi(Entity e) {
    for (const Entity c : children(e))
      if (const auto* s = world.get<FxSemi>(c)) return s->prims.get();
    return nullptr;
  }
};

TEST(SceneObjectPush, FromTheDepthByteAndBase) {
  // Only the low four bits of the depth byte count: 0x37 gives 7, and (7 x 16 + 10) / 32 = 3.8125.
  EXPECT_EQ(scene_push(0x37, 10), 3.8125f);
  // The high bits alone add nothing, and neither does a base of 0.
  EXPECT_EQ(scene_push(0xF0, 0), 0.0f);
  // The largest push from one byte each: (240 + 255) / 32 = 15.46875.
  EXPECT_EQ(scene_push(0x0F, 255), (15.0f * 16 + 255) / 32);
}

TEST(SceneFarCuts, ByKindSettingAndCourse) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    bool faithful;
    std::uint8_t course;
    std::array<float, 2> cuts;
  };
  // The far group gets the full limits. A plain object gets 12 less, (5000 - 384) / 32 = 144.25
  // and (4000 - 384) / 32 = 113. Bit 7 gives 3000 / 32 = 93.75 for both. Zeros mean no cut, as
  // with the setting off or on course 30.
  const Case cases[] = {
      {"near", 0x01, true, 1, {144.25f, 113.0f}}, {"far group", 0x41, true, 1, {156.25f, 125.0f}},
      {"bit 7", 0x81, true, 1, {93.75f, 93.75f}}, {"setting off", 0x81, false, 1, {0, 0}},
      {"title course", 0x41, true, 30, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scene_far_cuts(c.kind, LIMITS, c.faithful, c.course), c.cuts);
  }
}

TEST(SceneObjects, NearObjectsArePushedAndCut) {
  Load l;
  l.run();
  const testkit::SceneryObjects o;
  struct Case {
    const char* name;
    std::size_t object;
    glm::vec4 p;
  };
  // The vector holds the push, the cut in use, the split-screen cut and the first cut again.
  // Objects with bit 6 in their kind flags get 0.02 more push, and 0xc1 has that bit too, although
  // its cuts are the short ones.
  const Case cases[] = {
      {"plain", o.textured, {PUSH, 144.25f, 113.0f, 144.25f}},
      {"far group", o.far_group, {PUSH + 0.02f, 156.25f, 125.0f, 156.25f}},
      {"bit 7 (kind flags 0xc1)", o.short_cut, {PUSH + 0.02f, 93.75f, 93.75f, 93.75f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = l.object(c.object);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(l.world.get<EyeMask>(*e)->value, 3);
    const auto mats = l.mesh_materials(*e);
    ASSERT_EQ(mats.size(), 1u);
    ASSERT_TRUE(scenepush_is_otpush(*mats[0]));
    EXPECT_EQ(mats[0]->extension->uniform, c.p);
    // A pushed material has its depth bias cleared, even when the page material it was made from
    // has one.
    EXPECT_EQ(mats[0]->depth_bias, 0.0f);
    // Near objects get no layer component, unlike far ones, which are put on layer 1.
    EXPECT_EQ(l.world.get<engine::RenderLayers>(l.children(*e)[0]), nullptr);
  }
  // The far group's page material carries the depth bias; its primitives sort first.
  ASSERT_EQ(l.set.near_far.materials.size(), 1u);
  EXPECT_EQ(l.materials.get(l.set.near_far.materials.begin()->second)->depth_bias, -2000.0f);
  const auto* semi = l.semi(*l.object(o.far_group));
  ASSERT_NE(semi, nullptr);
  ASSERT_EQ(semi->size(), 1u);
  EXPECT_EQ((*semi)[0].layer, -1);
  EXPECT_EQ((*semi)[0].view, FX_VIEW_CHASE);
  // The pull takes the push with the opposite sign, including the far group's 0.02: 0.01 - 3.8325
  // = -3.8225.
  EXPECT_EQ((*semi)[0].depth_pull, 0.01f - (PUSH + 0.02f));
}

TEST(SceneObjects, SemiPrimitiveFields) {
  Load l;
  l.run();
  const auto* semi = l.semi(*l.object(testkit::SceneryObjects{}.semi_only));
  ASSERT_NE(semi, nullptr);
  ASSERT_EQ(semi->size(), 1u);
  const FxPrim& p = (*semi)[0];
  // Vertices (0,0,0) 0x7FFF, (256,0,0) 0x7C00, (0,-256,0) 0x03E0, (256,-256,0) 0x001F, placed at
  // (100, -20, 300); a quad is stored 0, 1, 3, 2.
  const auto at = [](std::int32_t x, std::int32_t y, std::int32_t z) {
    // Goes through the game's own conversion, so the expected corners have the same rounding and
    // axis signs as the real ones.
    const auto v = psx_position({x, y, z});
    return glm::vec3(v[0], v[1], v[2]);
  };
  // Each corner is the model vertex plus the object's place. The third is source vertex 3: (256,
  // -256, 0) + (100, -20, 300) = (356, -276, 300).
  const std::array<glm::vec3, 4> want = {at(100, -20, 300), at(356, -20, 300), at(356, -276, 300),
                                         at(100, -276, 300)};
  glm::vec3 centre(0.0f);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(glm::vec3(p.corners[k].x, p.corners[k].y, p.corners[k].z), want[k]);
    EXPECT_EQ(p.corners[k].u, 0.5f);
    centre += want[k];
  }
  // Five bits of 31 widen to 31 x 8 = 248, and dividing by 128 makes 128 the neutral value 1.0.
  EXPECT_EQ(p.corners[0].r, 248.0f / 128.0f);
  EXPECT_EQ(p.corners[1].g, 0.0f);
  // Vertex 3 has the colour 0x001F and comes out full blue, so blue sits in the low five bits.
  EXPECT_EQ(p.corners[2].b, 248.0f / 128.0f);  // source corner 3
  EXPECT_EQ(p.centre, centre / 4.0f);
  EXPECT_EQ(p.texture, 1);
  // The mask clears bits 5 and 6, the blend mode in a PlayStation texture page; the mode is
  // checked on its own through abr.
  EXPECT_EQ(p.tpage, (testkit::SCENERY_PAGE + 0x20) & 0xFF9F);
  EXPECT_EQ(p.semi, 1);
  EXPECT_EQ(p.abr, 1);
  EXPECT_EQ(p.depth_test, 1);
  EXPECT_EQ(p.smooth, 1);
  EXPECT_EQ(p.triangle, 0);
  EXPECT_EQ(p.cull, 1);
  EXPECT_EQ(p.ground_eps, -1.0f);
  EXPECT_EQ(p.layer, 0);
  // No far group step here, so the pull is 0.01 - 3.8125 = -3.8025.
  EXPECT_EQ(p.depth_pull, 0.01f - PUSH);
  // Only semi-transparent polygons: no mesh children, one FxSemi child.
  EXPECT_TRUE(l.mesh_materials(*l.object(testkit::SceneryObjects{}.semi_only)).empty());
  EXPECT_EQ(l.children(*l.object(testkit::SceneryObjects{}.semi_only)).size(), 1u);
}

TEST(SceneObjects, FarObjectsOnLayerOneWithoutPush) {
  Load l;
  l.run();
  const auto e = l.object(testkit::SceneryObjects{}.far);
  ASSERT_TRUE(e.has_value());
  const auto mats = l.mesh_materials(*e);
  ASSERT_EQ(mats.size(), 1u);
  // Far objects use the page material directly: no push and no far cut.
  EXPECT_FALSE(scenepush_is_otpush(*mats[0]));
  EXPECT_EQ(*l.world.get<engine::RenderLayers>(l.children(*e)[0]), engine::RenderLayers::layer(1));
  const auto* semi = l.semi(*e);
  ASSERT_NE(semi, nullptr);
  EXPECT_EQ((*semi)[0].view, FX_VIEW_FAR);
  // With no push to take away, just the constant 0.01 is left.
  EXPECT_EQ((*semi)[0].depth_pull, 0.01f);
  EXPECT_EQ((*semi)[0].layer, 0);
}

// The switch read in a process of its own (`value` null: unset); exits with 1 when it is on.
[[noreturn]] void exit_with_switch(const char* value) {
  // The last argument of setenv overwrites, so a value inherited from the surrounding shell cannot
  // decide the result; unsetenv does the same for the null case.
  if (value != nullptr) {
    ::setenv("GWR_NO_OT_PUSH", value, 1);
  } else {
    ::unsetenv("GWR_NO_OT_PUSH");
  }
  // The exit code is the only result the parent process can see.
  std::exit(scene_no_ot_push() ? 1 : 0);
}

TEST(SceneObjectsDeathTest, NoPushSwitchIsAnyValidText) {
  // In this style googletest runs the test binary again for each death test instead of continuing
  // from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Being set is what counts: an empty value and "0" both turn the switch on.
  EXPECT_EXIT(exit_with_switch(""), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(exit_with_switch("0"), ::testing::ExitedWithCode(1), "");
  // The byte 0xFE cannot occur in UTF-8, so this value is not valid text and leaves the switch
  // off.
  EXPECT_EXIT(exit_with_switch("\xfe"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exit_with_switch(nullptr), ::testing::ExitedWithCode(0), "");
}

TEST(SceneObjects, WithoutPushNearObjectsKeepTheirPageMaterials) {
  Load l;
  // The third argument is no_push; faithful cuts stay on, to show that no push means no push
  // material even then.
  l.run(true, false, true);
  const testkit::SceneryObjects o;
  const auto mats = l.mesh_materials(*l.object(o.far_group));
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_FALSE(scenepush_is_otpush(*mats[0]));
  // The bias survives because the page material is used as it is, not copied into a pushed one.
  EXPECT_EQ(mats[0]->depth_bias, -2000.0f);
  EXPECT_EQ((*l.semi(*l.object(o.far_group)))[0].depth_pull, 0.01f);
  EXPECT_EQ(l.world.get<PartsObj>(*l.object(o.parts))->push, 0.0f);
}

TEST(SceneObjects, PartsObjectGetsThePushWithoutTheFarGroupStep) {
  Load l;
  l.run();
  const auto e = l.object(testkit::SceneryObjects{}.parts);
  ASSERT_TRUE(e.has_value());
  const PartsObj* parts = l.world.get<PartsObj>(*e);
  ASSERT_NE(parts, nullptr);
  // Exactly PUSH, without the extra 0.02 that far group meshes get.
  EXPECT_EQ(parts->push, PUSH);
  // This set-up spawns no mesh under a parts object; it leaves just the component with the push.
  EXPECT_TRUE(l.children(*e).empty());
  EXPECT_EQ(l.world.get<EyeMask>(*e)->value, 3);
}

TEST(SceneObjects, MoversFromThePathAndTheDescriptor) {
  const testkit::SceneryObjects o;
  {
    // Twelve points are the smallest path that has a point 11, the one slot 42 needs.
    Load l(12);
    l.run();
    const auto path = l.object(o.path);
    ASSERT_TRUE(path.has_value());
    const Mover* m = l.world.get<Mover>(*path);
    ASSERT_NE(m, nullptr);
    // The place comes from the path and 42 is the slot; the descriptor case below has its own
    // place, turn and scale instead.
    EXPECT_EQ(*m, (Mover{1, {11000, -550, 77}, 42, {0, 0, 0}, {4096, 4096, 4096}, 0}));
    EXPECT_EQ(*l.world.get<engine::Transform>(*path), *mover_transform(*m, nullptr));
    const Mover* d = l.world.get<Mover>(*l.object(o.descriptor));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(*d, (Mover{1, {64, -128, 32}, 5, {1024, 0, 0}, {8192, -32768, 4096}, 0}));
    // A mover's mesh stays in model space: the quad's first corner is the model's origin.
    EXPECT_EQ(movers_setup(l.dat, l.dat.objects[o.path], test::sine_table(), l.tex)[0].positions[0],
              (PsxPos{0, 0, 0}));
  }
  {
    Load l(11);  // slot 42 would take point 11, which a path of 11 points lacks
    l.run();
    const auto path = l.object(o.path);
    ASSERT_TRUE(path.has_value());
    // The object is still spawned, but without a Mover and with the default transform. Slot 42 is
    // inside the range for 11 points (32 to 42), so the missing point is what rules it out.
    EXPECT_EQ(l.world.get<Mover>(*path), nullptr);
    EXPECT_EQ(*l.world.get<engine::Transform>(*path), engine::Transform{});
    EXPECT_FALSE(scene_object_source(l.dat, o.path, l.path).mover.has_value());
  }
}

TEST(SceneObjects, TexturedOnlyDropsUntexturedObjects) {
  const testkit::SceneryObjects o;
  Load l;
  // The second argument is textured_only.
  l.run(true, true);
  EXPECT_FALSE(l.object(o.untextured).has_value());
  EXPECT_TRUE(l.object(o.textured).has_value());
  Load all;
  all.run();
  EXPECT_TRUE(all.object(o.untextured).has_value());
  // Without the filter the scenery course gives nine track objects.
  EXPECT_EQ(all.world.query<const TrackObject>().count(), 9u);
}

TEST(SceneObjects, ModelPolysArePlacedAndFiltered) {
  const assets::CourseDat dat = test::parse(testkit::scenery_course(12));
  const testkit::SceneryObjects o;
  const auto tex = table();
  const auto polys = scene_dat_model_polys(dat, dat.objects[o.far_group], test::sine_table(), tex);
  ASSERT_EQ(polys.size(), 2u);
  // Positions are already placed in the course: model x 256 plus object x 100 gives 356.
  EXPECT_EQ(polys[0].positions[1], (PsxPos{356, -20, 300}));
  EXPECT_FALSE(polys[0].semi);
  EXPECT_TRUE(polys[1].semi);
  const auto parts = scene_dat_model_polys(dat, dat.objects[o.parts], test::sine_table(), tex);
  // The polygons of a parts object are not returned by this function.
  EXPECT_TRUE(parts.empty());
  const auto plain = scene_dat_model_polys(dat, dat.objects[o.untextured], test::sine_table(), tex);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(scene_textured_only(plain).empty());
  // An object whose polygons all have textures passes the filter unchanged, in the same order.
  EXPECT_EQ(scene_textured_only(polys), polys);
}

TEST(ScenePathRange, CountsElevenToSixteen) {
  for (const std::size_t n : {10, 11, 12, 16, 17}) {
    SCOPED_TRACE(n);
    const assets::CourseDat dat = test::parse(testkit::scenery_course(n));
    const ScenePathRange r = scene_path_range(dat);
    // Both ends of the accepted counts are tried, with 10 and 17 just outside them.
    const bool valid = n >= 11 && n <= 16;
    EXPECT_EQ(r.contains(32), valid);
    // The last slot moves with the count: 42 for 11 points, 47 for 16. With a count outside 11 to
    // 16 neither end is in the range.
    EXPECT_EQ(r.contains(31 + n), valid);
    EXPECT_FALSE(r.contains(32 + n));
  }
}

}  // namespace
}  // namespace gw::game
