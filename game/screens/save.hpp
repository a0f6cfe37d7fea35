// game/screens/save.hpp: the save file of the front end: the store's load (save file, else a
// memory-card image, else a new game), writing the block back when it changed, the menus'
// everything-open copy, the MEMORY CARD page's reload and forced write, and the league file path.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "services/settings.hpp"
#include "sim/save.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

/// Where the load looks, and how it may act.
struct SaveSources {
  sim::SaveTables tables;
  std::optional<std::filesystem::path> save_path;
  std::vector<std::filesystem::path> cards;  // candidate card images, in order
  bool tool_run = false;                     // tool runs never move or write the save file
  std::uint32_t seed = 1;                    // PsRand seed of a new game (save_clock_seed)
};

/// A new game's seed from the clock: nanoseconds since 1970 modulo 2^32; 1 before 1970.
std::uint32_t save_clock_seed(std::chrono::system_clock::time_point now);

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
/// `save.bin` → `save.bin.bad`, or the first free `save.bin.bad.N` (N up to 999) when that name
/// is taken. A name that cannot be examined is the error (it is never taken for free), as is the
/// lack of any free name.
std::expected<std::filesystem::path, std::error_code> save_set_aside_path(
    const std::filesystem::path& save_path);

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

/// Player 1's kart as the race result reads it.
struct RaceResultKart {
  std::uint8_t place = 0;  // 1 = first
  std::uint8_t finished = 0;
  std::uint8_t stunt_counter = 0;
  std::uint8_t kart_id_a = 0;
  std::uint8_t kart_id_b = 0;
};

/// The identity bytes of player 2's kart (the first entry of the session's kart list).
struct RaceResultKartIds {
  std::uint8_t kart_id_a = 0;
  std::uint8_t kart_id_b = 0;
};

/// What the race result reads from the running session; the per-tick driver fills it.
struct RaceResultInput {
  std::uint8_t players = 1;
  std::int16_t game_mode = 0;
  std::uint16_t context_flags = 0;
  std::uint16_t secret_race = 0;
  std::uint16_t course_kind = 0;  // 2 = arena, 3 = stunt course
  std::int32_t best_lap_time = 0;
  std::uint8_t best_lap_player = 0;  // 0 = player 1, 1 = player 2
  std::uint32_t secret_bits = 0;
  std::uint32_t character_bits = 0;
  std::vector<std::uint32_t> flag_set_words;  // two per flag set; missing words count as 0
  std::uint8_t setup_secrets = 0;
  std::uint8_t setup_no_catchup = 0;
  std::uint16_t mark_allowed = 0;
  std::optional<std::size_t> stunt_goal_count;  // entries of the stunt goal list, when present
  RaceResultKart player1;
  std::optional<RaceResultKartIds> player2;  // none when the kart list is empty
};

/// Carries the race's achievements into the store's block (messages to the standard error
/// stream); true when the block changed. The caller holds the store.
bool save_race_result_in(sim::SaveStore& store, const RaceResultInput& in,
                         std::optional<sim::SlotRef> slot, bool counts);
/// save_race_result_in on the process-wide store, under its lock.
bool save_race_result(const RaceResultInput& in, std::optional<sim::SlotRef> slot, bool counts);

}  // namespace gw::game
