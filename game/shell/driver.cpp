// game/shell/driver.cpp: the per-tick race driver.
#include "shell/driver.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "base/fault.hpp"
#include "hud/hud.hpp"
#include "karts/karts.hpp"
#include "services/courses.hpp"
#include "services/crash.hpp"
#include "shell/scenes.hpp"
#include "sim/queries.hpp"
#include "sim/step.hpp"
#include "sim/tick.hpp"

namespace gw::game {
namespace {

// The steps that end races and start the next ones come with the menus they serve. Until then
// they change nothing.

// The league tie-break hands player 2's word to player 1 in one case.
void tiebreak_pad_handover(std::array<PadWord, 2>&) {}
// Confirms the end of a race.
void race_end_confirm(LiveRace&) {}
// Race restarts and new races the menus ask for; may replace the live race block.
void race_requests(std::unique_ptr<LiveRace>&) {}
// Saves race results and switches the character.
void race_results_and_switch(LiveRace&) {}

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
  records->current.clear();
  const sim::SessionView view = sim::session_view(s);
  for (const sim::SessionViewItem item : view)
    if (auto entry = karts_entry(item.record, static_cast<std::uint8_t>(item.slot)))
      records->current.push_back(std::move(*entry));
}

// One live tick (driver steps 5 to 14). Writes the run's frame into `pose` and `record`.
void live_tick(engine::World& world, std::unique_ptr<LiveRace>& live, RunPads& pads,
               std::uint64_t app_tick, RenderPose& pose,
               std::optional<std::vector<std::uint8_t>>& record) {
  race_end_confirm(*live);
  race_requests(live);
  LiveRace& race = *live;
  sim::SimSession& s = race.session;
  if (front_end_scenes(world, race, pads.given[0])) {
    const std::uint32_t vblanks = session_vblanks(s);
    PadWord p1 = pads.given[0];
    PadWord p2 = pads.given[1];
    if (race.route_steps) p1 = route_pad_at(*race.route_steps, race.pad_log.size() * vblanks);
    const std::uint64_t ticks_before = s.ticks;
    const bool logged = ticks_before >= race.pad_hold_until;
    if (!logged) p1 = p2 = 0;
    s.pad2 = p2;
    pads.stepped = p1;
    if (const sim::StepOutcome outcome = sim::session_step(s, p1); !outcome)
      crash_tick_failed(
          fmt::format("simulation tick failed: {}", sim::session_error_debug(outcome.error())));
    if (logged) {
      race.pad_log.push_back(p1);
      race.tick_log.push_back(TickRecord{race.pad_log.size(), p1, tick_columns(s)});
    }
    crash_context_after(s, app_tick);
    race_results_and_switch(race);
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
  if (replay.replay_row >= replay.trace.rows.size()) return;
  trace_row_pose(pose, replay.trace, replay.trace.rows[replay.replay_row]);
  record.reset();
  if (replay.replay_records) {
    if (const auto bytes = trace::kart_sidecar_record(*replay.replay_records, replay.replay_row))
      record.emplace(bytes->begin(), bytes->end());
  }
  replay.replay_row += 1;
}

}  // namespace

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
  PadWord pad = 0;
  for (const RouteStep& step : steps)
    if (step.frame <= frame) pad = step.pad;
  return pad;
}

std::array<PadWord, 2> pad_take_for_tick(PadInput& input) {
  std::array<PadWord, 2> words{};
  for (std::size_t p = 0; p < 2; ++p) {
    words[p] = input.held[p];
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
  tiebreak_pad_handover(pads.given);

  RaceRes& race = world.resource_mut<RaceRes>();
  RenderPose pose = race.pose;
  race.pose_prev = race.pose;
  std::optional<std::vector<std::uint8_t>> record = race.record;
  const std::uint64_t app_tick = race.app_tick;

  std::uint8_t split = 0;
  if (auto* replay = std::get_if<ReplaySource>(&race.source)) {
    replay_tick(*replay, pose, record);
  } else {
    auto& live = std::get<std::unique_ptr<LiveRace>>(race.source);
    live_tick(world, live, pads, app_tick, pose, record);
    // Menu pages hide the second player's view.
    const MenuState* menus = world.get_resource<MenuState>();
    const bool no_page = menus == nullptr || menus->page.tag == MenuPageTag::None;
    split = live->session.camera2 && no_page ? 1 : 0;
  }

  split_screen_flag_set(split);
  if (const SplitScreen* shown = world.get_resource<SplitScreen>();
      shown == nullptr || shown->value != split)
    world.insert_resource(SplitScreen{split});
  race.record_prev = std::move(race.record);
  race.record = std::move(record);
  race.pose = pose;
  race.last_pad = pads.given[0];
  race.app_tick += 1;
}

}  // namespace gw::game
