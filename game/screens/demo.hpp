// game/screens/demo.hpp: the attract demo. Left alone on the title (or on one of its quiet menu
// pages) for 1800 VBlanks, the game relaunches into a race the computer drives with "DEMO" over
// it; START, or a minute of race clock, leaves it again. The race itself is set up by the race
// shell, which reads --demo as well.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/hud.hpp"
#include "assets/hud_prim.hpp"
#include "engine/app/app.hpp"
#include "screens/menus.hpp"
#include "sim/course.hpp"
#include "sim/tables.hpp"

namespace gw::game {

/// The demo's resource, fresh at start and at every soft relaunch.
struct DemoState {
  std::optional<assets::HudTables> hud;  ///< read on a demo run's first frame
  bool started = false;                  ///< the idle watch has seen a frame
  std::int32_t last_vblank = 0;
  std::int32_t idle = 0;        ///< VBlanks without a press that counts
  std::uint16_t prev_pad = 0;   ///< both players' held words, ORed, of the previous frame
  bool requested = false;       ///< this plugin asked for a relaunch (no retry until the next)
};

/// The buttons whose new press keeps the title awake: START, the four directions, triangle and
/// cross. Circle, square, select and the shoulders never do.
inline constexpr std::uint16_t DEMO_IDLE_MASK = 0x50F8;
/// Idle VBlanks after which the demo starts.
inline constexpr std::int32_t DEMO_IDLE_VBLANKS = 1800;
/// The race clock (1/300 s) a demo race may run: one minute.
inline constexpr std::int32_t DEMO_RACE_CLOCK_LIMIT = 18000;
/// "PRESS START" shows in a demo from this VBlank on.
inline constexpr std::uint32_t DEMO_BLINK_FROM = 32;

/// The pages the demo may start from: none (the bare title), Main, Options and Leagues.
bool demo_page_allowed(MenuPage page);

/// The value of --demo-recent: up to three comma-separated numbers 0..255 (a leading '+' allowed);
/// a missing, empty or unreadable part, or one above 255, leaves its slot at 0xFF.
sim::RecentCourses demo_recent_parse(std::optional<std::string_view> value);

/// "[a, b, c]".
std::string demo_recent_text(const sim::RecentCourses& recent);

/// What keeps the demo from starting: a tool run, a key or screenshot script, --title-shot or
/// --no-demo in the arguments in force.
bool demo_blocked_in(std::span<const std::string> args, bool scripts);

/// The relaunch into a demo of `course`: the rewritten list without its character and vehicle
/// options, then "--course", the name, "--skip-title", "--demo" and "--demo-recent" "a,b,c".
std::vector<std::string> demo_relaunch_args(std::span<const std::string> current,
                                            const std::string& course,
                                            const sim::RecentCourses& recent);

/// What the idle watch needs once the demo is due.
struct DemoWatchEnv {
  bool blocked = false;
  sim::RecentCourses recent;
  std::array<std::uint8_t, 4> world6{};  ///< the save's slot flags of world 6 (1 open)
  std::span<const sim::CourseRow> races;
  std::vector<std::string> args;  ///< the arguments in force
  /// Hands the arguments to the pending relaunch (no movie).
  std::function<void(std::vector<std::string>)> store;
};

/// Counts idle VBlanks on the title and, once 1800 have passed on an allowed page, picks the next
/// demo course from the executable's byte stream (read from a copy of the session's cursor) and
/// requests the relaunch into it. `env` is asked for only then.
void demo_idle_watch_at(engine::World& world, const std::function<DemoWatchEnv()>& env);
void demo_idle_watch(engine::World& world);

/// What a demo run's frame needs besides the world.
struct DemoRunEnv {
  /// The HUD tables of the disc's executable (none when they cannot be built).
  std::function<std::optional<assets::HudTables>()> load_hud;
  bool movie = false;           ///< a movie is requested or playing
  std::uint8_t load_phase = 0;  ///< a load is under way unless 0
  const sim::CourseRow* course = nullptr;  ///< the course the demo shows
  std::function<bool(std::uint8_t course_id)> course_open;
  /// The relaunch into the named course's menus, or onto the title with none.
  std::function<void(const std::optional<std::string>& course)> request;
};

/// The demo's texts, and its end: START (to the course's menus when the save has the course open,
/// else to the title) or a race clock past one minute or a finished race (to the title).
void demo_run_at(engine::World& world, const DemoRunEnv& env);
void demo_run(engine::World& world);

/// The reset run at start and at every relaunch: a fresh DemoState.
void demo_reset(engine::World& world);

/// DemoPlugin: the reset (registered with the boot list), demo_idle_watch on the title course and
/// demo_run in a demo run.
void demo_plugin(engine::App& app);

}  // namespace gw::game
