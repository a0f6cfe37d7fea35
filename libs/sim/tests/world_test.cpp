// libs/sim/tests/world_test.cpp: world loading from a generated disc (the fixture race course
// and damaged variants of it), the per-course object tables and the course object constructors.
#include "sim/world.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "disc/lib.hpp"
#include "sim/particles.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/tempdir.hpp"

namespace gw::sim {
namespace {

using testkit::Bytes;

const std::string TER = testkit::race_course_path() + ".TER";
const std::string DAT = testkit::race_course_path() + ".DAT";
// On the disc the model sits in a directory, but world_load reports it by its bare name, which is
// why the error texts below say ZEBLOT.MDL while the terrain and DAT errors carry the full path.
const std::string MDL = "CHARS_A/ZEBLOT.MDL";

// The standard tables give the loader its sine and other shared data; the course tables added
// after them describe the fixture course.
Bytes fixture_exe() {
  testkit::ExeBuilder exe;
  exe.standard_tables();
  testkit::race_course_exe_tables(exe);
  return exe.build();
}

// The disc files of the fixture course by path; a test replaces or removes some.
std::map<std::string, Bytes> fixture_files() {
  std::map<std::string, Bytes> files;
  files["ZQVX_518.26"] = fixture_exe();
  for (auto& f : testkit::race_course_files()) files[f.path] = std::move(f.bytes);
  return files;
}

// Builds a complete disc image from the map, opens it and loads one course, so every test goes
// through the same file lookup and parsing as a real load. The directory is declared first and
// therefore destroyed last, after the disc that was opened from it.
std::expected<CourseWorld, WorldError> load(const std::map<std::string, Bytes>& files,
                                            std::uint8_t id = testkit::RACE_COURSE_ID) {
  testkit::TempDir dir;
  testkit::DiscBuilder builder;
  for (const auto& [path, bytes] : files) builder.add_file(path, bytes);
  const auto cue = testkit::write_disc(dir.path(), "test", builder.build());
  auto disc = disc::disc_open(cue.string());
  EXPECT_TRUE(disc.has_value());
  return world_load(*disc, id);
}

// Swaps only the DAT file, so the executable, terrain and model stay valid and any difference in
// the result comes from the given chunks.
std::expected<CourseWorld, WorldError> load_with_dat(const testkit::DatBuilder& dat) {
  auto files = fixture_files();
  files[DAT] = dat.build().bytes;
  return load(files);
}

TEST(WorldLoad, LoadsTheFixtureCourse) {
  const auto w = load(fixture_files());
  ASSERT_TRUE(w.has_value()) << w.error().text;
  EXPECT_EQ(w->course.id, testkit::RACE_COURSE_ID);
  EXPECT_EQ(w->course.path, testkit::race_course_path());
  EXPECT_EQ(w->exe.base, 0x80010000u);
  EXPECT_EQ(w->tables.sin.size(), 5120u);
  EXPECT_EQ(w->terrain.path_segments.size(), 1u);
  EXPECT_EQ(w->model_base, 0x801987F0u);
  EXPECT_EQ(w->model_header, testkit::RACE_COURSE_ANCHOR);
  EXPECT_TRUE(w->lift_states.empty());
  EXPECT_TRUE(w->breakable_states.empty());
  EXPECT_EQ(w->scene_share, nullptr);

  const CoursePaths& p = w->paths;
  // The size is asserted, not just expected, because the next lines index into the list.
  ASSERT_EQ(p.kind1_pairs.size(), testkit::RACE_COURSE_GRID);
  const auto [x1, z1] = testkit::race_course_grid_point(1);
  EXPECT_EQ(p.kind1_pairs[1][0], (Point3{x1, 0, z1}));
  EXPECT_EQ(p.kind5_points.size(), testkit::RACE_COURSE_RING);
  // The count is optional so that a DAT without this chunk can be told from one with a count of
  // zero; the chunk shape test below checks the empty case.
  EXPECT_EQ(p.kind5_count, std::optional<std::int16_t>(16));
  EXPECT_EQ(p.kind7_points, (std::vector<Point3>{{10, 0, 10}, {20, 0, 20}}));
  ASSERT_TRUE(p.kind3_record.has_value());
  // The record starts at the chunk's head: count 4, kind 3.
  EXPECT_EQ(p.kind3_record->words[0], 0x00030004);
  EXPECT_EQ(p.kind3_record->words[1], 90);
  EXPECT_EQ(p.kind3_record->words[10], -110);
  EXPECT_EQ(p.kind3_record->tail,
            (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0x48, 0xF4, 0xFF, 0xFF}));
  EXPECT_EQ(p.kind21_triples.size(), 1u);
  EXPECT_FALSE(p.has_kind8_or_23);
  EXPECT_EQ(p.kind10_points.size(), 1u);
  EXPECT_FALSE(p.kind4_points.has_value());
  EXPECT_FALSE(p.kind15_16_points.has_value());

  EXPECT_EQ(p.objects.pulse_objects.size(), 1u);
  EXPECT_EQ(p.objects.pulse_objects[0][1], (Point3{128, -20, 1540}));
  EXPECT_EQ(p.objects.turntables.size(), 1u);
  ASSERT_EQ(p.objects.key_paths.size(), 1u);
  EXPECT_EQ(p.objects.key_paths[0][31], (Point3{31, 0, 62}));

  ASSERT_EQ(p.objects.lifts.size(), 2u);
  const LiftRecord& lift = p.objects.lifts[0];
  EXPECT_EQ(lift.offset, 10);
  EXPECT_EQ(lift.end_a, 10);
  EXPECT_EQ(lift.end_b, 0);
  // A new lift starts with its timer already holding the full first wait.
  EXPECT_EQ(lift.wait_a, lift.timer);
  // |(0, 30, -40)| x 6 / 5: the table's square root of 2500 truncates to 49.
  EXPECT_EQ(lift.wait_a, 58);
  EXPECT_EQ(lift.wait_b, 36);  // |(0, -30, 0)| x 6 / 5
  EXPECT_EQ(lift.step, 0);

  EXPECT_TRUE(p.objects.object_links.empty());  // course 1 has no object states
  ASSERT_EQ(p.objects.breakables.size(), 13u);
  // The first number says whether the slot has a point, and points are stored as DAT coordinates
  // times 32. The last slot has none and keeps an empty point, yet it still takes its place in the
  // list.
  EXPECT_EQ(p.objects.breakables[0], (BreakableRecord{1, {30 * 32, 0, 30 * 32}, 1, 1, 0}));
  EXPECT_EQ(p.objects.breakables[1], (BreakableRecord{1, {90 * 32, -4 * 32, 150 * 32}, 2, 1, 1}));
  EXPECT_EQ(p.objects.breakables[12], (BreakableRecord{0, {}, 13, 1, 12}));

  ASSERT_TRUE(w->special_paths[0] && w->special_paths[1] && w->special_paths[2]);
  EXPECT_EQ(w->special_paths[0]->size(), 2u);
  EXPECT_EQ(w->special_paths[1]->size(), 1u);
  EXPECT_EQ(w->special_paths[2]->size(), 3u);
}

TEST(WorldLoad, ReportsEachFailureWithItsText) {
  struct Case {
    const char* name;
    // Each case gets a fresh copy of the fixture files and damages it, so no case sees another's
    // damage.
    std::function<void(std::map<std::string, Bytes>&)> damage;
    std::uint8_t id;
    std::string text;
  };
  // Declared outside the list because the last case's lambda holds it by reference and runs only
  // in the loop below.
  testkit::MdlBuilder no_parts;
  const std::vector<Case> cases = {
      {"no executable", [](auto& f) { f.erase("ZQVX_518.26"); }, 1,
       "read exe: NotTrack(\"no such file on disc\")"},
      {"not an executable", [](auto& f) { f["ZQVX_518.26"] = Bytes(4096, 0); }, 1,
       "not a PS-X EXE"},
      {"course 10", [](auto&) {}, 10, "course 10: not in the course table"},
      {"no terrain",
       [](auto& f) {
         // Both files are gone, yet the error names the terrain: this pins that the terrain is
         // read before the DAT.
         f.erase(TER);
         f.erase(DAT);
       },
       1, "read COURSE_01/TRACK01.TER: NotTrack(\"no such file on disc\")"},
      {"short terrain", [](auto& f) { f[TER] = Bytes(10, 0); }, 1,
       "parse COURSE_01/TRACK01.TER: Short { need: 132, have: 10 }"},
      {"no DAT", [](auto& f) { f.erase(DAT); }, 1,
       "read COURSE_01/TRACK01.DAT: NotTrack(\"no such file on disc\")"},
      {"short DAT", [](auto& f) { f[DAT] = Bytes(2, 0); }, 1,
       "parse COURSE_01/TRACK01.DAT: Error { offset: 0, msg: \"read of 4 bytes past end (len "
       "0x2)\" }"},
      {"no model", [](auto& f) { f.erase(MDL); }, 1,
       "read ZEBLOT.MDL: NotTrack(\"no such file on disc\")"},
      {"model without parts", [&](auto& f) { f[MDL] = no_parts.build(); }, 1,
       "ZEBLOT.MDL: the model has no parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = fixture_files();
    // The damage works on the file map before the disc is built, so an erased entry is truly
    // absent from the image and a replaced one is a well-formed file with bad contents.
    c.damage(files);
    const auto w = load(files, c.id);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().text, c.text);
  }
}

TEST(WorldLoad, DamagedModelIsAParseError) {
  auto files = fixture_files();
  files[MDL] = Bytes{1, 2, 3};
  const auto w = load(files);
  ASSERT_FALSE(w.has_value());
  // Only the start is compared: the rest of the text comes from the model parser and is not this
  // loader's to promise.
  EXPECT_TRUE(w.error().text.starts_with("parse ZEBLOT.MDL: ")) << w.error().text;
}

TEST(WorldLoad, NegativeListCountIsAnError) {
  testkit::DatBuilder dat = testkit::race_course_dat();
  for (auto& ch : dat.chunks) {
    if (ch.kind == 5) {
      // The payload is emptied along with the negative count, leaving a chunk that is only a head,
      // so the loader has to reject the count itself and not stumble over missing points.
      ch.n = -2;
      ch.payload.clear();
    }
  }
  const auto w = load_with_dat(dat);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text, "COURSE_01/TRACK01.DAT: DAT kind 5 count -2 is negative");
}

TEST(WorldLoad, ChunkShapesDecideTheLists) {
  testkit::DatBuilder dat;
  const auto pts = [](int n) {
    std::vector<std::array<std::int32_t, 3>> v;
    for (int i = 0; i < n; ++i) v.push_back({i, 0, 0});
    return v;
  };
  // Incomplete groups are dropped: 5 points make two pairs with one left over, and 7 make two
  // triples with one left over. The kind 15 list has no kind 16 partner, so the pair of lists
  // stays empty, and 6 points of kind 24 give no lift.
  dat.add_points(1, pts(5));
  dat.add_points(21, pts(7));
  dat.add_points(15, pts(3));
  dat.add_points(24, pts(6));
  const auto w = load_with_dat(dat);
  ASSERT_TRUE(w.has_value()) << w.error().text;
  EXPECT_EQ(w->paths.kind1_pairs.size(), 2u);
  EXPECT_EQ(w->paths.kind21_triples.size(), 2u);
  EXPECT_FALSE(w->paths.kind15_16_points.has_value());
  EXPECT_TRUE(w->paths.objects.lifts.empty());
  EXPECT_TRUE(w->paths.kind5_points.empty());
  EXPECT_TRUE(w->paths.kind7_points.empty());
  EXPECT_FALSE(w->paths.kind5_count.has_value());
  EXPECT_FALSE(w->paths.kind3_record.has_value());
  EXPECT_FALSE(w->paths.kind20_points.has_value());
  EXPECT_FALSE(w->special_paths[0].has_value());
  // Breakable slots name special slots the DAT does not have: no points.
  ASSERT_EQ(w->paths.objects.breakables.size(), 13u);
  EXPECT_EQ(w->paths.objects.breakables[0].has_point, 0u);
}

TEST(WorldLoad, StuntRibbonComesFromTheRailLists) {
  testkit::DatBuilder dat;
  // The two lists are the two sides of the ribbon, 96 apart on z. Both have to be there: the test
  // above gives only kind 15 and gets no value.
  dat.add_points(15, {{0, 0, 0}, {64, 0, 0}});
  dat.add_points(16, {{0, 0, 96}, {64, 0, 96}});
  const auto w = load_with_dat(dat);
  ASSERT_TRUE(w.has_value()) << w.error().text;
  ASSERT_TRUE(w->stunt.ribbon.has_value());
  EXPECT_EQ(w->stunt.ribbon, w->paths.kind15_16_points);
  EXPECT_EQ(w->stunt.ribbon->second.size(), 2u);
  EXPECT_FALSE(w->stunt.lines.has_value());
}

TEST(WorldLoad, LiftCountFollowsTheChunkCount) {
  // A lift takes four points, so 8 give two. 100 points would make 25, but the list stops at 16,
  // and 6 points give none although they hold one whole group of four.
  for (const auto& [n, lifts] :
       std::vector<std::pair<int, std::size_t>>{{6, 0}, {8, 2}, {100, 16}}) {
    SCOPED_TRACE(n);
    testkit::DatBuilder dat;
    dat.add_points(24, std::vector<std::array<std::int32_t, 3>>(static_cast<std::size_t>(n)));
    const auto w = load_with_dat(dat);
    ASSERT_TRUE(w.has_value()) << w.error().text;
    EXPECT_EQ(w->paths.objects.lifts.size(), lifts);
  }
}

TEST(CourseTables, BreakableSlots) {
  const auto four = course_breakable_slots(4);
  ASSERT_EQ(four.size(), 17u);
  EXPECT_EQ(four[0], (BreakableSlot{1, 2, 0}));
  EXPECT_EQ(four[1], (BreakableSlot{0xFFFF, 1, 1}));
  EXPECT_EQ(four[2], (BreakableSlot{4, 1, 2}));
  EXPECT_EQ(four[16], (BreakableSlot{18, 1, 16}));
  // The last number of an entry is not its position in the list: course 6 starts at 2 and ends at
  // 8, while on course 4 the two agree. A course without slots gives an empty list.
  EXPECT_EQ(course_breakable_slots(6).front(), (BreakableSlot{5, 3, 2}));
  EXPECT_EQ(course_breakable_slots(6).back(), (BreakableSlot{13, 1, 8}));
  EXPECT_EQ(course_breakable_slots(17).size(), 2u);
  EXPECT_TRUE(course_breakable_slots(3).empty());
}

TEST(CourseTables, ObjectStateCountsPerCourse) {
  const std::map<std::uint8_t, std::size_t> counts = {
      {3, 1},   {6, 1},  {8, 2},  {9, 1},  {12, 5}, {15, 3},  {18, 1}, {22, 13}, {23, 11},
      {25, 27}, {26, 6}, {27, 6}, {28, 3}, {29, 2}, {31, 20}, {1, 0},  {30, 0}};
  for (const auto& [id, n] : counts) {
    SCOPED_TRACE(int{id});
    EXPECT_EQ(world_object_links(id).size(), n);
  }
}

TEST(CourseTables, ObjectStatesDrawInOrder) {
  std::string order;
  std::int32_t next_value = 0;
  // Both callbacks log a letter as they are called, so the string records the exact order of
  // draws. The values rise by 80 a call, which makes each record's source recognisable.
  const auto value = [&] {
    order += 'v';
    next_value += 80;
    return next_value;
  };
  const auto byte = [&] {
    order += 'b';
    return std::uint8_t{0x80};
  };
  const std::array<std::int16_t, 1> values{7};
  const auto recs = course_object_states(31, values, value, byte);
  ASSERT_EQ(recs.size(), 20u);
  std::string expected;
  // Twelve groups of one value and two bytes, then a single value. That is fewer groups than the
  // 20 records, so some records draw nothing. The order matters because a shared random stream
  // would give every later record other numbers if two draws changed places.
  for (int i = 0; i < 12; ++i) expected += "vbb";
  expected += "v";
  EXPECT_EQ(order, expected);
  // Record 0: A (0, 80 / 8, 0); b1 = 0x80 gives m = 8 + 128 / 29 = 12, negative by b2.
  const ObjectStateRecord& r = recs[0];
  EXPECT_EQ(r[2], 10);
  // Fields are 16-bit little-endian values inside the raw record, so byte 8 is the low half and
  // byte 9 the high half. 128 / 29 truncates to 4, and 8 + 4 = 12.
  EXPECT_EQ(static_cast<std::int16_t>(r[8] | r[9] << 8), -12);
  EXPECT_EQ(static_cast<std::int16_t>(r[14] | r[15] << 8), -12);  // the copy at 12
  EXPECT_EQ(r[18], 1);                                            // tag
  EXPECT_EQ(static_cast<std::int16_t>(r[20] | r[21] << 8), -1);   // link
  EXPECT_EQ((std::array<std::uint8_t, 5>{r[22], r[23], r[24], r[25], r[26]}),
            (std::array<std::uint8_t, 5>{1, 0, 0, 0xFF, 255}));
  // Record 8 adds 16 to m.
  EXPECT_EQ(static_cast<std::int16_t>(recs[8][8] | recs[8][9] << 8), -28);
  // The last record takes v(0).
  EXPECT_EQ(recs[19][8], 7);
  EXPECT_EQ(recs[19][18], 22);
}

TEST(CourseTables, ObjectLinksReduceTheRecords) {
  const auto links = world_object_links(8);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (ObjectLink{0, 0, 1, 0, 0, 1, 3, 0}));
  EXPECT_EQ(links[1], (ObjectLink{1, 0, 4, 0, 1, 1, 3, 0}));
}

// A chunk head at offset 0 of `bytes` with kind and count; the points follow.
assets::DatChunk chunk_at0(std::uint16_t kind, std::int16_t n) {
  // Only kind and count are set. The other fields keep their defaults, which puts the head at byte
  // 0 and the first point at byte 4.
  assets::DatChunk c;
  c.kind = kind;
  c.n = n;
  return c;
}

TEST(CourseObjects, RecordCountsFollowTheChunkSizes) {
  // A chunk is a 4-byte head and 12 bytes a point, so this holds the largest count below and no
  // case fails for lack of bytes.
  const Bytes bytes(4 + 12 * 200, 0);
  // Five points make one pulse object. 200 would make 40 but the list stops at 32; 7 is not a
  // whole number of groups and gives none, and a negative count gives none instead of an error.
  for (const auto& [n, count] :
       std::vector<std::pair<std::int16_t, std::size_t>>{{7, 0}, {5, 1}, {200, 32}, {-5, 0}}) {
    SCOPED_TRACE(n);
    const std::vector<assets::DatChunk> chunks = {chunk_at0(14, n)};
    const auto objects = objects_build(chunks, bytes);
    ASSERT_TRUE(objects.has_value());
    EXPECT_EQ(objects->pulse_objects.size(), count);
  }
  const std::vector<assets::DatChunk> paths = {chunk_at0(2, 288)};
  const auto objects = objects_build(paths, Bytes(4 + 12 * 288, 0));
  ASSERT_TRUE(objects.has_value());
  EXPECT_EQ(objects->key_paths.size(), 8u);
}

TEST(CourseObjects, RecordsPastTheEndAreReported) {
  // Point 2 starts at 4 + 2 x 12 = 28, or 0x1c, and needs bytes up to 40, but the file has 39
  // (0x27): one byte short is already an error.
  const std::vector<assets::DatChunk> chunks = {chunk_at0(17, 3)};
  const auto objects = objects_build(chunks, Bytes(4 + 12 * 2 + 11, 0));
  ASSERT_FALSE(objects.has_value());
  EXPECT_EQ(objects.error(),
            "DAT kind 17 point 2 at 0x1c runs past the end of the file (len 0x27)");
  // A lift covers 48 bytes, so lift 1 starts at 4 + 48 = 52, or 0x34, and again the last byte is
  // missing. Empty tables are enough because the bounds are checked before any lookup matters.
  const auto lift = lift_from_chunk(chunk_at0(24, 8), Bytes(4 + 48 + 47, 0), WorldTables{}, 1);
  ASSERT_FALSE(lift.has_value());
  EXPECT_EQ(lift.error(), "DAT lift 1 at 0x34 runs past the end of the file (len 0x63)");
}

TEST(Breakables, NewStatesFollowTheRecordsAndTheRule) {
  const std::vector<BreakableRecord> recs = {
      {0, {}, -1, 1, 0}, {0, {}, -1, 1, 1}, {0, {}, -1, 1, 9}};
  // Slots named by a record get 1 and the others 2. The record for slot 9 lies past the count of 4
  // and is ignored.
  EXPECT_EQ(breakables_new(0, 4, recs), (std::vector<std::uint8_t>{1, 1, 2, 2}));
  // With 7 as the first argument slot 2 starts at 0 instead of 2; with a count of only 2 that slot
  // does not exist and the rule has nothing to change.
  EXPECT_EQ(breakables_new(7, 4, recs), (std::vector<std::uint8_t>{1, 1, 0, 2}));
  EXPECT_EQ(breakables_new(7, 2, recs), (std::vector<std::uint8_t>{1, 1}));
}

TEST(Particles, SpawnFillsTheNextSlotAndWraps) {
  EffectsBlock fx;
  fx.kind_words = std::vector<std::uint32_t>(41, 0x05600307);  // look 7, frames 3, flags 0x60
  const ParticleSpawn p{{1, 2, 3}, {4, 5, 6}, 8, 16, -2, 17, {0x180, 128, 0}, 384, 96, 32};
  particles_spawn(&fx, p);
  const Particle& s = fx.particles[1];
  EXPECT_EQ(fx.ring_index, 1);
  EXPECT_EQ(s.look, 7);
  EXPECT_EQ(s.frames, 3);
  // 0x60 comes from the kind word and 0x200 is added to every spawned particle, as the unknown
  // kind further down shows with 0x200 alone.
  EXPECT_EQ(s.flags, 0x260);
  EXPECT_EQ(s.behaviour, 5);
  EXPECT_EQ(s.prim, 0x2C);
  EXPECT_EQ(s.link, -1);
  // Colour channels keep only their low byte: 0x180 becomes 0x80.
  EXPECT_EQ(s.colour, (std::array<std::uint8_t, 3>{0x80, 128, 0}));
  EXPECT_EQ(s.base_width, 384);
  EXPECT_EQ(s.life_total, 32);
  for (int i = 0; i < 63; ++i) particles_spawn(&fx, p);
  EXPECT_EQ(fx.ring_index, 0);  // the 64th after slot 1 lands on slot 0
  particles_spawn(&fx, {{9, 9, 9}, {}, 0, 0, 0, 50, {}, 1, 1, 1});
  EXPECT_EQ(fx.ring_index, 1);
  EXPECT_EQ(fx.particles[1].pos, (Point3{9, 9, 9}));
  EXPECT_EQ(fx.particles[1].flags, 0x200);  // a kind past the table

  const EffectsBlock before = fx;
  // A width of 0 spawns nothing and leaves the ring index where it was.
  particles_spawn(&fx, {{}, {}, 0, 0, 0, 1, {}, 0, 5, 1});
  EXPECT_EQ(fx, before);
  // A null effects block is allowed; the test passes if the call simply returns.
  particles_spawn(nullptr, p);
}

}  // namespace
}  // namespace gw::sim
