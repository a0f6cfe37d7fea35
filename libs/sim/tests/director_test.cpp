// libs/sim/tests/director_test.cpp: the camera director's modes, entered and left on scripted
// inputs through a fake of the session's camera services.
#include "sim/director.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "base/fault.hpp"
#include "sim/fixed.hpp"
#include "sim/stunt.hpp"
#include "sim/tests/actor_world.hpp"

namespace gw::sim {
namespace director_test {
namespace {

// The world is static because the returned reference points into it; a local world would leave the
// tables dangling.
const TrigTables& tables() {
  static const CourseWorld w = actors_test::actor_world();
  return w.tables;
}

/// The session's services as a script: answers are set per test, calls are recorded.
struct FakeServices : CameraServices {
  // One fixed answer for whatever point is probed, so a test sets the ground for the whole course
  // at once.
  GroundSummary ground;
  // Draws are handed out front to back, so their order in a test must match the order in which the
  // director draws. An empty queue gives 0.
  std::deque<std::uint32_t> rands;
  // Draws from an empty queue count too, so tests can check the number of draws without scripting
  // their values.
  int rand_calls = 0;
  // By default a step moves k nodes along the same path and does not run out; the path end and the
  // alternative branch are not imitated.
  std::function<std::optional<PathPlace>(std::uint16_t, std::uint16_t, std::int32_t, bool)> step =
      [](std::uint16_t p, std::uint16_t n, std::int32_t k, bool) {
        return std::optional<PathPlace>(PathPlace{p, static_cast<std::uint16_t>(n + k)});
      };
  // Node n stands at x = 8192 * n, so the eye position tells which node was chosen.
  std::function<Point3(std::uint16_t, std::uint16_t)> node = [](std::uint16_t, std::uint16_t n) {
    return Point3{n * 8192, 0, 0};
  };
  std::deque<std::int8_t> table_bytes;
  std::int32_t orbits = 0;
  std::vector<std::pair<std::int16_t, std::int32_t>> path_calls;
  bool has22 = false;
  std::optional<TrackSection> section;
  std::optional<ArenaView> arena;
  std::vector<std::uint32_t> arena_calls;
  std::array<std::int32_t, 2> pair{1024, 512};
  std::vector<std::pair<std::uint8_t, std::uint8_t>> kart_bytes;

  GroundSummary ground_probe(std::int32_t, std::int32_t, std::int32_t) override { return ground; }
  std::uint32_t rand() override {
    ++rand_calls;
    if (rands.empty()) return 0;
    const std::uint32_t v = rands.front();
    rands.pop_front();
    return v;
  }
  std::optional<PathPlace> path_step(std::uint16_t p, std::uint16_t n, std::int32_t k,
                                     bool alt) override {
    return step(p, n, k, alt);
  }
  Point3 path_node_position(std::uint16_t p, std::uint16_t n) override { return node(p, n); }
  std::int8_t table_byte() override {
    const std::int8_t b = table_bytes.empty() ? 0 : table_bytes.front();
    if (!table_bytes.empty()) table_bytes.pop_front();
    return b;
  }
  std::int32_t orbit_paths() override { return orbits; }
  // The result encodes the request, kind in x and phase in y and z, so an eye of (11000, -132,
  // 132) proves that path 11 was asked at phase 132.
  Point3 camera_path_position(std::int16_t kind, std::int32_t phase) override {
    path_calls.emplace_back(kind, phase);
    return {kind * 1000, -phase, phase};
  }
  // The flag covers kind 22 alone; the number of orbit paths is answered separately by orbits.
  bool has_camera_path(std::int16_t kind) override { return kind == 22 && has22; }
  std::optional<TrackSection> track_section(std::int32_t, std::int32_t, std::int16_t) override {
    return section;
  }
  std::optional<ArenaView> arena_view(std::uint32_t angle) override {
    arena_calls.push_back(angle);
    return arena;
  }
  std::array<std::int32_t, 2> exe_pair() override { return pair; }
  void set_kart_bytes(std::uint8_t a, std::uint8_t b) override { kart_bytes.emplace_back(a, b); }
};

// 4096 is 1.0 in the matrix's fixed-point format.
constexpr std::array<std::int16_t, 9> IDENTITY = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

/// A kart at the origin with a trail whose newest interval holds 32 VBlanks.
KartView kart_at(const Point3& p) {
  // The previous trail point lies 3200 behind on z, so the kart appears to have moved along +z.
  // The chase looks 16 VBlanks back and faults on a shorter trail; the 32 of the newest interval
  // are enough by themselves.
  KartView v;
  v.trail_valid = 1;
  v.position = p;
  v.matrix = IDENTITY;
  v.trail[0] = {p[0], p[1], p[2], 32};
  v.trail[1] = {p[0], p[1], wrap_sub(p[2], 3200), 2};
  return v;
}

// The neutral case the tests vary: the countdown is below the start threshold and game mode 3
// falls under the default rule, so left alone it gives the chase. The odd fixed eye (7, 8, 9) is
// easy to recognise when a mode falls back to it.
DirectorInput racing_input() {
  DirectorInput in;
  in.kart = kart_at({0, 0, 0});
  in.vblanks = 2;
  in.countdown = 0;
  in.start_threshold = 100;
  in.laps = 3;
  in.game_mode = 3;
  in.kart_count = 4;
  in.fixed_eye = {7, 8, 9};
  return in;
}

// Sub-state -1 is the state before the attract sequence has picked a spot. The mode passed in
// decides whether the next call is a cut: a call that chooses the same mode again continues it.
RaceCamera idle_camera(std::uint16_t mode = 0) {
  RaceCamera c;
  c.mode = mode;
  c.sub_state = -1;
  c.eye = {0, -4096, -40000};
  return c;
}

std::string fault_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  // A missing fault comes back as a text of its own, so it shows up as a plain mismatch.
  // Exceptions of other types pass through.
  return "(no fault)";
}

TEST(CameraDirector, ModeChoiceTable) {
  struct Case {
    const char* name;
    std::function<void(DirectorInput&, RaceCamera&)> set;
    std::uint16_t mode;
  };
  // Each case changes the neutral input just enough to reach one rule. Game mode 10 is used for
  // the lap rule, while game mode 3 of the neutral input takes the default rule.
  const Case cases[] = {
      {"race runs: chase", [](DirectorInput&, RaceCamera&) {}, 0},
      {"countdown at the threshold: start",
       [](DirectorInput& i, RaceCamera&) { i.countdown = 100; }, 10},
      {"game mode 0: orbit", [](DirectorInput& i, RaceCamera&) { i.game_mode = 0; }, 1},
      {"game mode 17: orbit", [](DirectorInput& i, RaceCamera&) { i.game_mode = 17; }, 1},
      {"game mode 18: object orbit", [](DirectorInput& i, RaceCamera&) { i.game_mode = 18; }, 11},
      {"game mode 0 with alt view: arena swing",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 0;
         // Any alternative view would not do as proof for the default rule, where value 2 keeps
         // the chase; under game mode 0 it replaces the orbit.
         i.alt_view = 2;
       },
       9},
      {"game mode 18 with alt view: track section",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 18;
         i.alt_view = 1;
       },
       3},
      {"default rule, alt view 1: track section",
       [](DirectorInput& i, RaceCamera&) { i.alt_view = 1; }, 3},
      {"default rule, alt view 2 keeps the chase",
       [](DirectorInput& i, RaceCamera&) { i.alt_view = 2; }, 0},
      {"lap rule: laps done",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 10;
         // laps_done has reached the 3 laps of the neutral input.
         i.kart.laps_done = 3;
       },
       2},
      {"lap rule: challenge without event",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 10;
         i.challenge = 1;
       },
       2},
      {"lap rule: long finished and wrecked",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 10;
         // 181 is the first value past the limit of 180; the case with exactly 180 still keeps the
         // chase.
         i.kart.finish_vblanks = 181;
         // The damage turns the trackside view of a long finished kart into the orbit; the next
         // case is the same without it.
         i.kart.damage_total = 1000;
       },
       1},
      {"lap rule: long finished",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 10;
         i.kart.finish_vblanks = 181;
       },
       2},
      {"lap rule: just finished",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 10;
         i.kart.finish_vblanks = 180;
       },
       0},
      {"lap rule before the start",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 10;
         // 200 is above the threshold of 100, so the start view also goes ahead of the lap rule.
         i.countdown = 200;
       },
       10},
      {"lap rule with alt view",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 10;
         i.alt_view = 3;
       },
       3},
      {"game mode 1, finished kart: lap rule",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 1;
         // A finished kart moves game mode 1 over to the lap rule, and the laps done then pick the
         // trackside view.
         i.kart.finished = 2;
         i.kart.laps_done = 3;
       },
       2},
      {"attract, sub-state -1: trackside",
       [](DirectorInput& i, RaceCamera&) {
         i.game_mode = 2;
         i.attract = 1;
       },
       2},
      {"attract, sub-state 5: default rule",
       [](DirectorInput& i, RaceCamera& c) {
         i.game_mode = 1;
         i.attract = 1;
         c.sub_state = 5;
         // The timer must outlast the 2 VBlanks of this call, otherwise the sequence would leave
         // sub-state 5 before the mode is chosen.
         c.timer = 100;
       },
       0},
      {"overhead: chase becomes overhead", [](DirectorInput& i, RaceCamera&) { i.overhead = 7; },
       12},
      {"overhead keeps the orbit",
       [](DirectorInput& i, RaceCamera&) {
         // Overhead takes the place of the chase; a mode chosen for another reason stays.
         i.overhead = 7;
         i.game_mode = 0;
       },
       1},
      {"event 29 in game mode 21",
       [](DirectorInput& i, RaceCamera&) {
         i.event = 29;
         i.game_mode = 21;
       },
       1},
      {"event 30, game mode 12",
       [](DirectorInput& i, RaceCamera&) {
         // During event 30 the game mode picks the view: 12, 13 and 14 give modes 5, 6 and 7, and
         // 16 gives the orbit. Game mode 15 has no view and faults, as the next test checks.
         i.event = 30;
         i.game_mode = 12;
       },
       5},
      {"event 30, game mode 13",
       [](DirectorInput& i, RaceCamera&) {
         i.event = 30;
         i.game_mode = 13;
       },
       6},
      {"event 30, game mode 14",
       [](DirectorInput& i, RaceCamera&) {
         i.event = 30;
         i.game_mode = 14;
       },
       7},
      {"event 30, game mode 16, overhead ignored",
       [](DirectorInput& i, RaceCamera&) {
         i.event = 30;
         i.game_mode = 16;
         i.overhead = 9;
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectorInput in = racing_input();
    RaceCamera cam = idle_camera(4);  // a mode no step chooses: every choice is a cut
    // The setter runs last, so it can override both the input and the camera's sub-state and
    // timer.
    c.set(in, cam);
    FakeServices s;
    camera_director(cam, in, tables(), s);
    EXPECT_EQ(cam.mode, c.mode);
    EXPECT_EQ(cam.cut, 1);
  }
}

TEST(CameraDirector, StopsOnStatesItDoesNotModel) {
  struct Case {
    const char* name;
    std::function<void(DirectorInput&, RaceCamera&)> set;
    const char* text;
  };
  // These states must end in a fault rather than in some default view, and the texts are compared
  // in full, so changing a message means changing it here too.
  const Case cases[] = {
      {"event 29 outside game mode 21", [](DirectorInput& i, RaceCamera&) { i.event = 29; },
       "camera: unreachable in scope: special event camera (0x800B0FAC = 0x1D/0x1E)"},
      {"event 30 in game mode 15",
       [](DirectorInput& i, RaceCamera&) {
         i.event = 30;
         i.game_mode = 15;
       },
       "camera: unreachable in scope: special event camera (0x800B0FAC = 0x1D/0x1E)"},
      {"attract sub-state 6",
       [](DirectorInput& i, RaceCamera& c) {
         i.game_mode = 1;
         i.attract = 1;
         c.sub_state = 6;
         // The remaining time keeps the sequence in sub-state 6 during the call.
         c.timer = 10;
       },
       "camera: unreachable in scope: attract demo camera, sub-state 6"},
      {"no karts", [](DirectorInput& i, RaceCamera&) { i.kart_count = 0; },
       "camera: unreachable in scope: camera with no karts"},
      {"short trail",
       [](DirectorInput& i, RaceCamera&) {
         i.kart.trail = KartTrail{};
         // The 40 VBlanks sit on entry 23 alone, with zeros before it, and the trail still counts
         // as too short: the tag of this entry does not add to its length.
         i.kart.trail[23].tag = 40;
       },
       "camera: unreachable in scope: trail shorter than 16 VBlanks"},
      {"watch not resolved", [](DirectorInput& i, RaceCamera&) { i.kart.watch = 41; },
       "camera: watch target 41 not resolved by the caller (camera::resolve_watch)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectorInput in = racing_input();
    RaceCamera cam = idle_camera();
    c.set(in, cam);
    FakeServices s;
    EXPECT_EQ(fault_text([&] { camera_director(cam, in, tables(), s); }), c.text);
  }
}

TEST(CameraDirector, AttractSequenceMovesOnWhenTheTimerRunsOut) {
  DirectorInput in = racing_input();
  in.game_mode = 1;
  in.attract = 1;
  RaceCamera cam = idle_camera(2);
  cam.sub_state = 4;
  // One VBlank is left and two pass, so the sequence moves on within this call and the new mode is
  // chosen from the new sub-state.
  cam.timer = 1;
  FakeServices s;
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.sub_state, 5);
  EXPECT_EQ(cam.timer, 600);
  EXPECT_EQ(cam.mode, 0);  // sub-state 5 takes the default rule
  // The timer only runs while the countdown is 0.
  in.countdown = 5;
  // Two more VBlanks would bring the timer to 598 if it were running.
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.timer, 600);
}

TEST(CameraDirector, StartThenChaseOnAScriptedCountdown) {
  DirectorInput in = racing_input();
  in.countdown = 400;  // (400 - 100 - 60) * 512 / 120 = 1024
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  s.rands = {0x4000};  // turn_a 1
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 10);
  EXPECT_EQ(cam.cut, 1);
  // Entering the start view takes a single draw; the next call, in the same mode, must take none.
  EXPECT_EQ(s.rand_calls, 1);
  EXPECT_EQ(cam.turn_a, 1);
  EXPECT_EQ(cam.sway, 512);
  // Behind the kart along its third axis: (-512 - 1024) * 4096 >> 7.
  EXPECT_EQ(cam.eye, (Point3{0, 0, -49152}));
  EXPECT_EQ(cam.rate_x, 64);

  camera_director(cam, in, tables(), s);  // still mode 10: no new draws, no cut
  EXPECT_EQ(cam.cut, 0);
  EXPECT_EQ(s.rand_calls, 1);

  // The countdown falls below the threshold, so the chase cuts in. Entering it costs one more
  // draw, which the empty queue answers with 0.
  in.countdown = 0;
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 0);
  EXPECT_EQ(cam.cut, 1);
  EXPECT_EQ(s.rand_calls, 2);
  // Continuing the chase neither draws nor cuts; a draw here would shift the random sequence for
  // whatever uses it next.
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.cut, 0);
  EXPECT_EQ(s.rand_calls, 2);
}

TEST(CameraDirector, ModesEnteredAndLeftInOneScript) {
  struct Step {
    const char* name;
    std::function<void(DirectorInput&)> set;
    std::uint16_t mode;
    std::uint8_t cut;
  };
  // The cut flag is 1 exactly where the mode differs from that of the step before. The first step
  // cuts because the camera starts in mode 4.
  const Step script[] = {
      {"chase", [](DirectorInput&) {}, 0, 1},
      {"chase goes on", [](DirectorInput&) {}, 0, 0},
      {"overhead", [](DirectorInput& i) { i.overhead = 7; }, 12, 1},
      {"overhead goes on", [](DirectorInput& i) { i.overhead = 7; }, 12, 0},
      {"back to the chase", [](DirectorInput&) {}, 0, 1},
      {"track section", [](DirectorInput& i) { i.alt_view = 1; }, 3, 1},
      {"track section goes on", [](DirectorInput& i) { i.alt_view = 1; }, 3, 0},
      {"orbit", [](DirectorInput& i) { i.game_mode = 17; }, 1, 1},
      {"object orbit", [](DirectorInput& i) { i.game_mode = 18; }, 11, 1},
      {"arena swing",
       [](DirectorInput& i) {
         i.game_mode = 0;
         i.alt_view = 1;
       },
       9, 1},
      {"event view",
       [](DirectorInput& i) {
         i.event = 30;
         i.game_mode = 14;
       },
       7, 1},
      {"chase again", [](DirectorInput&) {}, 0, 1},
  };
  RaceCamera cam = idle_camera(4);
  FakeServices s;
  // Needed for the track section steps, which would otherwise use the fixed eye.
  s.section = TrackSection{{-65536, 0, 0}, {65536, 0, 0}, 64};
  for (const Step& st : script) {
    SCOPED_TRACE(st.name);
    // The input starts afresh at each step while the camera carries over, so leaving a mode means
    // no more than not setting its condition again.
    DirectorInput in = racing_input();
    st.set(in);
    camera_director(cam, in, tables(), s);
    EXPECT_EQ(cam.mode, st.mode);
    EXPECT_EQ(cam.cut, st.cut);
    // The coarse eye is taken before the chase's height step: in the chase its y is the eye
    // target's.
    EXPECT_EQ(cam.eye_coarse[0], asr(cam.eye[0], 5));
    // The shift by 5 divides by 32 and rounds down, also for negative coordinates.
    EXPECT_EQ(cam.eye_coarse[2], asr(cam.eye[2], 5));
    if (st.mode != 0) {
      EXPECT_EQ(cam.eye_coarse[1], asr(cam.eye[1], 5));
    }
  }
}

TEST(CameraDirector, StartViewFramesTheOtherKart) {
  DirectorInput in = racing_input();
  // At exactly the threshold the countdown term would be (100 - 100 - 60) * 512 / 120, which is
  // below zero. The expected z is -512 * 4096 >> 7 = -16384, so the term counts as 0 and the eye
  // does not move closer than that.
  in.countdown = 100;
  in.other_kart = kart_at({100000, 0, 0});
  // The start view is built from the kart's position and matrix, so it has to work while the trail
  // is not valid.
  in.other_kart->trail_valid = 0;
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 10);
  EXPECT_EQ(cam.eye, (Point3{100000, 0, -16384}));
}

TEST(CameraDirector, ChaseTargetsTheTrailAndKeepsClearOfTheGround) {
  DirectorInput in = racing_input();
  in.kart = kart_at({0, 0, 0});
  in.kart.trail[0] = {0, 0, 0, 32};
  // The look-back of 16 VBlanks falls in the middle of the 32 of the newest interval, so the
  // target is half way between these two points.
  in.kart.trail[1] = {3200, 640, -6400, 2};
  in.kart.anchor = {0, 10, 0, 2};  // anchor height 8: lift 256
  RaceCamera cam = idle_camera(4);
  cam.eye = {0, 0, -16384};  // d = 512: clearance (2048 - 512) * 22400 / 1024 = 33600
  FakeServices s;
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 0);
  // P halfway: (1600, 320, -3200); T.y = 320 + 256; no ground: y = T.y - (256 + 33600).
  EXPECT_EQ(cam.eye, (Point3{1600, 576 - 256 - 33600, -3200}));
  EXPECT_EQ(cam.rate_x, 0);
  EXPECT_EQ(cam.rate_y, 96);
  // The coarse y is 576 >> 5 = 18, taken from the target height before the clearance of 33856 is
  // subtracted; x and z are 1600 / 32 and -3200 / 32.
  EXPECT_EQ(cam.eye_coarse, (Point3{50, asr(576, 5), -100}));

  // A chase distance of exactly 1024 gives rate 0 and clearance 22400; a floor above the eye
  // target holds the eye under it by the clearance.
  cam = idle_camera(4);
  // 32768 / 32 = 1024, the distance at which the rate reaches 0 and the clearance is (2048 - 1024)
  // * 22400 / 1024 = 22400.
  cam.eye = {0, 0, -32768};
  s.ground = GroundSummary{true, -10000, true, -10000, false, 0, 50000};
  camera_director(cam, in, tables(), s);
  // y grows downwards, so staying clear of the floor at -10000 means a smaller y: -32400.
  EXPECT_EQ(cam.eye[1], -10000 - 22400);
  EXPECT_EQ(cam.rate_x, 0);
}

TEST(CameraDirector, ChaseHeightEasesWhileTheChaseGoesOn) {
  DirectorInput in = racing_input();
  in.vblanks = 1;
  // The camera is already in the chase, so this call is no cut and the height has to ease towards
  // its target instead of jumping there.
  RaceCamera cam = idle_camera(0);
  // 40000 / 32 = 1250 is beyond 1024, where the clearance stays at 22400.
  cam.eye = {0, 0, -40000};
  cam.rate_y = 0;
  FakeServices s;
  s.ground = GroundSummary{true, -10000, true, -10000, false, 0, 50000};
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.cut, 0);
  EXPECT_EQ(cam.rate_y, 32);
  // y' = min(T.y = 0, -10000 - 22400, 50000 - 22400); one round at rate 32.
  EXPECT_EQ(cam.eye[1], 32 * -32400 / 1024);
}

TEST(CameraDirector, TracksideJumpsAtOnceAndHoldsTheSpot) {
  DirectorInput in = racing_input();
  in.game_mode = 2;
  in.attract = 1;
  in.kart = kart_at({-1000000, 0, 0});
  in.kart.track_path = 1;
  // The spot is searched from the kart's node: one step on from node 0 is node 1, at 8192, and the
  // director scales it by 32.
  in.kart.track_node = 0;
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 2);
  EXPECT_EQ(cam.cut, 1);
  EXPECT_EQ(cam.eye, (Point3{32 * 8192, 0, 0}));  // one node on, the eye jumped
  EXPECT_EQ(cam.sub_state, 0);
  // A new spot gets the full 120 VBlanks; the 2 of this call are not taken off.
  EXPECT_EQ(cam.timer, 120);

  in.kart.track_node = 5;  // far ahead now, but the spot is held
  // Steps 2 to 60 are 59 calls of 2 VBlanks and bring the timer from 120 to 2. The kart's node has
  // changed meanwhile, so an eye that follows the kart would fail at step 2.
  for (int step = 2; step <= 60; ++step) {
    camera_director(cam, in, tables(), s);
    ASSERT_EQ(cam.cut, 0) << step;
    ASSERT_EQ(cam.eye, (Point3{32 * 8192, 0, 0})) << step;
  }
  camera_director(cam, in, tables(), s);  // the 120 VBlanks are over
  EXPECT_EQ(cam.cut, 1);
  // The new spot is found from the kart's present node: 5 + 1 = 6.
  EXPECT_EQ(cam.eye, (Point3{32 * 6 * 8192, 0, 0}));
  EXPECT_EQ(cam.timer, 120);
}

TEST(CameraDirector, TracksideSettlesOnTheGroundUnderTheSpot) {
  DirectorInput in = racing_input();
  in.game_mode = 2;
  in.attract = 1;
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  // The two candidate heights are -20000 - 8192 = -28192 and -40000 + 8192 = -31808. The second is
  // higher up, since y grows downwards, and is the one expected.
  s.ground = GroundSummary{true, -100000, true, -20000, true, -40000, 0};
  s.table_bytes = {1};
  camera_director(cam, in, tables(), s);
  // below - 0x2000 is not under special + 0x2000, the table byte is not negative.
  EXPECT_EQ(cam.eye[1], -40000 + 0x2000);
  // The scripted byte has been used up, so the settling step did read the table.
  EXPECT_TRUE(s.table_bytes.empty());
}

TEST(CameraDirector, TrackSectionStandsBetweenTheEdges) {
  DirectorInput in = racing_input();
  in.alt_view = 1;
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  s.section = TrackSection{{-65536, 0, 0}, {65536, 0, 0}, 64};
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 3);
  ASSERT_EQ(s.kart_bytes.size(), 1u);
  // The ratio of the section goes to the kart as both bytes, in a single request.
  EXPECT_EQ(s.kart_bytes[0], (std::pair<std::uint8_t, std::uint8_t>{64, 64}));
  // The eye stands a quarter of the way from edge a to edge b, -65536 + 131072 / 4 = -32768, and
  // 16384 above them.
  EXPECT_EQ(cam.eye, (Point3{-32768, -16384, 0}));

  // With no section under the kart the mode stays usable by standing at the fixed eye. The camera
  // is reset so that this call enters the mode again.
  s.section.reset();
  cam = idle_camera(0);
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.eye, in.fixed_eye);
}

TEST(CameraDirector, OrbitDrawsItsBitsOnEntryAndRunsAlongThePaths) {
  DirectorInput in = racing_input();
  in.game_mode = 0;
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  s.orbits = 2;
  // The first draw is the starting phase, 100. The other two give one bit each: 0x4000 sets turn_b
  // and 0 clears turn_a.
  s.rands = {100, 0x4000, 0};
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 1);
  EXPECT_EQ(s.rand_calls, 3);
  EXPECT_EQ(cam.turn_b, 1);
  EXPECT_EQ(cam.turn_a, 0);
  // With turn_a 0 and turn_b 1 the phase runs forward, 16 per VBlank: 100 + 2 * 16 = 132.
  EXPECT_EQ(cam.orbit, 132);
  ASSERT_EQ(s.path_calls.size(), 2u);
  EXPECT_EQ(s.path_calls[0], (std::pair<std::int16_t, std::int32_t>{11, 132}));
  // The second path is asked 0x400 behind the first: adding 0x7C00 and masking to 0x7FFF is the
  // same as subtracting 0x400 on a loop of 0x8000.
  EXPECT_EQ(s.path_calls[1], (std::pair<std::int16_t, std::int32_t>{10, (132 + 0x7C00) & 0x7FFF}));
  EXPECT_EQ(cam.eye, (Point3{11000, -132, 132}));

  // Event 30 in game mode 16: fixed turn bits, one draw, four times the speed, backwards.
  DirectorInput ev = racing_input();
  ev.event = 30;
  ev.game_mode = 16;
  RaceCamera c2 = idle_camera(0);
  FakeServices s2;
  s2.orbits = 1;
  s2.rands = {10};
  camera_director(c2, ev, tables(), s2);
  EXPECT_EQ(s2.rand_calls, 1);
  EXPECT_EQ(c2.turn_a, 1);
  EXPECT_EQ(c2.turn_b, 0);
  // 10 - 128 is negative, and the mask wraps it to the end of the loop, 32650.
  EXPECT_EQ(c2.orbit, (10 - 2 * 64) & 0x7FFF);
  EXPECT_EQ(c2.roll, 0);
}

TEST(CameraDirector, OrbitWithoutPathsStandsAtTheFixedPoint) {
  DirectorInput in = racing_input();
  in.game_mode = 17;
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  camera_director(cam, in, tables(), s);
  // The fixed point must not depend on a path, and the next line checks that none was asked for.
  EXPECT_EQ(cam.eye, (Point3{0, -160000, -160000}));
  EXPECT_TRUE(s.path_calls.empty());
}

TEST(CameraDirector, ObjectOrbitUsesPath22WhenThereIsOne) {
  DirectorInput in = racing_input();
  in.game_mode = 18;
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  s.has22 = true;
  // The draws come in the same order as for the orbit, but the two bits are the other way round,
  // so the phase runs backwards: 1000 - 2 * 16 = 968.
  s.rands = {1000, 0, 0x4000};
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 11);
  EXPECT_EQ(cam.orbit, 1000 - 32);
  EXPECT_EQ(cam.eye, (Point3{22000, -(1000 - 32), 1000 - 32}));
}

TEST(CameraDirector, ArenaSwingAsksTheArenaViewAtTheSwingAngle) {
  DirectorInput in = racing_input();
  in.game_mode = 0;
  in.alt_view = 1;
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  s.rands = {8000, 0x4000};
  s.arena = ArenaView{{1000, 2000, 3000}, {4000, 5000, 6000}};
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 9);
  // This fits 8000 >> 3 = 1000 plus one unit for each of the 2 VBlanks.
  EXPECT_EQ(cam.swing, 1002);
  ASSERT_EQ(s.arena_calls.size(), 1u);
  // The swing is not the angle itself: a quarter of its sine is added to 0x4000, so the view moves
  // to and fro around that angle instead of circling the arena.
  EXPECT_EQ(s.arena_calls[0],
            static_cast<std::uint32_t>((trig_sin(tables(), 1002) / 4 + 0x4000) & 0xFFFF));
  // The eye is the one from the arena view, raised by 0x8000 (y grows downwards).
  EXPECT_EQ(cam.eye, (Point3{1000, 2000 - 0x8000, 3000}));
}

TEST(CameraDirector, EventViews) {
  struct Case {
    std::uint16_t game_mode;
    std::function<void(DirectorInput&)> set;
    Point3 eye;
  };
  // The expected eyes are written as sums where a part can be told apart. Against the first case
  // of game mode 13, the second is 19200 less in x, 44800 lower down and 8192 further in z.
  const Case cases[] = {
      {12, [](DirectorInput& i) { i.ev_param = 2; }, {40960, -160000, -163840}},
      {13, [](DirectorInput& i) { i.ev_lane = 2; }, {1600000, -24000, -49856}},
      {13,
       [](DirectorInput& i) {
         i.ev_col = -1;
         i.ev_row = 2;
         i.ev_depth = 100;
         i.ev_lane = 1;
       },
       {1580800, 1400 * 32 - 24000, 8192 - 49856}},
      {14,
       [](DirectorInput& i) {
         i.kart.span = {40, -20};
       },
       {0, 30 - 3 * 4096, -3 * 16384}},
      {14,
       [](DirectorInput& i) {
         // With zone index 0 the eye stands back by one unit of 4096 and 16384; the case before,
         // which leaves the index alone, gets three.
         i.kart.zone_index = 0;
         i.ev_flag = 1;
         // The event height enters scaled by 32: 10 * 32 = 320.
         i.ev_y = 10;
         i.ev_z = 5;
       },
       {0, 320 - 20 - 4096, -16384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game_mode);
    DirectorInput in = racing_input();
    in.event = 30;
    in.game_mode = c.game_mode;
    c.set(in);
    RaceCamera cam = idle_camera(0);
    // A roll that is not 0 beforehand, so the check below proves that the view clears it.
    cam.roll = 5;
    FakeServices s;
    camera_director(cam, in, tables(), s);
    EXPECT_EQ(cam.eye, c.eye);
    // Game modes 12 and 13 look straight ahead with fixed angles; for 14 the test makes no claim
    // about the angles.
    if (c.game_mode != 14) {
      EXPECT_EQ(cam.pitch, 0);
      EXPECT_EQ(cam.yaw, 0);
      EXPECT_EQ(cam.roll, 0);
    }
  }
}

TEST(CameraDirector, OverheadLooksStraightDown) {
  DirectorInput in = racing_input();
  in.overhead = 7;
  RaceCamera cam = idle_camera(0);
  FakeServices s;
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.mode, 12);
  EXPECT_EQ(cam.eye, (Point3{0, -163840, 0}));
  // A full turn is 4096 units, so 1024 is a quarter turn. The forward vector (0, 4096, 0) agrees
  // with it: y grows downwards, so the camera looks at the ground.
  EXPECT_EQ(cam.pitch, 1024);
  EXPECT_EQ(cam.yaw, 0);
  EXPECT_EQ(cam.roll, 0);
  EXPECT_EQ(cam.rate_x, 256);
  EXPECT_EQ(cam.forward, (std::array<std::int16_t, 3>{0, 4096, 0}));
  // The matrix must be rebuilt from the angles of this same call, not left over from the previous
  // mode.
  EXPECT_EQ(cam.matrix, camera_rot_matrix(tables(), 1024, 0, 0));
}

TEST(CameraDirector, AnAngleDifferenceOfExactly2048IsNotWrapped) {
  // Object orbit without a path: the eye already stands on its target, the look point lies
  // straight ahead (yaw target 0).
  for (const auto& [start, want] : {std::pair<std::int16_t, std::int16_t>{2048, 1792},
                                    std::pair<std::int16_t, std::int16_t>{-2048, 2304}}) {
    SCOPED_TRACE(start);
    DirectorInput in = racing_input();
    in.game_mode = 18;
    in.vblanks = 1;
    // Mode 11 is already running, so the call is no cut and the yaw eases towards its target
    // instead of being set to it.
    RaceCamera cam = idle_camera(11);
    cam.eye = {0, -160000, -160000};
    cam.rate_x = cam.rate_y = cam.rate_z = 32;
    cam.yaw = start;
    FakeServices s;
    camera_director(cam, in, tables(), s);
    EXPECT_EQ(cam.eye, (Point3{0, -160000, -160000}));
    // Both starts are half a turn from the target 0 and move 256 towards it along their own side:
    // 2048 - 256 = 1792, and -2048 + 256 = -1792, which is 2304 after masking to 12 bits. Wrapping
    // a difference of exactly 2048 would send one of them the other way round.
    EXPECT_EQ(cam.yaw, want);
  }
}

TEST(CameraDirector, ChaseRollFollowsTheBankWord) {
  DirectorInput in = racing_input();
  in.vblanks = 1;
  in.kart.bank_word = 8 * 3000;  // v / 2 = 1500: limited to 0x200
  RaceCamera cam = idle_camera(4);
  FakeServices s;
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.roll, 0x200);
  in.kart.bank_word = static_cast<std::uint32_t>(8 * 100);
  // The word gives 800 >> 3 = 100, the tilt is added to make -200, and half of that is -100.
  in.kart.tilt = -300;  // v / 2 = -100
  // A fresh camera in mode 4 makes this call a cut, so the roll takes its target at once and does
  // not ease from the previous 0x200.
  cam = idle_camera(4);
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.roll, (-100) & 0xFFF);
  // A negative bank word keeps its sign: -800 >> 3 = -100, halved to -50.
  in.kart.bank_word = static_cast<std::uint32_t>(-800);
  // The tilt has to go back to 0, or the -300 from above would still be added to the bank.
  in.kart.tilt = 0;
  cam = idle_camera(4);
  camera_director(cam, in, tables(), s);
  EXPECT_EQ(cam.roll, (-50) & 0xFFF);
}

// The session's two stunt-course services.
TEST(StuntCameraServices, TrackSectionAndArenaViewReadTheRibbon) {
  // The ribbon is two edges of matching points, 100 apart across and 100 apart along z. Queries
  // use these units, while the answers are in world units, 32 times larger.
  StuntLists lists;
  lists.ribbon = std::pair{std::vector<Point3>{{0, 0, 0}, {0, 0, -100}, {0, 0, -200}},
                           std::vector<Point3>{{100, 0, 0}, {100, 0, -100}, {100, 0, -200}}};
  const auto q = stunt_track_section(lists, tables(), 50, 0, 0);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->a, (Point3{0, 0, 0}));
  EXPECT_EQ(q->b, (Point3{3200, 0, 0}));
  EXPECT_EQ(q->ratio, 0);
  const auto mid = stunt_track_section(lists, tables(), 50, -50, 0);
  ASSERT_TRUE(mid);
  // z = -50 is half way along the first interval, which gives a ratio of 64; both edge points move
  // along by the same half, to -50 * 32 = -1600.
  EXPECT_EQ(mid->ratio, 64);
  EXPECT_EQ(mid->a, (Point3{0, 0, -1600}));
  EXPECT_EQ(mid->b, (Point3{3200, 0, -1600}));

  // Phase 0x4000 on a three-point ribbon: half way from point 1 to point 2.
  const auto v = stunt_arena_view(lists, 0x4000);
  ASSERT_TRUE(v);
  // The eye comes from the first edge and the look point from the second, at the same place along
  // the ribbon: -150 * 32 = -4800.
  EXPECT_EQ(v->eye, (Point3{0, 0, -4800}));
  EXPECT_EQ(v->look, (Point3{3200, 0, -4800}));

  // A course without a ribbon gives no answer, which the director has to handle; for the track
  // section it does so with the fixed eye.
  StuntLists none;
  EXPECT_FALSE(stunt_track_section(none, tables(), 0, 0, 0));
  EXPECT_FALSE(stunt_arena_view(none, 0x4000));
}

TEST(SessionCameraServices, HeldDrawsRepeatAndLeaveTheSeed) {
  const CourseWorld w = actors_test::actor_world();
  const StuntLists lists;
  std::uint32_t seed = 12345;
  std::uint32_t cursor = SETUP_TABLE_CURSOR;
  // The services take the seed and the cursor by reference. With the last argument true a draw is
  // computed from the seed but the new seed is not stored, so repeated draws agree.
  SessionCameraServices held(w, lists, seed, cursor, true);
  const std::uint32_t a = held.rand();
  EXPECT_EQ(held.rand(), a);
  EXPECT_EQ(seed, 12345u);
  SessionCameraServices free(w, lists, seed, cursor, false);
  // The held draws left the seed alone, so the first free draw starts from the same seed and gives
  // the same value before moving it on.
  EXPECT_EQ(free.rand(), a);
  EXPECT_EQ(seed, ps_rand_next(12345).seed);
  EXPECT_NE(free.rand(), a);
}

TEST(SessionCameraServices, CameraPathsOfTheCourse) {
  CourseWorld w = actors_test::actor_world();
  const StuntLists lists;
  std::uint32_t seed = 0, cursor = SETUP_TABLE_CURSOR;
  // The services refer to the world instead of copying it, so the paths changed below are seen by
  // the same object; the world has to outlive it.
  SessionCameraServices s(w, lists, seed, cursor, false);
  w.paths.kind10_points = {{1, 1, 1}};
  EXPECT_EQ(s.orbit_paths(), 0);  // no kind 11, whatever kind 10 holds
  w.paths.kind11_points = {{0, 0, 0}, {100, 0, 0}};
  EXPECT_EQ(s.orbit_paths(), 2);
  // Path 11 carries the orbit: alone it counts as one path, and with path 10 as two.
  w.paths.kind10_points.clear();
  EXPECT_EQ(s.orbit_paths(), 1);
  EXPECT_FALSE(s.has_camera_path(22));
  // Kind 11 has points at this moment and the answer is still no; this query is about the object
  // path.
  EXPECT_FALSE(s.has_camera_path(11));
  w.paths.kind22_points = {{0, 0, 0}, {0, 0, 64}};
  EXPECT_TRUE(s.has_camera_path(22));
  // Phase 0 is the first point of the loop (world units).
  EXPECT_EQ(s.camera_path_position(11, 0), (Point3{0, 0, 0}));
  // A loop is 0x8000 long, so 0x4000 on two points is exactly the second one, scaled by 32: 100 *
  // 32 = 3200.
  EXPECT_EQ(s.camera_path_position(11, 0x4000), (Point3{3200, 0, 0}));
  // The phase wraps at 0x8000, so this is 0x4000 again, the second point at 64 * 32 = 2048.
  EXPECT_EQ(s.camera_path_position(22, 0x8000 + 0x4000), (Point3{0, 0, 2048}));
}

TEST(SessionCameraServices, TableBytesPathPointsAndTheKartRequest) {
  CourseWorld w = actors_test::actor_world(actors_test::small_terrain(
      2, {{.first_point = 1, .point_count = 2}}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  const StuntLists lists;
  std::uint32_t seed = 0, cursor = SETUP_TABLE_CURSOR;
  SessionCameraServices s(w, lists, seed, cursor, false);
  EXPECT_EQ(s.table_byte(), static_cast<std::int8_t>(exe_u8(w.exe, SETUP_TABLE_CURSOR)));
  // Reading a byte moves the caller's cursor on by one, so the next reader of the table gets the
  // next byte.
  EXPECT_EQ(cursor, SETUP_TABLE_CURSOR + 1);
  // The path starts at point 1 of the list, so its node 1 is point 2, (7, 8, 9). It comes back
  // unscaled; the director multiplies by 32.
  EXPECT_EQ(s.path_node_position(0, 1), (Point3{7, 8, 9}));
  // Node 2 would be point 3. The check is against the length of the whole point list, 3, and not
  // against the path's own count of 2.
  EXPECT_EQ(fault_text([&] { s.path_node_position(0, 2); }),
            "index out of bounds: the len is 3 but the index is 3");
  EXPECT_EQ(s.exe_pair(), exe_camera_pair(w.exe));
  // The request is empty until the director asks for it, so a caller can tell no request from a
  // pair of zeros.
  EXPECT_FALSE(s.kart_bytes());
  s.set_kart_bytes(3, 4);
  EXPECT_EQ(s.kart_bytes(), (std::array<std::uint8_t, 2>{3, 4}));
  // The cursor is read anew for each byte, so the value set here takes effect on the existing
  // object and the read faults on an address outside the text.
  cursor = 0;
  EXPECT_EQ(fault_text([&] { s.table_byte(); }), "address 00000000 outside ZQVX_518.26 text");
}

}  // namespace
}  // namespace director_test
}  // namespace gw::sim
