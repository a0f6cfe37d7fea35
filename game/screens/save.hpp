// game/screens/save.hpp: the save file of the front end: the store's load (save file, else a
// memory-card image, else a new game), writing the block back when it changed, the menus'
// everything-open copy, the MEMORY CARD page's reload and forced write, and the league file path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "shell/settings.hpp"
#include "sim/save.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

/// Where the load looks, and how it may act.
struct SaveSources {
  sim::SaveTables tables;
  std::optional<std::filesystem::path> save_path;
  std::vector<std::filesystem::path> cards;  // candidate card images, in order
  bool tool_run = false;                     // tool runs never move or write the save file
  std::uint64_t clock_nanos = 1;             // nanoseconds since 1970 for a new game's seed
};

/// The store built from the sources (the messages go to the standard error stream).
sim::SaveStore save_load_from(const SaveSources& sources);
/// The store's once-only load for this process (disc, executable, paths from the arguments).
sim::SaveStore save_load();
/// Installs save_load and the current-course lookup into the process-wide store.
void save_install();

/// Copies the eight option bytes from the settings into the block.
void save_apply_options(sim::SaveBlock& block, const Settings& settings);
/// save_write on a given store (what the process-wide one runs under its lock).
void save_write_in(sim::SaveStore& store, const Settings& settings, bool tool_run);
/// `save.bin` → `save.bin.bad`, or the first free `save.bin.bad.N` when that name is taken.
std::filesystem::path save_set_aside_path(const std::filesystem::path& save_path);

void save_write();
sim::ProgressResult save_progress_and_write();
sim::SaveBlock save_with_unlock_all();
bool save_reload();
bool save_write_forced();
/// The league file: beside the --save file, else beside the executable.
std::optional<std::filesystem::path> save_paths();
std::optional<std::filesystem::path> save_league_path(
    const std::optional<std::filesystem::path>& save_arg,
    const std::optional<std::filesystem::path>& exe_path);

}  // namespace gw::game
