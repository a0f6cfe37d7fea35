// game/shell/race.cpp: the race set-up builders.
#include "shell/race.hpp"

#include <algorithm>
#include <vector>

#include "base/fault.hpp"
#include "screens/menus.hpp"
#include "screens/standings.hpp"
#include "services/courses.hpp"
#include "sim/fixed.hpp"
#include "sim/init.hpp"
#include "sim/save_store.hpp"

namespace gw::game {
namespace {

// Both fixed set-ups, title and dock, put this value in `record_lap`.
constexpr std::uint32_t TITLE_COURSE_VALUE = 12186;
// One byte a vehicle, 4 bytes apart: bit 0 marks a vehicle the random pick may draw.
constexpr std::uint32_t VEHICLE_DRAW_FLAGS = 0x800AC5E7;
// Bounds the search for a marked vehicle: entries 0 to 47.
constexpr std::uint32_t DRAWN_VEHICLES = 48;
// The draw ends long before this on any table that marks a vehicle; it only guards against a
// table whose marked vehicles the generator never reaches.
constexpr std::uint32_t MAX_DRAWS = 1u << 20;
// Start of the bytes that `race_setup_cycle_in` indexes with the cycle count modulo 3.
constexpr std::uint32_t CYCLE_VALUES = 0x800B0A14;

sim::SessionSetup title_setup(const RaceSetupInputs& in, std::uint8_t rate) {
  sim::SessionSetup s;
  s.start_slot = 5;
  s.course_word = COURSE_TITLE;
  s.record_lap = TITLE_COURSE_VALUE;
  // Seed and table cursor come from the same draw and belong together; taking them from two draws
  // would mix two start states.
  s.seed = in.title_seed.seed;
  s.table_cursor = in.title_seed.source_address;
  s.race_flags = 8;
  s.course = COURSE_TITLE;
  s.world = 255;
  s.opponents = 2;
  s.logic_hz = rate;
  return s;
}

}  // namespace

sim::SessionSetup race_setup_dock() {
  sim::SessionSetup s;
  s.start_slot = 5;
  s.course_word = COURSE_DOCK;
  s.record_lap = TITLE_COURSE_VALUE;
  s.race_flags = 0;
  s.course = COURSE_DOCK;
  s.world = 4;
  s.opponents = 5;
  // Holds for direct callers only: `race_setup_players_in` replaces it with the rate it was given.
  s.logic_hz = 30;
  return s;
}

namespace {

void clear_racers(sim::SessionSetup& s) {
  // The switch and the entries are cleared together, so no old roster is left behind if the switch
  // is set later.
  s.use_roster = 0;
  s.roster = {};
}

void apply_save_course(const RaceSetupInputs& in, sim::SessionSetup& s) {
  // Tool runs leave the set-up independent of the save, as does an absent callback.
  if (in.tool_run || !in.save_course) return;
  // The callback may change or empty this optional. An emptied one keeps the item word the set-up
  // already had.
  std::optional<std::uint16_t> flags = s.item_word;
  s.record_wins = in.save_course(flags);
  s.item_word = flags.value_or(s.item_word);
}

const sim::ExeText& exe_of(const RaceSetupInputs& in) {
  if (in.exe == nullptr) base::fatal("race set-up: no executable text");
  return *in.exe;
}

bool vehicle_drawable(const sim::ExeText& exe, std::uint32_t i) {
  // The stride is 4 bytes but only one is read: vehicle 2 is judged by the byte at 0x800AC5EF.
  return (sim::exe_u8(exe, VEHICLE_DRAW_FLAGS + 4 * i) & 1) != 0;
}

std::uint8_t draw_vehicle(const sim::ExeText& exe, std::uint32_t seed) {
  // Looks for a mark before drawing, so a table without one fails at once instead of after all the
  // tries.
  bool any = false;
  for (std::uint32_t i = 0; i < DRAWN_VEHICLES && !any; ++i) any = vehicle_drawable(exe, i);
  if (!any) base::fatal("vehicle table at 0x800AC5E7: no vehicle can be drawn");
  for (std::uint32_t n = 0; n < MAX_DRAWS; ++n) {
    // Each draw feeds its new seed to the next, so the same seed and table give the same vehicle.
    // The seed is a local copy; the set-up's own seed does not advance.
    const sim::PsRandStep step = sim::ps_rand_next(seed);
    seed = step.seed;
    // Scales the random value to a table index: 0 gives 0, 16384 gives 23 and 32767 gives 47. An
    // unmarked vehicle is rejected and drawn again.
    const std::uint32_t i = (step.value * 49129u) >> 25;
    if (vehicle_drawable(exe, i)) return static_cast<std::uint8_t>(i);
  }
  base::fatal("vehicle table at 0x800AC5E7: no vehicle drawn in 1048576 tries");
}

}  // namespace

// Gathers everything the builders need from the running process, so the `_in` variants work from
// their arguments and can be called with made-up inputs.
RaceSetupInputs race_setup_inputs() {
  RaceSetupInputs in;
  in.row = courses_current_row();
  // Drawn only for the title course; for other courses the title seed keeps its default.
  if (in.row.id == COURSE_TITLE) in.title_seed = race_seed();
  const Settings& settings = settings_get();
  // Anything other than "B", a missing setting included, selects layout 0.
  in.p1_config_b = settings_str(settings, "controller_config") == "B";
  in.p2_config_b = settings_str(settings, "controller_config_2") == "B";
  in.demo = args_demo_mode(in.row.id);
  in.tool_run = args_tool_mode();
  // Only the address is kept, so the text has to outlive these inputs.
  in.exe = &courses_exe_text();
  in.save_course = [](std::optional<std::uint16_t>& flags) {
    return sim::save_store_current_course(flags);
  };
  in.progress_list = courses_progress_list;
  return in;
}

sim::SessionSetup race_setup_players_in(const RaceSetupInputs& in, std::uint8_t rate,
                                        RacePicks picks) {
  // The title course returns early: picks, pad layouts and the progress list have no effect on it.
  if (in.row.id == COURSE_TITLE) return title_setup(in, rate);
  // The fixed dock set-up applies only when both picks are 0. With any other pick, the dock is
  // built from its course row like the rest.
  sim::SessionSetup s = picks.character == 0 && picks.vehicle == 0 && in.row.id == COURSE_DOCK
                            ? race_setup_dock()
                            : sim::course_setup_for_row(in.row);
  s.pad_layout_1 = in.p1_config_b ? 1 : 0;
  s.pad_layout_2 = in.p2_config_b ? 1 : 0;
  s.character = picks.character;
  s.vehicle = picks.vehicle;
  s.logic_hz = rate;
  // The ending is tested first, so a demo on the ending course does not get `quiet_ten_laps`.
  if (in.row.id == COURSE_ENDING) {
    s.opponents = 0;
  } else if (in.demo) {
    s.quiet_ten_laps = 1;
  }
  // Called last, so the callback sees the finished set-up and has the final say over it. The
  // builders on top of this one then overwrite what they need.
  if (!in.tool_run && !in.demo && in.row.id != COURSE_ENDING && in.progress_list)
    in.progress_list(s);
  return s;
}

sim::SessionSetup race_setup_test_drive_in(const RaceSetupInputs& in, std::uint8_t rate,
                                           RacePicks picks) {
  // Starts from the title set-up directly, whatever course the row names. Only the first pad's
  // layout is taken over.
  sim::SessionSetup s = title_setup(in, rate);
  s.pad_layout_1 = in.p1_config_b ? 1 : 0;
  s.character = picks.character;
  s.vehicle = picks.vehicle;
  return s;
}

sim::SessionSetup race_setup_restart_in(const RaceSetupInputs& in, std::uint8_t rate,
                                        RacePicks picks) {
  sim::SessionSetup s = race_setup_players_in(in, rate, picks);
  s.start_slot = 0;
  s.opponents = 0;
  // Done after the shared builder, whose progress list may have changed the set-up.
  clear_racers(s);
  return s;
}

sim::SessionSetup race_setup_random_pick_in(const RaceSetupInputs& in, std::uint8_t rate,
                                            RacePicks picks, std::uint8_t forced) {
  sim::SessionSetup s = race_setup_players_in(in, rate, picks);
  const sim::ExeText& exe = exe_of(in);
  std::uint8_t vehicle = sim::character_vehicle_flags(exe, forced).second;
  // `OWN_VEHICLE` marks a character without a fixed vehicle in the table, and only then is one
  // drawn, from the seed of the set-up just built.
  if (vehicle == sim::OWN_VEHICLE) vehicle = draw_vehicle(exe, s.seed);
  s.use_roster = 1;
  // Every entry gets the same pair, so whichever one is used gives the forced character.
  s.roster.fill({forced, vehicle});
  s.draw_slot_with_roster = 1;
  s.opponents = 1;
  s.laps = 3;
  s.race_flags = 16;
  s.record_slot = forced;
  apply_save_course(in, s);
  return s;
}

sim::SessionSetup race_setup_custom_in(const RaceSetupInputs& in, std::uint8_t rate,
                                       RacePicks picks, std::uint16_t flags, std::uint8_t kind,
                                       std::uint8_t extra, std::uint8_t cycle) {
  sim::SessionSetup s = race_setup_players_in(in, rate, picks);
  s.race_flags = flags;
  s.arena_rules = kind;
  s.pair_index = extra;
  s.rotation = cycle;
  // Bit 0 sets the opponent count; without it the shared builder's count stays. The world is
  // compared as a signed byte: world 4 gives 5 opponents, world 7 gives 4, and 255 reads as -1 and
  // gives 5.
  if ((flags & 1) != 0) s.opponents = static_cast<std::int8_t>(s.world) < 7 ? 5 : 4;
  apply_save_course(in, s);
  return s;
}

sim::SessionSetup race_setup_cycle_in(const RaceSetupInputs& in, std::uint8_t rate, RacePicks picks,
                                      std::uint32_t cycle) {
  sim::SessionSetup s = race_setup_players_in(in, rate, picks);
  s.opponents = 0;
  clear_racers(s);
  s.time_trial = 1;
  apply_save_course(in, s);
  // The modulo keeps any count within three bytes: cycle 5 reads the byte at offset 2. This needs
  // the executable text, and its absence is fatal.
  s.rival_vehicle = sim::exe_u8(exe_of(in), CYCLE_VALUES + cycle % 3);
  return s;
}

sim::SessionSetup race_setup_players(std::uint8_t rate, std::uint8_t character,
                                     std::uint8_t vehicle) {
  return race_setup_players_in(race_setup_inputs(), rate, {character, vehicle});
}

sim::SessionSetup race_setup_restart(std::uint8_t rate, std::uint8_t character,
                                     std::uint8_t vehicle) {
  return race_setup_restart_in(race_setup_inputs(), rate, {character, vehicle});
}

sim::SessionSetup race_setup_test_drive(std::uint8_t rate, std::uint8_t character,
                                        std::uint8_t vehicle) {
  RaceSetupInputs in = race_setup_inputs();
  // Drawn here too: the test drive's set-up takes a fresh seed whichever course is current.
  in.title_seed = race_seed();
  return race_setup_test_drive_in(in, rate, {character, vehicle});
}

sim::SessionSetup race_setup_random_pick(std::uint8_t rate, std::uint8_t character,
                                         std::uint8_t vehicle, std::uint8_t forced) {
  return race_setup_random_pick_in(race_setup_inputs(), rate, {character, vehicle}, forced);
}

sim::SessionSetup race_setup_custom(std::uint8_t rate, std::uint8_t character, std::uint8_t vehicle,
                                    std::uint16_t flags, std::uint8_t kind, std::uint8_t extra,
                                    std::uint8_t cycle) {
  return race_setup_custom_in(race_setup_inputs(), rate, {character, vehicle}, flags, kind, extra,
                              cycle);
}

sim::SessionSetup race_setup_cycle(std::uint8_t rate, std::uint8_t character, std::uint8_t vehicle,
                                   std::uint32_t cycle) {
  return race_setup_cycle_in(race_setup_inputs(), rate, {character, vehicle}, cycle);
}

void session_save_flag_sets_fill(sim::SimSession& session) {
  const std::vector<std::uint32_t> sets = sim::save_store_vehicle_sets();
  // Cleared first, so entries beyond a short list are zero and not left from an earlier fill. A
  // list longer than the array is cut to its size.
  session.save_flag_sets = {};
  std::copy_n(sets.begin(), std::min(sets.size(), session.save_flag_sets.size()),
              session.save_flag_sets.begin());
}

}  // namespace gw::game
