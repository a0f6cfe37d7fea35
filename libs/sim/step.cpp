// libs/sim/step.cpp: the guarded tick, the idle run and the session snapshot and restore.
#include "sim/step.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/fault.hpp"
#include "base/text.hpp"
#include "sim/breakables.hpp"
#include "sim/lifts.hpp"
#include "sim/objects.hpp"

namespace gw::sim {
namespace {

// The player's race time lives at this record offset (i32, 1/300 s).
constexpr std::uint32_t RACE_TIME = 856;

// Visits each member a tick may change with its place in the undo buffer.
template <class F>
void tick_members(SimSession& s, F&& f) {
  TickUndo& g = s.undo.value;
  f(s.karts, g.karts);
  f(s.race, g.race);
  f(s.cam_wobble, g.cam_wobble);
  f(s.camera1, g.camera1);
  f(s.rand_seed, g.rand_seed);
  f(s.kart_entries, g.kart_entries);
  f(s.flow_flag, g.flow_flag);
  f(s.kart_round, g.kart_round);
  f(s.first_tick, g.first_tick);
  f(s.camera2, g.camera2);
  f(s.camera_context, g.camera_context);
  f(s.start_stage, g.start_stage);
  f(s.vblank_override, g.vblank_override);
}

// The announcements a race can hold: the race code stops adding at 256, and the won race's
// announcement comes on top, once.
constexpr std::size_t ANNOUNCEMENT_ROOM = 257;
// Sound groups a queue can hold before it drops the oldest, and the requests each has room for.
constexpr std::size_t SOUND_GROUP_ROOM = 256;
constexpr std::size_t SOUND_REQUEST_ROOM = 32;
// The item events of one tick: a few per kart at most.
constexpr std::size_t ITEM_EVENT_ROOM = 64;

// Room for the lists that grow during a race, so that neither the running race nor its undo copy
// goes to the heap for them. The lift offsets get one entry per link of the course once a lift
// has moved.
void reserve_race_lists(RaceContext& r, std::size_t links) {
  r.announcements.reserve(ANNOUNCEMENT_ROOM);
  r.item_block.item_events.reserve(ITEM_EVENT_ROOM);
  r.objects.lift_values.reserve(links);
  const SoundQueue held = r.sound_queue;
  r.sound_queue.clear();
  while (r.sound_queue.size() < SOUND_GROUP_ROOM)
    r.sound_queue.open(2).requests.reserve(SOUND_REQUEST_ROOM);
  r.sound_queue = held;  // copying in keeps the groups' memory
}

// Copy-assignment into the session's undo buffer reuses its memory from the tick before. The
// first save of a session (a copy of one starts with an empty undo buffer) makes room once.
void guard_save(SimSession& s) {
  if (s.undo.value.race.announcements.capacity() < ANNOUNCEMENT_ROOM) {
    const std::size_t links = s.world.paths.objects.object_links.size();
    reserve_race_lists(s.race, links);
    reserve_race_lists(s.undo.value.race, links);
  }
  tick_members(s, [](const auto& member, auto& saved) { saved = member; });
}

void guard_restore(SimSession& s) {
  tick_members(s, [](auto& member, const auto& saved) { member = saved; });
}

std::uint32_t tick_vblanks(const SimSession& s) { return s.race.hz60 != 0 ? 1u : 2u; }

}  // namespace

std::string session_error_debug(const SessionError& e) {
  const char* name = e.kind == SessionErrorKind::World  ? "World"
                     : e.kind == SessionErrorKind::Disc ? "Disc"
                                                        : "OutOfScope";
  return std::string(name) + "(" + base::debug_str(e.text) + ")";
}

StepOutcome session_step(SimSession& session, std::uint16_t pad, const TickBody& tick) {
  return session_step_guarded(session, pad, tick_vblanks(session), tick);
}

StepOutcome session_step_guarded(SimSession& session, std::uint16_t pad, std::uint32_t vblanks,
                                 const TickBody& tick) {
  guard_save(session);
  try {
    tick(session, pad, vblanks);
  } catch (base::TickFault& fault) {
    guard_restore(session);
    return std::unexpected(SessionError{SessionErrorKind::OutOfScope, std::move(fault.text)});
  }
  ++session.ticks;
  return {};
}

std::int32_t session_player_race_time(const SimSession& session) {
  return kart_i32(session.player(), RACE_TIME);
}

StepOutcome session_run_until(SimSession& session, std::int32_t target, const TickBody& tick) {
  std::uint32_t still = 0;
  while (session_player_race_time(session) < target) {
    const std::int32_t before = session_player_race_time(session);
    if (StepOutcome r = session_step_guarded(session, 0, tick_vblanks(session), tick); !r) {
      return r;
    }
    still = session_player_race_time(session) == before ? still + 1 : 0;
    if (still == RUN_UNTIL_STILL_TICKS) {
      return std::unexpected(
          SessionError{SessionErrorKind::OutOfScope,
                       fmt::format("race time stands still at {} for {} ticks", before, still)});
    }
  }
  return {};
}

SessionSnapshot session_snapshot(const SimSession& s) {
  SessionSnapshot out;
  out.race = s.race;
  out.kart_entries = s.kart_entries;
  out.director = s.director;
  out.leader_override = s.leader_override;
  out.cursor_reset = s.cursor_reset;
  out.cursor_advance = s.cursor_advance;
  out.camera2 = s.camera2;
  out.ticks = s.ticks;
  out.kart_round = s.kart_round;
  out.karts = s.karts;
  out.session_options = s.session_options;
  out.cam_wobble = s.cam_wobble;
  out.camera1 = s.camera1;
  out.camera_context = s.camera_context;
  out.start_stage = s.start_stage;
  out.vblank_override = s.vblank_override;
  out.rand_seed = s.rand_seed;
  out.forced_place = s.forced_place;
  out.autopilot = s.autopilot;
  out.first_tick = s.first_tick;
  out.rand_hold = s.rand_hold;
  out.flow_flag = s.flow_flag;
  return out;
}

void session_restore(SimSession& s, const SessionSnapshot& snap) {
  // Copy-assignment reuses the session's buffers where they are large enough.
  s.karts = snap.karts;
  s.race = snap.race;
  s.cam_wobble = snap.cam_wobble;
  s.camera1 = snap.camera1;
  s.camera_context = snap.camera_context;
  s.start_stage = snap.start_stage;
  s.vblank_override = snap.vblank_override;
  s.director = snap.director;
  s.leader_override = snap.leader_override;
  s.cursor_reset = snap.cursor_reset;
  s.cursor_advance = snap.cursor_advance;
  s.ticks = snap.ticks;
  s.forced_place = snap.forced_place;
  s.autopilot = snap.autopilot;
  s.kart_entries = snap.kart_entries;
  s.flow_flag = snap.flow_flag;
  s.kart_round = snap.kart_round;
  s.first_tick = snap.first_tick;
  s.rand_hold = snap.rand_hold;
  s.rand_seed = snap.rand_seed;
  s.camera2 = snap.camera2;
  s.session_options = snap.session_options;

  // The terrain is not part of a snapshot: bring it in line with the restored object state.
  const std::vector<LiftLink> links = lift_links(s.world.paths.objects.object_links);
  lifts_sync_states(s.world.terrain, s.world.lift_states, links, s.race.objects.lift_values);
  breakables_resize(s.world.terrain, s.world.breakable_states, s.race.objects.breakables);
}

}  // namespace gw::sim
