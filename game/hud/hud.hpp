// game/hud/hud.hpp: the HUD plugin, its resources and records, the snapshots that copy what the
// HUD shows out of the running session, and the per-frame systems that turn the session, a
// replay or a captured RAM image into the HUD builders' inputs.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/hud_items.hpp"
#include "assets/hud_numbers.hpp"
#include "assets/hud_prim.hpp"
#include "assets/raw.hpp"
#include "disc/lib.hpp"
#include "engine/app/app.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/render/assets.hpp"
#include "engine/render/frame.hpp"
#include "fx/psxfx.hpp"
#include "services/settings.hpp"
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
std::vector<assets::HudPrim> progress_bar(const assets::HudItemTables& t,
                                          const ItemHudInput& input, const GateScore& score,
                                          std::uint8_t special, std::int32_t special_position,
                                          bool lower);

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

// ---- drawing: tables, camera and the widened 2-D space -----------------------------------------

/// The render layer the HUD's camera sees and its quads lie on.
inline constexpr unsigned HUD_RENDER_LAYER = 3;
/// The game's screen space the HUD is laid out in.
inline constexpr float HUD_WIDTH = 512;
inline constexpr float HUD_HEIGHT = 240;

/// A pooled quad of the HUD's drawing (marker).
struct HudQuad {};

/// One pooled quad: the entity and its mesh, rewritten in place.
struct HudPooled {
  engine::Entity entity;
  engine::render::MeshHandle mesh;
};

/// What tells two HUD materials apart: page word without its blend bits, CLUT word, textured,
/// semi-transparent, blend mode.
struct HudMaterialKey {
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  bool textured = false;
  bool semi = false;
  std::uint8_t abr = 0;
  auto operator<=>(const HudMaterialKey&) const = default;
};

/// The course's texture pages as the HUD names them: pair p (0..31) is entry p / 2's half p % 2,
/// (texture-page word, CLUT word).
using HudPageTable = std::array<assets::HudAnchor, assets::HUD_ANCHOR_RECORDS>;

/// The HUD's drawing state, rebuilt by hud_load_tables at every boot.
struct HudRender {
  assets::HudTables tables;
  assets::HudItemTables item_tables;
  std::vector<HudPooled> pool;   // one entity per primitive index of the longest list so far
  std::vector<FxPrim> fx_cache;  // the semi-transparent primitives of the last drawn list
  std::optional<std::vector<assets::HudPrim>> last_prims;
  std::map<HudMaterialKey, engine::render::MaterialHandle> materials;
  HudPageTable page_table{};
  float extra_width = 0;        // how much wider than 512 the camera's area is
  float built_extra_width = 0;  // the width fx_cache and the pool were built for
};

/// The page table of a decoded course pack: the pack's 32 texture slots, two to an entry; an
/// empty slot keeps (0, 0x7FE8), a slot without a page gives (0, CLUT).
HudPageTable hud_page_table(const std::array<assets::RawSlot, 32>& slots);

/// Pair `page` (masked to 0..31) of the page table: (texture-page word, CLUT word).
std::pair<std::uint16_t, std::uint16_t> hud_page_pair(const HudPageTable& table, std::uint8_t page);

/// How much wider than 512 units the HUD's area is on a w x h view: the 4:3 width's excess,
/// rounded to a quarter; 0 for 4:3 and narrower views and when h is not above 0.
float hud_extra_width(float w, float h);

/// The HUD's drawing state of course `course_id` on `disc`: tables from the executable, the page
/// table from the course's pack, nothing drawn yet. On failure the text the loader stops with:
/// "read the executable ZQVX_518.26: {error}", "HUD tables in the exe", "item HUD tables in the
/// exe", then the course pack reader's ("course", "read RAW {file}: {error}", "env",
/// "decode RAW {file}: {error}").
std::expected<HudRender, std::string> hud_render_read(const disc::DiscImage& disc,
                                                      std::uint8_t course_id);

/// The HUD's camera: drawn after the scene's cameras (order 10) over their picture, the 512 x 240
/// space centred on it, multisampled as the settings say.
engine::render::Camera hud_camera(const Settings& settings);

/// The line a boot prints when course `course` (`label` its name) has a minimap whose record
/// spans nothing in x or z, so that no map is drawn; none otherwise.
std::optional<std::string> hud_minimap_warning(const assets::HudItemTables& t, std::uint8_t course,
                                               std::string_view label);

/// Boot (after the course scene): hud_render_read of the current course and the HUD's camera,
/// both queued, and the minimap warning; stops the program naming the step that failed ("open
/// the disc" first).
void hud_load_tables(engine::World& world);

/// Update: widens the HUD camera's area to the view's shape and records the extra width.
void hud_projection_update(engine::World& world);

/// The item-HUD tables built once for the whole run from the disc's executable; absent, without a
/// word, when the disc or the executable cannot be read or the tables cannot be built.
const std::optional<assets::HudItemTables>& hud_item_tables_lazy();

// ---- drawing: the frame's list into quads and effect primitives ------------------------------

/// A box in screen pixels.
struct HudBox {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
  bool operator==(const HudBox&) const = default;
};

/// The box around a primitive's points.
HudBox hud_prim_bounds(const assets::HudPrim& prim);

/// The groups of primitives whose boxes lie within 6 pixels of each other (transitively): each
/// group's box, and the group of each primitive.
struct HudGroups {
  std::vector<HudBox> boxes;
  std::vector<std::uint32_t> of;
};
HudGroups hud_spread_groups(std::span<const HudBox> boxes);

/// One x offset per primitive: half the extra width out to the left for a group that ends in the
/// left 30 %, out to the right for one that begins in the right 30 %, else none.
std::vector<float> hud_spread_offsets(std::span<const HudBox> group_boxes,
                                      std::span<const std::uint32_t> group_of, float extra_width);

/// One primitive made ready to draw: its vertices (two triangles), material key and, when it is
/// semi-transparent, its effect primitive.
struct HudQuadMesh {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec2> uvs;
  std::vector<glm::vec4> colors;  // linear
  HudMaterialKey key;
  std::optional<FxPrim> fx;
};

/// Primitive `prim` at depth z, moved by `offset` along x, in the HUD camera's space.
HudQuadMesh hud_quad_mesh(const assets::HudPrim& prim, const HudPageTable& pages, float offset,
                          float z);

/// Update, the last HUD system: the frame's HUD (an overlay, the two-player, one-player or the
/// text-only HUD) drawn through the quad pool and the effects pass. An unchanged list only hands
/// the cached effect primitives on again.
void hud_update(engine::World& world);

}  // namespace gw::game
