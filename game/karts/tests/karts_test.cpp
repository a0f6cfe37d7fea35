// Kart records and their refresh without a live race, the substitute record, finding models
// through the executable's name tables, and the rigs spawned and despawned per kart.
#include "karts/karts.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/schedule.hpp"
#include "fx/effects.hpp"
#include "karts/tests/kit_source.hpp"
#include "scene/parts.hpp"
#include "scene/scene.hpp"
#include "services/boot.hpp"
#include "shell/startup.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/game.hpp"
#include "testkit/kart_models.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/title_fixture.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace karts_test {
namespace {

// Checks the way from kart records to drawn rigs: records are wrapped or substituted, rotated into
// a previous and a current list, matched to models, and turned into entities that are posed,
// hidden and tinted from the record's bytes. ModelSetup holds the world, the kit's models and the
// schedule; Posing adds the posing system and Tinting the two tint systems, both ordered after the
// set-up so they see rigs spawned in the same run. Their tests mostly fill KartRecords, run the
// schedule and read the components back.
std::int16_t i16_at(const sim::KartRecord& r, std::size_t at) {
  std::int16_t v;
  std::memcpy(&v, r.bytes.data() + at, 2);
  return v;
}

// The character comes first in the arguments but second in the record, after the vehicle. The
// marker goes into byte 0, where it tells otherwise equal records apart; that byte is also the
// lowest of the x position, so posed records overwrite it.
std::vector<std::uint8_t> record_of(std::uint8_t character, std::uint8_t vehicle,
                                    std::uint8_t marker = 0) {
  std::vector<std::uint8_t> r(sim::RECORD_SIZE, 0);
  r[1201] = vehicle;
  r[1202] = character;
  r[0] = marker;
  return r;
}

// Matrix entries are fixed point with 4096 as 1.0.
const std::array<std::int16_t, 9> IDENTITY = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

// Nine 16-bit entries lie back to back, so one matrix takes 18 bytes.
std::array<std::int16_t, 9> matrix_at(const sim::KartRecord& r, std::size_t at) {
  std::array<std::int16_t, 9> m{};
  for (std::size_t k = 0; k < 9; ++k) m[k] = i16_at(r, at + 2 * k);
  return m;
}

using test::KitSource;

TEST(KartsEntry, ShortRecordsMakeNoEntry) {
  // One byte short is refused, while a record that is too long is accepted and its extra byte
  // ignored.
  EXPECT_FALSE(karts_entry(std::vector<std::uint8_t>(sim::RECORD_SIZE - 1), 0).has_value());
  std::vector<std::uint8_t> longer = record_of(4, 9, 77);
  longer.push_back(1);
  const auto e = karts_entry(longer, 3);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->slot, 3);
  EXPECT_EQ(e->character, 4);
  EXPECT_EQ(e->vehicle, 9);
  EXPECT_EQ(e->bytes.bytes[0], 77);
}

TEST(KartsSubstitute, PoseMatricesPartsAndZeros) {
  RenderPose pose;
  // Three unlike values, one negative and one the largest 32-bit number, show that no axis is
  // swapped or cut.
  pose.kart_position = {100, -200, 0x7FFFFFFF};
  const auto zero = karts_substitute_record(pose, {});
  EXPECT_EQ(zero.pos[0], 100);
  EXPECT_EQ(zero.pos[1], -200);
  EXPECT_EQ(zero.pos[2], 0x7FFFFFFF);
  // The anchor and the floor level repeat the pose's position: x, y and z in turn.
  EXPECT_EQ(zero.anchor_x, 100);
  EXPECT_EQ(zero.floor_level, -200);
  EXPECT_EQ(zero.anchor_z, 0x7FFFFFFF);
  for (const std::size_t at : {396u, 428u, 460u, 668u, 686u}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(matrix_at(zero, at), IDENTITY);
  }
  EXPECT_EQ(zero.bytes[368], 0);
  EXPECT_EQ(zero.bytes[369], 0);
  EXPECT_EQ(i16_at(zero, 384), 128);
  // Colour factors 0 (tinted black), mirror about z at 0, character and vehicle 0.
  for (std::size_t at = 1044; at < 1056; ++at) EXPECT_EQ(zero.bytes[at], 0);
  EXPECT_EQ(zero.bytes[1201], 0);
  EXPECT_EQ(zero.bytes[1202], 0);
  EXPECT_EQ(zero.bytes[1218], 0);
  EXPECT_EQ(zero.bytes[1272], 0);

  // A matrix is copied entry by entry, each cut to 16 bits.
  pose.kart_matrix = {0x12345, -1, 2, 3, 4, 5, 6, 7, 8};
  // 0x12345 keeps only its low half, 0x2345; the small entries, the negative one included, pass
  // unchanged.
  const std::array<std::int16_t, 9> cut = {0x2345, -1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::size_t origins;
    std::uint8_t parts;
  };
  // The part count is one less than the number of origins and stops at 8: 3 origins give 2, and 9
  // and 12 both give 8. A single origin gives 0.
  for (const Case c : {Case{1, 0}, Case{3, 2}, Case{9, 8}, Case{12, 8}}) {
    SCOPED_TRACE(c.origins);
    std::vector<PsxPos> origins;
    // The added 0x10000 lies above the 16 bits a height keeps, so origin i must come back as 1000
    // + i.
    for (std::size_t i = 0; i < c.origins; ++i)
      origins.push_back({0, 1000 + static_cast<std::int32_t>(i) + 0x10000, 0});
    const auto r = karts_substitute_record(pose, origins);
    EXPECT_EQ(matrix_at(r, 396), cut);
    EXPECT_EQ(matrix_at(r, 428), cut);
    EXPECT_EQ(matrix_at(r, 460), cut);
    EXPECT_EQ(r.bytes[368], c.parts);
    EXPECT_EQ(r.bytes[369], c.parts);
    for (std::size_t i = 0; i < 8; ++i) {
      const bool written = i < c.parts;
      // Part matrices start at 524, 18 bytes apart, and heights at 46, 44 bytes apart. Height i
      // comes from origin i, so the last origin is not used, and places beyond the count stay
      // zero.
      EXPECT_EQ(matrix_at(r, 524 + 18 * i), (written ? IDENTITY : std::array<std::int16_t, 9>{}));
      EXPECT_EQ(i16_at(r, 46 + 44 * i), written ? 1000 + static_cast<std::int16_t>(i) : 0);
    }
  }
}

class KartsSpawn : public ::testing::Test {
 protected:
  KartsSpawn() {
    world.insert_resource(KartRecords{});
    world.insert_resource(RaceRes{});
    schedule.add_system("karts_spawn", karts_spawn);
  }
  // Writing the record through mutable access marks the race as changed, which is what makes
  // karts_spawn act. Running the schedule without this call is therefore the unchanged case.
  void tick_with(std::optional<std::vector<std::uint8_t>> record) {
    world.resource_mut<RaceRes>().record = std::move(record);
    schedule.run(world);
  }
  const KartRecords& records() { return world.resource<KartRecords>(); }

  engine::World world;
  engine::Schedule schedule{"fixed"};
};

TEST_F(KartsSpawn, RotatesOncePerChangeOfTheRace) {
  tick_with(record_of(1, 2, 10));
  ASSERT_EQ(records().current.size(), 1u);
  EXPECT_EQ(records().current[0].bytes.bytes[0], 10);
  EXPECT_EQ(records().current[0].slot, 0);
  // The first rotation had an empty current list to hand on, so there is no previous tick yet.
  EXPECT_TRUE(records().previous.empty());

  // Two changes within one frame (two fixed steps): previous holds the first of the two.
  tick_with(record_of(1, 2, 11));
  tick_with(record_of(1, 2, 12));
  // Each change moves current to previous, so marker 10 has dropped out and the pair is 11 and 12.
  EXPECT_EQ(records().previous[0].bytes.bytes[0], 11);
  EXPECT_EQ(records().current[0].bytes.bytes[0], 12);

  // An unchanged race leaves the lists.
  schedule.run(world);
  EXPECT_EQ(records().previous[0].bytes.bytes[0], 11);
  EXPECT_EQ(records().current[0].bytes.bytes[0], 12);

  // Frozen: the tick driver owns the lists.
  world.resource_mut<KartRecords>().frozen = true;
  tick_with(record_of(1, 2, 13));
  // The race did change to marker 13, so only the frozen flag can have kept 12 in place.
  EXPECT_EQ(records().current[0].bytes.bytes[0], 12);
}

TEST_F(KartsSpawn, SubstituteWithoutRecordBytes) {
  KitSource kit;
  world.insert_resource(kit.source());
  world.resource_mut<RaceRes>().pose.kart_position = {5, 6, 7};
  // A record shorter than 1284 bytes counts as none.
  tick_with(std::vector<std::uint8_t>(100, 9));
  ASSERT_EQ(records().current.size(), 1u);
  const KartRecordEntry& e = records().current[0];
  // The position comes from the pose, not from the 9s of the short buffer.
  EXPECT_EQ(e.bytes.pos[0], 5);
  EXPECT_EQ(matrix_at(e.bytes, 396), IDENTITY);
  // Vehicle 0 of the kit has three polygon parts: two of them drawn with their own matrices,
  // the wheel heights the parts' y (100, 101).
  EXPECT_EQ(e.bytes.bytes[368], 2);
  EXPECT_EQ(i16_at(e.bytes, 46), 100);
  // The second height lies 44 bytes after the first, and the second part matrix at 542 is 18 bytes
  // after 524.
  EXPECT_EQ(i16_at(e.bytes, 90), 101);
  EXPECT_EQ(matrix_at(e.bytes, 542), IDENTITY);

  // Without a model source: no vehicle parts.
  world.remove_resource<KartModelSource>();
  tick_with(std::nullopt);
  EXPECT_EQ(records().current[0].bytes.bytes[368], 0);
}

TEST(MdlByTable, NamesAndFailures) {
  const KitSource kit;
  const auto& exe = kit.kit().exe;
  struct Case {
    const char* name;
    std::uint32_t table;
    std::uint32_t index;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"vehicle 0", KART_VEHICLE_TABLE, 0, "VEHIC_A/RACER.MDL"},
      {"lower case, backslash", KART_VEHICLE_TABLE, 1, "VEHIC_B/BIG.MDL"},
      {"pointer below the text", KART_VEHICLE_TABLE, 2, std::nullopt},
      {"no backslash", KART_VEHICLE_TABLE, 3, std::nullopt},
      {"ends with a backslash", KART_VEHICLE_TABLE, 4, std::nullopt},
      {"no pointer (0)", KART_VEHICLE_TABLE, 6, std::nullopt},
      {"character 0", KART_CHARACTER_TABLE, 0, "CHARS_A/ZEBLOT.MDL"},
      {"no NUL before the end", KART_CHARACTER_TABLE, 3, std::nullopt},
      {"entry past the file", KART_CHARACTER_TABLE, 0x01000000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mdl_table_path(exe, c.table, c.index), c.path);
  }
  // A name that is not UTF-8.
  std::vector<std::uint8_t> bad = exe;
  // Taking 0x8000F800 off an address gives its offset in the executable's bytes, here 0xA2800.
  const std::size_t at = 0x800B2000 - 0x8000F800;
  // The file grows only if needed, with room for the six bytes of text written below.
  bad.resize(std::max(bad.size(), at + 8));
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The backslash and the
  // closing NUL are in order, so the encoding alone makes the name fail.
  const std::uint8_t text[] = {'A', '\\', 0xC3, 0x28, 'B', 0};
  std::copy(std::begin(text), std::end(text), bad.begin() + static_cast<std::ptrdiff_t>(at));
  const std::uint32_t ptr = 0x800B2000;
  // Entry 0 of the vehicle table now points at the bad name in place of the kit's own.
  std::memcpy(bad.data() + (KART_VEHICLE_TABLE - 0x8000F800), &ptr, 4);
  EXPECT_EQ(mdl_table_path(bad, KART_VEHICLE_TABLE, 0), std::nullopt);

  const KartModelSource source = kit.source();
  EXPECT_TRUE(mdl_by_table(source, KART_VEHICLE_TABLE, 0).has_value());
  EXPECT_EQ(mdl_by_table(source, KART_VEHICLE_TABLE, 1)->parts.size(), 11u);
  EXPECT_FALSE(mdl_by_table(source, KART_VEHICLE_TABLE, 5).has_value());    // no such file
  EXPECT_FALSE(mdl_by_table(source, KART_CHARACTER_TABLE, 2).has_value());  // damaged file
  EXPECT_FALSE(mdl_by_table(source, KART_CHARACTER_TABLE, 3).has_value());
}

TEST(KartsMirrorCourse, SixteenBitKindEight) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint8_t byte15;
    bool mirror;
  };
  for (const Case c : {Case{"kind 8", 8, 0, true}, Case{"kind 8, byte 15 set", 8, 1, false},
                       Case{"kind 1", 1, 0, false}}) {
    SCOPED_TRACE(c.name);
    assets::CourseDat dat;
    // Object 0 keeps its default values, so the search has to go past the first object to find the
    // one under test.
    dat.objects.resize(2);
    dat.objects[1].flags = c.kind;
    dat.objects[1].byte15 = c.byte15;
    EXPECT_EQ(karts_mirror_course(dat), c.mirror);
  }
}

// The parser takes a kind-8 object only on a descriptor an earlier object has read; the test
// game's course 3 is built that way and is its only mirror course.
TEST(KartsMirrorCourse, TheTestGamesGridCourseIsItsMirrorCourse) {
  const std::vector<testkit::GameFile> files = testkit::test_game_files();
  for (const std::uint8_t id :
       {testkit::RACE_COURSE_ID, testkit::ORACLE_GRID_COURSE_ID, testkit::TITLE_COURSE_ID}) {
    SCOPED_TRACE(int{id});
    const std::string path = testkit::scene_course_path(id) + ".DAT";
    const auto file = std::ranges::find(files, path, &testkit::GameFile::path);
    // A path that is not among the files stops the test here, before the end iterator would be
    // read.
    ASSERT_NE(file, files.end());
    const auto dat = assets::dat_parse(file->bytes);
    ASSERT_TRUE(dat.has_value()) << assets::debug(dat.error());
    EXPECT_EQ(karts_mirror_course(*dat), id == testkit::ORACLE_GRID_COURSE_ID);
  }
}

TEST(KartsPlugin, RecordsSetUpAtEveryBootAndSpawnAfterTheTickDriver) {
  engine::App app;
  boot_plugin_build(app);
  karts_plugin(app);
  engine::World& world = app.world();
  ASSERT_NE(world.get_resource<KartRecords>(), nullptr);
  // A relaunch re-runs the set-up: both lists empty, not frozen.
  KartRecords& records = world.resource_mut<KartRecords>();
  // The set-up has already run once, so the lists are dirtied by hand; otherwise a reset that did
  // nothing would pass as well.
  records.current.push_back(*karts_entry(record_of(0, 0), 0));
  records.frozen = true;
  for (const auto fn : world.resource<Resets>().functions) fn(world);
  EXPECT_TRUE(world.resource<KartRecords>().current.empty());
  EXPECT_FALSE(world.resource<KartRecords>().frozen);

  engine::Schedule& fixed = world.schedule(engine::schedules::FIXED_UPDATE);
  // An empty system under the driver's name is enough, because the order is tied to names. It is
  // added after the plugin has registered karts_spawn and must still come out first.
  fixed.add_system("race_tick_driver", [](engine::World&) {});
  const auto order = fixed.run_order();
  const auto pos = [&](const char* name) { return std::find(order.begin(), order.end(), name); };
  // find returns the end for a missing name, and the end compares as later than any position.
  // Without this check an absent karts_spawn would pass the comparison below.
  ASSERT_NE(pos("karts_spawn"), order.end());
  EXPECT_LT(pos("race_tick_driver"), pos("karts_spawn"));
  // The posing and both tint systems see the rigs spawned in the same frame.
  const auto update = world.schedule(engine::schedules::UPDATE).run_order();
  const auto at = [&](const char* name) { return std::find(update.begin(), update.end(), name); };
  ASSERT_NE(at("karts_model_setup"), update.end());
  for (const char* name : {"karts_meshes", "karts_tint", "karts_semi_tint"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(at(name), update.end());
    EXPECT_LT(at("karts_model_setup"), at(name));
  }
}

class ModelSetup : public ::testing::Test {
 protected:
  ModelSetup() {
    world.insert_resource(KartRecords{});
    world.insert_resource(ImageStore{});
    world.insert_resource(MeshStore{});
    world.insert_resource(MaterialStore{});
    world.insert_resource(kit.source());
    schedule.add_system("karts_model_setup", karts_model_setup);
  }
  // Kept out of the constructor so that a test can also run the set-up before the textures exist.
  void with_scene() { world.insert_resource(vramtex_create(testkit::vram_image())); }
  // Each triple is slot, character, vehicle. The call replaces the whole current list, so a kart
  // left out counts as gone, and it leaves the previous list alone.
  void karts(std::vector<std::array<std::uint8_t, 3>> list) {
    std::vector<KartRecordEntry> current;
    for (const auto& [slot, character, vehicle] : list)
      current.push_back(*karts_entry(record_of(character, vehicle), slot));
    world.resource_mut<KartRecords>().current = std::move(current);
  }
  struct Root {
    engine::Entity entity;
    KartRigRoot id;
    bool mirror;
  };
  // The identity is copied out of the world, so an earlier result can still be compared after its
  // rigs have been despawned.
  std::vector<Root> roots() {
    std::vector<Root> out;
    for (const engine::Entity e : world.query<const KartRigRoot>().entities())
      out.push_back({e, *world.get<KartRigRoot>(e), world.has<KartMirror>(e)});
    return out;
  }
  // Kind 0 is a vehicle part and kind 1 a rider part. Neck children carry no RigPart and are
  // passed over here.
  std::vector<std::uint64_t> part_kinds(engine::Entity root) {
    std::vector<std::uint64_t> kinds;
    for (const engine::Entity c : world.children_of(root))
      if (const RigPart* p = world.get<RigPart>(c)) kinds.push_back(p->kind);
    return kinds;
  }
  const KartModelSource& source() { return world.resource<KartModelSource>(); }

  KitSource kit;
  engine::World world;
  engine::Schedule schedule{"update"};
};

TEST_F(ModelSetup, WaitsForTheScene) {
  karts({{0, 0, 0}});
  // Without the textures no rig is made, but the record stays listed, so the next run with a scene
  // makes it up.
  schedule.run(world);
  EXPECT_TRUE(roots().empty());
  with_scene();
  schedule.run(world);
  EXPECT_EQ(roots().size(), 1u);
}

TEST_F(ModelSetup, RigsByIdentitySharedCacheAndRespawn) {
  with_scene();
  karts({{0, 0, 0}, {1, 0, 0}, {2, 1, 255}});
  schedule.run(world);
  auto r = roots();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(source().rigs.size(), 2u);  // (0, 0) shared by two karts
  EXPECT_EQ(r[0].id, (KartRigRoot{0, 0, 0}));
  EXPECT_EQ(r[1].id, (KartRigRoot{1, 0, 0}));
  // Karts of the same identity share the cached models but not entities; each has children of its
  // own, so each can be posed alone.
  EXPECT_NE(world.children_of(r[0].entity)[0], world.children_of(r[1].entity)[0]);
  // Bit 0 lets player 1 see the rig and bit 1 player 2, so 3 is both.
  EXPECT_EQ(world.get<EyeMask>(r[0].entity)->value, 3);
  // Vehicle 0: three parts; character 0: body and hands (the head is the neck), one neck
  // mesh per opaque head polygon.
  EXPECT_EQ(part_kinds(r[0].entity), (std::vector<std::uint64_t>{0, 0, 0, 1, 1}));
  std::size_t necks = 0;
  for (const engine::Entity c : world.children_of(r[0].entity)) necks += world.has<RigNeck>(c);
  EXPECT_EQ(necks, 2u);
  // Vehicle 255: the character alone.
  EXPECT_EQ(part_kinds(r[2].entity), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(source().rigs.at({1, 255}).desc.vehicle_origins.empty());
  EXPECT_FALSE(std::any_of(r.begin(), r.end(), [](const Root& x) { return x.mirror; }));

  // A frame without change keeps the rigs.
  const std::size_t entities = world.entity_count();
  schedule.run(world);
  EXPECT_EQ(world.entity_count(), entities);

  // Slot 1 changes character, slot 2 leaves: their rigs go, slot 1 gets a new one.
  karts({{0, 0, 0}, {1, 1, 0}});
  schedule.run(world);
  EXPECT_FALSE(world.alive(r[1].entity));
  EXPECT_FALSE(world.alive(r[2].entity));
  EXPECT_TRUE(world.alive(r[0].entity));
  r = roots();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].id, (KartRigRoot{1, 1, 0}));
  // The cache holds (0, 0), (1, 255) and now (1, 0). A pair stays cached after its last kart has
  // left.
  EXPECT_EQ(source().rigs.size(), 3u);
}

TEST_F(ModelSetup, MirrorRigsOnTheMirrorCourseOnly) {
  with_scene();
  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror);
    const auto built = testkit::kart_mirror_dat(mirror).build();
    auto dat = assets::dat_parse(built.bytes);
    ASSERT_TRUE(dat.has_value()) << assets::debug(dat.error());
    SceneObjects objects;
    objects.dat = std::move(*dat);
    world.insert_resource(std::move(objects));
    // The slot changes from 4 to 5 between the passes, so the second pass gets rigs of its own
    // instead of one left over from the course before.
    karts({{static_cast<std::uint8_t>(mirror ? 5 : 4), 1, 255}});
    schedule.run(world);
    const auto r = roots();
    ASSERT_EQ(r.size(), mirror ? 2u : 1u);
    // On the mirror course the mirrored root is listed first and the normal one last. With a
    // single root, front and back are the same rig.
    EXPECT_EQ(r[0].mirror, mirror);
    EXPECT_FALSE(r.back().mirror);
    // Both roots carry the same identity, so only the KartMirror component tells them apart.
    for (const Root& x : r) EXPECT_EQ(x.id, r[0].id);
  }
  // Both rigs of a kart go together.
  karts({});
  schedule.run(world);
  EXPECT_TRUE(roots().empty());
}

TEST_F(ModelSetup, UnreadableModelsAreTriedAgain) {
  with_scene();
  // Slot 0 names a damaged character file and slot 1 a vehicle without a file. Slot 2 is sound and
  // must get its rig despite the failures before it.
  karts({{0, 2, 0}, {1, 0, 5}, {2, 1, 255}});
  // Sixteen lines are more than the two expected, so a message repeated by the second run would
  // show up instead of pushing out the first.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%v");
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  schedule.run(world);
  schedule.run(world);
  // The logger is put back before the checks, so later tests do not write into this sink.
  spdlog::set_default_logger(previous);
  // Tried every frame, reported once per kart and models.
  const std::string a = "karts: kart slot 0: no model for character 2 / vehicle 0\n";
  const std::string b = "karts: kart slot 1: no model for character 0 / vehicle 5\n";
  EXPECT_EQ(sink->last_formatted(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(source().reported_missing.size(), 2u);
  const auto r = roots();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, (KartRigRoot{2, 1, 255}));
  // Failed models are not cached, which leaves the way open for another try each frame.
  EXPECT_EQ(source().rigs.size(), 1u);
}

// ---- posing ------------------------------------------------------------------------------------

template <class T>
void put(std::vector<std::uint8_t>& r, std::size_t at, T v) {
  // The number of bytes written follows the argument's type. A field of 16 bits needs an explicit
  // int16_t, since a plain int literal would also overwrite the two bytes after it.
  std::memcpy(r.data() + at, &v, sizeof v);
}

// A record of the kit's kart with every matrix the identity, at x (record units).
std::vector<std::uint8_t> posed_record(std::uint8_t character, std::uint8_t vehicle,
                                       std::int32_t x = 0) {
  std::vector<std::uint8_t> r = record_of(character, vehicle);
  for (const std::size_t at : {396u, 428u, 460u, 668u, 686u})
    for (std::size_t k = 0; k < 9; k += 4) put(r, at + 2 * k, std::int16_t{4096});
  // The same x goes to byte 0 and to 816, so the record agrees with itself whichever of the two is
  // read.
  put(r, 0, x);
  put(r, 816, x);
  return r;
}

class Posing : public ModelSetup {
 protected:
  Posing() {
    with_scene();
    world.insert_resource(engine::FixedTime{});
    schedule.add_system("karts_meshes", karts_meshes).after("karts_model_setup");
  }
  // Sets how far the frame lies between two ticks: with a step of 0.25 s, a fraction of 0.5 leaves
  // 0.125 s over.
  void fraction(double f) {
    engine::FixedTime& t = world.resource_mut<engine::FixedTime>();
    t.set_timestep(engine::duration_from_secs(0.25));
    t.overstep = engine::duration_from_secs(0.25 * f);
  }
  // Both lists are replaced. A slot missing from previous is a kart with nothing to blend from.
  // The records must be full size, because the result of karts_entry is used unchecked.
  void ticks(std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> previous,
             std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> current) {
    KartRecords& r = world.resource_mut<KartRecords>();
    r.previous.clear();
    r.current.clear();
    for (const auto& [slot, bytes] : previous) r.previous.push_back(*karts_entry(bytes, slot));
    for (const auto& [slot, bytes] : current) r.current.push_back(*karts_entry(bytes, slot));
  }
  struct Part {
    engine::Entity entity;
    RigPart part;
  };
  std::vector<Part> parts(std::uint8_t slot) {
    std::vector<Part> out;
    for (const engine::Entity e : world.query<const RigPart>().entities())
      if (world.get<RigPart>(e)->slot == slot) out.push_back({e, *world.get<RigPart>(e)});
    return out;
  }
  engine::Visibility visibility(engine::Entity e) { return *world.get<engine::Visibility>(e); }
  std::vector<bool> shown(std::uint8_t slot) {
    std::vector<bool> out;
    for (const Part& p : parts(slot))
      out.push_back(visibility(p.entity) == engine::Visibility::Inherited);
    return out;
  }
};

TEST_F(Posing, BetweenTheTwoTicks) {
  constexpr std::int32_t STEP = 4096;  // 128 model units = 1 renderer unit
  ticks({{0, posed_record(0, 0, 0)}},
        {{0, posed_record(0, 0, STEP)}, {1, posed_record(1, 255, STEP)}});
  // At fraction 0.5 kart 0 stands between x 0 and 4096, at 2048, which is 0.5 in the renderer.
  struct Case {
    double f;
    float kart0, kart1;
  };
  // The kart in slot 1 is new: it stands at its current place whatever the fraction.
  for (const Case c : {Case{0.0, 0.0f, 1.0f}, Case{0.5, 0.5f, 1.0f}, Case{0.75, 0.75f, 1.0f}}) {
    SCOPED_TRACE(c.f);
    fraction(c.f);
    schedule.run(world);
    for (const Part& p : parts(0)) {
      const engine::Transform& t = *world.get<engine::Transform>(p.entity);
      // These are the kit's part origins. The rider's neck part has no RigPart, so the rider has
      // only the body at (0, -50, 0) and the hands at (7, 8, 9).
      const glm::vec3 origin =
          p.part.kind == 0
              ? glm::vec3(10.0f * p.part.part, 100.0f + p.part.part, 20.0f * p.part.part)
              : glm::vec3(p.part.part == 0 ? 0 : 7, p.part.part == 0 ? -50 : 8,
                          p.part.part == 0 ? 0 : 9);
      EXPECT_FLOAT_EQ(t.translation.x, c.kart0 + origin.x / 128.0f);
      // The renderer's y points the other way: vehicle part 1 at y 101 is drawn at -101/128.
      EXPECT_FLOAT_EQ(t.translation.y, -origin.y / 128.0f);
      EXPECT_EQ(t.scale, glm::vec3(1.0f));
    }
    for (const Part& p : parts(1))
      EXPECT_FLOAT_EQ(world.get<engine::Transform>(p.entity)->translation.x, c.kart1);
  }
}

TEST_F(Posing, HiddenAndPartialParts) {
  struct Case {
    const char* name;
    std::size_t at;
    std::vector<std::pair<std::size_t, std::int32_t>> words;
    std::vector<bool> shown;  // vehicle parts 0-2, rider parts 0-1
  };
  const Case cases[] = {
      {"all shown", 0, {}, {true, true, true, true, true}},
      {"partial: two vehicle parts", 1265, {{768, 2}, {772, 5}}, {true, true, false, true, true}},
      {"vehicle hidden", 1188, {}, {false, false, false, true, true}},
      {"rider hidden", 1189, {}, {true, true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = posed_record(0, 0);
    // A case with at 0 sets no flag at all. Byte 1265 takes 8, and each of the two hiding bytes
    // takes 255.
    if (c.at == 1265) r[c.at] = 8;
    if (c.at == 1188 || c.at == 1189) r[c.at] = 255;
    for (const auto& [at, v] : c.words) put(r, at, v);
    ticks({}, {{0, r}});
    schedule.run(world);
    EXPECT_EQ(shown(0), c.shown);
  }
}

TEST_F(Posing, FarSpriteMasks) {
  struct Case {
    std::uint8_t slot;
    FxViewMask mask;
    std::uint8_t eye;
    bool parts_shown;
  };
  // Bit n of a view's mask says that the kart in slot n is a far sprite there, so 8 means slot 3
  // and 1 means slot 0. A mask of {1, 0} leaves slot 0's rig to player 2 alone, eye value 2. With
  // both bits set the eye value stays 3 and the parts are hidden instead.
  const Case cases[] = {
      {0, {0, 0}, 3, true},  {0, {1, 0}, 2, true}, {0, {0, 1}, 1, true},  {0, {1, 1}, 3, false},
      {3, {8, 8}, 3, false}, {3, {1, 1}, 3, true}, {32, {1, 1}, 3, true},  // menu slots ignore the
                                                                           // masks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int(c.slot) << " " << int(c.mask.view1) << " " << int(c.mask.view2));
    world.insert_resource(c.mask);
    ticks({}, {{c.slot, posed_record(1, 255)}});
    schedule.run(world);
    const auto r = roots();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(world.get<EyeMask>(r[0].entity)->value, c.eye);
    EXPECT_EQ(shown(c.slot), std::vector<bool>{c.parts_shown});
  }
  // Unchanged values are not written again.
  const engine::Entity root = roots()[0].entity;
  schedule.run(world);
  // The run before this one has settled everything, so any write in the next run would carry a
  // later tick than this.
  const engine::Tick before = world.change_tick();
  schedule.run(world);
  EXPECT_FALSE(world.get<EyeMask>(root) == nullptr);
  EXPECT_LE(world.components<EyeMask>()->ticks(root).changed, before);
  EXPECT_LE(world.components<engine::Visibility>()->ticks(parts(32)[0].entity).changed, before);
}

TEST_F(Posing, MirrorRigs) {
  const auto built = testkit::kart_mirror_dat(true).build();
  SceneObjects objects;
  objects.dat = *assets::dat_parse(built.bytes);
  world.insert_resource(std::move(objects));
  const auto mirror_root = [&] {
    for (const Root& r : roots())
      if (r.mirror) return r.entity;
    return engine::Entity{};
  };
  // The identity stays the same from call to call, so the same rigs are posed again and only the
  // three mirror fields differ.
  const auto run_with = [&](std::uint8_t axis, std::int32_t plane, std::uint8_t off) {
    auto r = posed_record(1, 255);
    r[1218] = axis;
    r[1272] = off;
    put(r, 924, plane);
    ticks({}, {{0, r}});
    schedule.run(world);
    return visibility(mirror_root());
  };
  // Axis 1 has no mirror image, and a set byte 1272 switches the image off even on a valid axis.
  EXPECT_EQ(run_with(1, 0, 0), engine::Visibility::Hidden);
  EXPECT_EQ(run_with(2, 0, 255), engine::Visibility::Hidden);
  EXPECT_EQ(run_with(2, 2048, 0), engine::Visibility::Inherited);
  engine::Transform t = *world.get<engine::Transform>(mirror_root());
  // Axis 2 mirrors x. The plane 2048 is 0.5 in the renderer, and a point x goes to 2 * 0.5 - x:
  // scale -1 and a shift of 1.
  EXPECT_EQ(t.translation, glm::vec3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(t.scale, glm::vec3(-1.0f, 1.0f, 1.0f));
  EXPECT_EQ(run_with(0, 2048, 0), engine::Visibility::Inherited);
  t = *world.get<engine::Transform>(mirror_root());
  // Axis 0 mirrors z, whose sign is turned in the renderer, so the same plane lies at -0.5 and the
  // shift is -1.
  EXPECT_EQ(t.translation, glm::vec3(0.0f, 0.0f, -1.0f));
  EXPECT_EQ(t.scale, glm::vec3(1.0f, 1.0f, -1.0f));
  // The normal rig is never moved.
  for (const Root& r : roots()) {
    if (!r.mirror) {
      EXPECT_EQ(*world.get<engine::Transform>(r.entity), engine::Transform{});
    }
  }

  // With the faithful draw distance, a mirror rig far from player 1's chase camera is hidden:
  // squared distance above 73727 in units of 1024 (73721 = 136^2 + 235^2, 73728 = 2 x 192^2).
  Settings settings = settings_default_map();
  settings.values["faithful_draw_distance"] = "true";
  world.insert_resource(settings);
  // With the setting on, a missing chase camera hides the mirror rig.
  EXPECT_EQ(run_with(2, 0, 0), engine::Visibility::Hidden);  // no camera
  const engine::Entity camera = world.spawn(ChaseCamera{}, engine::GlobalTransform{});
  struct Case {
    glm::vec3 at;
    engine::Visibility want;
  };
  // One renderer unit is 4096 record units, or four of the units of 1024. An offset of 48 is
  // therefore 192, and 2 x 192^2 = 73728 is the first value beyond the limit, while 73721 is still
  // drawn.
  for (const Case c : {Case{{-136.0f / 4, 235.0f / 4, 0}, engine::Visibility::Inherited},
                       Case{{-48, 48, 0}, engine::Visibility::Hidden},
                       Case{{0, 0, 0}, engine::Visibility::Inherited}}) {
    SCOPED_TRACE(c.at.x);
    world.insert(camera, engine::GlobalTransform{glm::mat3(1.0f), c.at});
    EXPECT_EQ(run_with(2, 0, 0), c.want);
  }
}

TEST_F(Posing, NecksFollowTheRider) {
  fraction(0.5);
  auto before = posed_record(0, 0, 0);
  auto after = posed_record(0, 0, 4096);
  ticks({{0, before}}, {{0, after}});
  schedule.run(world);
  // The description can only be fetched after the run, since that is what fills the cache.
  const RigDesc& desc = source().rigs.at({0, 0}).desc;
  std::size_t checked = 0;
  for (const engine::Entity e : world.query<const RigNeck>().entities()) {
    const RigNeck& neck = *world.get<RigNeck>(e);
    const auto positions = [&](const std::vector<std::uint8_t>& bytes) {
      // The poses list the vehicle's parts first. The necks hang on the rider, so the span skips
      // as many poses as there are vehicle origins.
      const auto poses = kartmodel_part_poses(desc, karts_entry(bytes, 0)->bytes);
      return kartmodel_neck_positions(
          desc, std::span(poses).subspan(desc.vehicle_origins.size()))[neck.neck][neck.poly];
    };
    const auto a = positions(before);
    const auto b = positions(after);
    const auto& mesh = world.resource<MeshStore>().get(neck.mesh)->positions;
    ASSERT_EQ(mesh.size(), a.size());
    for (std::size_t k = 0; k < mesh.size(); ++k) {
      // At fraction 0.5 the blend is the plain mean of the two ticks' positions.
      const glm::vec3 want =
          (kartmodel_render_position(*a[k]) + kartmodel_render_position(*b[k])) * 0.5f;
      EXPECT_EQ(mesh[k], want);
      ++checked;
    }
  }
  // Three corners and four make 7. The count also keeps the test from passing when no neck was
  // found and the loop never ran.
  EXPECT_EQ(checked, 7u);  // the head's opaque triangle and quad
}

TEST(KartsGhostPose, OlderNewerAndAbsent) {
  engine::World world;
  engine::Schedule schedule{"update"};
  schedule.add_system("karts_ghost_pose", karts_ghost_pose);
  engine::FixedTime fixed;
  fixed.set_timestep(engine::duration_from_secs(0.25));
  // Half of the 0.25 s step, so two poses blend in equal parts.
  fixed.overstep = engine::duration_from_secs(0.125);
  world.insert_resource(fixed);
  world.insert_resource(GhostTrace{});
  const engine::Entity ghost =
      world.spawn(engine::Transform{}, engine::Visibility::Hidden, GhostKart{});
  schedule.run(world);
  // Without a pose in the trace the ghost stays as it was spawned.
  EXPECT_EQ(*world.get<engine::Visibility>(ghost), engine::Visibility::Hidden);

  RenderPose newer;
  // Divided by 4096 with y and z turned round, this is (2, 1, -1).
  newer.kart_position = {8192, -4096, 4096};
  newer.kart_heading = 1024;  // a quarter turn, used while the matrix is all zero
  world.resource_mut<GhostTrace>().ghost_pose = newer;
  schedule.run(world);
  EXPECT_EQ(*world.get<engine::Visibility>(ghost), engine::Visibility::Visible);
  engine::Transform t = *world.get<engine::Transform>(ghost);
  EXPECT_EQ(t.translation, glm::vec3(2.0f, 1.0f, -1.0f));  // no older pose: no blend
  const glm::vec3 ahead = t.rotation * glm::vec3(1, 0, 0);
  EXPECT_NEAR(ahead.z, 1.0f, 1e-6f);  // -heading about the vertical axis

  RenderPose older;
  older.kart_matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  // The older pose has the identity matrix and its position left at the default, so the blend lies
  // halfway between the origin and the newer pose.
  world.resource_mut<GhostTrace>().ghost_pose_prev = older;
  schedule.run(world);
  t = *world.get<engine::Transform>(ghost);
  EXPECT_EQ(t.translation, glm::vec3(1.0f, 0.5f, -0.5f));
  // Half of the quarter turn, which is 45 degrees in the same negative sense.
  const glm::quat half = glm::angleAxis(-glm::pi<float>() / 4, glm::vec3(0, 1, 0));
  // A quaternion and its negative are the same turn, so the dot product may be near 1 or -1.
  EXPECT_NEAR(std::abs(glm::dot(t.rotation, half)), 1.0f, 1e-6f);
  EXPECT_EQ(t.scale, glm::vec3(1.0f));
}

// ---- tint
// ----------------------------------------------------------------------------------------

std::vector<std::uint8_t> tinted_record(std::array<std::int16_t, 6> factors) {
  // The six factors alternate between vehicle and rider: entries 0, 2 and 4 are the vehicle's red,
  // green and blue, and 1, 3 and 5 the rider's.
  auto r = posed_record(1, 255);
  for (std::size_t k = 0; k < 6; ++k) put(r, 1044 + 2 * k, factors[k]);
  return r;
}

TEST(KartTintFactors, FieldsOverrideAndMissingKarts) {
  // Two karts share slot 2 with different factors, and the first match wins. The negative -5
  // becomes 0, while 8192 gives 2.0 without an upper limit.
  const std::vector<KartRecordEntry> karts = {
      *karts_entry(tinted_record({4096, 2048, -5, 8192, 1024, 0}), 2),
      *karts_entry(tinted_record({0, 0, 0, 0, 0, 0}), 2)};
  struct Case {
    std::uint8_t slot;
    std::uint64_t kind;
    std::optional<float> tint;
    std::optional<TintFactors> want;
  };
  // Any kind other than 0 takes the rider's factors. An override replaces all three, but a slot
  // without a kart gives nothing even then.
  const Case cases[] = {
      {2, 0, std::nullopt, TintFactors{1.0f, 0.0f, 0.25f}},  // 1044, 1048, 1052
      {2, 1, std::nullopt, TintFactors{0.5f, 2.0f, 0.0f}},   // 1046, 1050, 1054
      {2, 7, std::nullopt, TintFactors{0.5f, 2.0f, 0.0f}},
      {2, 0, 0.5f, TintFactors{0.5f, 0.5f, 0.5f}},
      {3, 0, 0.5f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(kart_tint_factors(karts, c.slot, c.kind, c.tint), c.want);
  }
}

TEST(KartTintOverride, NumbersOnly) {
  struct Case {
    const char* text;
    std::optional<float> want;
  };
  // The whole text must be a number, so the trailing x in 0.5x rejects it, and an empty text
  // counts as no override.
  for (const Case c :
       {Case{"0.5", 0.5f}, Case{"1e1", 10.0f}, Case{"half", std::nullopt}, Case{"", std::nullopt},
        Case{"0.5x", std::nullopt}, Case{nullptr, std::nullopt}}) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    // The variable belongs to the whole process, so it is set or cleared for each case and cleared
    // again at the end.
    if (c.text) {
      ::setenv("GWR_TINT", c.text, 1);
    } else {
      ::unsetenv("GWR_TINT");
    }
    EXPECT_EQ(kart_tint_override(), c.want);
  }
  ::unsetenv("GWR_TINT");
}

class Tinting : public Posing {
 protected:
  Tinting() {
    schedule.add_system("karts_tint", karts_tint).after("karts_model_setup");
    schedule.add_system("karts_semi_tint", karts_semi_tint).after("karts_model_setup");
  }
  std::vector<glm::vec4> tints(std::uint64_t kind) {
    std::vector<glm::vec4> out;
    world.query<const RigTint>().each([&](engine::Entity, const RigTint& t) {
      if (t.kind == kind)
        out.push_back(world.resource<MaterialStore>().get(t.material)->extension->uniform);
    });
    return out;
  }
  std::vector<std::uint64_t> versions() {
    std::vector<std::uint64_t> out;
    world.query<const RigTint>().each([&](engine::Entity, const RigTint& t) {
      out.push_back(world.resource<MaterialStore>().version(t.material));
    });
    return out;
  }
};

TEST_F(Tinting, MaterialsTakeTheRecordsFactorsOnChangeOnly) {
  auto r = tinted_record({4096, 2048, 4096, 2048, 4096, 2048});
  // tinted_record makes a rider without a vehicle; setting both bytes to 0 gives the kart
  // materials of both kinds to compare.
  r[1201] = 0;
  r[1202] = 0;
  ticks({}, {{0, r}});
  schedule.run(world);
  ASSERT_FALSE(tints(0).empty());
  ASSERT_FALSE(tints(1).empty());
  for (const glm::vec4& t : tints(0)) EXPECT_EQ(t, glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
  for (const glm::vec4& t : tints(1)) EXPECT_EQ(t, glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
  // A material's version moves when it is written, so equal lists after another run show that no
  // material was touched.
  const auto before = versions();
  schedule.run(world);
  EXPECT_EQ(versions(), before);  // equal factors write nothing

  // The substitute record's factors are all 0: black.
  const sim::KartRecord sub = karts_substitute_record(RenderPose{}, {});
  ticks({}, {{0, std::vector<std::uint8_t>(sub.bytes.begin(), sub.bytes.end())}});
  schedule.run(world);
  for (const glm::vec4& t : tints(1)) EXPECT_EQ(t, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(Tinting, SemiTransparentListsRebuiltOncePerChange) {
  auto r = tinted_record({4096, 4096, 4096, 4096, 4096, 4096});
  r[1201] = 0;
  r[1202] = 0;
  ticks({}, {{0, r}});
  schedule.run(world);
  std::vector<engine::Entity> semis = world.query<const RigSemi>().entities();
  ASSERT_FALSE(semis.empty());
  const engine::Entity e = semis[0];
  // The lists are compared as pointers, so equality means the very same list and not merely equal
  // contents.
  const auto base = world.get<RigSemi>(e)->prims;
  // Factors 1: nothing to do, the spawned list stays.
  EXPECT_EQ(world.get<FxSemi>(e)->prims, base);

  r = tinted_record({2048, 4096, 4096, 4096, 8192, 4096});  // vehicle: 0.5, 1, 2
  r[1201] = 0;
  r[1202] = 0;
  ticks({}, {{0, r}});
  schedule.run(world);
  const auto tinted = world.get<FxSemi>(e)->prims;
  ASSERT_NE(tinted, base);
  ASSERT_EQ(tinted->size(), base->size());
  for (std::size_t i = 0; i < base->size(); ++i) {
    FxPrim want = (*base)[i];
    // Green is left out because its factor is 1.
    for (FxCorner& c : want.corners) {
      c.r *= 0.5f;
      c.b *= 2.0f;  // the plain product, not saturated
    }
    EXPECT_EQ((*tinted)[i], want);
  }
  // The factors last used are remembered with the rig, and a later run compares against them to
  // decide on a rebuild.
  EXPECT_EQ(world.get<RigSemi>(e)->factors, (TintFactors{0.5f, 1.0f, 2.0f}));
  // The untinted list must stay as it is: each rebuild multiplies from it, so changes of tint do
  // not pile up on one another.
  EXPECT_EQ(world.get<RigSemi>(e)->prims, base);
  schedule.run(world);
  EXPECT_EQ(world.get<FxSemi>(e)->prims, tinted);  // unchanged factors: no rebuild
}

}  // namespace
}  // namespace karts_test
}  // namespace gw::game
