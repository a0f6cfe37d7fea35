// The course scene loader on discs written by the test kit: its failures, the draw-distance
// limits, the sky and the horizon colour, the option, and a second load after a relaunch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "base/fault.hpp"
#include "disc/lib.hpp"
#include "engine/app/app.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/frame.hpp"
#include "karts/karts.hpp"
#include "scene/lighting.hpp"
#include "scene/scene.hpp"
#include "scene/sceneobjs.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace scene_load_test {
namespace {

using testkit::SceneBreak;

constexpr std::uint8_t COURSE = 1;

// A row for course `id` as the loader reads it: id, first kind field, and path.
sim::CourseRow row_of(std::uint8_t id, std::int16_t kind = 0) {
  sim::CourseRow row;
  row.id = id;
  row.slot_kind = kind;
  row.path = testkit::scene_course_path(id);
  return row;
}

// A disc holding course `id`'s files, broken as asked; `cue` is its sheet.
struct SceneDisc {
  // Declared first and so destroyed last, after the disc that was opened from a sheet in this
  // directory.
  testkit::TempDir dir;
  std::filesystem::path cue;
  disc::DiscImage disc;

  // Builds the image in memory, writes it into the directory, then opens it through its sheet. A
  // failed open throws from value() and so fails the test that asked for the disc.
  explicit SceneDisc(std::uint8_t id, SceneBreak broken = SceneBreak::None) {
    testkit::DiscBuilder b;
    // The list of files is a temporary used just for this loop, so the bytes can be moved out of
    // it. That needs the non-const reference.
    for (auto& f : testkit::scene_course_files(id, broken)) b.add_file(f.path, std::move(f.bytes));
    cue = testkit::write_disc(dir.path(), "scene", b.build());
    disc = disc::disc_open(cue.string()).value();
  }
};

// A world with the asset stores the loader fills.
struct SceneWorld : engine::World {
  // The image, mesh and material stores must be in place before a load. The relaunch test gets its
  // stores from init_asset instead.
  SceneWorld() {
    insert_resource(ImageStore{});
    insert_resource(MeshStore{});
    insert_resource(MaterialStore{});
  }
};

// Loads one course with default settings. The loader gets the disc twice: the one held by the
// fixture, and a second one opened from the same sheet and handed over as a temporary, so the
// fixture keeps its own for further loads.
std::expected<void, std::string> load(engine::World& w, const SceneDisc& d,
                                      const sim::CourseRow& row,
                                      std::vector<std::string> args = {}) {
  auto r = scene_load_course(w, d.disc, row, args, settings_default_map(),
                             disc::disc_open(d.cue.string()).value());
  // Runs after a failed load too. Queued commands take effect here, so a caller can query the
  // world straight away.
  w.apply_commands();
  return r;
}

// The roots of both skies: the second one carries Sky next to Sky2, so this query finds it as
// well.
std::vector<engine::Entity> skies(engine::World& w) {
  return w.query<const Sky>().entities();
}

TEST(SceneLoad, EachFailingStepStopsWithItsTextAndFile) {
  // The course's files as the disc names them ("COURSE_03/TRACK03" and an extension).
  const std::string file = testkit::scene_course_path(COURSE);
  // Each row breaks one thing and gives the whole error text, so a change in the wording, the file
  // name or the printed inner error fails the row.
  const struct {
    const char* name;
    SceneBreak broken;
    std::uint8_t id;
    std::string text;
  } cases[] = {
      {"no executable", SceneBreak::NoExe, COURSE,
       "read the executable ZQVX_518.26: NotTrack(\"no such file on disc\")"},
      {"no course", SceneBreak::None, 10, "course name"},
      {"no RAW", SceneBreak::NoRaw, COURSE,
       "read course RAW " + file + ".RAW: NotTrack(\"no such file on disc\")"},
      {"short executable", SceneBreak::ShortExe, COURSE, "course env"},
      {"damaged RAW", SceneBreak::BadRaw, COURSE,
       "decode RAW " + file + ".RAW: Crc { chunk_offset: 0, which: \"packed\" }"},
      {"no DAT", SceneBreak::NoDat, COURSE,
       "read " + file + ".DAT: NotTrack(\"no such file on disc\")"},
      {"damaged DAT", SceneBreak::BadDat, COURSE,
       "parse " + file + ".DAT: Error { offset: 0, msg: \"chunk count 67305985\" }"},
      {"no sine table", SceneBreak::NoSine, COURSE,
       "sin table of ZQVX_518.26: Error { offset: 0, msg: \"not a PS-X EXE\" }"},
      {"damaged AXE", SceneBreak::BadAxe, COURSE,
       "parse " + file + ".AXE: Layout(\"face id 7 >= 1\")"},
      {"no TER", SceneBreak::NoTer, COURSE,
       "read " + file + ".TER: NotTrack(\"no such file on disc\")"},
      {"damaged TER", SceneBreak::BadTer, COURSE,
       "parse " + file + ".TER: Short { need: 132, have: 4 }"},
      {"no vehicle model", SceneBreak::NoKartModel, COURSE,
       "read VEHIC_A/RACER.MDL: NotTrack(\"no such file on disc\")"},
      {"damaged character model", SceneBreak::BadKartModel, COURSE,
       "parse CHARS_A/ZEBLOT.MDL: Truncated { at: 0, need: 4, len: 3 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "no course" row asks for course 10 but gets course 1's intact disc. The row's id is then
    // the one thing wrong, and the load must stop at the course name.
    const SceneDisc d(c.id == 10 ? COURSE : c.id, c.broken);
    SceneWorld w;
    const auto r = load(w, d, row_of(c.id));
    // Must be an ASSERT: calling error() on a result that holds a value is undefined behaviour.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(SceneLoad, BuildsTheCourseResourcesAndTwoSkies) {
  const SceneDisc d(COURSE);
  SceneWorld w;
  ASSERT_TRUE(load(w, d, row_of(COURSE)).has_value());

  const SceneObjects& objects = w.resource<SceneObjects>();
  EXPECT_EQ(objects.dat.objects.size(), testkit::SCENE_NEAR_OBJECTS + testkit::SCENE_FAR_OBJECTS);
  EXPECT_EQ(objects.dat.layer0_count, testkit::SCENE_NEAR_OBJECTS);
  // One byte per object, in the order of the DAT's objects. Object 3 is the one left out of the
  // zone masks; the rest appear in them.
  EXPECT_EQ(objects.ever_visible, (std::vector<std::uint8_t>{1, 1, 1, 0, 1, 1}));
  EXPECT_EQ(objects.zone_cursors, (std::array<std::uint64_t, 2>{0, 0}));
  EXPECT_TRUE(w.has_resource<VramTextures>());
  EXPECT_TRUE(w.has_resource<KartModelSource>());
  EXPECT_EQ(w.query<const PlayerKart>().entities().size(), 1u);
  EXPECT_EQ(w.query<const GhostKart>().entities().size(), 1u);

  // The fixture gives the grey as an sRGB byte, while the resource holds linear colour with alpha
  // 1, so the wanted value goes through the same conversion.
  const float grey = engine::render::srgb_to_linear(testkit::SCENE_HORIZON_GREY);
  EXPECT_EQ(w.resource<SkyHorizon>().color, (glm::vec4{grey, grey, grey, 1}));

  const auto roots = skies(w);
  ASSERT_EQ(roots.size(), 2u);
  // The order of the roots matters here: index 0 must be the plain sky and index 1 the one marked
  // Sky2, as the layer table below is read by the same index.
  EXPECT_FALSE(w.get<Sky2>(roots[0]));
  EXPECT_TRUE(w.get<Sky2>(roots[1]));
  // Render layers for the first and second sky. They sit on the mesh child, while the visibility
  // checked below sits on the root.
  const unsigned layers[] = {6, 12};
  std::vector<MeshHandle> meshes;
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(*w.get<engine::Visibility>(roots[k]), engine::Visibility::Inherited);
    const auto* children = w.get<engine::Children>(roots[k]);
    ASSERT_NE(children, nullptr);
    // An ASSERT, since the next line reads element 0. The fixture's sky makes one mesh, hence one
    // child for each root.
    ASSERT_EQ(children->entities.size(), 1u);
    const engine::Entity child = children->entities[0];
    EXPECT_EQ(*w.get<engine::RenderLayers>(child), engine::RenderLayers::layer(layers[k]));
    meshes.push_back(*w.get<MeshHandle>(child));
  }
  EXPECT_EQ(meshes[0], meshes[1]) << "the two skies share their meshes";
}

TEST(SceneLoad, BuildsTheSceneryObjectsAndTheDebugOutputsItIsAskedFor) {
  const SceneDisc d(COURSE);
  SceneWorld plain;
  ASSERT_TRUE(load(plain, d, row_of(COURSE)).has_value());
  // A set, so entities that share an object index count once, and its last element is the largest
  // index. Checking that one against the object count bounds them all.
  std::set<std::uint64_t> indices;
  for (const engine::Entity e : plain.query<const TrackObject>().entities())
    indices.insert(plain.get<TrackObject>(e)->index);
  EXPECT_FALSE(indices.empty());
  EXPECT_LT(*indices.rbegin(), testkit::SCENE_NEAR_OBJECTS + testkit::SCENE_FAR_OBJECTS);
  // Coverage has an entry for each object in the DAT, whether or not an entity was made for it.
  EXPECT_EQ(plain.resource<SceneObjects>().coverage.size(),
            testkit::SCENE_NEAR_OBJECTS + testkit::SCENE_FAR_OBJECTS);

  // The same disc is loaded into a second world with both debug options on. Comparing the two
  // worlds cancels out everything that the options don't add.
  const testkit::TempDir out;
  const std::filesystem::path report = out.path() / "layers.txt";
  SceneWorld asked;
  ASSERT_TRUE(
      load(asked, d, row_of(COURSE), {"--layer-report", report.string(), "--show-ter"}).has_value());
  std::ifstream in(report);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 1 + testkit::SCENE_NEAR_OBJECTS + testkit::SCENE_FAR_OBJECTS)
      << "a header and one line per object";
  EXPECT_EQ(asked.query<const MeshHandle>().entities().size(),
            plain.query<const MeshHandle>().entities().size() + 1)
      << "the terrain view is one more mesh";
}

TEST(SceneLoad, MaterialTablesLeaveTheAbsentRecordOut) {
  const SceneDisc d(COURSE);
  // Reads the course without a world, so the tables can be checked before anything is spawned from
  // them.
  const auto c = scene_course_read(d.disc, row_of(COURSE), {});
  // The streamed error() is evaluated only when the check fails, which is when the result does
  // hold an error.
  ASSERT_TRUE(c.has_value()) << c.error();
  for (std::size_t i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    // The absent record leaves a zero entry at its own index in both tables. Later records must
    // not move up to fill the gap, because the index is how an entry is found.
    const std::uint16_t present = i == testkit::SCENE_RAW_ABSENT ? 0 : 1;
    EXPECT_EQ(c->tables.models[i].flags, present);
    EXPECT_EQ(c->tables.dat[i].present, present);
  }
  EXPECT_EQ(c->sine.size(), 5120u);
  EXPECT_EQ(c->coverage.size(), c->dat.objects.size());
}

TEST(SceneLoad, DrawDistanceLimits) {
  // The rows also fix the precedence. Unreadable flags still load and give 2386 for both views;
  // kind 3 comes before the flags, so with bit 2 set it gives {5000, 2386} and not {2386, 1536}.
  const struct {
    const char* name;
    SceneBreak broken;
    std::uint8_t id;
    std::int16_t kind;
    SceneLimits limits;
  } cases[] = {
      {"unreadable flags", SceneBreak::UnreadableFlags, COURSE, 0, {2386, 2386}},
      {"kind 3, id 12", SceneBreak::None, 12, 3, {2386, 2386}},
      {"kind 3, other id", SceneBreak::None, COURSE, 3, {5000, 2386}},
      {"flags bit 2 clear", SceneBreak::None, COURSE, 0, {5000, 4000}},
      {"flags bit 2 set", SceneBreak::ShortDraw, COURSE, 0, {2386, 1536}},
      {"kind 3, flags bit 2 set", SceneBreak::ShortDraw, COURSE, 3, {5000, 2386}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SceneDisc d(c.id, c.broken);
    SceneWorld w;
    ASSERT_TRUE(load(w, d, row_of(c.id, c.kind)).has_value());
    const SceneObjects& o = w.resource<SceneObjects>();
    EXPECT_EQ(o.limits_one_view, scene_limit_triple(c.limits.one_view));
    EXPECT_EQ(o.limits_split, scene_limit_triple(c.limits.split));
  }
  // The loop gets its wanted values from scene_limit_triple itself, so one triple is spelled out
  // here: 2386, then 2386 - 384 = 2002, then 1139.
  const SceneDisc d(COURSE, SceneBreak::UnreadableFlags);
  SceneWorld w;
  ASSERT_TRUE(load(w, d, row_of(COURSE)).has_value());
  EXPECT_EQ(w.resource<SceneObjects>().limits_split, (std::array<std::int32_t, 3>{2386, 2002, 1139}));
}

TEST(SceneLoad, WithoutHorizonCornersOrSkyTheHorizonStays) {
  // Three different channels, so that a grey or white written by the loader could not pass for the
  // old value.
  const SkyHorizon before{{0.25f, 0.5f, 0.75f, 1}};
  const struct {
    SceneBreak broken;
    std::size_t skies;
  } cases[] = {{SceneBreak::NoAxe, 0}, {SceneBreak::FlatAxe, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skies);
    const SceneDisc d(COURSE, c.broken);
    SceneWorld w;
    // Inserted before the load, since the check is that the loader leaves an existing colour
    // alone.
    w.insert_resource(before);
    ASSERT_TRUE(load(w, d, row_of(COURSE)).has_value());
    EXPECT_EQ(w.resource<SkyHorizon>(), before);
    EXPECT_EQ(skies(w).size(), c.skies);
  }
}

// Loads, clears and loads again in one world. Equal entity and mesh counts after both loads show
// that nothing of the first scene stays behind and nothing is doubled.
TEST(SceneLoad, ASecondLoadAfterARelaunchLeavesOneScene) {
  const SceneDisc d(COURSE);
  engine::App app;
  app.add_plugins(engine::default_plugins());
  app.init_asset<engine::render::Image>();
  app.init_asset<engine::render::Mesh>();
  app.init_asset<engine::render::Material>();
  engine::World& w = app.world();
  // An ASSERT in a lambda returns from the lambda alone, so after a failed load the test goes on
  // to its own checks. Both loads are followed by one frame, so that the counts are taken at the
  // same point.
  const auto frame_after_load = [&] {
    ASSERT_TRUE(load(w, d, row_of(COURSE)).has_value());
    engine::run_frames(app, 1);
  };
  frame_after_load();
  const std::size_t entities = w.entity_count();
  const std::size_t meshes = w.resource<MeshStore>().size();
  EXPECT_EQ(skies(w).size(), 2u);
  // The skies must be gone right after this call, with no frame or apply_commands in between. The
  // meshes are counted later, after the next load and its frame.
  boot_despawn_unkept(w);
  EXPECT_TRUE(skies(w).empty());
  frame_after_load();
  EXPECT_EQ(w.entity_count(), entities);
  EXPECT_EQ(skies(w).size(), 2u);
  EXPECT_EQ(w.resource<MeshStore>().size(), meshes) << "the first scene's meshes are freed";
}

TEST(SceneLoad, TexturedOnlyIsTheExactWord) {
  // The whole argument has to match, including case: a value after "=", a shortened word and
  // capitals all leave the option off.
  const struct {
    std::vector<std::string> args;
    bool on;
  } cases[] = {
      {{"gw-game", "--textured-only"}, true},
      {{"gw-game", "--textured-only=1"}, false},
      {{"gw-game", "--textured-onl"}, false},
      {{"gw-game", "--TEXTURED-ONLY"}, false},
      {{"gw-game"}, false},
  };
  const SceneDisc d(COURSE);
  for (const auto& c : cases) {
    // back() needs a non-empty list. Each row has at least the program name, which is the label of
    // the last row.
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(scene_textured_only_arg(c.args), c.on);
    // The same arguments go through the course read, so the parser and the field it fills are held
    // to the same answer.
    const auto read = scene_course_read(d.disc, row_of(COURSE), c.args);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->textured_only, c.on);
  }
}

TEST(SceneSkyMeshes, ShellOfAThousandUnits) {
  // Corners at different distances from the centre. (300, 400, 0) has length 500 and is stretched
  // to 1000 units, giving (600, 800, 0); the mesh then turns y and z round, giving (600, -800, 0).
  // The zero corner has no direction and stays at the centre.
  assets::AxeQuad face{};
  face[0] = {300, 400, 0, {255, 0, 0}};
  face[1] = {0, 0, 1000, {0, 255, 0}};
  face[2] = {0, 0, 0, {0, 0, 255}};
  face[3] = {-1000, 0, 0, {0, 0, 0}};
  const std::vector<PsxPoly> polys = scene_axe_polys(std::vector{face});
  VramTextures textures;
  ImageStore images;
  MeshStore meshes;
  MaterialStore materials;
  const auto built =
      scene_sky_meshes(polys, textures, {images, meshes, materials}, settings_default_map());
  // One untextured face makes one mesh with one material. An ASSERT, as built[0] is read next.
  ASSERT_EQ(built.size(), 1u);
  const engine::render::Mesh& m = *meshes.get(built[0].mesh);
  ASSERT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.positions[0], (glm::vec3{600, -800, 0}));
  EXPECT_EQ(m.positions[1], (glm::vec3{0, 0, -1000}));
  EXPECT_EQ(m.positions[2], (glm::vec3{0, 0, 0}));
  EXPECT_EQ(m.positions[3], (glm::vec3{-1000, 0, 0}));
  // Texture coordinate 0 comes out as 1/512, half of 1/256, and not as 0.
  EXPECT_EQ(m.uvs[0], (glm::vec2{1.0f / 512, 1.0f / 512}));
  // The quad's corners run in rows, not around the edge, so its second triangle is 1, 3, 2.
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}));
  const engine::render::Material& mat = *materials.get(built[0].material);
  EXPECT_TRUE(mat.unlit);
  EXPECT_TRUE(mat.double_sided);
  EXPECT_EQ(mat.depth_bias, 0.0f);
  // The polygons made from AXE faces carry no texture, so the colour comes from the corners alone.
  EXPECT_FALSE(mat.base_color_texture);
}

// The Boot system itself, in a child process: the current course's disc is GWR_DISC.
void boot_scene_load_on(SceneBreak broken) {
  testing::use_test_game_disc();
  // scene_load takes no course argument, so the disc must be built for whichever course is
  // current. The id is read before GWR_DISC is pointed at that disc.
  const std::uint8_t id = courses_current_row().id;
  // Static, so the disc outlives this call. std::exit also destroys statics, but not locals.
  static std::optional<SceneDisc> disc;
  disc.emplace(id, broken);
  ::setenv("GWR_DISC", disc->cue.c_str(), 1);
  SceneWorld w;
  scene_load(w);
}

// GoogleTest runs suites whose names end in DeathTest before the others. Each statement runs in a
// child process, so the changes to GWR_DISC don't reach the other tests.
TEST(SceneLoadDeathTest, FailingStepsStopTheProgram) {
  EXPECT_EXIT(boot_scene_load_on(SceneBreak::ShortExe), ::testing::ExitedWithCode(base::FATAL_EXIT_CODE),
              "course env");
  // The path is matched by a pattern because the course is the current one, not COURSE. The text
  // after it is the same as in the table of failing steps.
  EXPECT_EXIT(boot_scene_load_on(SceneBreak::BadAxe), ::testing::ExitedWithCode(base::FATAL_EXIT_CODE),
              "parse [^:]*\\.AXE: Layout\\(\"face id 7 >= 1\"\\)");
  // No fixture disc here: the open itself must fail, and the message has to name both places the
  // disc path can come from. What follows the colon is left unchecked.
  EXPECT_EXIT(
      {
        ::setenv("GWR_DISC", "/nonexistent/disc.cue", 1);
        SceneWorld w;
        scene_load(w);
      },
      ::testing::ExitedWithCode(base::FATAL_EXIT_CODE), "open the disc \\(GWR_DISC or game.toml\\): ");
}

}  // namespace
}  // namespace scene_load_test
}  // namespace gw::game
