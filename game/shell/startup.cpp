// game/shell/startup.cpp: the run's start-up registration, the route reader and the ghost.
#include "shell/startup.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/fault.hpp"
#include "base/text.hpp"
#include "disc/lib.hpp"
#include "scene/lighting.hpp"
#include "scene/scenesetup.hpp"
#include "screens/menus.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"
#include "shell/race.hpp"
#include "sim/kart.hpp"
#include "sim/oracle.hpp"
#include "sim/start.hpp"
#include "sim/step.hpp"
#include "sim/tick.hpp"

namespace gw::game {
namespace {

constexpr std::int32_t ORACLE_GRID_FRAME = 1430;
constexpr std::uint32_t ORACLE_LEADER_REFERENCE = 1000;
constexpr std::uint8_t ORACLE_PLACE = 6;
// The player kart's start-gap byte on the comparison grid, by its record offset.
constexpr std::uint32_t ORACLE_KART_FIELD = 1219;
constexpr std::uint8_t ORACLE_KART_VALUE = 180;

// The number error as the route's frame reader words it.
std::string number_error(std::string_view text) {
  // Called once parsing has already failed, so after the empty and non-digit checks the value can
  // only have been out of range. A lone "+" counts as empty, "-5" and "+12a" as an invalid digit,
  // and "99999999999999999999" as too large.
  if (text.empty() || text == "+") return "cannot parse integer from empty string";
  const std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  if (digits.find_first_not_of("0123456789") != std::string_view::npos)
    return "invalid digit found in string";
  return "number too large to fit in target type";
}

// Drops whole runs of quotes at both ends, not one matched pair, so a text of nothing but quotes
// comes back empty. The result is a view into the caller's text and copies nothing.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Takes the text between a step's brackets: a frame number, then optionally a comma and button
// names joined by '+'. A name's index in PAD_BUTTON_NAMES is its bit in the pad word, so the names
// at index 0 and 3 together give 1 | 8 = 9.
std::expected<RouteStep, std::string> route_step_parse(std::string_view step) {
  const std::size_t comma = step.find(',');
  const std::string_view frame_text = base::trim(step.substr(0, comma));
  const auto frame = base::parse_int<std::uint64_t>(frame_text);
  if (!frame) return std::unexpected("vb: " + number_error(frame_text));
  RouteStep out{*frame, 0};
  // A step without a comma is valid and means that from this frame no button is held.
  if (comma == std::string_view::npos) return out;
  std::string_view names = strip_quotes(base::trim(step.substr(comma + 1)));
  while (true) {
    const std::size_t plus = names.find('+');
    const std::string_view name = names.substr(0, plus);
    // Empty names are passed over, so an empty string releases all buttons and a doubled or
    // trailing '+' does no harm. An unknown name fails the whole step.
    if (!name.empty()) {
      std::size_t bit = 0;
      while (bit < PAD_BUTTON_NAMES.size() && PAD_BUTTON_NAMES[bit] != name) ++bit;
      if (bit == PAD_BUTTON_NAMES.size()) return std::unexpected(fmt::format("button {}", name));
      out.pad = static_cast<std::uint16_t>(out.pad | (1u << bit));
    }
    if (plus == std::string_view::npos) break;
    names.remove_prefix(plus + 1);
  }
  return out;
}

std::optional<std::string> option_value(std::span<const std::string> args, std::string_view name) {
  return args_value_in(args, name);
}

// An unsigned decimal option with an optional leading '+'; none when absent or unreadable.
template <class T>
std::optional<T> option_number(std::span<const std::string> args, std::string_view name) {
  const auto text = option_value(args, name);
  // Absent and unreadable look the same to the callers, which then fall back to their defaults
  // without a message.
  return text ? base::parse_int<T>(*text) : std::nullopt;
}

// The value is unwrapped right after the check, so this relies on base::fatal not returning. The
// same holds for the other helpers here that end in a move out of an expected value.
disc::DiscImage open_disc() {
  auto disc = disc::disc_open_default();
  if (!disc) base::fatal(fmt::format("open the disc (GWR_DISC or game.toml): {}", disc.error()));
  return std::move(*disc);
}

sim::SimSession start_session(const disc::DiscImage& disc, const sim::SessionSetup& setup) {
  auto session = sim::session_start(disc, setup);
  if (!session)
    base::fatal(
        fmt::format("start the gw-sim session: {}", sim::session_error_debug(session.error())));
  return std::move(*session);
}

// Gives session_tick the plain function form that session_run_until takes as its tick body.
void session_tick_body(sim::SimSession& s, std::uint16_t pad, std::uint32_t vblanks) {
  sim::session_tick(s, pad, vblanks);
}

// Starts the fixed grid and idles it to ORACLE_GRID_FRAME. Without --leader the leader override
// and the forced place are set before the idle run, so they act on its ticks, while the kart byte
// is written after it and so stands in the session handed back. With --leader none of the three is
// touched.
sim::SimSession oracle_grid_session(const disc::DiscImage& disc, bool leader) {
  sim::SimSession session = start_session(disc, oracle_grid_setup());
  if (!leader) {
    session.leader_override = ORACLE_LEADER_REFERENCE;
    session.forced_place = {1, ORACLE_PLACE};
  }
  const sim::StepOutcome idle =
      sim::session_run_until(session, ORACLE_GRID_FRAME, session_tick_body);
  if (!idle)
    base::fatal(fmt::format("idle to the oracle grid: {}", sim::session_error_debug(idle.error())));
  // The record's field table does not name this byte, so it is written by offset.
  if (!leader) sim::kart_set_u8(session.player(), ORACLE_KART_FIELD, ORACLE_KART_VALUE);
  return session;
}

// The character's own vehicle from the menus' table, for characters inside it.
std::uint8_t standard_vehicle(std::uint8_t character) {
  // Character 0 is answered without building the menus' table; a character past the table's end
  // also gets vehicle 0.
  if (character == 0) return 0;
  const std::vector<std::uint8_t>& own = menu_tables_lazy_init().character_vehicles;
  return character < own.size() ? own[character] : 0;
}

// Builds an ordinary race from the options. The set-up has to be complete before start_session
// consumes it; the title preparation, the save flags and the autopilot then work on the started
// session.
sim::SimSession live_session(const disc::DiscImage& disc, std::span<const std::string> args) {
  const std::uint8_t character = option_number<std::uint8_t>(args, "--character").value_or(0);
  // The fallback is an ordinary argument, so standard_vehicle runs even when --vehicle is given.
  const std::uint8_t vehicle =
      option_number<std::uint8_t>(args, "--vehicle").value_or(standard_vehicle(character));
  const auto rate = static_cast<std::uint8_t>(logic_rate_setting());
  const bool tool_run = args_tool_mode_in(args);
  const bool title = courses_current_row().id == COURSE_TITLE;
  sim::SessionSetup setup;
  // The restart set-up is for menu runs outside the title course and outside tool runs. --players
  // and --race-flags are not looked at on this path.
  if (args_contains(args, "--menu") && !title && !tool_run) {
    setup = race_setup_restart(rate, character, vehicle);
  } else {
    setup = race_setup_players(rate, character, vehicle);
    // An absent option never equals 2, so any other count leaves the set-up as it is. Two players
    // race alone: the opponents and the roster are cleared together, and --race-flags is read just
    // for this case.
    if (option_number<std::uint8_t>(args, "--players") == 2) {
      setup.players = 2;
      setup.opponents = 0;
      setup.use_roster = 0;
      setup.roster = {};
      if (const auto flags = option_number<std::uint16_t>(args, "--race-flags"))
        setup.race_flags = *flags;
    }
  }
  sim::SimSession session = start_session(disc, setup);
  sim::title_oracle_prepare(session, session.race.item_block, args);
  // Tool runs and the title course start without the save's flag sets, so what a tool run does is
  // not changed by them.
  if (!tool_run && !title) session_save_flag_sets_fill(session);
  session.autopilot = args_contains(args, "--autopilot") ? 1 : 0;
  return session;
}

// A trace the run replays or shows as a ghost. A file without a single row is no trace (another
// file given by mistake would otherwise replay as nothing at all).
trace::Trace trace_file_read(std::string_view option, const std::string& file) {
  auto trace = trace::trace_read(file);
  if (!trace) base::fatal(fmt::format("read {} trace {}: {}", option, file, trace.error()));
  if (trace->rows.empty())
    base::fatal(fmt::format("read {} trace {}: no trace row in the file", option, file));
  return std::move(*trace);
}

// The kart records are optional and the trace is not: a missing record file costs one printed
// line, while an unreadable or empty trace ends the program in trace_file_read.
ReplaySource replay_source(const std::string& file) {
  ReplaySource out;
  const auto records_path = trace::kart_sidecar_path(file);
  if (records_path) out.replay_records = trace::kart_sidecar_read(*records_path);
  if (!out.replay_records) {
    // A trace named otherwise has no record file: it is never read as its own records.
    const std::string shown = records_path ? records_path->string() : file;
    std::fputs(
        fmt::format("no kart sidecar {}: parts placed from the trace pose only\n", shown).c_str(),
        stdout);
    // Flushed at once because the trace read that follows may end the program.
    std::fflush(stdout);
  }
  out.trace = trace_file_read("--replay", file);
  return out;
}

}  // namespace

ClearColour course_clear_colour(const sim::CourseRow& row) {
  // The division is in integers and rounds down before the scaling to 0..1. A byte of 200 gives
  // 25, then 25 * 255 / 31 = 205, then about 0.804; 255 gives exactly 1 and bytes 0 to 7 give 0.
  const auto widen = [](std::uint8_t byte) {
    const std::uint32_t c = byte >> 3;
    return static_cast<float>(c * 255 / 31) / 255.0f;
  };
  return {widen(row.course_byte_0), widen(row.course_byte_1), widen(row.course_byte_2), 1.0f};
}

// Searches for brackets instead of parsing JSON. After the list's opening bracket each '[' starts
// a step that runs to the next ']'; the list's own closing bracket is not looked for, so "steps"
// must be the last list in the file. An empty list gives no steps, and the first bad step discards
// the whole route.
std::expected<std::vector<RouteStep>, std::string> route_parse(std::string_view text) {
  const std::size_t key = text.find("\"steps\"");
  if (key == std::string_view::npos) return std::unexpected("route has steps");
  // 7 is the length of the key with its two quotes, so the search starts just behind it.
  const std::size_t list = text.find('[', key + 7);
  if (list == std::string_view::npos) return std::unexpected("route steps: no list bracket");
  std::vector<RouteStep> steps;
  std::size_t at = list + 1;
  while (true) {
    const std::size_t open = text.find('[', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) return std::unexpected("route step: no closing bracket");
    auto step = route_step_parse(text.substr(open + 1, close - open - 1));
    if (!step) return std::unexpected(std::move(step.error()));
    steps.push_back(*step);
    at = close + 1;
  }
  return steps;
}

std::vector<RouteStep> route_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    base::fatal(fmt::format("read --route: {}: {}", path.string(),
                            std::error_code(errno, std::generic_category()).message()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto steps = route_parse(text.str());
  if (!steps) base::fatal(steps.error());
  return std::move(*steps);
}

// Takes the dock set-up and pins the seed and the table cursor, so that each comparison run starts
// from the same values, with no opponents on the grid.
sim::SessionSetup oracle_grid_setup() {
  sim::SessionSetup s = race_setup_dock();
  s.seed = 1;
  s.table_cursor = 0x8001F94C;
  s.opponents = 0;
  return s;
}

// The disc is a local that goes away on return, so the race must not hold on to it. The route, the
// counters and the other fields start empty.
LiveRace race_open_and_start(const sim::SessionSetup& setup) {
  const disc::DiscImage disc = open_disc();
  return LiveRace{start_session(disc, setup), {}, {}, std::nullopt, 0, 0};
}

// Picks one race source in a fixed order: capture, then replay, then a live race. The resources
// inserted here replace those of the boot before, so every boot starts with a new race and ghost.
void startup_register(engine::World& world) {
  const std::vector<std::string> args = args_current();
  // Captures, replays and ghosts belong to the first boot alone; a later boot in the same process
  // ignores those options and starts a live race.
  const bool first_boot = boot_count() == 0;
  const bool capture = first_boot && option_value(args, "--replay-capture").has_value();
  const auto replay_file = first_boot ? option_value(args, "--replay") : std::nullopt;

  RaceSource source;
  if (capture) {
    // The empty trace only fills the source's place.
    source = ReplaySource{trace::trace_new("capture", "capture", {}), std::nullopt, 0};
  } else if (replay_file) {
    source = replay_source(*replay_file);
  } else {
    auto live = std::make_unique<LiveRace>();
    {
      // The inner block lets go of the disc before the route file is read.
      const disc::DiscImage disc = open_disc();
      // --leader has a meaning only together with --oracle-grid.
      live->session = args_contains(args, "--oracle-grid")
                          ? oracle_grid_session(disc, args_contains(args, "--leader"))
                          : live_session(disc, args);
    }
    if (const auto route = option_value(args, "--route")) live->route_steps = route_read(*route);
    source = std::move(live);
  }

  GhostTrace ghost;
  if (const auto file = option_value(args, "--ghost"); file && first_boot) {
    ghost.trace = trace_file_read("--ghost", *file);
  }

  world.insert_resource(course_clear_colour(courses_current_row()));
  RaceRes race;
  race.source = std::move(source);
  world.insert_resource(std::move(race));
  world.insert_resource(SplitScreen{});
  // The split-screen state is also kept outside the world, so both are reset together.
  split_screen_flag_set(0);
  world.insert_resource(std::move(ghost));
  // The course scene loader, which runs in Boot after this, builds these anew for the course.
  world.remove_resource<SkyHorizon>();
  world.remove_resource<BannerState>();
  world.remove_resource<ShadowState>();
}

void ghost_step(engine::World& world) {
  GhostTrace* ghost = world.get_resource_mut<GhostTrace>();
  // Without a ghost, or past its last row, nothing is written. With two rows the third call leaves
  // the pose at row 1 and the previous pose at row 0.
  if (ghost == nullptr || !ghost->trace || ghost->ghost_row >= ghost->trace->rows.size()) return;
  ghost->ghost_pose_prev = ghost->ghost_pose;
  // The row is laid over the last pose, so whatever trace_row_pose does not set carries over. The
  // first row starts from a blank pose, and the previous pose is then still empty.
  RenderPose pose = ghost->ghost_pose.value_or(RenderPose{});
  trace_row_pose(pose, *ghost->trace, ghost->trace->rows[ghost->ghost_row]);
  ghost->ghost_pose = pose;
  ghost->ghost_row += 1;
}

}  // namespace gw::game
