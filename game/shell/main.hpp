// game/shell/main.hpp: the program's start-up: console, fatal-error hook, the run's disc image
// (settings, GWR_DISC, game.toml or the disc picker) and the background disc check, then the
// application: its window, its plugins and systems in their fixed order, and the run loop.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/app/app.hpp"
#include "engine/app/runner.hpp"
#include "services/settings.hpp"

namespace gw::game {

/// The window's title.
inline constexpr std::string_view WINDOW_TITLE = "Gearwhirl Racing";

/// The path of a disc image that opened, or the reason none did.
struct DiscResolved {
  std::string track_path;
};
struct DiscUnresolved {
  std::string reason;
};

/// Settles GWR_DISC from the `disc` setting (unless --disc was given) and opens the image. An
/// image without a readable game executable is unresolved ("the disc image {path} is not the
/// game's: {problem}"), so start-up shows the picker rather than stopping on it.
std::variant<DiscResolved, DiscUnresolved> disc_resolve(const Settings& settings);

/// The disc step of start-up: GWR_DISC from --disc, the run's image (the disc picker when none
/// opens), and the background disc check on its track. Returns the track path at once; the check
/// goes on by itself.
std::string program_disc_startup();

/// The fixed clock's rate in ticks a second: 30 for --replay or --replay-capture (each with its
/// value), otherwise the `logic_hz` setting (30 when exactly "30", else 60).
std::uint32_t app_rate_hz(std::span<const std::string> args, const Settings& settings);

/// The window as the settings ask for it: the title, `settings_window_size`, borderless full
/// screen only when `fullscreen` reads true, vsync unless `vsync` reads false, and the render
/// thread one frame behind only when `render_latency` is exactly "normal".
engine::WindowSettings window_config(const Settings& settings);

/// One row of the plugin table. A plugin whose module has not landed yet has no build function;
/// its row keeps its place.
struct PluginRow {
  std::string_view name;
  void (*build)(engine::App&);
};

inline constexpr std::size_t PLUGIN_COUNT = 22;
/// The program's plugins in order of adding. The first three (BootPlugin, ObjectsPlugin,
/// EyesPlugin) are added right after the default plugins, the others after main's early systems.
std::span<const PluginRow, PLUGIN_COUNT> plugin_table();

/// One of main's own systems: the start-up step that adds it, its schedule, its name, and the
/// labels it runs after and before (empty texts are unused). A system whose module has not landed
/// yet has no function; its row keeps its place and its name still orders the others.
struct SystemRow {
  std::uint8_t step;
  std::string_view schedule;
  std::string_view name;
  void (*run)(engine::World&);
  std::array<std::string_view, 2> after;
  std::array<std::string_view, 3> before;
};

/// Main's systems in the order they are added.
std::span<const SystemRow> main_systems_table();

/// Builds the application: the Settings resource, the default plugins with the configured window,
/// the plugins of `plugins` and main's systems in their order, and the fixed clock at `rate_hz`.
void app_build(engine::App& app, const Settings& settings, std::uint32_t rate_hz,
               std::span<const PluginRow, PLUGIN_COUNT> plugins);

/// The whole start-up, then the run loop; returns the process exit code.
int program_main(int argc, const char* const* argv);

}  // namespace gw::game
