// game/screens/demo.cpp: the attract demo. The idle watch runs on the title course, the demo's own
// frame in every run started with --demo; both hand their relaunches to the loading screen.
#include "screens/demo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <variant>

#include "assets/hud_text.hpp"
#include "audio/movie.hpp"
#include "base/text.hpp"
#include "screens/leaguepages.hpp"
#include "screens/loading.hpp"
#include "screens/menuscript.hpp"
#include "screens/title.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/loadphase.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"
#include "sim/queries.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

namespace {

// Null when the world has no RaceRes or no session is live. Both per-frame functions then return
// before touching DemoState, so the idle count and the previous pad word stand still.
const sim::SimSession* demo_live_session(const engine::World& world) {
  const RaceRes* race = world.get_resource<RaceRes>();
  return race != nullptr ? race_live_session(*race) : nullptr;
}

// Both players' held words: either pad wakes the title and either START ends a demo.
std::uint16_t demo_pads_held(const engine::World& world) {
  const PadInput* pads = world.get_resource<PadInput>();
  return pads != nullptr ? static_cast<std::uint16_t>(pads->held[0] | pads->held[1]) : 0;
}

bool demo_mode_shown(engine::World&) { return args_demo_mode(courses_current_row().id); }

}  // namespace

// Any tag not listed refuses the demo, so a page added later stays out until it is named here.
bool demo_page_allowed(MenuPage page) {
  switch (page.tag) {
    case MenuPageTag::None:
    case MenuPageTag::Main:
    case MenuPageTag::Options:
    case MenuPageTag::Leagues:
      return true;
    default:
      return false;
  }
}

sim::RecentCourses demo_recent_parse(std::optional<std::string_view> value) {
  sim::RecentCourses recent;
  if (!value) return recent;
  std::string_view rest = *value;
  for (std::uint8_t& slot : recent.ids) {
    const std::size_t comma = rest.find(',');
    // For the last part `comma` is npos and substr takes the rest of the text. "12,,300" gives 12,
    // then 0xFF for the empty part and 0xFF again for 300, which doesn't fit a byte.
    slot = base::parse_int<std::uint8_t>(rest.substr(0, comma)).value_or(0xFF);
    // Slots past the last part keep their default, and parts beyond the last slot are never read.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return recent;
}

std::string demo_recent_text(const sim::RecentCourses& recent) {
  return fmt::format("[{}]", fmt::join(recent.ids, ", "));
}

bool demo_blocked_in(std::span<const std::string> args, bool scripts) {
  return args_tool_mode_in(args) || scripts || args_contains(args, "--title-shot") ||
         args_contains(args, "--no-demo");
}

std::vector<std::string> demo_relaunch_args(std::span<const std::string> current,
                                            const std::string& course,
                                            const sim::RecentCourses& recent) {
  // The resize below needs at least four entries at the tail, two options with a value each. If
  // the rewrite's ending changes, the cut must change with it.
  std::vector<std::string> args = relaunch_args_rewrite_in(current, std::nullopt, 0, 0, false);
  // The rewrite always ends with the character and vehicle options: a demo draws its own racer.
  args.resize(args.size() - 4);
  // The ids go out in the comma form that demo_recent_parse reads, which is how the recent list
  // outlives the relaunch.
  args.insert(args.end(),
              {"--course", course, "--skip-title", "--demo", "--demo-recent",
               fmt::format("{},{},{}", recent.ids[0], recent.ids[1], recent.ids[2])});
  return args;
}

void demo_idle_watch_at(engine::World& world, const std::function<DemoWatchEnv()>& env) {
  const sim::SimSession* session = demo_live_session(world);
  if (session == nullptr) return;
  const std::uint32_t u = session->race.vblank_total;
  const std::uint16_t held = demo_pads_held(world);
  DemoState& d = world.resource_mut<DemoState>();

  if (d.started) {
    // The difference is taken in 64 bits and floored at 0, so a counter that restarts adds
    // nothing: from 500 to 20 counts as 0, not -480.
    const std::int64_t idle =
        d.idle + std::max<std::int64_t>(std::int64_t{u} - d.last_vblank, 0);
    d.idle = static_cast<std::int32_t>(
        std::min<std::int64_t>(idle, std::numeric_limits<std::int32_t>::max()));
  }
  // The first frame only sets the baseline; VBlanks that passed before the watch began don't count
  // as idle.
  d.started = true;
  d.last_vblank = static_cast<std::int32_t>(u);
  // Only a new press counts: a button held down (a weight on the pad) lets the demo come.
  if ((held & ~d.prev_pad & DEMO_IDLE_MASK) != 0) d.idle = 0;
  d.prev_pad = held;

  const MenuState* menus = world.get_resource<MenuState>();
  const MenuPage page = menus != nullptr ? menus->page : MenuPage{};
  // Idle time also builds up on pages that refuse the demo; only the start is held back there.
  if (!demo_page_allowed(page) || d.idle < DEMO_IDLE_VBLANKS || d.requested) return;
  DemoWatchEnv e = env();
  // `requested` is still false here, so while the demo is blocked and nobody presses a counting
  // button, `env` is called again every frame.
  if (e.blocked) return;

  // Set before the name lookup, so a course missing from the list is warned about once instead of
  // every frame.
  d.requested = true;
  // A copy of the session's cursor: the title's own random stream must not move.
  std::uint32_t cursor = session->race.rand_cursor;
  sim::RecentCourses recent = e.recent;
  const std::uint8_t id = sim::demo_next_course(session->world.exe, cursor, e.world6, recent);
  const auto name = league_course_name(e.races, id);
  if (!name) {
    spdlog::warn("demo: course {} not in the port's list", id);
    return;
  }
  spdlog::info("demo: idle {} VBlanks -> attract demo on {} (recent {})", d.idle, *name,
               demo_recent_text(recent));
  if (e.store) e.store(demo_relaunch_args(e.args, *name, recent));
}

void demo_idle_watch(engine::World& world) {
  demo_idle_watch_at(world, [] {
    DemoWatchEnv env;
    // The arguments come first because the blocked test and the recent list below are both read
    // from them.
    env.args = args_current();
    env.blocked = demo_blocked_in(env.args, menu_scripts_wanted());
    env.recent = demo_recent_parse(args_value_in(env.args, "--demo-recent"));
    const std::array<bool, 4> open = sim::save_store_world_flags();
    for (std::size_t i = 0; i < open.size(); ++i) env.world6[i] = open[i] ? 1 : 0;
    env.races = course_race_list();
    env.store = [](std::vector<std::string> args) {
      relaunch_pending_store(std::move(args), false, 0);
    };
    return env;
  });
}

void demo_run_at(engine::World& world, const DemoRunEnv& env) {
  const sim::SimSession* session = demo_live_session(world);
  if (session == nullptr) return;
  const std::uint32_t u = session->race.vblank_total;
  const std::uint16_t held = demo_pads_held(world);
  DemoState& d = world.resource_mut<DemoState>();

  // Loaded tables stay in DemoState until the next reset. A load that yields none is tried again
  // next frame, and the demo runs on without texts.
  if (!d.hud && env.load_hud) d.hud = env.load_hud();
  std::optional<std::vector<assets::HudPrim>> prims;
  if (d.hud) {
    std::vector<assets::HudSprite> sprites =
        assets::hud_text(*d.hud, "DEMO", 256, 30, 0, 1, 6, assets::HUD_OPAQUE);
    // Shown for 45 VBlanks of every 60: on from 32 to 44, off from 45 to 59, on again from 60 to
    // 104.
    if (u >= DEMO_BLINK_FROM && u % 60 <= 44) {
      const auto start = assets::hud_text(*d.hud, "PRESS START", 256, 210, 0, 0, 4,
                                          assets::HUD_OPAQUE);
      sprites.insert(sprites.end(), start.begin(), start.end());
    }
    prims.emplace();
    assets::hud_push_sprites(*prims, sprites);
  }
  // Write access is taken only when the list differs from the one in place. Without tables `prims`
  // is empty, which clears whatever was there.
  if (world.resource<TitlePrims>().prims != prims)
    world.resource_mut<TitlePrims>().prims = std::move(prims);

  // Placed after the drawing so that the texts keep updating while the relaunch is pending.
  if (d.requested) return;
  // A START pressed during a movie or a load is dropped, not saved up: `prev_pad` still records it
  // below, so it must be released and pressed again.
  if ((held & PAD_START) != 0 && (d.prev_pad & PAD_START) == 0 && !env.movie &&
      env.load_phase == 0) {
    // Without a course or a way to ask about it, the demo leaves for the title.
    const bool open = env.course != nullptr && env.course_open && env.course_open(env.course->id);
    spdlog::info("demo: START -> {}", open ? "the course menu" : "the title");
    d.requested = true;
    if (env.request)
      env.request(open ? std::optional<std::string>(env.course->name) : std::nullopt);
    return;
  }
  d.prev_pad = held;

  // START has been handled by now, so it ends the demo even when there are no karts; the phase is
  // not asked for without them.
  if (session->karts.empty()) return;
  const sim::RacePhase phase = sim::session_race_phase(*session);
  const bool started = !std::holds_alternative<sim::RacePhaseIntro>(phase) &&
                       !std::holds_alternative<sim::RacePhaseStartGame>(phase);
  const bool finished = std::holds_alternative<sim::RacePhaseFinished>(phase);
  // The clock counts only once the intro and start phases are over. The limit itself still runs:
  // 18000 goes on, 18001 ends the demo.
  if (started && (session->race.race_clock > DEMO_RACE_CLOCK_LIMIT || finished)) {
    spdlog::info("demo: over (race clock {}) -> the title", session->race.race_clock);
    d.requested = true;
    if (env.request) env.request(std::nullopt);
  }
}

void demo_run(engine::World& world) {
  DemoRunEnv env;
  // A callable, so the executable is read only on frames where the tables are missing, while the
  // other values are fetched every frame.
  env.load_hud = [] { return assets::hud_tables_from_exe(menus_exe_read()); };
  env.movie = movie_pending();
  env.load_phase = loading_phase();
  env.course = &courses_current_row();
  env.course_open = [](std::uint8_t id) { return sim::save_store_course_open(id); };
  env.request = [](const std::optional<std::string>& course) {
    relaunch_request(course, 0, 0, false);
  };
  demo_run_at(world, env);
}

// Replacing the whole resource also clears `requested`, without which neither function could ask
// for another relaunch.
void demo_reset(engine::World& world) { world.insert_resource(DemoState{}); }

void demo_plugin(engine::App& app) {
  boot_register(app, demo_reset);
  namespace sched = engine::schedules;
  app.add_system(sched::UPDATE, "demo_idle_watch", demo_idle_watch).run_if(on_title_course);
  app.add_system(sched::UPDATE, "demo_run", demo_run).run_if(demo_mode_shown);
}

}  // namespace gw::game
