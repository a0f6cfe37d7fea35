// libs/sim/tests/step_test.cpp: the guarded tick's roll-back, the idle run, and snapshot and
// restore of a session.
#include "sim/step.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "sim/exe.hpp"

namespace gw::sim {
namespace step_test {
namespace {

// Offset handed to kart_u32 and kart_set_u32. busy_tick advances the value stored there and
// session_player_race_time reports it, which is how session_run_until sees progress in the tests
// below.
constexpr std::uint32_t RACE_TIME = 856;

// Pushes one entry and one kart together, so the two lists keep equal lengths. The values follow
// from n (n = 2 gives bytes of 2, position {2, 4, 6} and vehicle 3), so a kart that comes back in
// the wrong slot compares unequal.
void add_kart(SimSession& s, std::uint8_t n) {
  KartEntry e;
  e.vehicle_path = "VEHIC_A/RACER.MDL";
  e.character_path = "CHARS_A/ZEBLOT.MDL";
  e.character = n;
  e.vehicle = static_cast<std::uint8_t>(n + 1);
  s.kart_entries.push_back(std::move(e));
  KartState& k = s.karts.emplace_back();
  k.bytes.fill(n);
  k.pos = {n, 2 * n, 3 * n};
}

SimSession session_with(std::size_t karts) {
  SimSession s;
  for (std::size_t i = 0; i < karts; ++i) add_kart(s, static_cast<std::uint8_t>(i + 1));
  s.player().pos = {100, 200, 300};
  s.rand_seed = 0x1234;
  s.race.countdown = 60;
  s.race.objects.breakables = {2, 2};
  return s;
}

// A stand-in tick that touches many members the way a real one does.
void busy_tick(SimSession& s, std::uint16_t pad, std::uint32_t vblanks) {
  // The + 1 moves the player even when the pad word is 0, so each call leaves a trace in the
  // position.
  s.player().pos[0] += static_cast<std::int32_t>(pad) + 1;
  // Race time grows by 5 per vblank, so a tick of 2 vblanks adds 10. The session_run_until tests
  // derive their tick counts from this.
  kart_set_u32(s.player(), RACE_TIME, kart_u32(s.player(), RACE_TIME) + 5 * vblanks);
  for (std::size_t k = 1; k < s.karts.size(); ++k) {
    s.karts[k].pos[2] -= 7;
    s.karts[k].bytes[20] = static_cast<std::uint8_t>(s.karts[k].bytes[20] + 1);
  }
  for (KartState& k : s.karts) k.vel[0] += 3;
  // The queues and lists grow with each call, so undoing a tick has to shorten them as well as put
  // old values back.
  s.race.sound_queue.push_back(SoundTick{{SoundRequest{0, 36, 5000, 128, 128, 0}}, vblanks});
  s.race.announcements.push_back(Announcement{0x0300, 2});
  s.race.countdown -= static_cast<std::int32_t>(vblanks);
  s.race.race_clock += 5 * static_cast<std::int32_t>(vblanks);
  s.race.objects.lift_values.push_back(4);
  // The size is read before the push, so the starting list {2, 2} gains 0, then 1, then 0 again.
  s.race.objects.breakables.push_back(
      static_cast<std::uint8_t>(s.race.objects.breakables.size() % 2));
  s.race.tick_phase ^= 1;
  s.rand_seed = s.rand_seed * 1103515245u + 12345u;
  s.player().bytes[20] = static_cast<std::uint8_t>(s.player().bytes[20] + 1);
  s.cam_wobble = WaterState{};
  s.camera1.cam_yaw = static_cast<std::uint16_t>(s.camera1.cam_yaw + 11);
  s.camera2 = CameraView{};
  s.camera2->view_word = static_cast<std::int32_t>(s.ticks);
  s.director.word_a += 1;
  s.leader_override = 2;
  s.forced_place = ForcedPlace{1, 3};
  s.kart_round = (s.kart_round + 1) % 4;
  s.first_tick = 0;
  s.flow_flag = 1;
  s.rand_hold ^= 1;
  s.autopilot ^= 1;
  s.player().path_pair[0] += 1;
  s.session_options.laps = static_cast<std::uint16_t>(s.session_options.laps + 1);
  // Pad 0xFFFF drops the last kart and 0xFFFE, below, adds one; the look-ahead test uses both to
  // change the kart count within a step. Entry and kart go together, and the size check keeps at
  // least one of them.
  if (s.kart_entries.size() > 1 && pad == 0xFFFF) {
    s.kart_entries.pop_back();
    s.karts.pop_back();
  }
  if (pad == 0xFFFE) add_kart(s, 40);
}

// Does the work of a tick, clears the karts, then fails.
void failing_tick(SimSession& s, std::uint16_t pad, std::uint32_t vblanks, bool read_exe) {
  busy_tick(s, pad, vblanks);
  // Overwrites whole karts after the busy work, so putting back just the members busy_tick changed
  // would not be enough.
  for (KartState& k : s.karts) k = KartState{};
  s.camera_context.event = 99;
  s.start_stage = 2;  // the one-shot requests are consumed
  s.vblank_override.reset();
  // session_with loads no executable, so this read faults with its own address text and the
  // tick_fault below is not reached. Either way session_step has to turn a thrown fault into an
  // error.
  if (read_exe) (void)exe_u8(s.world.exe, 0x80010000);
  base::tick_fault("index out of bounds: the len is 3 but the index is 7");
}

// The session picks the vblank count from hz60: 2 when it is 0 and 1 when it is set. The pad word
// reaches the tick unchanged.
TEST(SessionStep, SuccessCountsTheTickAndPassesTheVblanks) {
  for (const std::uint8_t hz60 : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(hz60);
    SimSession s = session_with(2);
    s.race.hz60 = hz60;
    std::uint32_t seen = 0;
    std::uint16_t seen_pad = 0;
    const StepOutcome r =
        session_step(s, 0x40, [&](SimSession&, std::uint16_t p, std::uint32_t vb) {
          seen = vb;
          seen_pad = p;
        });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(seen, hz60 != 0 ? 1u : 2u);
    EXPECT_EQ(seen_pad, 0x40);
    EXPECT_EQ(s.ticks, 1u);
  }
}

TEST(SessionStep, FailedTickRollsBackTheGuardedMembers) {
  struct Case {
    const char* name;
    bool read_exe;
    std::string text;
  };
  const Case cases[] = {
      {"thrown fault", false, "index out of bounds: the len is 3 but the index is 7"},
      {"address outside the text", true, "address 80010000 outside ZQVX_518.26 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimSession s = session_with(3);
    ASSERT_TRUE(session_step(s, 0, busy_tick).has_value());  // something to roll back to
    // failing_tick changes these three to 2, empty and 99, so they start from other values;
    // otherwise a missing roll-back would go unnoticed.
    s.start_stage = 0;
    s.vblank_override = 1;
    s.camera_context.event = 4;
    // Copied after the set-up and just before the failing step, so it is the exact state expected
    // back. The successful tick has already queued a sound and an announcement, which must survive
    // while the failed tick's additions go.
    const SimSession before = s;
    const StepOutcome r =
        session_step(s, 5, [&](SimSession& ss, std::uint16_t p, std::uint32_t vb) {
          failing_tick(ss, p, vb, c.read_exe);
        });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (SessionError{SessionErrorKind::OutOfScope, c.text}));
    // Still the one successful tick: a failed tick is not counted.
    EXPECT_EQ(s.ticks, 1u);
    EXPECT_EQ(s.karts, before.karts);
    EXPECT_EQ(s.race, before.race);  // the failed tick's sounds and announcements are gone
    EXPECT_EQ(s.kart_entries, before.kart_entries);
    EXPECT_EQ(s.rand_seed, before.rand_seed);
    EXPECT_EQ(s.cam_wobble, before.cam_wobble);
    EXPECT_EQ(s.camera1, before.camera1);
    EXPECT_EQ(s.camera2, before.camera2);
    EXPECT_EQ(s.flow_flag, before.flow_flag);
    EXPECT_EQ(s.kart_round, before.kart_round);
    EXPECT_EQ(s.first_tick, before.first_tick);
    EXPECT_EQ(s.camera_context, before.camera_context);
    EXPECT_EQ(s.start_stage, 0);
    EXPECT_EQ(s.vblank_override, std::optional<std::uint32_t>(1));
  }
}

TEST(SessionStep, FailedTickKeepsWhatTheGuardDoesNotSave) {
  SimSession s = session_with(1);
  const StepOutcome r = session_step(s, 0, [](SimSession& ss, std::uint16_t p, std::uint32_t vb) {
    failing_tick(ss, p, vb, false);
  });
  ASSERT_FALSE(r.has_value());
  // The director block, options, forced place, autopilot and rand_hold are the tick's to keep.
  EXPECT_EQ(s.director.word_a, 1u);
  EXPECT_EQ(s.forced_place, (ForcedPlace{1, 3}));
  EXPECT_EQ(s.autopilot, 1);
  EXPECT_EQ(s.rand_hold, 1);
  // busy_tick adds 1 to the laps once, so 4 is the starting 3 plus the failed tick's increment,
  // which stays.
  EXPECT_EQ(s.session_options.laps, 4);
  EXPECT_EQ(s.ticks, 0u);
}

TEST(SessionStep, FaultWithEmptyTextGivesEmptyOutOfScope) {
  SimSession s = session_with(0);
  const StepOutcome r = session_step(
      s, 0, [](SimSession&, std::uint16_t, std::uint32_t) { throw base::TickFault{}; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (SessionError{SessionErrorKind::OutOfScope, ""}));
  EXPECT_EQ(session_error_debug(r.error()), "OutOfScope(\"\")");
  // The debug form puts the text in quotes and escapes any quote inside it with a backslash.
  EXPECT_EQ(session_error_debug(SessionError{SessionErrorKind::OutOfScope, "a \"b\""}),
            "OutOfScope(\"a \\\"b\\\"\")");
}

// Each tick here gets 2 vblanks and adds 5 * 2 = 10 to the race time, so reaching 1430 takes 143
// ticks.
TEST(SessionRunUntil, StepsUntilTheRaceTimeReachesTheTarget) {
  SimSession s = session_with(1);
  ASSERT_TRUE(session_run_until(s, 1430, busy_tick).has_value());
  EXPECT_EQ(session_player_race_time(s), 1430);
  EXPECT_EQ(s.ticks, 143u);

  // Already at or past the target: no step.
  ASSERT_TRUE(session_run_until(s, 1430, busy_tick).has_value());
  ASSERT_TRUE(session_run_until(s, -5, busy_tick).has_value());
  EXPECT_EQ(s.ticks, 143u);
}

TEST(SessionRunUntil, StopsAtTheFirstFailure) {
  SimSession s = session_with(1);
  int calls = 0;
  const StepOutcome r =
      session_run_until(s, 100, [&](SimSession& ss, std::uint16_t p, std::uint32_t vb) {
        // The third call throws before busy_tick runs, so two ticks are counted and the race time
        // stops at 2 * 10 = 20.
        if (++calls == 3) base::tick_fault("divide by zero");
        busy_tick(ss, p, vb);
      });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "divide by zero");
  EXPECT_EQ(s.ticks, 2u);
  EXPECT_EQ(session_player_race_time(s), 20);
}

TEST(SessionRunUntil, GivesUpWhenTheRaceTimeStandsStill) {
  SimSession s = session_with(1);
  int calls = 0;
  // The clock runs for ten ticks, then stops short of the target.
  const StepOutcome r =
      session_run_until(s, 1430, [&](SimSession& ss, std::uint16_t p, std::uint32_t vb) {
        if (++calls <= 10) busy_tick(ss, p, vb);
      });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (SessionError{SessionErrorKind::OutOfScope,
                                     "race time stands still at 100 for 3600 ticks"}));
  // Ticks that leave the race time alone still succeed and count. The total is the ten that
  // brought the clock to 10 * 10 = 100 plus the still ones allowed before the run gives up.
  EXPECT_EQ(s.ticks, 10u + RUN_UNTIL_STILL_TICKS);
}

TEST(SessionSnapshot, LookAheadLeavesTheSessionAsItWas) {
  SimSession s = session_with(3);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const SessionSnapshot snap = session_snapshot(s);
    // Cycles through three kinds of look-ahead: i = 0 drops a kart, i = 1 adds one and i = 2 keeps
    // the count, so the restore has to grow and shrink the kart lists in turn.
    const auto pad = static_cast<std::uint16_t>(i % 3 == 0 ? 0xFFFF : i % 3 == 1 ? 0xFFFE : i);
    (void)session_step(s, pad, busy_tick);
    session_restore(s, snap);
    ASSERT_EQ(session_snapshot(s), snap);
    // The look-ahead step made breakables one longer, so the restore must leave both lists at the
    // same length again.
    EXPECT_EQ(s.world.breakable_states.size(), s.race.objects.breakables.size());
    // The driver's own tick moves on.
    ASSERT_TRUE(session_step(s, static_cast<std::uint16_t>(i), busy_tick).has_value());
  }
  // Just the driver's 200 steps remain counted, because each restore also takes back the
  // look-ahead step's tick.
  EXPECT_EQ(s.ticks, 200u);
}

TEST(SessionSnapshot, RestoreFixesTheKartCountAndCanBeRepeated) {
  // 1 and 6 lie below and above the three saved karts, so the restore is tested both growing and
  // shrinking the lists.
  for (const std::size_t later : {std::size_t{1}, std::size_t{6}}) {
    SCOPED_TRACE(later);
    SimSession s = session_with(3);
    const SessionSnapshot snap = session_snapshot(s);
    // Leaves the entries one short of the karts (0 against 1, or 5 against 6), so the restore
    // cannot rely on the two lists having equal lengths beforehand.
    s.kart_entries.resize(later - 1);
    s.karts.resize(later);
    session_restore(s, snap);
    EXPECT_EQ(s.kart_entries, snap.kart_entries);
    EXPECT_EQ(s.karts, snap.karts);
    ASSERT_TRUE(session_step(s, 1, busy_tick).has_value());
    // The same snapshot is used again after a further step, so the first restore must not have
    // emptied or altered it.
    session_restore(s, snap);
    EXPECT_EQ(session_snapshot(s), snap);
  }
}

// The one-shot requests a look-ahead step consumes and the camera context come back with the
// restore; the second pad word is not part of a snapshot.
TEST(SessionSnapshot, RestoreBringsBackTheRequestsAndTheCameraContext) {
  SimSession s = session_with(1);
  s.vblank_override = 1;
  s.start_stage = 0;
  s.camera_context.event = 7;
  const SessionSnapshot snap = session_snapshot(s);
  s.vblank_override.reset();
  s.start_stage = 2;
  s.camera_context.event = 9;
  s.pad2 = 0x55;
  session_restore(s, snap);
  EXPECT_EQ(s.vblank_override, std::optional<std::uint32_t>(1));
  EXPECT_EQ(s.start_stage, 0);
  EXPECT_EQ(s.camera_context.event, 7);
  EXPECT_EQ(s.pad2, 0x55);
}

}  // namespace
}  // namespace step_test
}  // namespace gw::sim
