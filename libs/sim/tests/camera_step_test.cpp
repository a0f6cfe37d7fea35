// libs/sim/tests/camera_step_test.cpp: the camera-only tick: counters, oscillators and player
// 1's camera move while the race and its karts stand still.
#include "sim/camera_step.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/fault.hpp"
#include "sim/director.hpp"
#include "sim/fixed.hpp"
#include "sim/tests/actor_world.hpp"
#include "sim/tests/fault_text.hpp"
#include "sim/water.hpp"

namespace gw::sim {
namespace {

// A session on the small test world: player 1's camera in the chase mode at the origin, a kart
// record without a watch target, the race at 30 ticks a second.
SimSession camera_session() {
  SimSession s;
  s.world = actors_test::actor_world();
  s.camera_tables = static_cast<const TrigTables&>(s.world.tables);
  s.player().look_mode = 0xFF;
  s.rand_seed = 0x1234;
  s.race.vblanks = 2;
  s.race.rand_cursor = SETUP_TABLE_CURSOR;
  s.camera1.race_camera.mode = CAM_CHASE;
  return s;
}

std::uint32_t seed_after_draws(std::uint32_t seed, int n) {
  for (int i = 0; i < n; ++i) seed = ps_rand_next(seed).seed;
  return seed;
}

TEST(SessionCameraOnlyStep, CountsTheTickAndVblanksAndMovesOnlyTheCamera) {
  SimSession s = camera_session();
  for (std::int32_t k = 0; k < 64; ++k) s.world.paths.kind11_points.push_back({100 * k, 0, 0});
  s.race.frame_counter = 0xFFFFFFFF;
  const RaceContext race_before = s.race;
  const KartState player_before = s.player();

  // The oscillator on its own, from the same state and cursor.
  WaterState wobble = s.cam_wobble;
  std::uint32_t cursor = s.race.rand_cursor;
  camera_oscillate(wobble, s.world.tables, 1, cursor, s.world.exe);

  session_camera_only_step(s, 1);

  EXPECT_EQ(s.ticks, 1u);
  EXPECT_EQ(s.race.vblanks, 1u);
  EXPECT_EQ(s.race.frame_counter, 0u);  // the counter wraps
  EXPECT_EQ(s.cam_wobble, wobble);
  EXPECT_EQ(s.race.rand_cursor, cursor);  // the orbit reads no table bytes
  // Game mode 0 gives the orbit; entering it draws the phase and the two turn bits and jumps.
  const RaceCamera& cam = s.camera1.race_camera;
  EXPECT_EQ(cam.mode, CAM_ORBIT);
  EXPECT_EQ(cam.cut, 1);
  EXPECT_EQ(s.rand_seed, seed_after_draws(0x1234, 3));
  EXPECT_EQ(cam.eye_coarse, (Point3{cam.eye[0] >> 5, cam.eye[1] >> 5, cam.eye[2] >> 5}));

  // The race and the kart stand still.
  RaceContext race_after = s.race;
  race_after.vblanks = race_before.vblanks;
  race_after.frame_counter = race_before.frame_counter;
  race_after.rand_cursor = race_before.rand_cursor;
  EXPECT_EQ(race_after, race_before);
  EXPECT_EQ(s.player(), player_before);

  // Staying in the orbit draws nothing, yet the camera runs on along its path, 16 phase steps
  // a VBlank in the direction of its turn bit.
  const Point3 eye = cam.eye;
  const std::int32_t orbit = cam.orbit;
  session_camera_only_step(s, 2);
  EXPECT_EQ(s.ticks, 2u);
  EXPECT_EQ(s.race.vblanks, 2u);
  EXPECT_EQ(s.race.frame_counter, 2u);
  EXPECT_EQ(s.rand_seed, seed_after_draws(0x1234, 3));
  EXPECT_EQ(cam.cut, 0);
  EXPECT_EQ(cam.orbit, (orbit + (cam.turn_a == 1 ? -32 : 32)) & 0x7FFF);
  EXPECT_NE(cam.eye, eye);
}

TEST(SessionCameraOnlyStep, TheSeedIsNeverHeld) {
  SimSession s = camera_session();
  s.rand_hold = 1;
  session_camera_only_step(s, 2);
  EXPECT_EQ(s.rand_seed, seed_after_draws(0x1234, 3));
  EXPECT_EQ(s.rand_hold, 1);  // left for the next full tick
}

TEST(SessionCameraOnlyStep, GameModeAndEventByteComeFromTheOverride) {
  struct Case {
    const char* name;
    CameraModeOverride override_;
    std::uint16_t mode;
    int height_sign;
  };
  // Event 30 with game mode 12 is the first event view, whose height is byte x 320000 - 800000;
  // game mode 0 has no view for the event.
  const Case cases[] = {
      {"override on, byte 2", {1, 12, 2}, CAM_EVENT_FIRST, -1},
      {"override on, byte 3", {1, 12, 3}, CAM_EVENT_FIRST, 1},
      {"override off", {0, 12, 3}, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimSession s = camera_session();
    s.camera_context.event = 30;
    s.camera_mode_override = c.override_;
    if (c.mode == 0xFFFF) {
      EXPECT_EQ(fault_text([&] { session_camera_only_step(s, 2); }),
                "camera: unreachable in scope: special event camera (0x800B0FAC = 0x1D/0x1E)");
      EXPECT_EQ(s.ticks, 0u);
      continue;
    }
    session_camera_only_step(s, 2);
    EXPECT_EQ(s.camera1.race_camera.mode, c.mode);
    const std::int32_t y = s.camera1.race_camera.eye[1];
    EXPECT_EQ((y > 0) - (y < 0), c.height_sign);
    EXPECT_EQ(s.rand_seed, 0x1234u);
  }
}

TEST(SessionCameraOnlyStep, TheKartByteRequestIsDropped) {
  SimSession s = camera_session();
  s.world.stunt.ribbon =
      std::pair{std::vector<Point3>{{0, 0, 0}, {0, 0, -100}, {0, 0, -200}},
                std::vector<Point3>{{100, 0, 0}, {100, 0, -100}, {100, 0, -200}}};
  s.camera_context.alt_view = 1;
  s.camera_mode_override = {1, 1, 0};  // a race: the alternate view is the track section
  s.player().pos[0] = 1600;            // 50 course units

  // The same director step with the session's services does ask for the bytes.
  {
    SimSession probe = s;
    DirectorInput in;
    in.kart = camera_follow(probe.player().bytes, 1, probe.player().trail);
    in.alt_view = 1;
    in.game_mode = 1;
    SessionCameraServices services(probe.world, probe.world.stunt, probe.rand_seed,
                                   probe.race.rand_cursor, false);
    camera_director(probe.camera1.race_camera, in, probe.camera_tables, services);
    ASSERT_TRUE(services.kart_bytes().has_value());
  }

  const KartState player_before = s.player();
  session_camera_only_step(s, 2);
  EXPECT_EQ(s.camera1.race_camera.mode, CAM_TRACK_SECTION);
  EXPECT_EQ(s.player(), player_before);
  EXPECT_EQ(s.ticks, 1u);
}

}  // namespace
}  // namespace gw::sim
