// Kart records and their refresh without a live race, the substitute record, finding models
// through the executable's name tables, and the rigs spawned and despawned per kart.
#include "karts/karts.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cstring>

#include "engine/ecs/schedule.hpp"
#include "scene/scene.hpp"
#include "shell/boot.hpp"
#include "shell/startup.hpp"
#include "testkit/kart_models.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace {

std::int16_t i16_at(const sim::KartRecord& r, std::size_t at) {
  std::int16_t v;
  std::memcpy(&v, r.bytes.data() + at, 2);
  return v;
}

std::vector<std::uint8_t> record_of(std::uint8_t character, std::uint8_t vehicle,
                                    std::uint8_t marker = 0) {
  std::vector<std::uint8_t> r(sim::RECORD_SIZE, 0);
  r[1201] = vehicle;
  r[1202] = character;
  r[0] = marker;
  return r;
}

const std::array<std::int16_t, 9> IDENTITY = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

std::array<std::int16_t, 9> matrix_at(const sim::KartRecord& r, std::size_t at) {
  std::array<std::int16_t, 9> m{};
  for (std::size_t k = 0; k < 9; ++k) m[k] = i16_at(r, at + 2 * k);
  return m;
}

// A disc with the kit's models, opened as the model source.
class KitSource {
 public:
  KitSource() {
    kit_ = testkit::kart_models_kit();
    cue_ = testkit::write_disc(dir_.path(), "kart", testkit::kart_models_disc(kit_));
  }
  KartModelSource source() const {
    auto disc = disc::disc_open(cue_.string());
    EXPECT_TRUE(disc.has_value());
    return KartModelSource{std::move(*disc), kit_.exe, {}, {}};
  }
  const testkit::KartModelsKit& kit() const { return kit_; }

 private:
  testkit::TempDir dir_;
  testkit::KartModelsKit kit_;
  std::filesystem::path cue_;
};

TEST(KartsEntry, ShortRecordsMakeNoEntry) {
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
  pose.kart_position = {100, -200, 0x7FFFFFFF};
  const auto zero = karts_substitute_record(pose, {});
  EXPECT_EQ(zero.pos[0], 100);
  EXPECT_EQ(zero.pos[1], -200);
  EXPECT_EQ(zero.pos[2], 0x7FFFFFFF);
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
  const std::array<std::int16_t, 9> cut = {0x2345, -1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::size_t origins;
    std::uint8_t parts;
  };
  for (const Case c : {Case{1, 0}, Case{3, 2}, Case{9, 8}, Case{12, 8}}) {
    SCOPED_TRACE(c.origins);
    std::vector<PsxPos> origins;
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
  EXPECT_TRUE(records().previous.empty());

  // Two changes within one frame (two fixed steps): previous holds the first of the two.
  tick_with(record_of(1, 2, 11));
  tick_with(record_of(1, 2, 12));
  EXPECT_EQ(records().previous[0].bytes.bytes[0], 11);
  EXPECT_EQ(records().current[0].bytes.bytes[0], 12);

  // An unchanged race leaves the lists.
  schedule.run(world);
  EXPECT_EQ(records().previous[0].bytes.bytes[0], 11);
  EXPECT_EQ(records().current[0].bytes.bytes[0], 12);

  // Frozen: the tick driver owns the lists.
  world.resource_mut<KartRecords>().frozen = true;
  tick_with(record_of(1, 2, 13));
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
  EXPECT_EQ(e.bytes.pos[0], 5);
  EXPECT_EQ(matrix_at(e.bytes, 396), IDENTITY);
  // Vehicle 0 of the kit has three polygon parts: two of them drawn with their own matrices,
  // the wheel heights the parts' y (100, 101).
  EXPECT_EQ(e.bytes.bytes[368], 2);
  EXPECT_EQ(i16_at(e.bytes, 46), 100);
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
  const std::size_t at = 0x800B2000 - 0x8000F800;
  bad.resize(std::max(bad.size(), at + 8));
  const std::uint8_t text[] = {'A', '\\', 0xC3, 0x28, 'B', 0};
  std::copy(std::begin(text), std::end(text), bad.begin() + static_cast<std::ptrdiff_t>(at));
  const std::uint32_t ptr = 0x800B2000;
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
    dat.objects.resize(2);
    dat.objects[1].flags = c.kind;
    dat.objects[1].byte15 = c.byte15;
    EXPECT_EQ(karts_mirror_course(dat), c.mirror);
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
  records.current.push_back(*karts_entry(record_of(0, 0), 0));
  records.frozen = true;
  for (const auto fn : world.resource<Resets>().functions) fn(world);
  EXPECT_TRUE(world.resource<KartRecords>().current.empty());
  EXPECT_FALSE(world.resource<KartRecords>().frozen);

  engine::Schedule& fixed = world.schedule(engine::schedules::FIXED_UPDATE);
  fixed.add_system("race_tick_driver", [](engine::World&) {});
  const auto order = fixed.run_order();
  const auto pos = [&](const char* name) { return std::find(order.begin(), order.end(), name); };
  ASSERT_NE(pos("karts_spawn"), order.end());
  EXPECT_LT(pos("race_tick_driver"), pos("karts_spawn"));
  const auto update = world.schedule(engine::schedules::UPDATE).run_order();
  EXPECT_NE(std::find(update.begin(), update.end(), "karts_model_setup"), update.end());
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
  void with_scene() { world.insert_resource(vramtex_create(testkit::vram_image())); }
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
  std::vector<Root> roots() {
    std::vector<Root> out;
    for (const engine::Entity e : world.query<const KartRigRoot>().entities())
      out.push_back({e, *world.get<KartRigRoot>(e), world.has<KartMirror>(e)});
    return out;
  }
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
  EXPECT_NE(world.children_of(r[0].entity)[0], world.children_of(r[1].entity)[0]);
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
    karts({{static_cast<std::uint8_t>(mirror ? 5 : 4), 1, 255}});
    schedule.run(world);
    const auto r = roots();
    ASSERT_EQ(r.size(), mirror ? 2u : 1u);
    EXPECT_EQ(r[0].mirror, mirror);
    EXPECT_FALSE(r.back().mirror);
    for (const Root& x : r) EXPECT_EQ(x.id, r[0].id);
  }
  // Both rigs of a kart go together.
  karts({});
  schedule.run(world);
  EXPECT_TRUE(roots().empty());
}

TEST_F(ModelSetup, UnreadableModelsAreTriedAgain) {
  with_scene();
  karts({{0, 2, 0}, {1, 0, 5}, {2, 1, 255}});
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%v");
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
  schedule.run(world);
  schedule.run(world);
  spdlog::set_default_logger(previous);
  // Every frame, for as long as the kart stays.
  const std::string a = "karts: kart slot 0: no model for character 2 / vehicle 0\n";
  const std::string b = "karts: kart slot 1: no model for character 0 / vehicle 5\n";
  EXPECT_EQ(sink->last_formatted(), (std::vector<std::string>{a, b, a, b}));
  const auto r = roots();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, (KartRigRoot{2, 1, 255}));
  EXPECT_EQ(source().rigs.size(), 1u);
}

}  // namespace
}  // namespace gw::game
