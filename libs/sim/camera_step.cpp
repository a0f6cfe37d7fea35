// libs/sim/camera_step.cpp: the camera-only tick.
#include "sim/camera_step.hpp"

#include "base/fault.hpp"
#include "sim/camera.hpp"
#include "sim/director.hpp"
#include "sim/water.hpp"

namespace gw::sim {
namespace {

DirectorInput camera_only_input(const SimSession& s, std::uint32_t vblanks) {
  const CameraModeOverride& o = s.camera_mode_override;
  DirectorInput in = director_input_from_context(s.camera_context);
  in.kart = camera_follow(s.player().bytes, 1, s.player().trail);
  in.vblanks = static_cast<std::int32_t>(vblanks);
  in.countdown = 0;
  in.game_mode = o.flag != 0 ? o.mode : 0;
  in.ev_param = o.flag != 0 ? static_cast<std::int8_t>(o.byte) : 0;
  in.kart_count = 1;
  in.other_kart.reset();
  in.watched = Watched{};
  return in;
}

void camera_only_body(SimSession& s, std::uint32_t vblanks) {
  s.race.vblanks = vblanks;
  s.race.frame_counter += vblanks;  // wraps like the game's 32-bit counter
  // The oscillator's two direction vectors feed only the kart update, which does not run here.
  (void)camera_oscillate(s.cam_wobble, s.world.tables, s.race.vblanks, s.race.rand_cursor,
                         s.world.exe);
  const DirectorInput in = camera_only_input(s, vblanks);
  SessionCameraServices services(s.world, s.world.stunt, s.rand_seed, s.race.rand_cursor, false);
  camera_director(s.camera1.race_camera, in, s.camera_tables, services);
  // services.kart_bytes(): the race stands still, so the followed kart's record is not touched.
  s.ticks += 1;
}

}  // namespace

DirectorInput director_input_from_context(const CameraContext& c) {
  DirectorInput in;
  in.event = c.event;
  in.ev_flag = c.ev_flag;
  in.ev_y = c.ev_y;
  in.ev_z = c.ev_z;
  in.ev_depth = c.ev_depth;
  in.ev_row = c.ev_row;
  in.ev_col = c.ev_col;
  in.ev_lane = c.ev_lane;
  in.fixed_eye = c.fixed_eye;
  in.start_threshold = c.start_threshold;
  in.laps = c.laps;
  in.challenge = c.challenge;
  in.alt_view = c.alt_view;
  in.challenge_event = c.challenge_event;
  in.attract = c.attract;
  in.overhead = c.overhead;
  return in;
}

void session_camera_only_step(SimSession& session, std::uint32_t vblanks) {
  // Everything the body may change, so that a failed step leaves the session as it was.
  const std::uint32_t race_vblanks = session.race.vblanks;
  const std::uint32_t frame_counter = session.race.frame_counter;
  const std::uint32_t rand_cursor = session.race.rand_cursor;
  const std::uint32_t rand_seed = session.rand_seed;
  const WaterState cam_wobble = session.cam_wobble;
  const RaceCamera camera = session.camera1.race_camera;
  const std::uint64_t ticks = session.ticks;
  try {
    camera_only_body(session, vblanks);
  } catch (const base::TickFault&) {
    session.race.vblanks = race_vblanks;
    session.race.frame_counter = frame_counter;
    session.race.rand_cursor = rand_cursor;
    session.rand_seed = rand_seed;
    session.cam_wobble = cam_wobble;
    session.camera1.race_camera = camera;
    session.ticks = ticks;
    throw;
  }
}

}  // namespace gw::sim
