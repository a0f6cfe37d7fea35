// game/shell/driver.cpp: the per-tick race driver.
#include "shell/driver.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/fault.hpp"
#include "hud/hud.hpp"
#include "karts/karts.hpp"
#include "services/courses.hpp"
#include "services/crash.hpp"
#include "screens/league.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "screens/standings.hpp"
#include "services/loadphase.hpp"
#include "services/settings.hpp"
#include "shell/race.hpp"
#include "shell/scenes.hpp"
#include "sim/queries.hpp"
#include "sim/race.hpp"
#include "sim/save_store.hpp"
#include "sim/step.hpp"
#include "sim/tick.hpp"

namespace gw::game {
namespace {

constexpr PadWord START_OR_CROSS = 0x4008;

bool page_is_none(const MenuState& m) { return m.page.tag == MenuPageTag::None; }

// The league tie-break hands player 2's word to player 1 when player 2 is the only human in it.
void tiebreak_pad_handover(const engine::World& world, std::array<PadWord, 2>& pads) {
  const MenuState* m = world.get_resource<MenuState>();
  if (m == nullptr || !page_is_none(*m) || !m->league_in_progress) return;
  const LeagueRecord& league = *m->league_in_progress;
  if (league.race != 6 || league.tie.size() < 2) return;
  // Ids below `players` are the humans. With two players, a tie of 1 and 5 leaves {1} and hands
  // the word over; a tie of 0 and 1 leaves both and changes nothing.
  std::vector<std::uint8_t> humans;
  for (const std::uint8_t id : league.tie)
    if (id < league.players) humans.push_back(id);
  if (humans != std::vector<std::uint8_t>{1}) return;
  pads[0] = pads[1];
  pads[1] = 0;
}

// A new press of START or CROSS after the player has finished goes back to the menus; a league
// race scores first and writes the league file.
void race_end_confirm(engine::World& world, const LiveRace& live, PadWord p1, PadWord last_pad) {
  if (live.route_steps || args_tool_mode()) return;
  const MenuState* shown = world.get_resource<MenuState>();
  if (shown == nullptr || !page_is_none(*shown)) return;
  if (courses_current_row().id == COURSE_TITLE) return;
  const sim::SimSession& s = live.session;
  if (!std::holds_alternative<sim::RacePhaseFinished>(sim::session_race_phase(s))) return;
  if (s.race.players >= 2 && s.race.race_kind != 10) return;
  // Needs a fresh press: neither bit may have been down on the last tick. A 0x4000 after 0 passes,
  // a 0x4000 while 0x0008 was already held does not.
  if ((p1 & START_OR_CROSS) == 0 || (last_pad & START_OR_CROSS) != 0) return;
  MenuState& m = world.resource_mut<MenuState>();
  if (m.league_in_progress && m.league_in_progress->started) {
    league_standings(*m.league_in_progress, s);
    league_write_file(*m.league_in_progress);
  }
  menus_after_race(m);
}

// Race restarts and new races the menus ask for, at once or behind a fade to black; may
// replace the live race block.
void race_requests(engine::World& world, std::unique_ptr<LiveRace>& live) {
  const MenuState* shown = world.get_resource<MenuState>();
  if (shown == nullptr) return;
  const std::uint8_t v = shown->flow_stage;
  const bool testdrive_ready = shown->test_drive_state.has_value() && shown->test_drive_changed != 0;
  const std::uint8_t state = LoadPhase.load();
  const RequestGate gate = race_request_gate(v, args_tool_mode(), testdrive_ready, state);
  // The fade values are stored even when the request is not taken: that is what starts the fade,
  // while the request stays pending and is looked at again next tick.
  if (gate.fade_level) LoadLevelOverride.store(*gate.fade_level);
  if (gate.fade_state) LoadPhase.store(*gate.fade_state);
  if (!gate.take || v == RACE_REQUEST_NONE) return;
  MenuState& m = world.resource_mut<MenuState>();
  // Cleared before the request is carried out; left set, it would be taken again on a later tick
  // and replace the race once more.
  m.flow_stage = RACE_REQUEST_NONE;
  race_request_take(m, v, live);
}

// After every tick: the finished race's outcome to the save (written when it changed), and the
// character switch the race logic asks for.
void race_results_and_switch(engine::World& world, LiveRace& live, std::uint64_t ticks_before) {
  if (live.route_steps || args_tool_mode()) return;
  const sim::SimSession& s = live.session;
  // Ticks on which the pads are still held at zero do not count, judged by the tick number before
  // the step.
  if (ticks_before >= live.pad_hold_until && courses_current_row().id != COURSE_TITLE &&
      !args_demo_mode(courses_current_row().id)) {
    const sim::SessionSetup& setup = s.session_options;
    const auto slot = sim::save_store_find_course(setup);
    // A race counts with no race flags at all, or with bit 8 on course 31: flags of 8 count there,
    // but not on course 5.
    const bool counts =
        setup.race_flags == 0 || (setup.course == 31 && (setup.race_flags & 8) != 0);
    if (save_race_result(race_result_input(s), slot, counts)) save_write();
  }
  if (s.race.switch_flag == 0 || s.race.switch_character < 0) return;
  live.switch_wait += 1;
  // `switch_wait` counts ticks and the limit is in VBlanks, so the wait lasts about as long at
  // both rates: 35 ticks at one VBlank each, 18 at two (17 gives 34, 18 gives 36).
  if (live.switch_wait * session_vblanks(s) < 35) return;
  live.switch_wait = 0;
  MenuState* menus = world.get_resource_mut<MenuState>();
  if (menus == nullptr) return;
  if (s.race.race_kind == 3) {
    menus_after_race(*menus);
    return;
  }
  // league_race is tested first when the set-up is chosen, so it must be off for the random pick
  // to be used. This runs after the tick's own request handling, so the new race is picked up on
  // the next tick at the earliest and goes through the fade.
  menus->league_race = false;
  menus->random_setup = true;
  menus->random_setup_arg = static_cast<std::uint8_t>(s.race.switch_character);
  menus->flow_stage = RACE_REQUEST_NEW_RACE;
}

// The presses a tick takes, and the words of a run: p1 as the players gave it (stored as
// `last_pad`) and as the session took it.
struct RunPads {
  std::array<PadWord, 2> given{};
  PadWord stepped = 0;
};

void crash_context_after(const sim::SimSession& s, std::uint64_t app_tick) {
  const sim::CourseRow& row = courses_current_row();
  crash_context_set({static_cast<std::int64_t>(app_tick), s.ticks, s.race.race_clock,
                     static_cast<std::int16_t>(s.race.race_kind), s.race.hz60 != 0},
                    crash_course_text(row.name, row.id));
}

void kart_lists_from_session(engine::World& world, const sim::SimSession& s) {
  KartRecords* records = world.get_resource_mut<KartRecords>();
  if (records == nullptr) return;
  records->frozen = true;
  records->previous = std::move(records->current);
  // A vector that has been moved from has unspecified contents, so it is emptied before the new
  // entries go in.
  records->current.clear();
  const sim::SessionView view = sim::session_view(s);
  for (const sim::SessionViewItem item : view)
    if (auto entry = karts_entry(item.record, static_cast<std::uint8_t>(item.slot)))
      records->current.push_back(std::move(*entry));
}

// One live tick (driver steps 5 to 14). Writes the run's frame into `pose` and `record`.
void live_tick(engine::World& world, std::unique_ptr<LiveRace>& live, RunPads& pads,
               std::uint64_t app_tick, PadWord last_pad, RenderPose& pose,
               std::optional<std::vector<std::uint8_t>>& record) {
  race_end_confirm(world, *live, pads.given[0], last_pad);
  race_requests(world, live);
  // Bound only now, because race_requests may have replaced the block; a reference taken earlier
  // would point to a freed race.
  LiveRace& race = *live;
  sim::SimSession& s = race.session;
  // When the scenes hold the race back, the step and all its logging are skipped, and the pose and
  // record below come from the session as it stands.
  if (front_end_scenes(world, race, pads.given[0])) {
    const std::uint32_t vblanks = session_vblanks(s);
    PadWord p1 = pads.given[0];
    PadWord p2 = pads.given[1];
    // The script counts VBlanks and pad_log counts logged ticks, so ten logged ticks at two
    // VBlanks each ask for frame 20.
    if (race.route_steps) p1 = route_pad_at(*race.route_steps, race.pad_log.size() * vblanks);
    const std::uint64_t ticks_before = s.ticks;
    const bool logged = ticks_before >= race.pad_hold_until;
    // During the hold the script's word is dropped as well, and nothing is logged, so the first
    // log entry is the first tick the pads can steer.
    if (!logged) p1 = p2 = 0;
    // session_step takes only player 1's word; player 2's has to be in the session before the
    // call.
    s.pad2 = p2;
    pads.stepped = p1;
    if (const sim::StepOutcome outcome = sim::session_step(s, p1); !outcome)
      crash_tick_failed(
          fmt::format("simulation tick failed: {}", sim::session_error_debug(outcome.error())));
    if (logged) {
      // The word goes in first, so tick records number from 1, and the columns are read after the
      // step, giving the state the word led to.
      race.pad_log.push_back(p1);
      race.tick_log.push_back(TickRecord{race.pad_log.size(), p1, tick_columns(s)});
    }
    crash_context_after(s, app_tick);
    race_results_and_switch(world, race, ticks_before);
    kart_lists_from_session(world, s);
    if (HudFrame* frame = world.get_resource_mut<HudFrame>())
      hud_frame_fill(s, *frame, courses_current_row().id);
  }
  pose = pacing_render_pose(s);
  const std::span<const std::uint8_t> bytes = s.player().bytes;
  record.emplace(bytes.begin(), bytes.end());
}

void replay_tick(ReplaySource& replay, RenderPose& pose,
                 std::optional<std::vector<std::uint8_t>>& record) {
  // Past the last row the caller's pose and record stay untouched, so the last frame goes on being
  // shown.
  if (replay.replay_row >= replay.trace.rows.size()) return;
  trace_row_pose(pose, replay.trace, replay.trace.rows[replay.replay_row]);
  // A row without a sidecar record then carries none, instead of keeping the one from the row
  // before.
  record.reset();
  if (replay.replay_records) {
    if (const auto bytes = trace::kart_sidecar_record(*replay.replay_records, replay.replay_row))
      record.emplace(bytes->begin(), bytes->end());
  }
  replay.replay_row += 1;
}

}  // namespace

sim::SessionSetup race_request_new_race_setup(MenuState& m, std::uint8_t rate, bool tool_run) {
  sim::SessionSetup setup;
  if (m.league_race) {
    // The rotation is used as it stands and moved on only afterwards, 0, 1, 2, 0, for the next
    // pick.
    setup = race_setup_cycle(rate, m.p1_character, m.p1_vehicle, m.league_rotation);
    // The row's world (none reads as -1) and the slot's flag half-word.
    if (static_cast<std::int8_t>(setup.world) <= 5 && (setup.item_word & 0x20) == 0)
      m.league_rotation = static_cast<std::uint8_t>((m.league_rotation + 1) % 3);
  } else if (m.random_setup) {
    setup = race_setup_random_pick(rate, m.p1_character, m.p1_vehicle, m.random_setup_arg);
  } else if (m.setup_kind == 2) {
    setup = race_setup_players(rate, m.p1_character, m.p1_vehicle);
  } else {
    setup = race_setup_custom(rate, m.p1_character, m.p1_vehicle, m.setup_flags, m.setup_kind,
                              m.setup_extra, m.league_rotation);
  }
  // Comes after the choice above, because it overwrites the players and racers that any of those
  // set-ups filled in.
  if (m.select_players == 2 && setup.two_player_field == 0) {
    setup.players = 2;
    setup.character_2 = m.p2_character;
    setup.vehicle_2 = m.p2_vehicle;
    setup.opponents = 0;
    setup.use_roster = 0;
    setup.roster = {};
    if ((setup.race_flags & 0x40) == 0 && !tool_run) {
      const std::uint8_t mode = sim::save_store_byte_509();
      setup.laps = mode < 2 ? 1 : mode;
    }
  }
  return setup;
}

void race_request_take(MenuState& m, std::uint8_t v, std::unique_ptr<LiveRace>& live) {
  const auto rate = static_cast<std::uint8_t>(logic_rate_setting());
  switch (v) {
    case RACE_REQUEST_RESTART:
    case RACE_REQUEST_RESTART_KEEP_VIEW:
    case RACE_REQUEST_RESTART_NOW: {
      const sim::SimSession& old = live->session;
      // Copied by value, since the assignment to `live` below destroys the block that `old` refers
      // to. The copies are put back only for the restart that keeps the view.
      const sim::RaceCamera camera = old.camera1.race_camera;
      const sim::CameraContext director = old.camera_context;
      const sim::WaterState oscillator = old.cam_wobble;
      const std::uint32_t vblanks = old.race.vblank_total;
      live = std::make_unique<LiveRace>(
          race_open_and_start(race_setup_restart(rate, m.p1_character, m.p1_vehicle)));
      if (v == RACE_REQUEST_RESTART_KEEP_VIEW) {
        sim::SimSession& s = live->session;
        s.camera1.race_camera = camera;
        s.camera_context = director;
        s.cam_wobble = oscillator;
        s.race.vblank_total = vblanks;
      }
      return;
    }
    case RACE_REQUEST_NEW_RACE: {
      const std::uint8_t autopilot = live->session.autopilot;
      const sim::SessionSetup setup = race_request_new_race_setup(m, rate, args_tool_mode());
      live = std::make_unique<LiveRace>(race_open_and_start(setup));
      live->session.autopilot = autopilot;
      // Has to follow the replacement of the block, as the sets go into the new session, where
      // race_result_input later reads them.
      session_save_flag_sets_fill(live->session);
      return;
    }
    case RACE_REQUEST_TEST_DRIVE: {
      // Without the gallery's vehicle list the request is only cleared.
      if (!m.test_drive_state) return;
      const std::vector<std::uint8_t>& vehicles = m.test_drive_state->entries;
      const std::uint8_t position = m.test_drive_state->position;
      // A position past the end of the list falls back to vehicle 0: with three entries, position
      // 3 does.
      const std::uint8_t vehicle = position < vehicles.size() ? vehicles[position] : 0;
      // Another vehicle chosen during a drive starts where the last one stood.
      std::optional<sim::KartState> kept;
      if (m.test_drive_changed != 0) kept = live->session.player();
      // The same flag lets a test drive skip the fade, so leaving it set would make the next
      // request skip it too and start from the old pose.
      m.test_drive_changed = 0;
      live = std::make_unique<LiveRace>(
          race_open_and_start(race_setup_test_drive(rate, m.test_drive_character, vehicle)));
      if (kept) sim::session_set_kart_pose(live->session, *kept);
      return;
    }
    default:
      return;
  }
}

RequestGate race_request_gate(std::uint8_t v, bool tool_run, bool testdrive_ready,
                              std::uint8_t fade_state) {
  if (v == RACE_REQUEST_NONE || v == RACE_REQUEST_RESTART_KEEP_VIEW ||
      v == RACE_REQUEST_RESTART_NOW || tool_run || (v == RACE_REQUEST_TEST_DRIVE && testdrive_ready))
    return {true, std::nullopt, std::nullopt};
  if (fade_state == 8) return {true, 6, 0};
  // From idle a request first sets state 7 and level 256 and is refused; it waits while the state
  // is 1 to 5 or 7, and goes through when the state reads 8.
  if (fade_state == 6 || fade_state == 0 || fade_state >= 9) return {false, 7, 256};
  return {};
}

RaceResultInput race_result_input(const sim::SimSession& s) {
  const sim::RaceContext& r = s.race;
  RaceResultInput in;
  in.players = static_cast<std::uint8_t>(r.players);
  in.game_mode = static_cast<std::int16_t>(r.race_kind);
  in.context_flags = r.course_flags;
  in.secret_race = r.time_limit_on;
  in.course_kind = r.game_type;
  in.best_lap_time = r.record_lap;
  in.best_lap_player = r.record_lap_kart;
  in.secret_bits = r.item_word | r.challenge.bits;
  in.character_bits = r.record_wins;
  in.flag_set_words.assign(s.save_flag_sets.begin(), s.save_flag_sets.end());
  in.setup_no_catchup = r.no_catchup;
  // Only a course with a start/finish line marks a win.
  in.mark_allowed = sim::finish_line_of(s.world.paths) ? 1 : 0;
  if (s.world.stunt.lines) in.stunt_goal_count = s.world.stunt.lines->size();
  const sim::KartState& p1 = s.player();
  in.player1 = {p1.place, p1.finished, sim::kart_u8(p1, KART_STUNT_COUNTER),
                s.session_options.vehicle, s.session_options.character};
  if (!s.kart_entries.empty())
    in.player2 = RaceResultKartIds{s.kart_entries.front().vehicle, s.kart_entries.front().character};
  return in;
}

std::uint32_t session_vblanks(const sim::SimSession& session) {
  return session.race.hz60 != 0 ? 1u : 2u;
}

std::vector<std::int64_t> tick_columns(const sim::SimSession& session) {
  const std::span<const std::uint8_t> r = session.player().bytes;
  if (r.size() < TICK_RECORD_BYTES)
    base::fatal(fmt::format("kart record of {} bytes: the tick columns need {}", r.size(),
                            TICK_RECORD_BYTES));
  const sim::RaceCamera& cam = session.camera1.race_camera;
  std::vector<std::int64_t> v;
  // The pushes below must keep the order of TICK_COLUMNS: 3 + 3 + 5 + 9 + 1 + 1 + 3 + 9 = 34
  // values. The highest field read, at 916, ends at byte 920, which is the size checked above.
  v.reserve(TICK_COLUMNS.size());
  for (std::size_t at : {0, 4, 8}) v.push_back(record_i32(r, at));
  for (std::size_t at : {12, 14, 16}) v.push_back(record_i16(r, at));
  for (std::size_t at : {756, 760, 764, 912, 916}) v.push_back(record_i32(r, at));
  for (std::size_t i = 0; i < 9; ++i) v.push_back(record_i16(r, 396 + 2 * i));
  v.push_back(record_i32(r, 856));
  v.push_back(session_vblanks(session));
  for (const std::int32_t e : cam.eye) v.push_back(e);
  for (const std::int16_t m : cam.matrix) v.push_back(m);
  return v;
}

PadWord route_pad_at(const std::vector<RouteStep>& steps, std::uint64_t frame) {
  // Each step that has started overrides the one before it in the list, so list order decides, not
  // the frame number: with steps at 30 and then 10, frame 40 gets the pad of the step at 10.
  PadWord pad = 0;
  for (const RouteStep& step : steps)
    if (step.frame <= frame) pad = step.pad;
  return pad;
}

std::array<PadWord, 2> pad_take_for_tick(PadInput& input) {
  std::array<PadWord, 2> words{};
  for (std::size_t p = 0; p < 2; ++p) {
    words[p] = input.held[p];
    // A button pressed and let go between two ticks is missing from the held word and shows up
    // only through `pressed`, which is cleared either way so that a press serves one tick.
    if (input.low_latency) words[p] = static_cast<PadWord>(words[p] | input.pressed[p]);
    input.pressed[p] = 0;
  }
  input.tick_seq_prev = input.tick_seq;
  input.tick_seq = input.sample_seq;
  return words;
}

void race_tick_driver(engine::World& world) {
  RunPads pads;
  if (PadInput* input = world.get_resource_mut<PadInput>()) pads.given = pad_take_for_tick(*input);
  tiebreak_pad_handover(world, pads.given);

  RaceRes& race = world.resource_mut<RaceRes>();
  // Pose and record start as copies of the last tick's, because a replay that has run out writes
  // neither.
  RenderPose pose = race.pose;
  race.pose_prev = race.pose;
  std::optional<std::vector<std::uint8_t>> record = race.record;
  const std::uint64_t app_tick = race.app_tick;

  std::uint8_t split = 0;
  if (auto* replay = std::get_if<ReplaySource>(&race.source)) {
    replay_tick(*replay, pose, record);
  } else {
    auto& live = std::get<std::unique_ptr<LiveRace>>(race.source);
    live_tick(world, live, pads, app_tick, race.last_pad, pose, record);
    // Menu pages hide the second player's view.
    const MenuState* menus = world.get_resource<MenuState>();
    const bool no_page = menus == nullptr || menus->page.tag == MenuPageTag::None;
    split = live->session.camera2 && no_page ? 1 : 0;
  }

  split_screen_flag_set(split);
  // Inserted only when the value changes, so an unchanged tick leaves the resource alone.
  if (const SplitScreen* shown = world.get_resource<SplitScreen>();
      shown == nullptr || shown->value != split)
    world.insert_resource(SplitScreen{split});
  race.record_prev = std::move(race.record);
  race.record = std::move(record);
  race.pose = pose;
  // Keeps the players' own word rather than the one the session took, so that a script or the pad
  // hold does not hide a held button from the fresh-press test.
  race.last_pad = pads.given[0];
  race.app_tick += 1;
}

}  // namespace gw::game
