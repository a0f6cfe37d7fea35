// libs/sim/tests/start_test.cpp: sessions started on the generated game disc (races, time
// trials, the title course, two players) and the start's failures and race values.
#include "sim/start.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "disc/lib.hpp"
#include "sim/fixed.hpp"
#include "sim/init.hpp"
#include "sim/title.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/game.hpp"
#include "testkit/racers_fixture.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/title_fixture.hpp"

namespace gw::sim {
namespace start_test {
namespace {

using testkit::Bytes;

// Starts whole sessions from a generated game disc and compares the karts, race values, director
// and random streams with what the fixtures predict. The usual path is setup_for, which reads the
// course row from the disc, then a change to a few set-up fields, then start_ok, which calls
// session_start. Most cases share one read-only disc, while those about missing or damaged files
// edit a copy of the file map and write a disc of their own. Later cases skip the disc and call
// session_race_values and the small table builders directly. Several expectations depend on the
// exact number and order of random draws, so an added or moved draw in the start shows up here.
std::map<std::string, Bytes> game_files() {
  std::map<std::string, Bytes> files;
  for (auto& f : testkit::test_game_files()) files[f.path] = std::move(f.bytes);
  return files;
}

// A disc written from `files` into its own folder, open for reading.
struct GameDisc {
  // Declared before the image so that it is destroyed after it: members go in reverse order, and
  // the folder holding the disc file must outlast the open image.
  testkit::TempDir dir;
  disc::DiscImage disc;
  explicit GameDisc(const std::map<std::string, Bytes>& files) {
    testkit::DiscBuilder builder;
    for (const auto& [path, bytes] : files) builder.add_file(path, bytes);
    disc =
        disc::disc_open(testkit::write_disc(dir.path(), "game", builder.build()).string()).value();
  }
};

// The whole generated game, written once for the file.
const GameDisc& game() {
  // Built on the first call and then shared, so cases must not change it. A case that needs other
  // files builds its own GameDisc.
  static const GameDisc* d = new GameDisc(game_files());
  return *d;
}

CourseRow row_of(std::uint8_t course) {
  auto world = world_load(game().disc, course);
  EXPECT_TRUE(world.has_value()) << world.error().text;
  return world->course;
}

// Gives a set-up with the defaults for a course that is really on the disc; cases then override
// single fields before starting.
SessionSetup setup_for(std::uint8_t course) { return course_setup_for_row(row_of(course)); }

SimSession start_ok(const SessionSetup& setup, const disc::DiscImage& disc = game().disc) {
  auto s = session_start(disc, setup);
  EXPECT_TRUE(s.has_value()) << session_error_debug(s.error());
  return std::move(*s);
}

std::int32_t rd32(std::span<const std::uint8_t> r, std::size_t at) {
  // Little-endian read. The top byte is made unsigned before the shift, so a value of 0x80 or more
  // does not shift into the sign bit of an int. Bytes 40 01 00 00 give 0x140, or 320.
  return static_cast<std::int32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 |
                                   static_cast<std::uint32_t>(r[at + 3]) << 24);
}
std::uint16_t rd16(std::span<const std::uint8_t> r, std::size_t at) {
  return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8);
}

// The fixture course's grid points (pair p, first point) in world units.
Point3 grid_point(std::size_t p) {
  // The fixture keeps grid points in coarser units, 32 world units each, and the grid is flat, so
  // the height is 0.
  const auto [x, z] = testkit::race_course_grid_point(p);
  return {x * 32, 0, z * 32};
}

// The terrain's origin-plus-extent point, where karts beyond the grid start.
const Point3 OFF_GRID = {256 * 16, 0, 256 * 16};

TEST(SessionStart, PlainRacePutsSixKartsOnTheGrid) {
  const SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  ASSERT_EQ(setup.opponents, 5);
  const SimSession s = start_ok(setup);
  const RaceContext& r = s.race;
  // Kart 0 has no entry. Five entries therefore mean six racers, and kart k is described by
  // kart_entries[k - 1].
  ASSERT_EQ(s.kart_entries.size(), 5u);
  EXPECT_EQ(r.racers, 6);
  EXPECT_EQ(r.race_kind, 1);
  EXPECT_EQ(r.game_type, 1);  // the second race slot of its world
  EXPECT_EQ(r.countdown, 480);
  EXPECT_EQ(r.start_window, 300);
  EXPECT_EQ(r.players, 1);
  EXPECT_EQ(r.laps, 3);
  EXPECT_EQ(r.next_place, 1);
  EXPECT_EQ(r.vblanks, 2u);
  EXPECT_EQ(r.hz60, 0);
  EXPECT_EQ(r.kind_word, testkit::GAME_TIME_LIMIT);
  EXPECT_EQ(r.extra_karts, 0);
  EXPECT_EQ(r.watched_entry, -1);
  EXPECT_TRUE(r.fx_state.has_value());
  EXPECT_EQ(s.director.kart_count, 6);
  EXPECT_EQ(s.director.director_window, 300);
  EXPECT_EQ(s.director.director_laps, 3);
  EXPECT_EQ(s.director.tick_vblanks, 2u);
  // The default watch_start of 1 reduced by six karts stays 1.
  EXPECT_EQ(s.kart_round, 1u);
  EXPECT_FALSE(s.camera2.has_value());
  EXPECT_EQ(s.ticks, 0u);
  EXPECT_EQ(s.first_tick, 1);
  EXPECT_EQ(s.start_stage, 2);
  EXPECT_EQ(s.session_options, setup);

  // Kart 0 is the default racer with the lead model's anchor.
  EXPECT_EQ(s.world.model_header, testkit::RACE_COURSE_ANCHOR);
  EXPECT_EQ(s.player().bytes.at(1202), 0);
  EXPECT_EQ(s.player().index, 0);
  // Bit 0 of the mood is clear on a kart driven by a player and set on the opponents checked
  // below.
  EXPECT_EQ(s.player().mood & 1, 0);

  // Six karts on six different grid slots, the slots following kart 0's in kart order.
  const std::int32_t slot0 = s.player().bytes.at(1214) - 1;
  // The record stores the slot plus one, so a stored 0 would become -1 here. The range is asserted
  // first because the slots of the other karts are all worked out from this one.
  ASSERT_GE(slot0, 0);
  ASSERT_LT(slot0, 6);
  // Starts with kart 0's character, so an opponent that repeats the player fails the insert below
  // just as two equal opponents do.
  std::set<std::uint8_t> characters = {0};
  for (std::size_t k = 0; k <= s.kart_entries.size(); ++k) {
    SCOPED_TRACE(k);
    const KartState& st = s.karts.at(k);
    const auto& rec = st.bytes;
    // Slots wrap after the sixth. If kart 0 drew slot 4, kart 1 stands on 5, kart 2 on 0 and kart
    // 5 on 3.
    const auto slot = static_cast<std::size_t>((slot0 + static_cast<std::int32_t>(k)) % 6);
    EXPECT_EQ(rec.at(1214), slot + 1);
    EXPECT_EQ(st.pos, grid_point(slot));
    EXPECT_EQ(st.pos, grid_point(slot));
    // The position is held both as a field and in the record bytes from offset 0, and the two must
    // agree.
    EXPECT_EQ(rd32(rec, 0), grid_point(slot)[0]);
    // Trail pointers are spaced 192 bytes apart: kart 0 has the base itself and kart 2 the base
    // plus 384.
    EXPECT_EQ(rd32(rec, 732), static_cast<std::int32_t>(TRAIL_POINTER_BASE + 192 * k));
    EXPECT_EQ(st.trail[0].tag, 2);
    EXPECT_EQ(st.camera_pair[1], 64);
    EXPECT_EQ(st.index, static_cast<std::int8_t>(k));
    if (k > 0) {
      const KartEntry& e = s.kart_entries[k - 1];
      EXPECT_EQ(st.mood & 1, 1);
      EXPECT_EQ(st.character, e.character);
      EXPECT_EQ(st.stats_index, e.vehicle);
      EXPECT_EQ(e.character_path, testkit::game_character_model(e.character));
      EXPECT_EQ(e.vehicle_path, testkit::game_vehicle_model(e.vehicle));
      EXPECT_EQ(e.anchor, testkit::game_character_anchor(e.character));
      EXPECT_TRUE(characters.insert(e.character).second) << "character drawn twice";
    }
    // The start timing gave every kart an attitude or a timer.
    EXPECT_TRUE((st.mood & 6) != 0 || st.mood_timer >= 1740);
  }
  // The grid slot draw, two or three bytes per kart and one or two per kart of the timing.
  EXPECT_GE(r.rand_cursor, setup.table_cursor + 1 + 6 * 2 + 6);
  // The number of bytes used depends on the values drawn, so only a range can be checked: at least
  // 1 + 12 + 6 = 19 and at most 1 + 12 + 12 = 25 past the set-up's cursor.
  EXPECT_LE(r.rand_cursor, setup.table_cursor + 1 + 6 * 2 + 6 * 2);
  // The start also draws from the seeded generator, which is separate from the byte stream
  // followed by the cursor.
  EXPECT_NE(s.rand_seed, setup.seed);
}

TEST(SessionStart, StartUpDrawsEndOnTheSetupSeed) {
  // The fixture course has one charge pickup point and one turntable: q = 0 + 1 + 2.
  SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  const SimSession s = start_ok(setup);
  // Stepping back three draws gives the state from which exactly three draws arrive at the
  // set-up's seed. The draws below must keep the start's order: the pickup first, then the
  // turntable's angle, then its speed.
  std::uint32_t w = ps_rand_rewind(setup.seed, 3);
  ps_rand_draw(w, false);  // the charge pickup
  const std::uint32_t angle = ps_rand_draw(w, false);
  const std::uint32_t speed = ps_rand_draw(w, false);
  EXPECT_EQ(w, setup.seed);
  ASSERT_EQ(s.race.objects.spinner_angles.size(), 1u);
  EXPECT_EQ(s.race.objects.spinner_angles[0], static_cast<std::int16_t>(angle / 8));
  // The second turntable draw picks only the direction: 0x3FFF turns it at 5, 0x4000 at -5.
  EXPECT_EQ(s.race.objects.spinner_speeds[0], speed < 0x4000 ? 5 : -5);

  // Without pickups the spinners draw the same values; a start-up seed moves them, but neither
  // touches the karts' seed or the byte stream.
  setup.items_on = 0;
  // The end of the draws is fixed, not their beginning. With one draw fewer the stream is stepped
  // back two instead of three, so the turntable still gets the last two values before the seed.
  const SimSession quiet = start_ok(setup);
  EXPECT_EQ(quiet.race.objects.spinner_angles, s.race.objects.spinner_angles);
  EXPECT_EQ(quiet.race.objects.spinner_speeds, s.race.objects.spinner_speeds);
  setup.items_on = 1;
  // A given start-up seed is used going forward from its own value, with no stepping back. The
  // first draw from 12345 goes to the charge pickup and the second becomes the angle.
  setup.startup_seed = 12345;
  const SimSession seeded = start_ok(setup);
  std::uint32_t w2 = 12345;
  ps_rand_draw(w2, false);
  EXPECT_EQ(seeded.race.objects.spinner_angles[0],
            static_cast<std::int16_t>(ps_rand_draw(w2, false) / 8));
  for (const SimSession* other : {&quiet, &seeded}) {
    EXPECT_EQ(other->rand_seed, s.rand_seed);
    // Equal seeds, cursors and karts show that the start-up draws are kept apart from the draws
    // that place and time the karts. Mixing the streams would change the grid whenever a course
    // object was added.
    EXPECT_EQ(other->race.rand_cursor, s.race.rand_cursor);
    EXPECT_EQ(other->karts, s.karts);
  }
}

TEST(SessionStart, SixtyHertzChangesOnlyTheTickRate) {
  SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  const SimSession a = start_ok(setup);
  setup.logic_hz = 60;
  const SimSession b = start_ok(setup);
  EXPECT_EQ(b.race.vblanks, 1u);
  EXPECT_EQ(b.race.hz60, 1);
  EXPECT_EQ(b.director.tick_vblanks, 1u);
  // The tick rate must not reach the kart set-up or either random stream, so the same seed gives
  // the same grid at 30 and at 60 ticks a second.
  EXPECT_EQ(b.karts, a.karts);
  EXPECT_EQ(b.kart_entries, a.kart_entries);
  EXPECT_EQ(b.rand_seed, a.rand_seed);
  EXPECT_EQ(b.race.rand_cursor, a.race.rand_cursor);
}

TEST(SessionStart, TimeTrialRacesTheRivalAndTheRecordKart) {
  SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  setup.time_trial = 1;
  // The default is 0xFF, which counts the record as won. Clearing it is what brings the record
  // kart into this race.
  setup.record_wins = 0;  // the course's record kart (character 1) has not been beaten
  const SimSession s = start_ok(setup);
  const RaceContext& r = s.race;
  EXPECT_EQ(r.race_kind, 11);
  EXPECT_EQ(r.countdown, 0);
  EXPECT_EQ(r.start_window, 120);
  EXPECT_EQ(r.time_limit_on, 1);
  EXPECT_EQ(r.record_slot, NO_RECORD_SLOT);
  EXPECT_EQ(r.players, 1);
  // The player, the rival and the record kart make three. The five opponents in the set-up do not
  // take part in a time trial.
  EXPECT_EQ(r.racers, 3);
  EXPECT_EQ(s.player().bytes.at(1214), 1);  // slot 0
  ASSERT_EQ(s.kart_entries.size(), 2u);

  const KartEntry& rival = s.kart_entries[0];
  EXPECT_EQ(rival.character, BONUS_CHARACTER);
  EXPECT_EQ(rival.vehicle, setup.rival_vehicle);
  EXPECT_EQ(s.karts[1].index, 1);
  // The mask keeps bits 0, 5 and 6 of the mood word, so the timing bits that the start may also
  // set do not disturb the comparison.
  EXPECT_EQ(rd16(s.karts[1].bytes, 1174) & 0x61, MOOD_RIVAL);
  EXPECT_EQ(s.karts[1].pos, OFF_GRID);        // grid point 18 lies beyond the six pairs
  EXPECT_EQ(rd32(s.karts[1].bytes, 732), 0);  // index 1 is not below its own racer count

  const KartEntry& record_kart = s.kart_entries[1];
  EXPECT_EQ(record_kart.character, 1);
  EXPECT_EQ(record_kart.vehicle, testkit::GAME_OWN_VEHICLES[1]);
  EXPECT_EQ(s.karts[2].index, 2);
  EXPECT_EQ(rd16(s.karts[2].bytes, 1174) & 0x61, MOOD_RECORD_KART);

  // A won record leaves the record kart out; item word bit 5 the rival.
  setup.record_wins = 0xFF;
  EXPECT_EQ(start_ok(setup).race.racers, 2);
  setup.item_word = 0x20;
  // The record is still marked as won from the step before, so both extra karts are now gone and
  // the player is alone.
  EXPECT_EQ(start_ok(setup).race.racers, 1);
}

TEST(SessionStart, TwoPlayersRaceWithTheSecondPlayersOwnVehicle) {
  SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  setup.players = 2;
  setup.character_2 = 1;
  const SimSession s = start_ok(setup);
  EXPECT_EQ(s.race.players, 2);
  EXPECT_EQ(s.race.no_catchup, 1);
  // The set-up still asks for five opponents, but with two players the second player's kart is the
  // only one added.
  EXPECT_EQ(s.race.racers, 2);
  ASSERT_EQ(s.kart_entries.size(), 1u);
  const KartEntry& p2 = s.kart_entries[0];
  EXPECT_EQ(p2.character, 1);
  EXPECT_EQ(p2.vehicle, testkit::GAME_OWN_VEHICLES[1]);
  // Clear as on kart 0, because a player drives this kart too.
  EXPECT_EQ(s.karts[1].mood & 1, 0);
  EXPECT_EQ(s.karts[1].bytes.at(1266), 1);  // its own listener
  EXPECT_TRUE(s.camera2.has_value());
  // The stored options keep the own-vehicle marker; the vehicle it stands for is looked up by
  // character and put in the kart entry.
  EXPECT_EQ(s.session_options.vehicle_2, OWN_VEHICLE);
}

TEST(SessionStart, BonusRaceTakesVehiclesFromTheRotationTable) {
  SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  setup.race_flags = 0x100;
  setup.rotation = 1;
  setup.opponents = 3;
  const SimSession s = start_ok(setup);
  // Unlike a plain race, where the stored options equal the set-up, a bonus race writes the
  // substituted character and vehicle back into them.
  EXPECT_EQ(s.session_options.character, BONUS_CHARACTER);
  EXPECT_EQ(s.session_options.vehicle, testkit::GAME_ROTATION_VEHICLES[1]);
  EXPECT_EQ(s.player().bytes.at(1201), testkit::GAME_ROTATION_VEHICLES[1]);
  ASSERT_EQ(s.kart_entries.size(), 3u);
  // The opponents go on from the next entry, wrapping.
  const std::array<std::uint8_t, 3> expected = {testkit::GAME_ROTATION_VEHICLES[2],
                                                testkit::GAME_ROTATION_VEHICLES[0],
                                                testkit::GAME_ROTATION_VEHICLES[1]};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(s.kart_entries[k].character, BONUS_CHARACTER);
    EXPECT_EQ(s.kart_entries[k].vehicle, expected[k]);
  }
}

// The opponents of a bonus race read the rotation table from the index kept by the kart-choice
// step: the advanced index when the bonus substitution ran, the raw set-up index otherwise. A
// raw index above 2 reads its own byte past the three entries and, as only 2 wraps to 0, goes
// on upward.
TEST(SessionStart, BonusOpponentsReadTheRotationTableFromTheKeptIndex) {
  struct Case {
    std::uint16_t race_flags;
    std::uint8_t rotation;
    std::array<std::uint32_t, 3> offsets;  // of the opponents' bytes from the table's start
  };
  const Case cases[] = {
      {0x100, 4, {2, 0, 1}},  // substitution: kart 0 takes 4 mod 3, the opponents go on from 2
      {0x120, 1, {1, 2, 0}},  // no substitution: the raw index, 2 wraps
      {0x120, 4, {4, 5, 6}},  // no substitution, raw index above 2: its own bytes, no wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.race_flags << " " << int{c.rotation});
    SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
    // Flag 0x100 makes it a bonus race. Adding 0x20 keeps the opponents on the bonus character but
    // stops the substitution for kart 0, so the index is neither reduced nor advanced.
    setup.race_flags = c.race_flags;
    setup.rotation = c.rotation;
    setup.opponents = 3;
    const SimSession s = start_ok(setup);
    ASSERT_EQ(s.kart_entries.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(s.kart_entries[k].character, BONUS_CHARACTER);
      // Read from the loaded executable and not from the fixture's table, because offsets 4 to 6
      // lie past its three entries. With rotation 4 and the substitution, kart 0 takes entry 1 and
      // the opponents take 2, 0 and 1.
      EXPECT_EQ(s.kart_entries[k].vehicle,
                exe_u8(s.world.exe, ROTATION_VEHICLES_ADDR + c.offsets[k]));
    }
  }
}

TEST(SessionStart, WatchStartIsReducedByTheKartCount) {
  SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  setup.opponents = 2;
  setup.watch_start = 7;
  const SimSession s = start_ok(setup);
  EXPECT_EQ(s.kart_entries.size(), 2u);
  // Two opponents and the player make three karts, and 7 reduced by 3 leaves 1.
  EXPECT_EQ(s.kart_round, 1u);
}

TEST(SessionStart, QuietTenLapsPicksKartZeroAtRandom) {
  SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  setup.quiet_ten_laps = 1;
  setup.opponents = 1;
  const SimSession s = start_ok(setup);
  EXPECT_EQ(s.race.laps, 10);
  EXPECT_EQ(s.race.countdown, 60);
  EXPECT_EQ(s.race.no_announce, 1);
  EXPECT_EQ(s.director.no_announce, 1);
  // In this mode kart 0 is not driven by a player, so it carries the same mood bit as the
  // opponents.
  EXPECT_EQ(s.player().mood & 1, 1);
  const std::uint8_t c = s.player().bytes.at(1202);
  // The character is drawn at random, so the case checks only that it belongs to the fixture's
  // list, not which one it is.
  EXPECT_TRUE(std::find(testkit::GAME_CHARACTERS.begin(), testkit::GAME_CHARACTERS.end(), c) !=
              testkit::GAME_CHARACTERS.end());
}

TEST(SessionStart, SingleKartTitleSceneStartsInSlotFive) {
  SessionSetup setup = setup_for(testkit::TITLE_COURSE_ID);
  setup.scene_single = 1;
  const SimSession s = start_ok(setup);
  EXPECT_EQ(s.race.race_kind, 14);
  EXPECT_EQ(s.race.countdown, 0);
  EXPECT_EQ(s.race.course_flags, 8);
  EXPECT_TRUE(s.kart_entries.empty());
  // The record holds the slot plus one, so 6 means slot 5, the same pair that gives the position
  // and the camera point below.
  EXPECT_EQ(s.player().bytes.at(1214), 6);
  EXPECT_EQ(s.player().pos[0], grid_point(5)[0]);
  ASSERT_TRUE(s.director.scene_camera_point.has_value());
  EXPECT_EQ(*s.director.scene_camera_point, s.world.paths.kind1_pairs[5][0]);
  ASSERT_TRUE(s.world.scene_share);
  // The shared list is reached through its accessor, and the function passed in returns a copy to
  // compare. One kart gives one entry, the default character 0.
  EXPECT_EQ(s.world.scene_share->kart_characters.with([](const auto& v) { return v; }),
            std::vector<std::uint8_t>{0});
}

TEST(SessionStart, TitleSceneRacesThreeKartsFromItsLists) {
  const SessionSetup setup = setup_for(testkit::TITLE_COURSE_ID);
  const SimSession s = start_ok(setup);
  EXPECT_EQ(s.race.race_kind, 16);
  ASSERT_EQ(s.kart_entries.size(), 2u);
  EXPECT_EQ(s.race.racers, 3);
  // The fixed camera point belongs to the single-kart scene; with three karts it stays unset.
  EXPECT_FALSE(s.director.scene_camera_point.has_value());
  const TitleScene& scene = *s.world.scene_share;
  const std::uint8_t c0 = s.player().bytes.at(1202);
  EXPECT_LT(c0, 25);
  // Kart 0's vehicle is checked against the scene's own list, while the others are checked only
  // against the allowed id ranges, 0 to 18 and 25 to 30.
  EXPECT_TRUE(title_vehicle_present(scene, s.player().bytes.at(1201)));
  EXPECT_EQ(s.player().mood & 1, 1);
  std::vector<std::uint8_t> expected = {c0};
  for (const KartEntry& e : s.kart_entries) {
    EXPECT_LT(e.character, 25);
    EXPECT_TRUE(id_below_19_or_25_to_30(e.vehicle));
    expected.push_back(e.character);
  }
  // The scene's list follows kart order with kart 0 first, so a reordered or repeated entry fails
  // even when the same characters are present.
  EXPECT_EQ(scene.kart_characters.with([](const auto& v) { return v; }), expected);
}

TEST(SessionStart, FailuresNameWhatAndWhere) {
  struct Case {
    const char* name;
    std::uint8_t character;
    std::uint8_t vehicle;
    std::string text;
  };
  // The expected text contains the error from reading this same path, so the case follows the disc
  // library's wording instead of repeating it.
  const std::string missing = testkit::game_character_model(testkit::GAME_CHARACTER_NO_FILE);
  const Case cases[] = {
      {"named model missing", testkit::GAME_CHARACTER_NO_FILE, 3,
       missing + ": " + disc::debug(disc::disc_read_file(game().disc, missing).error())},
      {"no character path", testkit::GAME_CHARACTER_NO_PATH, 3, "character 10: no model"},
      {"no vehicle path", 1, 1, "vehicle 1: no model"},
      // Vehicle 50's path slot is character 2's.
      {"no template", 1, 50, "vehicle 50: no template"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
    setup.character = c.character;
    setup.vehicle = c.vehicle;
    const auto s = session_start(game().disc, setup);
    ASSERT_FALSE(s.has_value());
    // The whole error is compared. A bad character and a bad vehicle both report as Disc errors,
    // and the text tells which id or path failed and why.
    EXPECT_EQ(s.error(), (SessionError{SessionErrorKind::Disc, c.text}));
  }
}

TEST(SessionStart, MissingFilesAndTables) {
  const SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  {
    auto files = game_files();
    files.erase("ZQVX_518.26");
    const GameDisc d(files);
    const auto s = session_start(d.disc, setup);
    ASSERT_FALSE(s.has_value());
    // Without the executable the world itself cannot load, so the kind is World; the cases below
    // get past that step and fail with Disc.
    EXPECT_EQ(s.error().kind, SessionErrorKind::World);
    EXPECT_EQ(s.error().text,
              "read exe: " + disc::debug(disc::disc_read_file(d.disc, "ZQVX_518.26").error()));
  }
  {
    // A cosine pointer outside the sine table.
    auto files = game_files();
    Bytes& exe = files.at("ZQVX_518.26");
    // Turns a memory address into an offset in the file: 0x800AFF20 - 0x8000F800 = 0xA0720. The
    // four bytes there hold one pointer, and zeroing them puts it outside the table.
    const std::size_t at = 0x800AFF20 - 0x8000F800;
    std::fill(exe.begin() + static_cast<std::ptrdiff_t>(at),
              exe.begin() + static_cast<std::ptrdiff_t>(at + 4), 0);
    // Built after the bytes are changed, because the constructor writes the disc from the map at
    // once.
    const GameDisc d(files);
    EXPECT_EQ(session_start(d.disc, setup).error(),
              (SessionError{SessionErrorKind::Disc, "camera tables in ZQVX_518.26"}));
  }
  {
    auto files = game_files();
    // The course and the executable still load, so the failure comes later, when the default
    // vehicle's model is read.
    files.erase(testkit::GAME_DEFAULT_VEHICLE);
    const GameDisc d(files);
    const auto s = session_start(d.disc, setup);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(
        s.error(),
        (SessionError{
            SessionErrorKind::Disc,
            std::string(testkit::GAME_DEFAULT_VEHICLE) + ": " +
                disc::debug(disc::disc_read_file(d.disc, testkit::GAME_DEFAULT_VEHICLE).error())}));
  }
}

TEST(SessionStart, ABrokenRandomStreamIsReportedNotFatal) {
  // A cursor outside the executable text: the grid slot draw reads it.
  SessionSetup setup = setup_for(testkit::RACE_COURSE_ID);
  setup.table_cursor = 0x80000000;
  const auto s = session_start(game().disc, setup);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, SessionErrorKind::Disc);
  // Only the address is looked for, in hexadecimal, so the rest of the message can be reworded
  // without breaking this case.
  EXPECT_NE(s.error().text.find("80000000"), std::string::npos) << s.error().text;
}

// --- race values ----------------------------------------------------------------------------

CourseRow row(std::int16_t slot_kind, std::int16_t course_kind) {
  CourseRow r;
  r.id = 1;
  r.name = "TRACK01";
  r.slot_kind = slot_kind;
  r.course_kind = course_kind;
  r.world = 0;
  return r;
}

TEST(SessionRaceValues, ModesOfTheRaceCode) {
  struct Case {
    const char* name;
    std::int16_t slot_kind, course_kind;
    std::uint16_t race_flags;
    std::uint8_t players, time_trial, arena_rules, quiet;
    std::uint16_t race_kind, racers;
    std::int32_t countdown, start_window;
    std::uint8_t next_place;
    std::int16_t grid;
  };
  const Case cases[] = {
      {"race", 0, 1, 0, 1, 0, 0, 0, 1, 6, 480, 300, 1, 6},
      {"stunt with flag 0 races", 3, 3, 1, 1, 0, 0, 0, 2, 6, 300, 120, 6, 6},
      {"stunt session", 3, 3, 0, 1, 0, 0, 0, 3, 1, 300, 120, 1, 1},
      {"battle", 2, 2, 0, 1, 0, 0, 0, 2, 6, 300, 120, 6, 6},
      {"arena rules", 2, 2, 0, 1, 0, 1, 0, 7, 1, 300, 120, 3, 6},
      {"time trial", 0, 1, 0, 1, 1, 0, 0, 11, 1, 0, 120, 1, 1},
      {"quiet", 0, 1, 0, 1, 0, 0, 1, 1, 6, 60, 300, 1, 6},
      {"chicken", 0, 1, 0x40, 2, 0, 0, 0, 20, 2, 300, 120, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a bare set-up, not one made from a course row, so the fields the race code
    // depends on are filled in one by one below.
    SessionSetup setup;
    setup.course = 1;
    setup.world = 0;
    setup.opponents = 5;
    setup.race_flags = c.race_flags;
    setup.players = c.players;
    setup.time_trial = c.time_trial;
    setup.arena_rules = c.arena_rules;
    setup.quiet_ten_laps = c.quiet;
    const auto v = session_race_values(setup, row(c.slot_kind, c.course_kind), 6, 2);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->race_kind, c.race_kind);
    // A plain race counts 5 opponents + 1 = 6 and the chicken game its two players. A time trial
    // gives 1 here; the full start raises that when it adds the rival and the record kart.
    EXPECT_EQ(v->racers, c.racers);
    // The quiet mode shortens the countdown from 480 to 60 but leaves the start window at 300. A
    // time trial has no countdown at all.
    EXPECT_EQ(v->countdown, c.countdown);
    EXPECT_EQ(v->start_window, c.start_window);
    // Not always 1: battle and the flagged stunt race begin at 6, and arena rules at 3.
    EXPECT_EQ(v->next_place, c.next_place);
    EXPECT_EQ(v->grid_slots, c.grid);
    EXPECT_EQ(v->laps, c.quiet ? 10 : 3);
  }
}

TEST(SessionRaceValues, ACourseOfAnotherKindIsRefused) {
  SessionSetup setup;
  setup.course = 1;
  const auto v = session_race_values(setup, row(0, 0), 6, 0);
  ASSERT_FALSE(v.has_value());
  // The kind is OutOfScope and not Disc, because the data was read correctly but the course cannot
  // be raced in this mode.
  EXPECT_EQ(v.error(), (SessionError{SessionErrorKind::OutOfScope,
                                     "course TRACK01 is not a race course (mode 0)"}));
  // The title scene, a time trial, race flag 0 and the chicken game run anywhere.
  for (const auto& change : std::vector<std::function<void(SessionSetup&)>>{
           [](SessionSetup& s) { s.course = COURSE_TITLE; },
           [](SessionSetup& s) { s.time_trial = 1; }, [](SessionSetup& s) { s.race_flags = 1; },
           [](SessionSetup& s) {
             // The chicken game is set up with two players as well as flag 0x40, as in the table
             // of modes above.
             s.players = 2;
             s.race_flags = 0x40;
           }}) {
    // A fresh copy for each change, so that every exception is shown to be enough by itself and
    // none builds on the one before.
    SessionSetup allowed = setup;
    change(allowed);
    EXPECT_TRUE(session_race_values(allowed, row(0, 0), 6, 0).has_value());
  }
}

// --- small pieces -------------------------------------------------------------------------

TEST(SessionStartPieces, TablesOfTheStart) {
  EXPECT_EQ(course_pairs(20)[2], (RacerPair{36, 24}));
  EXPECT_FALSE(course_pairs(13)[2].has_value());
  // A course may have no pair in a position, so the entries are optional and an absent one is
  // empty, not a pair of zeros.
  EXPECT_FALSE(course_pairs(1)[0].has_value());
  EXPECT_EQ(course_draw_count(25), 27u);
  EXPECT_EQ(course_draw_count(31), 13u);
  EXPECT_EQ(course_draw_count(11), 0u);
  // Course numbers without a count give 0, both below the listed ones, as with 11, and just past
  // 31.
  EXPECT_EQ(course_draw_count(32), 0u);
  // The four ids sit on the edges of the two ranges: 18 and 30 are the last ones inside, 19 and 31
  // the first ones outside.
  EXPECT_TRUE(id_below_19_or_25_to_30(18));
  EXPECT_FALSE(id_below_19_or_25_to_30(19));
  EXPECT_TRUE(id_below_19_or_25_to_30(30));
  EXPECT_FALSE(id_below_19_or_25_to_30(31));

  const auto hooks = hooks_new(2);
  // Three records for each hook asked for, so 2 gives 6.
  ASSERT_EQ(hooks.size(), 6u);
  // Two bytes, low one first. The value is a sixth of 65536 rounded up, and the next record holds
  // twice that, 21846.
  EXPECT_EQ(hooks[4][24] | hooks[4][25] << 8, 10923);
  EXPECT_EQ(hooks[5][24] | hooks[5][25] << 8, static_cast<std::uint16_t>(21846));
  EXPECT_EQ(hooks[5][26], 0x00);
  EXPECT_EQ(hooks[5][27], 0xFF);

  const EventState none = event_state_new(0);
  EXPECT_EQ(none.mode, 2);
  EXPECT_TRUE(none.slots.empty());
  // With 0 there are no slots and the mode is 2. Bit 0x40 alone creates the 16 slots with mode 0,
  // and adding 0x20 changes the mode to 1.
  const EventState only6 = event_state_new(0x40);
  EXPECT_EQ(only6.mode, 0);
  ASSERT_EQ(only6.slots.size(), 16u);
  EXPECT_EQ(only6.slots[15][20], 0xFF);
  // Together the two bytes read as -1 in a signed 16-bit field. The last slot is checked to show
  // that the filling reaches the end of the list.
  EXPECT_EQ(only6.slots[15][21], 0xFF);
  EXPECT_EQ(event_state_new(0x60).mode, 1);

  std::uint32_t seed = 7;
  // The seed is passed by reference and moves on with the draws. Two spinners use four: angle,
  // speed, angle, speed. Course 26 turns them at 15, where the race course above uses 5.
  const Spinners sp = spinners_new(26, 2, seed);
  std::uint32_t check = 7;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sp.angles[i], static_cast<std::int16_t>(ps_rand_draw(check, false) / 8));
    EXPECT_EQ(sp.speeds[i], ps_rand_draw(check, false) < 0x4000 ? 15 : -15);
  }
  // Equal seeds show that nothing was drawn beyond those four values, which the count used for
  // stepping back relies on.
  EXPECT_EQ(seed, check);
}

}  // namespace
}  // namespace start_test
}  // namespace gw::sim
