// game/screens/league.hpp: the league in progress: its record, the league file that carries it
// across soft relaunches, a new league's courses, and the small list operations that decide who
// finishes where, who is tied, who races a tie-break and which moving-object records a RAM image
// holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kart.hpp"
#include "sim/mem.hpp"
#include "sim/queries.hpp"
#include "sim/save.hpp"
#include "sim/tables.hpp"

namespace gw::game {

/// The racers of a league: 0 is player 1, 1 is player 2 in a two-player league, the others are
/// computer racers.
inline constexpr std::size_t LEAGUE_RACERS = 6;

/// One racer's score of one race: place points, three bonus bytes (0 or 1) and their total.
using RaceScore = sim::AwardRecord;

struct LeagueRecord {
  std::vector<std::uint8_t> tie;  // racers of the tie-break race (0..5); empty when none
  std::array<std::array<std::uint8_t, 2>, LEAGUE_RACERS> karts{};  // per racer: character, vehicle
  std::array<std::uint8_t, LEAGUE_RACERS> courses{};  // the six races' courses, in order
  std::array<std::uint8_t, LEAGUE_RACERS> points{};   // per racer, saturating at 255
  std::array<RaceScore, LEAGUE_RACERS> last{};        // per racer, the last race's scores
  std::array<std::uint8_t, LEAGUE_RACERS> finish{0, 1, 2, 3, 4, 5};  // racers, finishing order
  bool started = false;      // only a started league scores a finished race
  std::uint8_t league = 0;   // 0..3
  std::uint8_t race = 0;     // 0..5 the races, 6 a tie-break race, 7 over
  std::uint8_t players = 1;  // human players, 1 or 2
  bool operator==(const LeagueRecord&) const = default;
};

// ---- the league file ("league.txt") --------------------------------------------------------

/// The file's whole text: one "key value" line per field, "tie" left out when it is empty.
std::string league_text_render(const LeagueRecord& record);
/// The record a file's text holds, or none (a line without a space, a blank line included; too
/// few numbers for a known key; `league` above 3 or `race` above 7). Unknown keys are ignored.
std::optional<LeagueRecord> league_text_parse(std::string_view text);

/// The league of a run with these arguments from the file at `path`: none without "--league",
/// without a path, or when the file is missing, unreadable, not UTF-8 or not a league.
std::optional<LeagueRecord> league_file_read_from(std::span<const std::string> args,
                                                  const std::optional<std::filesystem::path>& path);
/// Writes the file (under a temporary name, then moved over it); nothing in a tool run or
/// without a path. A failed write returns its warning "league: cannot write {path}: {error}".
std::optional<std::string> league_write_file_to(const LeagueRecord& record,
                                                const std::optional<std::filesystem::path>& path,
                                                bool tool_run);
/// Removes the file, ignoring every error; nothing in a tool run or without a path.
void league_file_delete_at(const std::optional<std::filesystem::path>& path, bool tool_run);

/// The same for this run: its arguments, the file beside the --save file (else beside the
/// executable); the warning of a failed write goes to the standard error stream.
std::optional<LeagueRecord> league_file_read();
void league_write_file(const LeagueRecord& record);
void league_file_delete();

/// A fresh record of league `league`: leagues 0..2 race their six courses of the league course
/// table; league 3 (and above) six distinct draws from the table's first twelve entries.
LeagueRecord league_new(std::uint8_t league, const sim::SaveTables& tables,
                        const sim::RandomSource& rand);

// ---- orderings and lists -------------------------------------------------------------------

/// The numbers of a value text: pieces of ASCII digits read as 0..255 (leading zeros allowed),
/// in text order; larger numbers are skipped.
std::vector<std::uint8_t> league_parse_numbers(std::string_view text);

/// The league racers in finishing order: per standings row whose kart slot k is below n (cut to
/// the number of rows), k, or in a tie-break race (`race` 6, two or more tied) `tie`[k] (0 past
/// its end).
std::vector<std::uint8_t> league_finish_slots(std::span<const sim::StandingEntry> rows,
                                              std::size_t n, const LeagueRecord& record);

/// The racers first..count-1 whose points equal `target`, in order. A count above six stops the
/// program.
std::vector<std::uint8_t> league_racers_with_points(const LeagueRecord& record, std::size_t first,
                                                    std::size_t count, std::uint8_t target);

/// The first `m` karts (the player's first).
std::vector<const sim::KartState*> league_kart_states(std::span<const sim::KartState> karts,
                                                      std::size_t m);

/// The indices sorted stably by the place byte of the kart state each names, lowest first. An
/// index outside `states` stops the program.
std::vector<std::size_t> league_sort_by_place(std::vector<std::size_t> indices,
                                              std::span<const sim::KartState* const> states);

/// Each racer's (character, vehicle). A racer above 5 stops the program.
std::vector<std::array<std::uint8_t, 2>> league_karts_of(std::span<const std::uint8_t> racers,
                                                         const LeagueRecord& record);

/// The bytes of `first`, then of each group, then of `last` (an empty part adds nothing).
std::vector<std::uint8_t> league_course_pool(
    std::span<const std::uint8_t> first, std::span<const std::array<std::uint8_t, 6>> groups = {},
    std::span<const std::uint8_t> last = {});

/// One draw of the game's generator on the caller's seed: 0..32767, the seed advanced.
std::uint32_t menus_rand(std::uint32_t& seed);

/// The words of `head`, then each flag set first..end-1 as two words (low word first), then the
/// words of `tail`.
std::vector<std::uint32_t> save_flag_sets_collect(std::span<const std::uint32_t> head,
                                                  const sim::SaveBlock& block, std::uint32_t first,
                                                  std::uint32_t end,
                                                  std::span<const std::uint32_t> tail);

// ---- tie and RAM object helpers ------------------------------------------------------------

/// The entries of `tie` that are human racers (below the record's `players`), in order.
std::vector<std::uint8_t> league_tied_humans(std::span<const std::uint8_t> tie,
                                             const LeagueRecord& record);

/// The moving-object records of a RAM image: 44 bytes each from 0x800D75D0.
inline constexpr std::uint32_t RAM_OBJECTS_ADDR = 0x800D75D0;
inline constexpr std::uint32_t RAM_OBJECT_SIZE = 44;
inline constexpr std::uint16_t RAM_OBJECT_EMPTY = 0xFFFF;

struct RamObjectRecord {
  std::int32_t x = 0;    // +0
  std::int32_t y = 0;    // +4
  std::int32_t z = 0;    // +8
  std::int32_t w = 0;    // +16
  std::uint16_t id = 0;  // +20
  std::uint8_t b26 = 0;
  std::uint8_t b27 = 0;
  std::uint8_t b35 = 0;
  std::uint8_t b36 = 0;
  std::uint8_t b37 = 0;
  bool operator==(const RamObjectRecord&) const = default;
};

/// The records first..end-1 whose id is not RAM_OBJECT_EMPTY, in index order; the first failed
/// read is returned.
std::expected<std::vector<RamObjectRecord>, sim::MemError> ram_object_records(const sim::PsMem& mem,
                                                                              std::uint32_t first,
                                                                              std::uint32_t end);

}  // namespace gw::game
