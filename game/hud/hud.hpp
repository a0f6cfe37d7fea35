// game/hud/hud.hpp: the HUD plugin, its resources and records, the snapshots that copy what the
// HUD shows out of the running session, and the per-frame systems that turn the session, a
// replay or a captured RAM image into the HUD builders' inputs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "assets/hud_items.hpp"
#include "assets/hud_numbers.hpp"
#include "assets/hud_prim.hpp"
#include "engine/app/app.hpp"
#include "sim/mem.hpp"
#include "sim/session.hpp"

namespace gw::game {

// ---- panels ----------------------------------------------------------------------------------

/// The gate-score values of a kart on a gate course.
struct GateScore {
  std::uint32_t marker_a = 0;  // the first two gate markers, 0 where there are fewer
  std::uint32_t marker_b = 0;
  std::int32_t position = 0;  // segment x 128 + position in it
  std::int32_t time = 0;      // ticks of 1/300 s
  std::int32_t time_flags = 0;
  std::int32_t record_time = 0;
  std::int32_t split_base = 0;
  std::uint16_t gates = 0;
  std::uint16_t flags = 0;      // the race's HUD flag word
  std::uint16_t own_flags = 0;  // the kart's marker flags
  std::uint8_t marker_count = 0;
  std::uint8_t own_character = 0;
  std::uint8_t place = 0;
  std::uint8_t badge_place = 0;
  bool operator==(const GateScore&) const = default;
};

/// The gate-score panel; `valid` 0 = absent. Absent panels compare equal whatever they hold.
struct StuntScorePanel {
  std::uint32_t valid = 0;
  GateScore score;
  bool operator==(const StuntScorePanel& o) const;
};

/// The race panel; `valid` 0 = absent. Absent panels compare equal whatever they hold.
struct RacePanel {
  std::uint32_t valid = 0;
  std::int32_t time_flags = 0;
  std::int32_t time = 0;
  std::int32_t record_time = 0;
  std::int32_t clock = 0;
  std::int16_t gain = 0;
  std::int16_t loss = 0;
  std::int16_t score = 0;
  std::uint16_t mode_flags = 0;
  std::array<std::int16_t, 3> rivals{};  // the rivals' losses, unused slots 0
  std::uint8_t count_b = 0;
  std::uint8_t badge_place = 0;
  std::uint8_t place = 0;
  std::uint8_t msg_key = 0;
  std::uint8_t rival_count = 0;  // 0..3
  bool operator==(const RacePanel& o) const;
};

/// The stunt panel (player 1 only); `extra_on` 2 = absent. The extra marker counts only with
/// `extra_on` 1 and the score only with `score_on` 1, in comparisons too.
struct StuntPanel {
  std::uint32_t extra_on = 2;
  std::uint32_t extra_x = 0;
  std::uint32_t extra_z = 0;
  std::uint32_t special_position = 0;
  std::uint32_t score_on = 0;
  GateScore score;
  std::int32_t count_a = 0;
  std::int32_t count_b = 0;
  std::int32_t count_c = 0;
  std::uint32_t end_time = 0;
  std::uint16_t counter_flags = 0;
  std::uint16_t icon_b_angle = 0;
  std::uint8_t is_stunt_kind = 0;
  std::uint8_t icon_c = 0;
  std::uint8_t icon_b = 0;
  std::uint8_t result = 0;
  bool operator==(const StuntPanel& o) const;
};

/// A lap summary's presence byte: 1 present, 2 absent.
inline constexpr std::uint8_t SUMMARY_PRESENT = 1;
inline constexpr std::uint8_t SUMMARY_ABSENT = 2;

/// Two summaries are equal when both are absent or both present with equal contents.
bool hud_summary_equal(const assets::LapSummary& a, const assets::LapSummary& b);

// ---- resources and records -----------------------------------------------------------------

/// The HUD values of the latest simulated tick, written by the tick driver after every live
/// tick; `valid` stays 0 while no live session runs.
struct HudFrame {
  std::uint32_t valid = 0;
  std::uint32_t race_clock = 0;  // ticks of 1/300 s
  StuntScorePanel stunt_score;
  RacePanel race;
  StuntPanel stunt;
  assets::LapSummary summary{.state = SUMMARY_ABSENT};
  std::uint32_t msg_timer = 0;  // 0 = no message
  std::uint32_t msg_length = 300;
  std::uint8_t intro_name_on = 0;
  std::uint8_t intro_name = 0;
  std::uint8_t laps = 3;  // 1..99
  std::uint8_t race_mode = 1;
  bool operator==(const HudFrame&) const = default;
};

/// What one player's HUD shows in one display frame.
struct PlayerHud {
  StuntScorePanel stunt_score;
  RacePanel race;
  StuntPanel stunt;  // always absent in a two-player HUD
  assets::LapSummary summary{.state = SUMMARY_ABSENT};
  std::uint32_t msg_timer = 0;
  std::uint32_t msg_length = 0;
  std::uint32_t race_clock = 0;
  std::uint16_t cross_on = 0;     // 1 while a message shows
  std::uint16_t cross_value = 0;  // with cross_on: record word 1094 (the presses)
  std::uint8_t cross_dir = 0;     // with cross_on: record byte 1242 (the start button)
  std::uint8_t intro_name_on = 0;
  std::uint8_t intro_name = 0;
  std::uint8_t finished = 0;
  std::uint8_t race_mode = 0;
  std::uint8_t lap = 0;  // counted from 0
  std::uint8_t laps = 0;
  std::uint8_t place = 0;  // the shown place, 1..6
  std::uint8_t badge_semi = 0;
  /// Field by field; the panels as their own comparisons say (absent contents do not count).
  bool operator==(const PlayerHud& o) const;
};

/// Player 1's HUD as last shown; rewritten only when it changes.
struct HudView {
  std::optional<PlayerHud> hud;
};

/// An optional colour of the item HUD's gauges.
struct GaugeTint {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const GaugeTint&) const = default;
};

/// One player's item-HUD input.
struct ItemHudInput {
  std::vector<std::uint8_t> record;        // the player kart's 1284-byte record
  std::vector<assets::MapMarker> markers;  // one per kart, the player's first
  std::uint32_t special_present = 0;
  std::uint32_t special_x = 0;
  std::uint32_t special_z = 0;
  std::uint32_t special_progress = 0;
  std::uint64_t player_count = 1;  // at least 1
  std::optional<GaugeTint> gauge_tint;
  std::uint32_t frame_counter = 0;
  std::uint32_t icon_counter = 0;
  std::array<std::int16_t, 2> slot_sizes{};
  std::uint32_t race_clock = 0;
  std::uint32_t msg_timer = 0;
  std::int16_t view = 0;  // below 7 the ring is drawn through camera_matrix
  std::int16_t banner_slide = -1;
  std::uint16_t banner_timer = 0;
  std::uint8_t banner_owner = 0;
  std::array<std::int16_t, 9> camera_matrix{};  // row by row
  std::uint16_t hud_flags = 0;
  std::uint8_t race_mode = 0;
  std::uint8_t course = 0;
  bool operator==(const ItemHudInput&) const = default;
};

/// Player 1's item-HUD input, recomputed every display frame.
struct ItemHudView {
  std::optional<ItemHudInput> input;
};

/// The two-player HUD's input. The resource is in the world only while two players race live.
struct SplitHud {
  std::array<ItemHudInput, 2> items;
  std::array<PlayerHud, 2> players;
  std::uint32_t result_on = 0;  // 1 in game mode 10
  std::uint32_t result_time = 0;
  std::uint8_t team_byte = 0;
  bool operator==(const SplitHud&) const = default;
};

/// What another screen wants drawn instead of the race HUD; only the menus write it.
struct OverlayPrims {
  std::optional<std::vector<assets::HudPrim>> prims;
  std::uint8_t with_items = 0;  // 1: the item HUD of ItemHudView behind the overlay
  std::uint8_t no_spread = 0;   // 1: not spread over a wide window
};

/// The item view's slot animation: the two slots' drawn sizes and the tick they were set at.
struct HudViewAnim {
  std::array<std::int16_t, 2> slot_size{16, 28};
  std::int32_t last_tick = 0;
};

// ---- race texts and panels (pure builders, 512 x 240 HUD space, front to back) ------------

/// One player's race messages, intro, place badge with lap counter and race clock, or the
/// results panel once the race is over.
std::vector<assets::HudSprite> hud_race_texts(const assets::HudTables& t, const PlayerHud& hud);

/// The results panel of `summary` at (x, y); `compact` leaves out the name banner and notice.
std::vector<assets::HudSprite> hud_results_panel(const assets::HudTables& t, const PlayerHud& hud,
                                                 const assets::LapSummary& summary,
                                                 std::int32_t x, std::int32_t y, bool compact);

/// The stats panel of a race panel at (x, y); with `flag` 1 only the winner shows a time line.
std::vector<assets::HudSprite> hud_stats_panel(const assets::HudTables& t, const RacePanel& panel,
                                               std::int32_t x, std::int32_t y, std::uint8_t flag);

// ---- item slots and item box ----------------------------------------------------------------

/// The two item slots centred on (48, y - 14) and (48, y + 14), icons over their boxes. A kart
/// record shorter than 1284 bytes stops the program.
std::vector<assets::HudPrim> item_slots(const assets::HudItemTables& t, const ItemHudInput& input,
                                        std::int32_t y);

/// The item box at the right edge around row y: glows, back plate, sliding sprites, level bar.
/// A kart record shorter than 1284 bytes stops the program.
std::vector<assets::HudPrim> item_box(const assets::HudItemTables& t, const ItemHudInput& input,
                                      std::int32_t y);

/// A player's item group: badge, item messages, slots, box, and a fifth list left empty.
using PlayerItemGroup = std::array<std::vector<assets::HudPrim>, 5>;

/// The badge and, while the player races without a message, the item messages (one-player
/// layout), the slots at 45 and the box at 48. A kart record shorter than 1284 bytes stops.
PlayerItemGroup player_item_group(const assets::HudTables& ht, const assets::HudItemTables& t,
                                  const ItemHudInput& input);

/// The badge, item messages, slots and box in one list, whatever the race state.
std::vector<assets::HudPrim> overlay_item_group(const assets::HudTables& ht,
                                                const assets::HudItemTables& t,
                                                const ItemHudInput& input);

// ---- item messages and banner --------------------------------------------------------------

/// The banner with its portraits, the gauge ring and the message line or spinner of one player
/// (player 0 top, 1 bottom in the two-player layout). A kart record shorter than 1284 bytes stops.
std::vector<assets::HudPrim> item_messages(const assets::HudTables& ht,
                                           const assets::HudItemTables& t,
                                           const ItemHudInput& input, bool two_player,
                                           std::uint8_t player);

/// The gauge ring around (256, y) turned by `angle`, in the world through the camera or flat,
/// with its caption first when the record asks for it; nothing outside race modes 1, 2, 7, 20.
std::vector<assets::HudPrim> hud_gauge_ring(const assets::HudTables& ht,
                                            const assets::HudItemTables& t,
                                            const ItemHudInput& input, std::int32_t y,
                                            std::int32_t angle, bool two_player);

// ---- minimap and progress bar ---------------------------------------------------------------

/// A world position (x, z) to mark on the minimap.
struct MapSpot {
  std::int32_t x = 0;
  std::int32_t z = 0;
  bool operator==(const MapSpot&) const = default;
};

/// The course's minimap at the right edge, centred on row 120 or resting on row 225: every
/// kart's arrow (the players' blink) or wobbling character, the extra marker, the special of
/// race mode 20, then the map. Nothing for a course without a map, or whose map record has no
/// extent in x or z.
std::vector<assets::HudPrim> minimap(const assets::HudItemTables& t, const ItemHudInput& input,
                                     const std::optional<MapSpot>& extra, bool centred);

/// The progress bar of a gate course from x 128 to 384 (`lower`: the two-player middle strip):
/// the karts' markers, the course sprite at `special_position` when `special` is 1, the special
/// of race mode 20, the two flag markers, then the bar.
std::vector<assets::HudPrim> progress_bar(const assets::HudItemTables& t, const ItemHudInput& input,
                                          const GateScore& score, std::uint8_t special,
                                          std::int32_t special_position, bool lower);

// ---- snapshots (the session is only read) ----------------------------------------------------

// The kart of a snapshot: index 0 is the player's kart, 1 the first kart-list entry (player 2's
// in a two-player race). Index 1 with an empty kart list, or any other index, stops the program.
// `course` is the current course's id (30: the title, where no race or stunt panel shows).

StuntScorePanel hud_snapshot_stunt_score(const sim::SimSession& s, std::uint8_t index);
RacePanel hud_snapshot_race(const sim::SimSession& s, std::uint8_t index, std::uint8_t course);
/// Always player 1's.
StuntPanel hud_snapshot_stunt(const sim::SimSession& s, std::uint8_t course);
assets::LapSummary hud_snapshot_standings(const sim::SimSession& s, std::uint8_t index);
/// A player's HUD straight from the session (the two-player HUD): message and lap count from
/// `frame`, no stunt panel and no intro name.
PlayerHud hud_player_snapshot(const sim::SimSession& s, const HudFrame& frame,
                              std::uint8_t index, std::uint8_t course);
/// The tick driver's step after every live tick: player 1's values into `frame`; while another
/// panel shows, the lap summary gives way (in game mode 10 to an empty one holding the result
/// time).
void hud_frame_fill(const sim::SimSession& s, HudFrame& frame, std::uint8_t course);

// ---- views -----------------------------------------------------------------------------------

/// One step of the slot animation at tick `t` (game VBlanks) moving `step` (at least 1) per
/// tick: the slots swap emphasis every 60 VBlanks, a tick going back resets them.
void hud_slot_animate(HudViewAnim& anim, std::int32_t t, std::int32_t step);

/// The markers of the first `count` kart records in a captured RAM image (slot 0 first).
std::vector<assets::MapMarker> ram_kart_markers(const sim::PsMem& ram, std::uint32_t count);

/// Player 1's item-HUD input read from a captured RAM image at the game's own addresses.
ItemHudInput hud_item_input_from_ram(const sim::PsMem& ram);

/// Update: player 1's PlayerHud into HudView, written only when it differs from the stored one.
/// Nothing without a newest kart record.
void hud_view_update(engine::World& world);

/// Update: player 1's ItemHudInput into ItemHudView from the live session, the replay or the
/// capture's RAM (a captured frame without RAM keeps the last input).
void hud_item_view_update(engine::World& world);

/// Update: SplitHud while two players race live with an item view and a kart list; removed
/// otherwise.
void hud_split_update(engine::World& world);

/// Inserts the HUD's resources at their start values (at start and every soft relaunch).
void hud_setup(engine::World& world);

/// HudPlugin: registers hud_setup and adds the view systems to Update.
void hud_plugin(engine::App& app);

// ---- counters column and time panel ----------------------------------------------------------

/// The stunt panel's counters at the left edge (x 48), stacked upwards from y 210: the first
/// count in its frame, the second under an icon record's icon, the third under the pulsing sprite
/// of course record `icon_c`; `counter_flags` bit 3 drops the first row, bit 4 the second, bit 2
/// ends after the second. A byte past the icon or course-sprite table reads as 1 (a divisor as
/// 4, a third-row width or height as 0). A kart record is not read.
std::vector<assets::HudPrim> counters_column(const assets::HudTables& ht,
                                             const assets::HudItemTables& t,
                                             const ItemHudInput& input, const StuntPanel& state);

/// A gate time as m:ss.hh centred on (x, y) with its label left of it, the split behind
/// `split_base` right of it from place 2 on, then the place badge (compact) or the footer at
/// (x, 30). A time of 180000 ticks shows the no-time text instead.
std::vector<assets::HudSprite> time_panel(const assets::HudTables& ht, const GateScore& score,
                                          std::int32_t x, std::int32_t y, bool compact);

// ---- item-HUD race layer and gauges -------------------------------------------------------------

/// The bar gauge of the kart record's control lock (i16 at 1086: 0 full, 999 almost empty) at
/// (x, y): the fill while the level is at most 999, the frame in `gauge_tint`, the border. A kart
/// record shorter than 1284 bytes stops the program.
std::vector<assets::HudPrim> hud_bar_quads(const ItemHudInput& input, std::int32_t x,
                                           std::int32_t y);

/// A rival's level gauge centred on (x, y); a level of 1000 or more shows "_" instead.
std::vector<assets::HudPrim> hud_level_gauge(const assets::HudTables& ht, std::int16_t level,
                                             std::int32_t x, std::int32_t y);

/// The rivals' wobbling portraits along y 60, the player's own marker skipped; only for one
/// player with at least two markers and `hud_flags` bit 4 clear.
std::vector<assets::HudPrim> hud_racer_icons(const assets::HudItemTables& t,
                                             const ItemHudInput& input);

/// A wobbling portrait per character byte, bottom edges on y - 1, from x on 64 apart; the wobble
/// starts at (counter & 31) x 128. A character past the 48 racer rows reads its row as 0.
std::vector<assets::HudPrim> hud_item_icons(const assets::HudItemTables& t, std::int32_t x,
                                            std::int32_t y,
                                            std::span<const std::uint8_t> characters,
                                            std::uint32_t counter);

/// The two flag icons of a lap summary's `extra` (low byte right, high byte left); nothing
/// without `extra`.
std::vector<assets::HudPrim> hud_flag_icons(const assets::HudItemTables& t,
                                            const assets::LapSummary& summary);

/// A list parted into its sprites left of x 128 and everything else, each in list order.
struct HudLeftSplit {
  std::vector<assets::HudPrim> left;
  std::vector<assets::HudPrim> rest;
};
HudLeftSplit hud_split_left(std::span<const assets::HudPrim> prims);

/// One player's screen when the HUD carries a race panel: the group badge, then with rivals the
/// item pieces, rival level gauges, minimap and countdown, the result heading or the keyed
/// message; without rivals the item pieces or the stats panel, minimap, race clock and the race
/// messages with the rival portraits.
std::vector<assets::HudPrim> hud_race_panel_layer(const assets::HudTables& ht,
                                                  const assets::HudItemTables& t,
                                                  const PlayerHud& hud, const ItemHudInput& input,
                                                  const RacePanel& panel);

// ---- one-player and two-player HUD -------------------------------------------------------------

/// The one-player HUD of a display frame, front to back: the stunt HUD when the stunt panel is
/// present, else the gate HUD for the stunt score panel, else the race panel layer, else the race
/// texts interleaved with the item pieces in the game's depth order.
std::vector<assets::HudPrim> one_player_hud(const assets::HudTables& ht,
                                            const assets::HudItemTables& t, const PlayerHud& hud,
                                            const ItemHudInput& input);

/// The split-screen HUD: player 0's half (top), player 1's half (bottom), then the strip across
/// the middle, whose state comes from player 0. A kart record shorter than 1284 bytes stops the
/// program.
std::vector<assets::HudPrim> two_player_hud(const assets::HudTables& ht,
                                            const assets::HudItemTables& t, const SplitHud& split);

}  // namespace gw::game
