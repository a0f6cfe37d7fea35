/*
 * Checks the debugging aids of the movers plugin, which are driven by the environment variables
 * GWR_LOOK, GWR_HIDE and GWR_DECAL_CHECK, and where its systems fall in the frame. For the look
 * and hide aids, the text parser is tested first and then the system that reads the variable and
 * changes entities. The decal tests build one small RAM image and use it twice: to make the port's
 * own decals and to fill the objects region of a JSON dump, so that the report compares two views
 * of the same state. Variables are set for a scope or inside a death test's child process, which
 * keeps them from leaking into later tests.
 */
#include "scene/movers_debug.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engine/app/app.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/schedule.hpp"
#include "fx/kartfx.hpp"
#include "fx/tests/fx_fixture.hpp"
#include "scene/movers.hpp"
#include "scene/parts.hpp"
#include "scene/sceneobjs.hpp"
#include "services/boot.hpp"
#include "shell/startup.hpp"
#include "testkit/decal_check.hpp"
#include "testkit/fx_ram.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace movers_debug_test {
namespace {

// Sets an environment variable for one scope.
class EnvValue {
 public:
  // The name is kept as a bare pointer, so it must outlive the object; string literals do. An
  // existing value is overwritten, and the destructor removes the variable instead of restoring
  // it.
  EnvValue(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~EnvValue() { ::unsetenv(name_); }
  // A copy would unset the variable when it died, while the first object still needed it.
  EnvValue(const EnvValue&) = delete;
  EnvValue& operator=(const EnvValue&) = delete;

 private:
  const char* name_;
};

// The renderer looks along -z, so turning that axis by the rotation gives the view direction.
glm::vec3 forward(const engine::Transform& t) { return t.rotation * glm::vec3(0, 0, -1); }

void expect_near(const glm::vec3& got, const glm::vec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

TEST(MoversPlugin, PlacesTheSwitchesAndTheLightsAmongTheFrameSystems) {
  engine::App app;
  boot_plugin_build(app);
  engine::Schedule& update = app.world().schedule(engine::schedules::UPDATE);
  // The systems they order against, registered in the opposite order.
  for (const char* name :
       {"shot_request_run", "effects_to_prims", "sky_follow_cameras", "chase_cameras_follow",
        "effects_capture_scene", "effects_build_frame", "track_objects_visibility"})
    update.add_system(name, [](engine::World&) {});
  movers_plugin(app);
  const auto order = update.run_order();
  const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name); };
  // A missing name is found at end(), which compares greater than every real position. Without
  // this check, an order test with the missing system on its right side would pass.
  for (const char* name : {"movers_lights", "movers_look_override", "movers_hide",
                           "movers_decal_check", "movers_update"})
    ASSERT_NE(at(name), order.end()) << name;
  // The lights must come after both steps that prepare the effect scene and before the step that
  // turns it into primitives.
  EXPECT_LT(at("effects_build_frame"), at("movers_lights"));
  EXPECT_LT(at("effects_capture_scene"), at("movers_lights"));
  EXPECT_LT(at("movers_lights"), at("effects_to_prims"));
  // The override is held between the chase cameras' own step and the sky and screenshot steps, so
  // those two run with the camera already overridden.
  EXPECT_LT(at("chase_cameras_follow"), at("movers_look_override"));
  EXPECT_LT(at("movers_look_override"), at("sky_follow_cameras"));
  EXPECT_LT(at("movers_look_override"), at("shot_request_run"));
  EXPECT_LT(at("movers_update"), at("movers_hide"));
  EXPECT_LT(at("movers_hide"), at("shot_request_run"));
  EXPECT_LT(at("movers_update"), at("movers_decal_check"));
}

// ---- GWR_LOOK ----------------------------------------------------------------------------------

TEST(LookOverride, NumbersDropPiecesThatDoNotRead) {
  EXPECT_EQ(look_numbers("1, 2, x, 3,4 ,5,\t6"), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  // 2147483648 is one more than a 32-bit signed integer holds, so it is dropped, not clamped. The
  // empty piece goes too, which moves 9 up to third place.
  EXPECT_EQ(look_numbers("-7,+8,2147483648,,9"), (std::vector<std::int32_t>{-7, 8, 9}));
  // Six numbers are needed. In the next case the x is dropped, which leaves five again.
  EXPECT_FALSE(look_override_transform("1,2,3,4,5").has_value());
  EXPECT_FALSE(look_override_transform("1,2,3,4,5,x").has_value());
  EXPECT_FALSE(look_override_transform("").has_value());
}

TEST(LookOverride, PlacesTheEyeLookingAtTheTarget) {
  // The game's +z is the renderer's -z.
  const auto ahead = look_override_transform("0,0,0,0,0,100");
  ASSERT_TRUE(ahead.has_value());
  expect_near(ahead->translation, {0, 0, 0});
  expect_near(forward(*ahead), {0, 0, -1});
  EXPECT_EQ(ahead->scale, glm::vec3(1.0f));

  // From (128, -256, 512) toward +x of the game (+x of the renderer); the first six numbers count.
  const auto side = look_override_transform("128, -256, 512, 4096, -256, 512, 99");
  ASSERT_TRUE(side.has_value());
  // One unit is 32/4096 of a renderer unit, with y and z turned over: 128 gives 1, -256 gives 2
  // and 512 gives -4.
  expect_near(side->translation, {1.0f, 2.0f, -4.0f});
  expect_near(forward(*side), {1, 0, 0});
  // Looking sideways must not roll the camera, so its up axis stays +y.
  expect_near(side->rotation * glm::vec3(0, 1, 0), {0, 1, 0});

  // A target at the eye keeps the default forward; the x 32 wraps instead of overflowing.
  const auto same = look_override_transform("2147483647,5,5,2147483647,5,5");
  ASSERT_TRUE(same.has_value());
  expect_near(forward(*same), {0, 0, -1});
  // 2147483647 x 32 is 2^36 - 32, whose low 32 bits read as -32; dividing by 4096 gives the
  // expected x.
  EXPECT_FLOAT_EQ(same->translation.x, -32.0f / 4096.0f);
}

// The second camera carries ChaseCamera2, which the override must leave where it is.
TEST(LookOverride, MovesEveryChaseCameraOnly) {
  engine::World world;
  const engine::Entity chase = world.spawn(engine::Transform{}, ChaseCamera{});
  const engine::Transform other_at = engine::Transform::from_xyz(1, 2, 3);
  const engine::Entity other = world.spawn(other_at, ChaseCamera2{});

  movers_look_override(world);
  // With the variable unset the system changes nothing, so the transform is still the default one.
  EXPECT_EQ(*world.get<engine::Transform>(chase), engine::Transform{});

  // The game's -y is the renderer's up, so this target lies straight overhead. That view is
  // parallel to the usual up axis, where a plain look-at has no defined side direction, yet the
  // result must still be valid.
  const EnvValue look("GWR_LOOK", "0,0,0,0,-100,0");
  movers_look_override(world);
  expect_near(world.get<engine::Transform>(chase)->translation, {0, 0, 0});
  expect_near(forward(*world.get<engine::Transform>(chase)), {0, 1, 0});
  EXPECT_EQ(*world.get<engine::Transform>(other), other_at);
}

// ---- GWR_HIDE ----------------------------------------------------------------------------------

TEST(HideList, ItemsAndRanges) {
  const std::vector<HideRange> list = hide_list_parse("5,10-12, 40,7-3,1-2-3,x, 8 - 9 ");
  // A single number becomes a range of one, and blanks around numbers and the dash are ignored.
  // The reversed 7-3 is kept as written, while 1-2-3 and x do not read and are dropped.
  EXPECT_EQ(list, (std::vector<HideRange>{{5, 5}, {10, 12}, {40, 40}, {7, 3}, {8, 9}}));
  std::vector<std::uint64_t> held;
  for (std::uint64_t i = 0; i < 50; ++i)
    if (hide_list_holds(list, i)) held.push_back(i);
  // The range 7-3 holds nothing, since no index is both at least 7 and at most 3. The order here
  // comes from the counting loop, not from the list.
  EXPECT_EQ(held, (std::vector<std::uint64_t>{5, 8, 9, 10, 11, 12, 40}));
}

TEST(HideList, HidesListedObjectsAndNeverShows) {
  engine::World world;
  std::vector<engine::Entity> objects;
  for (std::uint64_t i = 0; i < 45; ++i)
    objects.push_back(world.spawn(TrackObject{i}, engine::Visibility::Inherited));
  // Object 3 is hidden beforehand and is not on the list, so it shows whether the system ever
  // makes an unlisted object visible again.
  world.insert(objects[3], engine::Visibility::Hidden);

  movers_hide(world);
  // Without the variable, an object that the later list names is left alone.
  EXPECT_EQ(*world.get<engine::Visibility>(objects[5]), engine::Visibility::Inherited);

  const EnvValue hide("GWR_HIDE", "5,10-12, 40,7-3,1-2-3");
  movers_hide(world);
  std::vector<std::uint64_t> hidden;
  for (std::uint64_t i = 0; i < objects.size(); ++i)
    if (*world.get<engine::Visibility>(objects[i]) == engine::Visibility::Hidden)
      hidden.push_back(i);
  EXPECT_EQ(hidden, (std::vector<std::uint64_t>{3, 5, 10, 11, 12, 40}));
}

// ---- GWR_DECAL_CHECK ---------------------------------------------------------------------------

constexpr std::uint32_t FACE_TABLE = 0x80120000;

// Only face 1 has a slope of its own; faces 0 and 2 keep their default values. The third attribute
// is stored unsigned, so -500 is held as 65036 until the lookup casts it back.
std::vector<assets::TerFace> check_faces() {
  std::vector<assets::TerFace> faces(3);
  faces[1].attr0 = 300;
  faces[1].attr1 = -4000;
  faces[1].attr2 = static_cast<std::uint16_t>(-500);
  return faces;
}

// The RAM the check builds: item slot 0 over a face past the table (flat), slot 1 over face 1
// with the larger decal, slot 2 inactive.
testkit::Bytes check_ram() {
  testkit::Bytes ram = testkit::fx_ram();
  testkit::FxItemSlot a;
  a.pos = {4000, -64, 9000};
  a.ground_y = -32;
  // Face records are 16 bytes apart, so this address is index 5 in a table of three and the lookup
  // finds no normal.
  a.face = FACE_TABLE + 16 * 5;
  testkit::put_fx_item_slot(ram, 0, a);
  testkit::FxItemSlot b;
  b.pos = {-7000, 100, 2500};
  b.ground_y = 96;
  b.flags = 0x200;
  b.angle = 512;
  b.face = FACE_TABLE + 16;
  testkit::put_fx_item_slot(ram, 1, b);
  testkit::FxItemSlot off = b;
  // Everything but the active flag is copied from slot 1, so a third decal could only come from
  // ignoring that flag.
  off.active = 0;
  testkit::put_fx_item_slot(ram, 2, off);
  return ram;
}

testkit::Bytes objects_region(const testkit::Bytes& ram) {
  // The RAM image starts at address 0x80000000, so subtracting that base turns the address into an
  // offset in the byte vector.
  const std::size_t at = DECAL_OBJECTS_ADDR - 0x80000000u;
  return testkit::Bytes(ram.begin() + at, ram.begin() + at + DECAL_OBJECTS_SIZE);
}

// The decals built from the RAM with the faces looked up as the check's rule has it.
std::vector<ShadowRec> port_decals(const FxTables& tables) {
  const std::vector<assets::TerFace> faces = check_faces();
  const NormalLookup lookup = [&](std::uint32_t a) -> std::optional<GroundNormal> {
    // The subtraction is unsigned, so an address below the table wraps to a huge index and fails
    // the same bound as one past the end. For slot 0, 80 >> 4 gives 5, which is not below 3.
    const std::uint32_t k = (a - FACE_TABLE) >> 4;
    if (k >= faces.size()) return std::nullopt;
    return GroundNormal{faces[k].attr0, faces[k].attr1, static_cast<std::int16_t>(faces[k].attr2)};
  };
  std::vector<ShadowRec> out;
  kartfx_ram_objects(tables, fxtest::ram_of(check_ram()), lookup, out);
  return out;
}

// The fields are filled by position, so their order must match KitDecal. The texture page value is
// narrowed to one byte.
testkit::KitDecal kit_decal(const ShadowRec& r) {
  return {r.origin, r.offs,  r.uv0,       r.size,
          r.slot,   r.scale, r.intensity, static_cast<std::uint8_t>(r.tpage_add)};
}

testkit::DecalCheckFile check_file(const std::vector<testkit::KitDecal>& entries) {
  testkit::DecalCheckFile f;
  f.objects = objects_region(check_ram());
  f.count = testkit::Bytes{static_cast<std::uint8_t>(entries.size())};
  // The list always has its full size of 32 entries of 48 bytes, with unused ones left zero. The
  // caller must not pass more than 32, as the copy below has no bound of its own.
  testkit::Bytes list(1536, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const testkit::Bytes e = testkit::decal_entry_bytes(entries[i]);
    std::copy(e.begin(), e.end(), list.begin() + static_cast<std::ptrdiff_t>(48 * i));
  }
  f.list = list;
  f.faces = testkit::le32(FACE_TABLE);
  return f;
}

TEST(DecalCheck, RegionsAreHexByteStrings) {
  const std::string json = R"({"800B0DCD:1": "0aFf", "800B0FA4:4": ""})";
  // Both cases of hexadecimal digit read, even within one byte. A present but empty value gives an
  // empty vector, whereas a missing key is an error whose text is just the key.
  EXPECT_EQ(decal_check_region(json, "800B0DCD:1"), (std::vector<std::uint8_t>{0x0A, 0xFF}));
  EXPECT_EQ(decal_check_region(json, "800B0FA4:4"), std::vector<std::uint8_t>{});
  EXPECT_EQ(decal_check_region(json, "800CB058:600").error(), "800CB058:600");
  // The key must be followed by exactly one space before the value's quote.
  EXPECT_EQ(decal_check_region(R"({"800B0DCD:1":"05"})", "800B0DCD:1").error(), "800B0DCD:1");
}

TEST(DecalCheck, ComparesTheGameEntriesWithThePortsDecals) {
  const FxTables tables = fxtest::fx_tables();
  const std::vector<ShadowRec> port = port_decals(tables);
  ASSERT_EQ(port.size(), 2u);
  // The two decals must differ, or the report could pair a game entry with either one and the
  // expected text would not be certain.
  ASSERT_NE(port[0], port[1]);

  // This copy differs from the port's decal in intensity alone, so it must still be paired with
  // that decal but be marked DIFF.
  testkit::KitDecal dimmer = kit_decal(port[0]);
  dimmer.intensity = 64;
  const testkit::KitDecal lost{{1, -2, 3}, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {-10, -11, -12}}},
                               {10, 20},   {30, 40},
                               20,         128,
                               96,         7};
  // The entries are not in the port's order: its second decal comes first. Pairing by position
  // would therefore fail.
  testkit::DecalCheckFile file = check_file({kit_decal(port[1]), dimmer, lost});
  file.upper_case = true;
  const auto report = decal_check_report(tables, check_faces(), testkit::decal_check_json(file));
  ASSERT_TRUE(report.has_value()) << report.error();

  // Intensity is passed apart from the record, because the dimmed entry prints 64 while its other
  // fields are those of the port's decal.
  const auto game_text = [](const ShadowRec& r, std::uint8_t intensity) {
    return fmt::format(
        "([{}, {}, {}], [[{}, {}, {}], [{}, {}, {}], [{}, {}, {}], [{}, {}, {}]], [{}, {}], "
        "[{}, {}], {}, {}, {}, {})",
        r.origin[0], r.origin[1], r.origin[2], r.offs[0][0], r.offs[0][1], r.offs[0][2],
        r.offs[1][0], r.offs[1][1], r.offs[1][2], r.offs[2][0], r.offs[2][1], r.offs[2][2],
        r.offs[3][0], r.offs[3][1], r.offs[3][2], r.uv0[0], r.uv0[1], r.size[0], r.size[1], r.slot,
        r.scale, intensity, r.tpage_add);
  };
  // Lines follow the order of the game's entries. One of the three is exact, while the port's
  // count stays 2 because it is taken from the RAM objects and not from the matches.
  const std::string want =
      "decal check: game " + game_text(port[1], port[1].intensity) + " port Some(" +
      debug(port[1]) + ") exact\n" + "decal check: game " + game_text(port[0], 64) + " port Some(" +
      debug(port[0]) + ") DIFF\n" +
      "decal check: game ([1, -2, 3], [[1, 2, 3], [4, 5, 6], [7, 8, 9], [-10, -11, -12]], "
      "[10, 20], [30, 40], 20, 128, 96, 7) port None DIFF\n"
      "decal check: 1 of 3 game entries exact; port built 2\n";
  EXPECT_EQ(*report, want);
}

TEST(DecalCheck, NoGameEntriesPrintsTheSummaryOnly) {
  const FxTables tables = fxtest::fx_tables();
  const auto report =
      decal_check_report(tables, check_faces(), testkit::decal_check_json(check_file({})));
  EXPECT_EQ(report, "decal check: 0 of 0 game entries exact; port built 2\n");
}

TEST(DecalCheck, FaultyRegionsNameTheirKey) {
  const FxTables tables = fxtest::fx_tables();
  // Success is turned into a fixed text, so one string comparison covers both outcomes.
  const auto run = [&](const testkit::DecalCheckFile& f) {
    const auto r = decal_check_report(tables, check_faces(), testkit::decal_check_json(f));
    return r ? std::string("no error") : r.error();
  };
  const testkit::DecalCheckFile good = check_file({});
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(testkit::DecalCheckFile&);
    const char* error;
  };
  // Removing a region gives its bare key as the error, while a region that is present but
  // malformed gives a sentence. In the last case two entries need 2 x 48 = 96 bytes, so 95 is one
  // short.
  const Case cases[] = {
      {[](auto& f) { f.objects.reset(); }, "800DDC50:120"},
      {[](auto& f) { f.count.reset(); }, "800B0DCD:1"},
      {[](auto& f) { f.list.reset(); }, "800CB058:600"},
      {[](auto& f) { f.faces.reset(); }, "800B0FA4:4"},
      {[](auto& f) { f.count = testkit::Bytes{}; }, "decal check 800B0DCD:1: no bytes"},
      {[](auto& f) { f.count = testkit::Bytes{33}; },
       "decal check 800B0DCD:1: 33 entries, at most 32"},
      {[](auto& f) {
         f.faces = testkit::Bytes{1, 2, 3};
       },
       "decal check 800B0FA4:4: 3 bytes, need 4"},
      {[](auto& f) {
         f.count = testkit::Bytes{2};
         f.list = testkit::Bytes(95, 0);
       },
       "decal check 800CB058:600: 95 bytes hold fewer than 2 entries"},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so faults do not add up from one case to the next.
    testkit::DecalCheckFile f = good;
    c.change(f);
    EXPECT_EQ(run(f), c.error);
  }
  // A full list of 32 entries reads; a value cut before its closing quote or with a digit that
  // is not hexadecimal stops.
  testkit::DecalCheckFile full = good;
  full.count = testkit::Bytes{32};
  EXPECT_EQ(run(full).substr(0, 8), "no error");
  std::string cut = testkit::decal_check_json(good);
  // The last quote in the text closes the last value, which the expected error shows to be the
  // face table's address.
  cut = cut.substr(0, cut.rfind('"'));
  EXPECT_EQ(decal_check_report(tables, check_faces(), cut).error(),
            "decal check 800B0FA4:4: no closing quote");
  // The first value has a digit that is not hexadecimal; the second has an odd number of digits,
  // so its last byte is incomplete.
  for (const char* bad : {R"("800B0DCD:1": "0g")", R"("800B0DCD:1": "123")"}) {
    std::string json = testkit::decal_check_json(good);
    const std::size_t at = json.find(R"("800B0DCD:1": "00")");
    // Without this check, a change in how the kit writes the zero count would make replace() throw
    // instead of giving a clear failure.
    ASSERT_NE(at, std::string::npos);
    json.replace(at, std::string_view(R"("800B0DCD:1": "00")").size(), bad);
    EXPECT_EQ(decal_check_report(tables, check_faces(), json).error(),
              "decal check 800B0DCD:1: not a hexadecimal byte string");
  }
}

// An application with the effects tables and a live race of an empty session.
struct CheckApp {
  engine::App app;
  // The report needs the effects tables, and the race needs a live source; the default RaceRes
  // used further down does not have one.
  CheckApp() {
    app.world().insert_resource(fxtest::fx_tables());
    RaceRes race;
    race.source = std::make_unique<LiveRace>();
    app.world().insert_resource(std::move(race));
  }
};

TEST(DecalCheck, PrintsTheReportAndEndsTheRun) {
  testkit::TempDir dir;
  const auto path = dir.path() / "decals.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // check reads it.
  std::ofstream(path) << testkit::decal_check_json(check_file({}));

  CheckApp check;
  // Without the variable, or without a live race, nothing happens.
  movers_decal_check(check.app.world());
  EXPECT_FALSE(check.app.should_exit().has_value());
  const EnvValue value("GWR_DECAL_CHECK", path.c_str());
  // This second application has the tables and the variable but no live race, so the race alone
  // explains why it does not exit.
  engine::App replay;
  replay.world().insert_resource(fxtest::fx_tables());
  replay.world().insert_resource(RaceRes{});
  movers_decal_check(replay.world());
  EXPECT_FALSE(replay.should_exit().has_value());

  ::testing::internal::CaptureStderr();
  movers_decal_check(check.app.world());
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The session has no terrain faces: both decals lie flat.
  EXPECT_EQ(printed, "decal check: 0 of 0 game entries exact; port built 2\n");
  // The run ends with success even though the report counts no exact entries: the check reports
  // and does not judge.
  EXPECT_EQ(check.app.should_exit(), engine::AppExit::success());
}

TEST(DecalCheckDeathTest, UnreadableFileStopsTheProgram) {
  // In this style the child process runs the test binary afresh instead of carrying on from a
  // fork, which is more reliable when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The variable is set inside the child, so the parent's environment stays as it was. The
  // expected text is matched against what the child writes to stderr.
  EXPECT_EXIT(
      {
        CheckApp check;
        ::setenv("GWR_DECAL_CHECK", "/nonexistent/decals.json", 1);
        movers_decal_check(check.app.world());
      },
      ::testing::ExitedWithCode(base::FATAL_EXIT_CODE),
      "decal check json: /nonexistent/decals.json: No such file");
  // This file opens and has the objects region, though empty, but no entry count, so the run stops
  // with the count's key in the message.
  EXPECT_EXIT(
      {
        testkit::TempDir dir;
        std::ofstream(dir.path() / "d.json") << R"({"800DDC50:120": ""})";
        CheckApp check;
        ::setenv("GWR_DECAL_CHECK", (dir.path() / "d.json").c_str(), 1);
        movers_decal_check(check.app.world());
      },
      ::testing::ExitedWithCode(base::FATAL_EXIT_CODE), "800B0DCD:1");
}

}  // namespace
}  // namespace movers_debug_test
}  // namespace gw::game
