// libs/sim/session.cpp: set-up defaults, the set-up's share of the race context, and the
// player's pose carried into a new session.
#include "sim/session.hpp"

namespace gw::sim {

SessionSetup course_setup_for_row(const CourseRow& row) {
  SessionSetup s;
  s.course_word = row.id;
  s.record_lap = row.record_lap;
  s.race_flags = row.id == 31 ? 8 : 0;
  s.course = row.id;
  s.world = row.world;
  // The row's kart count includes the player, so 6 karts give 5 opponents. The test holds a count
  // of 0 or 1 at no opponents; without it, 0 - 1 would wrap to 255 in the byte.
  s.opponents = row.kart_count > 1 ? static_cast<std::uint8_t>(row.kart_count - 1) : 0;
  return s;
}

// A first pass: session start later overwrites players, no_catchup and laps with its own race
// values, for instance when a time trial turns a two-player set-up into a one-player race.
RaceContext race_context_from_setup(const SessionSetup& setup) {
  RaceContext r;
  r.vblanks = session_tick_vblanks(setup.logic_hz);
  r.hz60 = setup.logic_hz == 60 ? 1 : 0;
  r.course = setup.course_word;
  r.rand_cursor = setup.table_cursor;
  r.record_lap = static_cast<std::int32_t>(setup.record_lap);
  r.record_wins = setup.record_wins;
  r.item_word = setup.item_word;
  r.two_player_field = setup.two_player_field;
  r.pad_layout = {setup.pad_layout_1, setup.pad_layout_2};
  r.ai_skill = setup.ai_skill;
  r.ai_skill_cap = setup.world;
  r.course_flags = setup.course == COURSE_TITLE ? 8 : setup.race_flags;
  r.players = setup.players >= 2 ? 2 : 1;
  r.no_catchup = setup.players >= 2 ? 1 : 0;
  r.laps = setup.laps;
  // Bit 0 alone marks a time trial, and such a run gets no record slot whatever the set-up names.
  r.record_slot = (setup.time_trial & 1) != 0 ? NO_RECORD_SLOT : setup.record_slot;
  r.time_limit_on = (setup.time_trial & 1) != 0 ? 1 : 0;
  return r;
}

void session_set_kart_pose(SimSession& session, const KartState& pose) {
  kart_put_pose(session.player(), pose);
}

}  // namespace gw::sim
