// libs/sim/tests/title_test.cpp: the title scene built from a generated disc, and the bouncing
// markers: their objects, the kick test, the fall and bounce, and the lift values they give.
#include "sim/title.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "disc/lib.hpp"
#include "sim/init.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/title_fixture.hpp"

namespace gw::sim {
namespace title_test {
namespace {

using testkit::Bytes;

// Key of the course file in the map below; the failure cases use it to remove or replace that
// file.
const std::string TITLE_DAT = "TITLE/TITLE.DAT";

// A new map is built on each call, so a test can erase or overwrite files without touching the
// discs of other tests.
std::map<std::string, Bytes> title_files() {
  std::map<std::string, Bytes> files;
  files["ZQVX_518.26"] = testkit::title_exe();
  // The range is a temporary that lives until the loop ends, so the bytes can be moved out of it
  // instead of copied.
  for (auto& f : testkit::title_course_files()) files[f.path] = std::move(f.bytes);
  return files;
}

// A disc written from `files` into its own folder, open for reading.
struct TitleDisc {
  // The folder is declared before the disc because members are destroyed in reverse order: the
  // open disc goes first, then the folder that holds its file.
  testkit::TempDir dir;
  disc::DiscImage disc;
  explicit TitleDisc(const std::map<std::string, Bytes>& files) {
    testkit::DiscBuilder builder;
    for (const auto& [path, bytes] : files) builder.add_file(path, bytes);
    disc =
        disc::disc_open(testkit::write_disc(dir.path(), "title", builder.build()).string()).value();
  }
};

// The title course's world, loaded from the full fixture disc.
CourseWorld title_world(const TitleDisc& d) {
  auto world = world_load(d.disc, testkit::TITLE_COURSE_ID);
  EXPECT_TRUE(world.has_value()) << world.error().text;
  return std::move(*world);
}

// Reads a little-endian 16-bit field with its sign. Bytes 0xF0 0xFF give 0xFFF0, which the cast
// turns into -16.
std::int16_t get16(const VehicleRecord& r, std::size_t at) {
  return static_cast<std::int16_t>(r[at] | (r[at + 1] << 8));
}

TEST(TitleSceneNew, BuildsVehiclesCharactersAndMarkersFromTheDisc) {
  const TitleDisc d(title_files());
  const CourseWorld world = title_world(d);
  const auto built = title_scene_new(d.disc, world);
  ASSERT_TRUE(built.has_value()) << built.error();
  // The first star opens the result, the second follows the pointer to the scene.
  const TitleScene& scene = **built;
  // These are the records before any fitting to a model. They serve as the baseline that shows
  // which bytes the scene builder rewrote.
  const auto templates = ai_setup(world.exe, world.tables).value();

  // Named and loaded (a model with fewer parts than its template included), named and
  // unusable, named but never used on the title, not named.
  const std::map<std::uint8_t, bool> named = {{0, true},
                                              {3, true},
                                              {18, true},
                                              {25, true},
                                              {30, true},
                                              {testkit::TITLE_VEHICLE_NO_FILE, false},
                                              {testkit::TITLE_VEHICLE_BROKEN, false},
                                              {testkit::TITLE_VEHICLE_UNFITTING, true}};
  for (std::uint8_t v = 0; v < TITLE_VEHICLES; ++v) {
    SCOPED_TRACE(static_cast<int>(v));
    // A vehicle missing from the map must have neither a model path nor a usable record.
    const auto it = named.find(v);
    if (it == named.end()) {
      EXPECT_FALSE(scene.vehicle_models[v].has_value());
      EXPECT_FALSE(scene.vehicles[v].present);
      EXPECT_FALSE(title_vehicle_present(scene, v));
      continue;
    }
    // Path and presence are separate facts: a vehicle whose model is missing or broken keeps its
    // path but counts as not present.
    EXPECT_EQ(scene.vehicle_models[v], testkit::title_vehicle_model_path(v));
    EXPECT_EQ(scene.vehicles[v].present, it->second);
    EXPECT_EQ(title_vehicle_present(scene, v), it->second);
  }
  // A number far above the named vehicles gives false instead of a fault.
  EXPECT_FALSE(title_vehicle_present(scene, 200));

  // The one-part model rewrites its template's first entry and leaves the second.
  const VehicleRecord& short_fit = scene.vehicles[testkit::TITLE_VEHICLE_UNFITTING].record;
  const VehicleRecord& short_template = templates[testkit::TITLE_VEHICLE_UNFITTING];
  const auto first = testkit::title_model_part_position(testkit::TITLE_VEHICLE_UNFITTING, 0);
  EXPECT_EQ(get16(short_fit, VEH_PART_BASE), -first[0]);
  // The range covers exactly the second part entry, from one stride past the base up to two
  // strides past it. The model has no second part to fit it to, so these bytes stay as the
  // template had them.
  for (std::size_t b = VEH_PART_BASE + VEH_PART_STRIDE; b < VEH_PART_BASE + 2 * VEH_PART_STRIDE;
       ++b)
    EXPECT_EQ(short_fit[b], short_template[b]) << b;

  // A template without parts is kept as it is; one with two parts is fitted to its model.
  EXPECT_EQ(scene.vehicles[0].record, templates[0]);
  const VehicleRecord& fitted = scene.vehicles[3].record;
  // Without this check the comparison with the model could pass on a template that already held
  // the right numbers.
  EXPECT_NE(fitted, templates[3]);
  for (std::size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const auto pos = testkit::title_model_part_position(3, p);
    // Part entries lie one stride apart, so part p starts at the base plus p strides; the offsets
    // below count from there.
    const std::size_t entry = VEH_PART_BASE + VEH_PART_STRIDE * p;
    // Fitting turns x and z over and keeps the sign of y.
    EXPECT_EQ(get16(fitted, entry + 0), -pos[0]);
    EXPECT_EQ(get16(fitted, entry + 2), pos[1]);
    EXPECT_EQ(get16(fitted, entry + 4), -pos[2]);
    // The field at offset 10 is the negated y, but at least 32: a y of -100 gives 100, while -10
    // or a positive y gives 32.
    EXPECT_EQ(get16(fitted, entry + 10), std::max(-pos[1], 32));
  }

  for (std::uint8_t c = 0; c < TITLE_CHARACTERS; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    if (c == 0 || c == 12 || c == 24) {
      ASSERT_TRUE(scene.character_models[c].has_value());
      EXPECT_EQ(scene.character_models[c]->path, testkit::title_character_model_path(c));
      // The anchor is the position of the model's first part, part 0.
      EXPECT_EQ(scene.character_models[c]->anchor, testkit::title_model_part_position(c, 0));
    } else {
      EXPECT_FALSE(scene.character_models[c].has_value());  // 3: named, not on the disc
    }
  }

  // A new scene starts with no slot list and no hand-off entry; whoever sets up or respawns karts
  // fills them in later.
  EXPECT_TRUE(scene.kart_characters.with([](const auto& l) { return l.empty(); }));
  EXPECT_FALSE(scene.kart_handoff.with([](const auto& h) { return h.has_value(); }));
  const TitleMarkers markers = scene.title_markers.with([](const TitleMarkers& m) { return m; });
  const auto objects = testkit::title_course_dat().objects;
  // The argument is the number of a fixture object, not of a marker: marker 2 stands on object 3
  // and marker 19 on object 4. Coordinates are scaled by 32 with 32-bit wrap-around.
  const auto pos = [](std::size_t i) {
    const auto& p = testkit::TITLE_MARKER_OBJECTS[i];
    return MarkerPoint{wrap_mul(p[0], 32), wrap_mul(p[2], 32)};
  };
  // Markers not set below are expected to keep their default values, so the final comparison also
  // catches a marker filled by mistake.
  TitleMarkers want;
  want.positions[0] = pos(0);
  want.objects[0] = {objects[0], objects[1]};
  want.objects[1] = {std::nullopt, objects[2]};  // no first object: stays at (0, 0)
  want.positions[2] = pos(3);
  want.objects[2] = {objects[3], std::nullopt};
  want.positions[19] = pos(4);
  want.objects[19] = {objects[4], std::nullopt};  // its second slot lies past the end
  EXPECT_EQ(markers, want);
  // The x of this object is large enough that its product with 32 passes the positive 32-bit range
  // and comes out negative. The z shows the plain case: -3 * 32 = -96.
  EXPECT_EQ(markers.positions[19], (MarkerPoint{static_cast<std::int32_t>(0x80000020u), -96}));
}

TEST(TitleSceneNew, ReportsFailures) {
  const TitleDisc full(title_files());
  // The world comes from the complete disc and is used for all cases, so a damaged file can only
  // make title_scene_new fail, not the loading of the world.
  const CourseWorld world = title_world(full);
  struct Case {
    const char* name;
    std::map<std::string, Bytes> files;
    std::string text;
  };
  std::vector<Case> cases;
  {
    auto files = title_files();
    files.erase(TITLE_DAT);
    cases.push_back({"no DAT on the disc", files, "track: no such file on disc"});
  }
  {
    auto files = title_files();
    // Three bytes are one too few for the first 4-byte read, so the parser fails at offset 0.
    files[TITLE_DAT] = Bytes{1, 2, 3};
    cases.push_back({"DAT too short", files,
                     "Error { offset: 0, msg: \"read of 4 bytes past end (len 0x3)\" }"});
  }
  {
    auto files = title_files();
    // A model with zero parts has no part 0 to take the anchor from, and this stops the whole
    // build. A character whose file is not on the disc merely stays without a model.
    files[testkit::title_character_model_path(12)] = testkit::title_model(12, 0).build();
    cases.push_back(
        {"character model without parts", files, "CHARS_B/FACE12.MDL: the model has no parts"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TitleDisc d(c.files);
    const auto built = title_scene_new(d.disc, world);
    // The error may only be read when there is no value, so the test stops here if the build
    // succeeded.
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), c.text);
  }

  // The template routine's failure comes first, unchanged.
  CourseWorld broken = world;
  // The run's address minus the load address of the program gives the index into its bytes.
  const std::size_t at = VEHICLE_STORE_RUN_ADDR - broken.exe.base;
  broken.exe.bytes.at(at) = 0x20;  // "add": not a store
  // Together the four bytes form the little-endian instruction word 0x00000020: opcode 0 with
  // function 0x20, the number quoted in the expected error.
  broken.exe.bytes.at(at + 1) = broken.exe.bytes.at(at + 2) = broken.exe.bytes.at(at + 3) = 0;
  // The disc passed here is the complete one, so the failure can come only from the changed
  // program.
  EXPECT_EQ(title_scene_new(full.disc, broken).error(), "80088018: special funct 0x20");
}

TEST(SceneModelLoad, GivesThePartsOrNothing) {
  const TitleDisc d(title_files());
  const auto parts = scene_model_load(d.disc, testkit::title_vehicle_model_path(0));
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->size(), 2u);
  EXPECT_EQ(vehicle_part_position(parts->at(1)), testkit::title_model_part_position(0, 1));
  // These two paths give no value, so a caller must test the result before it reads the parts.
  EXPECT_FALSE(scene_model_load(d.disc, testkit::title_vehicle_model_path(5)).has_value());
  EXPECT_FALSE(scene_model_load(d.disc, testkit::title_vehicle_model_path(6)).has_value());
}

TEST(TitleMarkersNew, FewSpecialSlotsGiveMarkersWithoutObjects) {
  const auto dat = assets::dat_parse(testkit::race_course_dat().build().bytes);
  ASSERT_TRUE(dat.has_value());
  // The case depends on a short slot table; if the race course fixture ever grew to 105 slots, the
  // test would stop here instead of checking something else.
  ASSERT_LT(dat->special_slots.size(), 105u);
  const TitleMarkers m = title_markers_new(*dat);
  EXPECT_EQ(m, TitleMarkers{});
  // Points are made from marker objects, so markers without objects give an empty list.
  EXPECT_TRUE(title_scene_points(m).empty());
}

// One marker at (x, z) = (1000, -2000); the others far away from every point used here.
TitleMarkers one_marker(std::int32_t height = 0, std::int16_t speed = 0) {
  TitleMarkers m;
  // At the default (0, 0) the other markers would be within reach of a kart at (1000, -2000) and
  // would be kicked too. This distance is far out of reach, yet small enough that differences to
  // the test points do not overflow 32 bits.
  for (auto& p : m.positions) p = {0x40000000, 0x40000000};
  m.positions[0] = {1000, -2000};
  m.heights[0] = height;
  m.speeds[0] = speed;
  return m;
}

// The reach is a box and not a circle: less than 0x4000 in x and less than 0x8000 in z, each
// tested separately. The item case stands near a corner of that box. A kart kicks with -1536, an
// item with -1024, and karts are looked at first.
TEST(TitleMarkersTick, KicksFromRestByTheFirstCloseKartThenItem) {
  const MarkerPoint at{1000, -2000};
  const MarkerPoint far{-50000, 90000};
  const auto offset = [&](std::int32_t dx, std::int32_t dz) {
    return MarkerPoint{at[0] + dx, at[1] + dz};
  };
  struct Case {
    const char* name;
    std::vector<MarkerPoint> karts;
    std::vector<MarkerPoint> items;
    std::int32_t height;
    std::int16_t speed;
    std::int16_t kick;  // the speed before the step's gravity; 0 when not kicked
  };
  const Case cases[] = {
      {"kart on the marker", {far, at}, {}, 0, 0, -1536},
      {"kart 0x3FFF away in x", {offset(0x3FFF, 0)}, {}, 0, 0, -1536},
      {"kart -0x3FFF away in x", {offset(-0x3FFF, 0)}, {}, 0, 0, -1536},
      {"kart 0x4000 away in x", {offset(0x4000, 0)}, {}, 0, 0, 0},
      {"kart 0x7FFF away in z", {offset(0, 0x7FFF)}, {}, 0, 0, -1536},
      {"kart -0x7FFF away in z", {offset(0, -0x7FFF)}, {}, 0, 0, -1536},
      {"kart 0x8000 away in z", {offset(0, 0x8000)}, {}, 0, 0, 0},
      {"kart -0x8000 away in z", {offset(0, -0x8000)}, {}, 0, 0, 0},
      {"item only", {far}, {offset(-0x3FFF, 0x7FFF)}, 0, 0, -1024},
      {"kart before item", {at}, {at}, 0, 0, -1536},
      {"at rest after a bounce", {at}, {}, 0, -16, -1536},
      {"speed 63 counts as at rest", {at}, {}, 0, 63, -1536},
      {"speed 64 is not at rest", {at}, {}, 0, 64, 0},
      {"in the air", {at}, {at}, -100, -10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TitleMarkers m = one_marker(c.height, c.speed);
    title_markers_tick(m, c.karts, c.items, 1);
    // A kick replaces the old speed, then 48 of gravity is added before the marker moves. From a
    // kart's kick that is -1536 + 48 = -1488. In the air without a kick, -10 + 48 = 38 takes the
    // height from -100 to -62.
    const std::int32_t speed = (c.kick != 0 ? c.kick : c.speed) + 48;
    std::int32_t height = c.height + speed;
    std::int32_t after = speed;
    // Negative heights are above the ground, so a positive one means the marker has landed: it is
    // put back to 0 and leaves with half the speed, upwards. Speed 64 without a kick becomes 112,
    // lands, and leaves with -56.
    if (height > 0) {
      height = 0;
      after = -(speed / 2);
    }
    EXPECT_EQ(m.heights[0], height);
    EXPECT_EQ(m.speeds[0], after);
    for (std::size_t i = 1; i < TITLE_MARKERS; ++i) {
      EXPECT_EQ(m.heights[i], 0);  // at rest, away from every point: a tiny hop back to 0
      EXPECT_EQ(m.speeds[i], -24);
    }
  }
}

TEST(TitleMarkersTick, ZeroVBlanksStillStepOnce) {
  TitleMarkers zero = one_marker(-500, -100);
  TitleMarkers one = zero;
  TitleMarkers two = zero;
  title_markers_tick(zero, {}, {}, 0);
  title_markers_tick(one, {}, {}, 1);
  title_markers_tick(two, {}, {}, 2);
  EXPECT_EQ(zero, one);
  // One step: -100 + 48 = -52, and -500 - 52 = -552.
  EXPECT_EQ(zero.heights[0], -552);
  EXPECT_EQ(zero.speeds[0], -52);
  // The second VBlank starts from the first one's result: -52 + 48 = -4, so the height moves by
  // another -4.
  EXPECT_EQ(two.heights[0], -552 - 4);
  EXPECT_EQ(two.speeds[0], -4);
}

TEST(TitleMarkersTick, FallCapsTheSpeed) {
  // Half the lowest 32-bit value is so high up that the marker cannot land within three steps, and
  // there is still room before the height would wrap.
  const std::int32_t start = std::numeric_limits<std::int32_t>::min() / 2;
  TitleMarkers m = one_marker(start, 0x6000 - 100);
  title_markers_tick(m, {}, {}, 3);
  EXPECT_EQ(m.speeds[0], 0x6000);
  // The first two speeds stay under the cap by 52 and 4. The third would be 0x6000 + 44 and is cut
  // back before it is added to the height, so the last step moves by exactly 0x6000.
  EXPECT_EQ(m.heights[0], start + (0x6000 - 52) + (0x6000 - 4) + 0x6000);
}

TEST(TitleMarkersTick, KickedMarkerLandsAndBouncesUntilItRestsAgain) {
  const std::vector<MarkerPoint> kart = {{1000, -2000}};
  TitleMarkers m = one_marker();
  title_markers_tick(m, kart, {}, 1);  // kicked, then its first VBlank
  std::uint32_t vblank = 1;
  // Height 0 alone does not mean a landing: after 63 VBlanks the marker is back at exactly 0 but
  // still falling with 1488. The landing is the step that also turns the speed negative.
  while (m.heights[0] != 0 || m.speeds[0] >= 0) {
    EXPECT_LE(m.heights[0], 0);
    title_markers_tick(m, {}, {}, 1);
    ++vblank;
    ASSERT_LT(vblank, 1000u);
  }
  // After n VBlanks the speed is -1536 + 48n. The 64th adds 1536 to a height of 0, so the marker
  // lands and leaves with half of that, -768.
  EXPECT_EQ(vblank, 64u);
  EXPECT_EQ(m.speeds[0], -768);

  // Every later landing halves the landing speed; the small ones land on the next VBlank.
  std::vector<std::int16_t> landings = {m.speeds[0]};
  while (landings.size() < 11) {
    title_markers_tick(m, {}, {}, 1);
    // Same test as above: height 0 with an upward speed. From -48 the next VBlank gives speed 0
    // and height 0, which is not counted; the one after it lands and gives -24.
    if (m.heights[0] == 0 && m.speeds[0] < 0) landings.push_back(m.speeds[0]);
  }
  // The small bounces do not fade to 0, because gravity comes first: -12 + 48 = 36 gives -18, then
  // 30 gives -15, 33 gives -16, and 32 gives -16 again.
  EXPECT_EQ(landings,
            (std::vector<std::int16_t>{-768, -384, -192, -96, -48, -24, -12, -18, -15, -16, -16}));
  for (int i = 0; i < 50; ++i) title_markers_tick(m, {}, {}, 2);
  EXPECT_EQ(m.heights[0], 0);
  // A speed of -16 reproduces itself: -16 + 48 = 32, and half of 32 turned over is -16. A resting
  // marker therefore never shows speed 0.
  EXPECT_EQ(m.speeds[0], -16);

  // Resting on -16, the marker can be kicked again.
  title_markers_tick(m, kart, {}, 1);
  // The kick overwrites the resting -16 instead of adding to it.
  EXPECT_EQ(m.speeds[0], -1536 + 48);
  EXPECT_EQ(m.heights[0], -1536 + 48);
}

TEST(TitleScenePoints, EachPresentObjectWithTheHeightShiftedDown) {
  const auto dat = assets::dat_parse(testkit::title_course_dat().dat.build().bytes);
  ASSERT_TRUE(dat.has_value());
  const auto objects = testkit::title_course_dat().objects;
  TitleMarkers m = title_markers_new(*dat);
  m.heights[0] = -100;  // -3.125 rounds down to -4
  m.heights[1] = 0;
  // Rounding goes down and not toward zero: -31 / 32 becomes -1, the same result as the exact -32
  // / 32 of marker 19.
  m.heights[2] = -31;
  m.heights[3] = -4000;  // no objects: nothing
  m.heights[19] = -32;
  // The order is by marker, and the first object comes before the second. Both objects of marker 0
  // get the same height.
  const std::vector<std::pair<std::size_t, std::int32_t>> want = {
      {objects[0], -4}, {objects[1], -4}, {objects[2], 0}, {objects[3], -1}, {objects[4], -1}};
  EXPECT_EQ(title_scene_points(m), want);
}

TEST(TitleScene, CopiesOfTheWorldShareOneScene) {
  const TitleDisc d(title_files());
  CourseWorld world = title_world(d);
  world.scene_share = title_scene_new(d.disc, world).value();
  // The copy is taken after the scene is attached, so both worlds point to the same one. Attached
  // later, the scene would be missing from the snapshot.
  const CourseWorld snapshot = world;
  world.scene_share->kart_characters.with([](auto& l) { l = {4, 9, 2}; });
  // Even a default entry counts as a waiting hand-off; what matters is whether the optional holds
  // a value.
  world.scene_share->kart_handoff.with([](auto& h) { h = KartEntry{}; });
  EXPECT_EQ(snapshot.scene_share->kart_characters.with([](const auto& l) { return l; }),
            (std::vector<std::uint8_t>{4, 9, 2}));
  // std::exchange returns the entry and leaves an empty optional within a single `with` call, so
  // an entry can be taken just once, whichever copy of the world asks.
  const auto taken =
      snapshot.scene_share->kart_handoff.with([](auto& h) { return std::exchange(h, {}); });
  EXPECT_TRUE(taken.has_value());
  EXPECT_FALSE(world.scene_share->kart_handoff.with([](const auto& h) { return h.has_value(); }));
}

}  // namespace
}  // namespace title_test
}  // namespace gw::sim
