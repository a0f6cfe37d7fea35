// game/shell/main.cpp: the program's start-up and the assembly of the application.
#include "shell/main.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "audio/audio.hpp"
#include "audio/movie.hpp"
#include "audio/sfx.hpp"
#include "base/text.hpp"
#include "disc/check.hpp"
#include "disc/lib.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/schedule_labels.hpp"
#include "engine/platform/desktop.hpp"
#include "engine/platform/os.hpp"
#include "engine/render/plugin.hpp"
#include "fx/effects.hpp"
#include "hud/hud.hpp"
#include "karts/effects_plugin.hpp"
#include "karts/eyes.hpp"
#include "karts/karts.hpp"
#include "picker/discpick.hpp"
#include "scene/animtex.hpp"
#include "scene/lighting.hpp"
#include "scene/movers.hpp"
#include "scene/parts.hpp"
#include "scene/scene.hpp"
#include "scene/scenepush.hpp"
#include "screens/demo.hpp"
#include "screens/ending.hpp"
#include "screens/loading.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "screens/title.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/crash.hpp"
#include "services/datadir.hpp"
#include "services/shot.hpp"
#include "shell/capture.hpp"
#include "shell/driver.hpp"
#include "shell/fps.hpp"
#include "shell/objvis.hpp"
#include "shell/pacing.hpp"
#include "shell/record.hpp"
#include "shell/rumble.hpp"
#include "shell/startup.hpp"
#include "shell/view.hpp"
#include "shell/wintitle.hpp"

namespace gw::game {
namespace {

void show_crash_dialog(std::string_view caption, std::string_view text) {
  engine::show_error_box(caption, text);
}

std::optional<std::string> env_disc() {
  const char* v = std::getenv("GWR_DISC");
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

constexpr std::array<PluginRow, PLUGIN_COUNT> PLUGINS = {{
    {"BootPlugin", boot_plugin_build},
    {"ObjectsPlugin", objects_plugin},
    {"EyesPlugin", eyes_plugin},
    {"FpsPlugin", fps_plugin},
    {"PacingPlugin", pacing_plugin},
    {"HudPlugin", hud_plugin},
    {"LightingPlugin", lighting_plugin},
    {"AnimTexPlugin", animtex_plugin},
    {"EffectsPlugin", effects_plugin},
    {"MoversPlugin", movers_plugin},
    {"ScenePushPlugin", scenepush_plugin},
    {"PartsPlugin", parts_plugin},
    {"KartsPlugin", karts_plugin},
    {"AudioOutPlugin", audio_out_plugin},
    {"SfxPlugin", sfx_plugin},
    {"MenusPlugin", menus_plugin_build},
    {"TitlePlugin", title_plugin},
    {"DemoPlugin", demo_plugin},
    {"EndingPlugin", ending_plugin},
    {"MoviePlugin", movie_plugin},
    {"LoadingPlugin", loading_plugin},
    {"rumble_plugin", rumble_plugin},
}};

// Plugins 1 to 3 come before main's early systems (steps 14 and 15), the rest after them.
constexpr std::size_t EARLY_PLUGINS = 3;

// Each system joins its row with its own module; until then the row holds its place and name.
namespace sched = engine::schedules;
// clang-format off
constexpr std::array<SystemRow, 15> SYSTEMS = {{
    {14, BOOT_SCHEDULE, "scene_load", scene_load, {}, {}},
    {14, BOOT_SCHEDULE, "view_cameras_spawn", view_cameras_spawn, {}, {}},
    {15, sched::FIXED_UPDATE, "race_tick_driver", race_tick_driver, {}, {}},
    {15, sched::FIXED_UPDATE, "ghost_step", ghost_step, {"race_tick_driver"}, {}},
    {18, sched::FIXED_UPDATE, "capture_step", capture_step, {"race_tick_driver"}, {"karts_spawn"}},
    {19, sched::UPDATE, "chase_cameras_follow", chase_cameras_follow, {}, {}},
    {19, sched::UPDATE, "sky_follow_cameras", sky_follow_cameras, {"chase_cameras_follow"}, {}},
    {19, sched::UPDATE, "shot_request_run", shot_request_run,
     {"sky_follow_cameras", "track_objects_visibility"}, {}},
    {19, sched::UPDATE, "player_kart_pose", player_kart_pose, {}, {}},
    {19, sched::UPDATE, "karts_ghost_pose", karts_ghost_pose, {}, {}},
    {19, sched::UPDATE, "window_title_update", window_title_update, {}, {}},
    {19, sched::UPDATE, "track_objects_visibility", track_objects_visibility, {}, {}},
    // The bars are entities: their transforms and visibility must be propagated in the frame
    // that moves them, or a change of the game rectangle reaches the picture a frame late.
    {19, sched::POST_UPDATE, "view_viewports_update", view_viewports_update, {},
     {engine::sets::CAMERA_UPDATE, engine::sets::TRANSFORM_PROPAGATE,
      engine::sets::VISIBILITY_PROPAGATE}},
    {19, sched::POST_UPDATE, "border_bars_update", border_bars_update, {},
     {engine::sets::CAMERA_UPDATE, engine::sets::TRANSFORM_PROPAGATE,
      engine::sets::VISIBILITY_PROPAGATE}},
    {19, sched::LAST, "record_files_at_exit", record_files_at_exit, {}, {}},
}};
// clang-format on

void add_plugin_row(engine::App& app, const PluginRow& row) {
  if (row.build != nullptr) row.build(app);
}

void add_system_rows(engine::App& app, std::uint8_t step) {
  for (const SystemRow& row : SYSTEMS) {
    if (row.step != step || row.run == nullptr) continue;
    engine::SystemConfig config =
        app.add_system(std::string(row.schedule), std::string(row.name), engine::SystemFn(row.run));
    for (const std::string_view label : row.after)
      if (!label.empty()) config.after(std::string(label));
    for (const std::string_view label : row.before)
      if (!label.empty()) config.before(std::string(label));
  }
}

}  // namespace

std::variant<DiscResolved, DiscUnresolved> disc_resolve(const Settings& settings) {
  const std::vector<std::string> args = args_current();
  if (!args_contains(args, "--disc")) {
    const std::string value(base::trim(settings_str(settings, "disc").value_or("")));
    if (!value.empty()) {
      std::filesystem::path path(value);
      if (path.is_relative()) {
        if (const auto dir = data_dir()) path = *dir / path;
      }
      ::setenv("GWR_DISC", path.c_str(), 1);
    }
  }
  const auto disc = disc::disc_open_default();
  if (disc) {
    // Start-up reads the executable first thing: an image without it would stop every start
    // (and a saved one every later start) instead of letting the user choose another.
    if (const auto problem = discpick_game_problem(*disc))
      return DiscUnresolved{fmt::format("the disc image {} is not the game's: {}",
                                        env_disc().value_or(disc->track_path), *problem)};
    return DiscResolved{disc->track_path};
  }
  if (const auto set = env_disc())
    return DiscUnresolved{fmt::format("cannot read the disc image {}: {}", *set, disc.error())};
  return DiscUnresolved{"no disc is set"};
}

std::string program_disc_startup() {
  // Before any thread starts: every later disc lookup of the process reads GWR_DISC.
  if (const auto disc = args_value("--disc")) ::setenv("GWR_DISC", disc->c_str(), 1);
  const auto resolved = disc_resolve(settings_get());
  std::string track;
  if (const auto* none = std::get_if<DiscUnresolved>(&resolved)) {
    // The picker shows its own window, writes the choice into the settings file and returns it
    // (or ends the process when the user quits).
    track = discpick_run(none->reason);
    ::setenv("GWR_DISC", track.c_str(), 1);
    settings_store_reload();
  } else {
    track = std::get<DiscResolved>(resolved).track_path;
  }
  // Hashing a whole track takes a while: the run goes on and the verdict arrives when it is
  // known.
  disc::disc_check_spawn(track, data_file_path(disc::DISC_CHECK_CACHE_NAME));
  return track;
}

std::uint32_t app_rate_hz(std::span<const std::string> args, const Settings& settings) {
  if (args_value_in(args, "--replay-capture") || args_value_in(args, "--replay")) return 30;
  return logic_rate_of(settings);
}

engine::WindowSettings window_config(const Settings& settings) {
  const auto reads = [&](std::string_view key) -> std::optional<bool> {
    const auto text = settings_str(settings, key);
    return text ? settings_parse_bool(*text) : std::nullopt;
  };
  const WindowSize size = settings_window_size(settings);
  engine::WindowSettings out;
  out.title = std::string(WINDOW_TITLE);
  out.width = static_cast<int>(size.width);
  out.height = static_cast<int>(size.height);
  out.fullscreen = reads("fullscreen") == true;
  out.vsync = reads("vsync") != false;
  out.pipelined_rendering = settings_str(settings, "render_latency") == "normal";
  return out;
}

std::span<const PluginRow, PLUGIN_COUNT> plugin_table() { return PLUGINS; }

std::span<const SystemRow> main_systems_table() { return SYSTEMS; }

void app_build(engine::App& app, const Settings& settings, std::uint32_t rate_hz,
               std::span<const PluginRow, PLUGIN_COUNT> plugins) {
  app.insert_resource(Settings{settings});
  if (shot_clock_wanted(args_current())) shot_clock_install(app);
  engine::PluginGroup defaults = engine::default_plugins();
  defaults.add("window", [window = window_config(settings)](engine::App& a) {
    a.add_plugin(engine::WindowPlugin{window});
  });
  defaults.add("render", engine::render::render_plugin);
  app.add_plugins(defaults);

  // The boot list first, so that the race resources the start-up registration inserts exist
  // before any later plugin is built; that registration joins here with the race set-up.
  add_plugin_row(app, plugins[0]);
  boot_register(app, startup_register);
  app.world().resource_mut<engine::FixedTime>().set_timestep_hz(rate_hz);
  for (std::size_t i = 1; i < EARLY_PLUGINS; ++i) add_plugin_row(app, plugins[i]);
  add_system_rows(app, 14);
  add_system_rows(app, 15);
  app.insert_resource(shot_request_from_args(args_current()));
  for (std::size_t i = EARLY_PLUGINS; i < plugins.size(); ++i) add_plugin_row(app, plugins[i]);
  add_system_rows(app, 18);
  add_system_rows(app, 19);
  // Plugins may have put hooks of their own in place; the crash report wraps whatever is there.
  crash_install_hook();
}

int program_main(int argc, const char* const* argv) {
  engine::attach_parent_console();
  args_init(argc, argv);
  // The whole application is built here: an order against a system that is not there is a
  // renamed or lost system, not an order to drop.
  engine::schedule_labels_require_known(true);
  crash_install_hook();
  crash_set_dialog(show_crash_dialog);
  // A run that could not write its results is stopped before it races, not after.
  if (const auto problem = record_output_problem(args_current())) {
    fmt::print(stderr, "{}\n", *problem);
    return 2;
  }
  program_disc_startup();
  const std::uint32_t rate = app_rate_hz(args_current(), settings_get());
  // The menus' start-up is the save store's first user.
  save_install();
  engine::App app;
  capture_insert_from_args(app);
  app_build(app, settings_get(), rate, plugin_table());
  return app.run().code;
}

}  // namespace gw::game
