// game/screens/charselect.hpp: CHARACTER SELECT for one player or two side by side (each with
// their own pad), the league start it may lead to, and the turning preview karts behind it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "screens/league.hpp"
#include "screens/menus.hpp"
#include "sim/exe.hpp"
#include "sim/session.hpp"

namespace gw::game {

// ---- the page ------------------------------------------------------------------------------

/// What confirming or leaving the page reaches outside the menus' state: the executable and a
/// clock seed to draw a new league's racers, the league file (written, removed) and the warning
/// of a draw that failed.
struct CharSelectLinks {
  std::function<sim::ExeText()> exe;
  std::function<std::uint32_t()> seed;
  std::function<void(const LeagueRecord&)> write_league;
  std::function<void()> remove_league;
  std::function<void(const std::string&)> warn;
};
/// The process's: the disc's executable, clock_seed, league_write_file, league_file_delete and
/// the standard error stream.
CharSelectLinks char_select_links();

/// The page's column of one player: x 256 alone, else 128 (player 1) and 384 (player 2).
void menu_char_select_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);

/// The page's step: its own cursors (player 2's presses from the stored held word in the
/// two-player form), the picks, back and confirm.
void menu_char_select_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                               const CharSelectLinks& links, MenuEffects& out);
void menu_char_select_input(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                            MenuEffects& out);

// ---- the preview karts ---------------------------------------------------------------------

/// The last racer made for the preview: its (character, vehicle) pair and kart record.
struct PreviewCache {
  std::mutex lock;
  std::optional<std::array<std::uint8_t, 2>> pair;
  std::vector<std::uint8_t> record;
};
/// The process's cache: empty at start, kept across soft relaunches.
PreviewCache& preview_cache();

/// Makes a racer's kart record for a pair; none when it cannot (no disc, no model…).
using PreviewMaker = std::function<std::optional<std::vector<std::uint8_t>>(
    const sim::SimSession&, std::uint8_t character, std::uint8_t vehicle)>;
/// The process's maker: the default disc, then session_make_racer (a failure is silent).
PreviewMaker preview_maker_default();

/// The record of (character, vehicle): the cached one when the pair is the cache's, else made
/// and cached. The cache's lock is held throughout, the making included; a failure gives none
/// and leaves the cache as it was.
std::optional<std::vector<std::uint8_t>> menus_kart_preview_in(PreviewCache& cache,
                                                               const PreviewMaker& make,
                                                               const sim::SimSession& session,
                                                               std::uint8_t character,
                                                               std::uint8_t vehicle);
std::optional<std::vector<std::uint8_t>> menus_kart_preview(const sim::SimSession& session,
                                                            std::uint8_t character,
                                                            std::uint8_t vehicle);

/// One preview kart: its kart slot (0 player 1, 1 player 2) and placed record.
struct PreviewKart {
  std::uint8_t slot = 0;
  std::vector<std::uint8_t> record;
  bool operator==(const PreviewKart&) const = default;
};

/// The frame's preview karts, slot 0 first: player 1's from the session's own record (ahead, or
/// to the left when two choose), player 2's from `second` (to the right); a confirmed player's
/// kart is not shown. A kart whose character is not open is black; one whose vehicle its
/// character may not drive (when the set-up asks the vehicle) has black colour factors.
std::vector<PreviewKart> menus_preview_models(
    const MenuState& s, const sim::SimSession& session,
    const std::optional<std::vector<std::uint8_t>>& second);

/// The league's karts lined up on the Standings page, slot i the i-th of the line, turning with
/// `clock`: by the last race (`finish`) or by points (most first, ties to the lower racer), the
/// first three with two players, else six, each drawn from the session's own record with its
/// racer's (character, vehicle). A `finish` entry above 5 (a hand-edited file) names no racer
/// and is left out of the line.
std::vector<PreviewKart> menus_league_karts(const LeagueRecord& league, bool by_last_race,
                                            const sim::SimSession& session, std::uint32_t clock);

/// A copy of `source` (at least 1203 bytes) put `offset` (view units, x scaled by 5/8, all over
/// `divisor` / 4096) in front of the session's camera, turned by `angle` and the spin of
/// `spin_source` (a turn every 256 counts), carrying `character` and `vehicle`.
std::vector<std::uint8_t> preview_kart_place(const sim::SimSession& session,
                                             std::span<const std::uint8_t> source,
                                             std::uint8_t character, std::uint8_t vehicle,
                                             const std::array<std::int64_t, 3>& offset,
                                             std::int32_t angle, std::uint32_t spin_source,
                                             std::int64_t divisor);

}  // namespace gw::game
