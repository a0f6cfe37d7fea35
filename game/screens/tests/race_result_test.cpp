// Tests of carrying a race's achievements into the save block.
#include <gtest/gtest.h>

#include <string>

#include "screens/save.hpp"

namespace gw::game {
namespace {

constexpr sim::SlotRef SLOT{2, 1};
// Each step of the first number is 32 bytes and of the second 8, so slot 2/1 starts at 64 + 8 =
// 72. The lap time is a u32 there, with kart_id_b at byte 76 and kart_id_a at 77.
constexpr std::size_t SLOT_AT = 32 * 2 + 8 * 1;

// A one-player race of game mode 1 that player 1 has just won.
RaceResultInput won_race() {
  RaceResultInput in;
  in.players = 1;
  in.game_mode = 10;
  in.mark_allowed = 1;
  in.best_lap_time = 4000;
  in.player1 = {.place = 1, .finished = 1, .stunt_counter = 0, .kart_id_a = 7, .kart_id_b = 9};
  return in;
}

// Previous mode 1 together with the mode 10 of won_race() is the step that lets the catch-up scale
// move. Tests that want the scale left alone set previous_game_mode to 0 afterwards.
sim::SaveStore store_with_time(std::int32_t best) {
  sim::SaveStore s;
  s.previous_game_mode = 1;
  sim::save_set_u32(s.block, SLOT_AT, static_cast<std::uint32_t>(best));
  return s;
}

struct Run {
  bool changed;
  std::string err;
};

// The result is stored before the capture is read, since the log text is complete only once the
// call has returned. The SaveStore is changed in place, so a second run on the same store sees
// what the first one left.
Run run(sim::SaveStore& s, const RaceResultInput& in, std::optional<sim::SlotRef> slot = SLOT,
        bool counts = true) {
  ::testing::internal::CaptureStderr();
  const bool changed = save_race_result_in(s, in, slot, counts);
  return {changed, ::testing::internal::GetCapturedStderr()};
}

TEST(RaceResult, WinRaisesCatchUpMarksAndRecordsOnce) {
  auto s = store_with_time(9000);
  s.block.bytes[sim::SAVE_CATCH_UP] = 15;
  const auto first = run(s, won_race());
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(first.err, "save: AI catch-up scale 16\nsave: course 2/1 won\n");
  EXPECT_EQ(s.block.bytes[sim::SAVE_CATCH_UP], 16);
  EXPECT_EQ(sim::save_slot_time(s.block, 2, 1), 4000);
  EXPECT_EQ(sim::save_u8(s.block, SLOT_AT + 4), 9);  // kart_id_b
  EXPECT_EQ(sim::save_u8(s.block, SLOT_AT + 5), 7);  // kart_id_a
  EXPECT_EQ(sim::save_slot_flags(s.block, 2, 1), sim::SLOT_DONE);
  EXPECT_EQ(s.previous_game_mode, 10);
  // The same input now changes nothing: the previous mode is 10 instead of 1, a lap of 4000 does
  // not beat the stored 4000, and the slot is already marked.
  const auto second = run(s, won_race());
  EXPECT_FALSE(second.changed);
  EXPECT_EQ(second.err, "");
}

// A win raises the scale but stops at 16, and fourth place lowers it by 3 but stops at 0: 10
// becomes 7, while 2 becomes 0 and does not wrap round in the unsigned byte.
TEST(RaceResult, CatchUpScale) {
  struct Case {
    std::uint8_t before;
    std::uint8_t place;
    std::uint8_t after;
  };
  for (const Case c : {Case{16, 1, 16}, Case{15, 1, 16}, Case{10, 4, 7}, Case{2, 4, 0},
                       Case{3, 4, 0}, Case{0, 2, 0}}) {
    SCOPED_TRACE(::testing::Message() << int{c.before} << " place " << int{c.place});
    auto s = store_with_time(9000);
    s.block.bytes[sim::SAVE_CATCH_UP] = c.before;
    auto in = won_race();
    in.player1.place = c.place;
    in.best_lap_time = 0;
    const auto r = run(s, in);
    EXPECT_EQ(s.block.bytes[sim::SAVE_CATCH_UP], c.after);
    // Just the first log line is compared, because a win adds a course line after it. The scale is
    // logged even when the limit leaves it unchanged, as for 16 after a win.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "save: AI catch-up scale " + std::to_string(int{c.after}));
  }
}

// Each case breaks one condition of an otherwise valid win, so the scale must stay at 5 and go
// unmentioned in the log.
TEST(RaceResult, CatchUpNeedsGameModeOneThenTen) {
  struct Case {
    const char* name;
    std::int16_t previous;
    void (*change)(RaceResultInput&);
  };
  const Case cases[] = {
      {"previous mode 0", 0, [](RaceResultInput&) {}},
      {"still racing", 1, [](RaceResultInput& in) { in.game_mode = 1; }},
      {"context flags", 1, [](RaceResultInput& in) { in.context_flags = 1; }},
      {"secret race", 1, [](RaceResultInput& in) { in.secret_race = 1; }},
      {"no catch-up set-up", 1, [](RaceResultInput& in) { in.setup_no_catchup = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = store_with_time(9000);
    s.previous_game_mode = c.previous;
    s.block.bytes[sim::SAVE_CATCH_UP] = 5;
    auto in = won_race();
    c.change(in);
    const auto r = run(s, in);
    EXPECT_EQ(s.block.bytes[sim::SAVE_CATCH_UP], 5);
    EXPECT_EQ(r.err.find("catch-up"), std::string::npos);
    // The mode is remembered even when the scale was refused; otherwise the next call would
    // compare against an outdated mode.
    EXPECT_EQ(s.previous_game_mode, in.game_mode);
  }
}

// With two players, neither the catch-up scale nor the win mark is touched, although player 1
// still has a win. best_lap_player counts from 0, so 1 picks the kart ids of player2.
TEST(RaceResult, TwoPlayersRecordLapAndFlagSetsOnly) {
  auto s = store_with_time(9000);
  s.block.bytes[sim::SAVE_CATCH_UP] = 5;
  auto in = won_race();
  in.players = 2;
  in.best_lap_player = 1;
  in.player2 = RaceResultKartIds{.kart_id_a = 3, .kart_id_b = 4};
  in.flag_set_words = {0x1, 0x80000000u, 0, 0x10};
  const auto r = run(s, in);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.block.bytes[sim::SAVE_CATCH_UP], 5);
  EXPECT_EQ(sim::save_slot_flags(s.block, 2, 1), 0);
  EXPECT_EQ(sim::save_slot_time(s.block, 2, 1), 4000);
  EXPECT_EQ(sim::save_u8(s.block, SLOT_AT + 4), 4);
  EXPECT_EQ(sim::save_u8(s.block, SLOT_AT + 5), 3);
  // Two words make one 64-bit set, low word first: 0x1 and 0x80000000 give 0x8000000000000001, and
  // 0 with 0x10 gives 0x1000000000.
  EXPECT_EQ(sim::save_flag_set(s.block, 0), 0x8000000000000001ull);
  EXPECT_EQ(sim::save_flag_set(s.block, 1), 0x1000000000ull);
}

// won_race() leaves player2 unset, so a best lap credited to index 1 has no kart ids of its own
// and falls back to those of player 1.
TEST(RaceResult, BestLapByPlayerTwoWithoutKartListIsPlayerOnes) {
  auto s = store_with_time(9000);
  auto in = won_race();
  in.best_lap_player = 1;
  run(s, in);
  EXPECT_EQ(sim::save_u8(s.block, SLOT_AT + 4), 9);
  EXPECT_EQ(sim::save_u8(s.block, SLOT_AT + 5), 7);
}

// Zero and negative laps do not count as times, and an equal lap of 9000 is no record. Mode 0 and
// an unfinished player keep the other changes out, so the returned flag speaks for the lap alone.
TEST(RaceResult, BestLapOnlyWhenPositiveAndLower) {
  for (const std::int32_t lap : {0, -5, 9000, 9001}) {
    SCOPED_TRACE(lap);
    auto s = store_with_time(9000);
    s.previous_game_mode = 0;
    auto in = won_race();
    in.best_lap_time = lap;
    in.player1.finished = 0;  // still racing
    EXPECT_FALSE(run(s, in).changed);
    EXPECT_EQ(sim::save_slot_time(s.block, 2, 1), 9000);
  }
}

TEST(RaceResult, CountsFalseSkipsOnlyTheRaceCourseMark) {
  auto s = store_with_time(9000);
  auto in = won_race();
  in.best_lap_time = 0;
  EXPECT_EQ(run(s, in, SLOT, false).err, "save: AI catch-up scale 3\n");
  EXPECT_EQ(sim::save_slot_flags(s.block, 2, 1), 0);

  // A fresh store is needed, as the first run moved the previous mode on to 10. The arena mark for
  // course kind 2 does not look at counts, so it is set here.
  auto arena = store_with_time(9000);
  in.course_kind = 2;
  EXPECT_EQ(run(arena, in, SLOT, false).err, "save: AI catch-up scale 3\nsave: arena 2/1 won\n");
  EXPECT_EQ(sim::save_slot_flags(arena.block, 2, 1), sim::SLOT_DONE);
}

// The course mark is made first and sets the slot flag, so the arena mark then finds it set and
// adds no line of its own.
TEST(RaceResult, ArenaAfterRaceCourseMarkLogsNothing) {
  auto s = store_with_time(9000);
  s.previous_game_mode = 0;
  auto in = won_race();
  in.course_kind = 2;
  EXPECT_EQ(run(s, in).err, "save: course 2/1 won\n");
}

// Passing counts as false removes the course mark, which leaves the arena mark as the one that
// setup_secrets has to stop.
TEST(RaceResult, ArenaBarredBySecretsSetUp) {
  auto s = store_with_time(9000);
  s.previous_game_mode = 0;
  auto in = won_race();
  in.course_kind = 2;
  in.setup_secrets = 1;
  in.best_lap_time = 0;
  // The race course mark only looks at secret_race.
  EXPECT_EQ(run(s, in, SLOT, false).err, "");
  EXPECT_EQ(sim::save_slot_flags(s.block, 2, 1), 0);
}

// New bits are merged with the stored ones: 0x1 with 0x18 gives 0x19, and 0x3 with 0x104 gives
// 0x107. The log shows this race's secrets but the merged characters. Repeating the race adds no
// bits and so reports no change.
TEST(RaceResult, SecretRaceStoresSecretsAndCharactersButNoMark) {
  auto s = store_with_time(9000);
  s.previous_game_mode = 0;
  sim::save_set_slot_flags(s.block, 2, 1, 0x0001);
  sim::save_write_word(s.block, sim::SAVE_CHARACTERS, 0x3);
  auto in = won_race();
  in.best_lap_time = 0;
  in.secret_race = 1;
  in.course_kind = 2;
  in.secret_bits = 0xABCD0018;  // only the low half-word counts
  in.character_bits = 0x104;
  const auto r = run(s, in);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.err, "save: course 2/1 secrets 0x18\nsave: characters 0x107\n");
  EXPECT_EQ(sim::save_slot_flags(s.block, 2, 1), 0x19);
  EXPECT_EQ(sim::save_progress_word(s.block), 0x107u);
  EXPECT_FALSE(run(s, in).changed);
}

TEST(RaceResult, SecretsOnlyInSecretsRaces) {
  auto s = store_with_time(9000);
  s.previous_game_mode = 0;
  auto in = won_race();
  in.best_lap_time = 0;
  in.player1.finished = 0;
  in.secret_bits = 0x20;
  in.character_bits = 0x1;
  EXPECT_FALSE(run(s, in).changed);
  // This context flag alone makes the same bits count, even though the player has not finished.
  in.context_flags = 0x10;
  EXPECT_EQ(run(s, in).err, "save: course 2/1 secrets 0x20\nsave: characters 0x1\n");
}

// The goal is met when the counter is exactly half the goal count: 3 of 6 or 2 of 4. Going past it
// with 4 of 6 fails, and an odd count such as 3 is not met by its rounded-down half, 1.
TEST(RaceResult, StuntCourseGoal) {
  struct Case {
    std::optional<std::size_t> goals;
    std::uint8_t counter;
    bool done;
  };
  for (const Case c : {Case{std::nullopt, 0, false}, Case{3, 1, false}, Case{3, 0, false},
                       Case{6, 2, false}, Case{6, 4, false}, Case{6, 3, true}, Case{4, 2, true}}) {
    SCOPED_TRACE(::testing::Message() << (c.goals ? int(*c.goals) : -1) << " " << int{c.counter});
    auto s = store_with_time(9000);
    s.previous_game_mode = 0;
    auto in = won_race();
    in.best_lap_time = 0;
    in.course_kind = 3;
    in.player1.finished = 2;
    in.player1.stunt_counter = c.counter;
    in.stunt_goal_count = c.goals;
    const auto r = run(s, in);
    EXPECT_EQ(r.changed, c.done);
    EXPECT_EQ(r.err, c.done ? "save: stunt course 2/1 finished\n" : "");
  }
}

// Without a slot there is nowhere to put a lap, a mark or secrets, so 0x4 is dropped, while the
// parts of the block that belong to no course are still updated.
TEST(RaceResult, NoSlotAppliesCatchUpCharactersAndFlagSets) {
  auto s = store_with_time(9000);
  auto in = won_race();
  in.setup_secrets = 1;
  in.secret_bits = 0x4;
  in.character_bits = 0x8;
  in.flag_set_words.assign(50, 0);
  // Word 49 is the high half of set 24, so 0x2 appears there as 0x200000000.
  in.flag_set_words[49] = 0x2;
  const auto r = run(s, in, std::nullopt);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.err, "save: AI catch-up scale 3\nsave: characters 0x8\n");
  EXPECT_EQ(sim::save_slot_time(s.block, 2, 1), 9000);
  EXPECT_EQ(sim::save_slot_flags(s.block, 2, 1), 0);
  EXPECT_EQ(sim::save_flag_set(s.block, 24), 0x200000000ull);
}

}  // namespace
}  // namespace gw::game
