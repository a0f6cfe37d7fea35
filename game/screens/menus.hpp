// game/screens/menus.hpp: the menus' toolkit (a tool run is asked of services/settings.hpp): the
// menu tables read once from the game's executable (texts by address, names, lists, stats, volume levels and the
// HUD tables the pages draw with); the item lists of the LEAGUES and COURSE LIST pages and the
// league helpers of a new or finished league; the text, movie and seed lookups; and the drawing
// helpers every page shares (button prompts, the blinking notice, the choice list, the stat meter
// and the record-time text).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string_view>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/hud.hpp"
#include "assets/hud_items.hpp"
#include "assets/hud_prim.hpp"
#include "assets/hud_text.hpp"
#include "engine/app/app.hpp"
#include "screens/league.hpp"
#include "services/settings.hpp"
#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "sim/gallery.hpp"
#include "sim/init.hpp"
#include "sim/save.hpp"

namespace gw::game {

// ---- the menu tables -----------------------------------------------------------------------

/// Three stats of a vehicle as the test-drive bars show them (record bytes +1, +3, +2).
using VehicleStats = std::array<std::int32_t, 3>;

/// Everything the menu pages read out of the executable; built once, never changed.
struct MenuTables {
  assets::HudTables hud;
  assets::HudItemTables item_hud;
  std::vector<std::int16_t> sine;                // 5120, 16384 = 1.0, cos(a) = sine[a + 1024]
  std::vector<std::string> world_names;          // 9
  std::vector<std::string> course_names;         // 36, world w slot s at 4w + s
  std::vector<std::uint8_t> course_ids;          // 36, as course_names; bit 7: no course
  std::vector<std::string> character_names;      // 25
  std::vector<std::string> character_titles;     // 25
  std::vector<std::string> vehicle_names;        // 31
  std::vector<VehicleStats> vehicle_stats;       // 48
  std::vector<std::uint8_t> character_grid;      // 25, a 5 x 5 grid by rows; bit 7: empty cell
  std::vector<std::uint8_t> characters;          // the selectable characters, in grid order
  std::vector<std::uint8_t> vehicles;            // their selectable vehicles, in grid order
  std::vector<std::uint8_t> character_vehicles;  // 25: each character's own vehicle
  std::vector<std::string> standings_texts;      // 6
  std::vector<std::string> standings_labels;     // 8
  std::vector<std::string> status_texts;         // 18
  std::vector<std::string> game_status_texts;    // 8
  std::vector<std::uint8_t> game_status_bytes;   // 40; 0xFF: absent
  std::unordered_map<std::uint32_t, std::string> texts;  // the 98 fixed words, by address
  // Scale of the three test-drive bars over the vehicles characters own (999 / -1 with none).
  std::int32_t stat_min_a = 999;
  std::int32_t stat_max_a = -1;
  std::int32_t stat_min_b = 999;
  std::int32_t stat_max_b = -1;
  std::int32_t stat_min_c = 999;
  std::int32_t stat_max_c = -1;
  // Two tables of 16 levels: music (entries 0..15), then sound effects (16..31). The gain of
  // level n is entry min(n, 15) over entry 12 of the same table.
  std::array<std::int16_t, 32> volume_levels{};
  bool operator==(const MenuTables&) const = default;
};

/// A builder failure: an executable too short for a table or pointer slot (the text names the
/// address and file offset), "HUD tables" or "item HUD tables".
struct MenuTablesError {
  std::string text;
  bool operator==(const MenuTablesError&) const = default;
};

/// The addresses of the 90 pointer slots and of the 8 texts stored in place that `texts` holds.
extern const std::array<std::uint32_t, 90> MENU_TEXT_SLOTS;
extern const std::array<std::uint32_t, 8> MENU_STORED_TEXTS;
/// The pointer slots of the four league names, league 0 first.
inline constexpr std::array<std::uint32_t, 4> MENU_LEAGUE_NAME_KEYS = {0x800B01E0, 0x800B01E4,
                                                                       0x800B01F0, 0x800B01F4};

/// Puts the text behind each pointer slot into `texts` under the slot's address, replacing an
/// entry of the same key. A slot not wholly inside the file is the failure (the slots before it
/// are loaded).
std::expected<void, MenuTablesError> menu_texts_load(
    std::span<const std::uint8_t> exe, std::span<const std::uint32_t> slots,
    std::unordered_map<std::uint32_t, std::string>& texts);

/// The tables of the whole executable file (header included). Texts are read as lossy UTF-8 up
/// to their NUL; a missing, unterminated or out-of-file text is empty. A grid byte of 25 or more
/// is an empty cell: it gives no character and no vehicle; nor does a character whose own
/// vehicle is 48 or more (255: none).
std::expected<MenuTables, MenuTablesError> menu_tables_from_exe(std::span<const std::uint8_t> exe);

/// The process-wide tables, built on first use from the disc's executable; stops the program
/// with "open the disc: …", "read the executable: …" or the builder's failure.
const MenuTables& menu_tables_lazy_init();

/// The text under `key` (one of the 98 addresses), copied; empty when the tables have none.
std::string menu_text(const MenuTables& t, std::uint32_t key);
/// "{} - {}" of the text under `key` and the text under 0x800B0414.
std::string menu_label_value(const MenuTables& t, std::uint32_t key);

// ---- item lists and league helpers ---------------------------------------------------------

/// One line of a choice list: its text and one word, colour 0xBBGGRR in the low 24 bits and the
/// blend byte on top (0x60808080: neutral grey, opaque).
struct MenuLine {
  std::string text;
  std::uint32_t word = 0x60808080;
  bool operator==(const MenuLine&) const = default;
};

constexpr std::uint32_t menu_line_word(std::uint32_t colour, std::uint8_t blend) {
  return (colour & 0xFFFFFFu) | (std::uint32_t{blend} << 24);
}
constexpr std::uint32_t menu_line_colour(const MenuLine& line) { return line.word & 0xFFFFFFu; }
constexpr std::uint8_t menu_line_blend(const MenuLine& line) {
  return static_cast<std::uint8_t>(line.word >> 24);
}

/// Appends one line per league first..end-1 (0..3; a league above 3 stops the program): the
/// locked text while the league's open bit (save byte 288 + 2L, bit 0) is clear, league 2's name
/// alone, else "{name} - {count} {word}" with the count of save byte 504 + L and the singular word
/// for a count of 1. The names are the texts under `name_keys`.
void menu_league_items(std::vector<MenuLine>& out, const sim::SaveBlock& save, const MenuTables& t,
                       std::span<const std::uint32_t, 4> name_keys, std::uint32_t first,
                       std::uint32_t end);

/// Appends one line per slot first..end-1 of `world`: the locked text (blend 0) while the slot's
/// open bit (save byte 32W + 8S + 6, bit 0) is clear; else the course name, on the selected row
/// followed by the separator text and the slot label. An open slot is opaque only when its course
/// id is below 128, is not `course_id` and is in `races`. A slot past the 36 courses stops the
/// program.
void menu_course_items_in(std::vector<MenuLine>& out, const sim::SaveBlock& save,
                          const MenuTables& t, std::uint8_t selected, std::uint8_t course_id,
                          std::uint32_t world, std::uint32_t first, std::uint32_t end,
                          std::span<const sim::CourseRow> races);
/// The same over the front end's race list.
void menu_course_items(std::vector<MenuLine>& out, const sim::SaveBlock& save, const MenuTables& t,
                       std::uint8_t selected, std::uint8_t course_id, std::uint32_t world,
                       std::uint32_t first, std::uint32_t end);

/// Carries a finished league into the save: the won bit when player 1 leads `order`, and player
/// 1's points as the league's best when they beat it. True when the award sound is due (the won
/// bit newly set, or a new best above 29 points, above 19 in league 2).
bool league_award_save_in(sim::SaveBlock& save, const LeagueRecord& record,
                          std::span<const std::uint8_t> order);
/// The same on the stored save, under the save store's lock.
bool league_award_save(const LeagueRecord& record, std::span<const std::uint8_t> order);

/// The racers tied for the lead (among the first three in a two-player league, else all six),
/// when there are two or more and a human player is among them.
std::optional<std::vector<std::uint8_t>> league_lead_tie(const LeagueRecord& record);

/// Fills the karts of a new league: the players' (character, vehicle) picks first (at most two),
/// the other racers drawn with character_pick so that no character repeats; then every point is
/// 0 and the league started. A draw that cannot succeed is returned (the record half filled).
std::expected<void, sim::InitError> league_pick_karts(
    LeagueRecord& record, const sim::ExeText& exe, sim::PsRand& rand,
    std::span<const std::array<std::uint8_t, 2>> picks, const sim::IdAccept& accept_character,
    const sim::IdAccept& accept_vehicle);

// ---- relaunch arguments ----------------------------------------------------------------------

/// The argument list of a soft relaunch from `current`: every option naming where the previous run
/// started is dropped ("--menu", "--demo", "--league", "--ending", "--skip-title" alone;
/// "--movie", "--course", "--vehicle", "--character", "--menu-keys", "--menu-keys2",
/// "--menu-shots", "--open-page", "--demo-recent" with the argument after them), then "--course"
/// COURSE "--skip-title" "--menu" when a course is given, "--character" N "--vehicle" N, and
/// "--league" when asked for. Element 0 is kept (an empty text for an empty list).
std::vector<std::string> relaunch_args_rewrite_in(std::span<const std::string> current,
                                                  const std::optional<std::string>& course,
                                                  std::uint8_t character, std::uint8_t vehicle,
                                                  bool league);
/// The same from the argument list in force.
std::vector<std::string> relaunch_args_rewrite(const std::optional<std::string>& course,
                                               std::uint8_t character, std::uint8_t vehicle,
                                               bool league);
/// The rewritten list handed to the pending relaunch without a movie; false when a load under way
/// dropped it.
bool relaunch_request(const std::optional<std::string>& course, std::uint8_t character,
                      std::uint8_t vehicle, bool league);
/// The argument after the first `name` of the process's own command line, which no relaunch
/// changes (the key scripts run on across relaunches); none when absent or last.
std::optional<std::string> args_value_initial(std::string_view name);

// ---- lookups -------------------------------------------------------------------------------

/// The text at `addr` of the executable file (offset addr - 0x80010000 + 2048) up to its NUL,
/// lossy UTF-8; empty when no NUL follows before the end or the address lies outside the file.
std::string exe_file_text_at(std::span<const std::uint8_t> exe, std::uint32_t addr);
/// The text at `addr` of the executable's text image, Latin-1, at most 64 bytes (65 when the
/// last character takes two); empty outside the image.
std::string exe_text_latin1(const sim::ExeText& exe, std::uint32_t addr);
/// The same on the course lookup's image of the disc's executable.
std::string exe_text_latin1(std::uint32_t addr);

/// The label of slot 0..3 of a world (worlds 6 and above have their own four); a slot above 3
/// stops the program.
std::string menu_slot_label(const MenuTables& t, std::uint32_t world, std::uint32_t slot);
/// The red last line of the ending's list.
std::string ending_list_last_text(const MenuTables& t);

/// The movie of a course: its row's movie byte when below 128; none without a row.
std::optional<std::uint8_t> course_movie_in(const sim::ExeText& exe, std::uint8_t id);
std::optional<std::uint8_t> course_movie(std::uint8_t id);

/// An odd seed from a clock reading: nanoseconds since 1970 modulo 2^32 with bit 0 set; 1
/// before 1970.
std::uint32_t clock_seed_at(std::chrono::system_clock::time_point now);
/// The same from the wall clock.
std::uint32_t clock_seed();

// ---- drawing helpers -----------------------------------------------------------------------

/// The confirm prompt: the cross-button text and the action (0x800B014C with `flag`, else
/// 0x800B0158) as one text, tinted 0xDC8468, font 0, palette 0, opaque.
std::vector<assets::HudSprite> menu_prompt_first(const MenuTables& t, std::int32_t x,
                                                 std::int32_t y, std::uint8_t align, bool flag);
/// The back prompt: the triangle-button text and the action (0x800B017C with `flag`, else
/// 0x800B0170), tinted 0x60A410.
std::vector<assets::HudSprite> menu_prompt_second(const MenuTables& t, std::int32_t x,
                                                  std::int32_t y, std::uint8_t align, bool flag);
/// The confirm prompt with the action 0x800B0164, left-aligned at (32, 210).
std::vector<assets::HudSprite> menu_prompt_corner(const MenuTables& t);
std::vector<assets::HudSprite> menu_prompt_corner();

/// The paused notice at the top right, shown 45 of every 60 counts (a negative count's remainder
/// is negative: shown).
std::vector<assets::HudSprite> menu_blink_text(const MenuTables& t, std::int32_t counter);
std::vector<assets::HudSprite> menu_blink_text(std::int32_t counter);

/// The lines 16 apart, centred on x 256 and `centre_y`; the selected line (none when `selected`
/// is past the end) in font 0 and a grey pulsing with `counter` once every 32 counts, the others
/// in font 2 and their own colour (palette 1 for neutral grey). Every line keeps its blend byte.
std::vector<assets::HudSprite> menu_list_lines(const MenuTables& t, std::span<const MenuLine> lines,
                                               std::uint32_t selected, std::int32_t centre_y,
                                               std::uint32_t counter);

/// Five-step meter centred on `x` at y 201: one to five 24 x 16 segments, as many as the nearest
/// of five points from `minimum` to `maximum` (a tie goes to the higher point) plus one.
std::vector<assets::HudPrim> menu_stat_meter(std::int32_t x, std::int32_t value,
                                             std::int32_t minimum, std::int32_t maximum);

/// The best-time label under `key` of the course menus.
// Texts several pages show, by their addresses in the executable.
inline constexpr std::uint32_t MENU_TEXT_LOCKED = 0x800AFF3C;       // a closed or empty entry
inline constexpr std::uint32_t MENU_TEXT_COUNT_ONE = 0x800B0200;    // a count of one
inline constexpr std::uint32_t MENU_TEXT_COUNT_MORE = 0x800B020C;   // a count above one
inline constexpr std::uint32_t MENU_TEXT_LABEL_VALUE = 0x800B0414;  // one player; a row's value
inline constexpr std::uint32_t MENU_TIME_LABEL = 0x800B0354;
inline constexpr std::uint32_t MENU_TIME_LABEL_SPECIAL = 0x800B0350;  // slot kinds 2 and above
/// "{label} {m}:{ss}.{hh}" of a time in 1/300 s.
std::string menu_time_text(const MenuTables& t, std::int32_t time,
                           std::uint32_t key = MENU_TIME_LABEL);
std::string menu_time_text(std::int32_t time, std::uint32_t key = MENU_TIME_LABEL);

// ---- pages and the menus' state ------------------------------------------------------------

/// The open menu page's tag (one byte; the order is the page numbering the pages share).
enum class MenuPageTag : std::uint8_t {
  None = 0,
  Main,
  CourseSelect,
  Options,
  Sound,
  Controllers,
  PortSettings,
  CourseMenu,
  GameMenu,
  WorldList,
  CourseList,
  CharSelect,
  Pause,
  Confirm,  // payload: bool
  Leagues,
  Standings,  // payload: u8
  LeagueMenu,
  LeaguePoints,
  LeagueQuit,
  Secrets,
  GameStatus,  // payload: MenuKind
  Gallery,
  TestDrive,
  AdjustScreen,
  MemoryCard,
  Presentation,
  Count
};

/// The payload of GameStatus: opened from the main menu or from the in-race game menu.
enum class MenuKind : std::uint8_t { Main = 0, GameMenu = 1 };

/// A page: its tag and one payload byte, which only Confirm, Standings and GameStatus carry;
/// the other pages' payload byte takes no part in comparisons, hashing or keys.
struct MenuPage {
  MenuPageTag tag = MenuPageTag::None;
  std::uint8_t payload = 0;
};

/// True for the three pages whose payload counts.
constexpr bool menu_page_has_payload(MenuPageTag tag) {
  return tag == MenuPageTag::Confirm || tag == MenuPageTag::Standings ||
         tag == MenuPageTag::GameStatus;
}
/// The page as one value: the tag in the high byte, the payload (when it counts) in the low.
constexpr std::uint16_t menu_page_key(MenuPage page) {
  const auto tag = static_cast<std::uint16_t>(page.tag);
  return static_cast<std::uint16_t>((tag << 8) | (menu_page_has_payload(page.tag) ? page.payload
                                                                                   : 0));
}
constexpr bool operator==(MenuPage a, MenuPage b) { return menu_page_key(a) == menu_page_key(b); }
constexpr auto operator<=>(MenuPage a, MenuPage b) { return menu_page_key(a) <=> menu_page_key(b); }

constexpr MenuPage menu_page(MenuPageTag tag, std::uint8_t payload = 0) { return {tag, payload}; }

/// The test framework's printer: the debug text.
void PrintTo(MenuPage page, std::ostream* os);

/// The variant's name ("None", "Main", … "Presentation").
std::string_view menu_page_tag_name(MenuPageTag tag);
/// The page's debug text: its name, and for the three pages with a payload the payload in
/// parentheses: "Confirm(true)", "Standings(1)", "GameStatus(GameMenu)".
std::string menu_page_text(MenuPage page);

/// One menu sound waiting to be started: the arguments of sound_key_on.
struct MenuSound {
  std::uint32_t sound = 0;
  std::uint32_t pitch = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  bool operator==(const MenuSound&) const = default;
};

/// A page's cursor: row (read signed where a page counts above or below it) and column.
struct MenuCursor {
  std::uint8_t row = 0;
  std::uint8_t col = 0;
  bool operator==(const MenuCursor&) const = default;
};

/// The current course's place in the save's course table.
struct MenuSlot {
  std::uint32_t world = 0;
  std::uint32_t slot = 0;
  bool operator==(const MenuSlot&) const = default;
};

/// The TEST DRIVE page's state: the vehicles of the chosen character, the one shown, the
/// VBlanks since the last press and the pad word the per-tick driver compares with.
struct TestDriveState {
  std::vector<std::uint8_t> entries;
  std::uint8_t position = 0;
  std::uint32_t idle = 0;
  std::uint16_t previous_pad = 0;
  bool operator==(const TestDriveState&) const = default;
};

/// The per-tick driver's stash: tag 1 while `scene` holds the gallery scene (whose row and column
/// are the gallery cursor), else 0.
struct MenuSubView {
  std::uint32_t tag = 0;
  sim::GalleryScene scene;
  bool operator==(const MenuSubView&) const = default;
};

/// The menus' resource, one per run, built afresh by the menus' start-up at start and at every
/// soft relaunch. Start values are the field initialisers, except those the start-up computes.
struct MenuState {
  std::optional<MenuSlot> current_slot;
  std::vector<MenuSound> sound_requests;
  std::optional<LeagueRecord> league_in_progress;  // under way: its `started`
  std::optional<TestDriveState> test_drive_state;
  std::optional<Settings> pending_settings;        // none: the process-wide settings apply
  std::map<MenuPage, MenuCursor> cursor_memory;
  std::int32_t screen_offset_x = 0;                // 0..32
  std::int32_t screen_offset_y = 0;
  MenuSubView sub_view;
  std::uint16_t menu_music_on = 0;
  std::uint16_t menu_music_track = 0;
  std::uint8_t card_message_state = 0;             // 0 choosing, 1 confirming, 2 message
  std::uint8_t card_choice = 0;                    // 0 save, 1 load
  std::uint32_t card_message_text = 0;             // PS1 address of the message
  std::uint32_t card_message_until = 0;            // menu_clock value
  std::uint16_t setup_flags = 0;
  std::uint8_t setup_kind = 2;                     // 2: an ordinary race from the picks
  std::uint32_t menu_clock = 0;                    // menu VBlanks, 60 a second
  float menu_clock_fraction = 0.0f;
  sim::SaveBlock save_copy;
  std::int32_t course_time = 0;                    // 1/300 s
  bool random_setup = false;
  std::uint8_t random_setup_arg = 0;
  std::array<std::uint8_t, 2> select_confirmed{};  // per player
  bool music_cue_pending = false;
  std::uint8_t music_cue = 0;
  MenuPage page;
  MenuPage options_return_page{MenuPageTag::Options, 0};
  std::uint16_t p1_previous_pad = 0xFFFF;
  std::uint8_t music_level = 12;                   // 0..15
  std::uint8_t sound_level = 12;
  MenuCursor p2_cursor;
  std::uint16_t p2_held_pad = 0;
  std::uint16_t p2_previous_pad = 0xFFFF;
  std::uint16_t tick_previous_pad = 0xFFFF;
  bool league_race = false;
  std::uint8_t flow_stage = 2;  // 1 preview, 4 start, 5 test drive, 0 after a race; read then 2
  std::uint8_t cursor_row = 0;  // stored unsigned, read signed where a page counts with it
  std::uint8_t cursor_col = 0;
  std::uint8_t p1_character = 0;
  std::uint8_t p1_vehicle = 0;
  std::uint8_t course_id = 0;
  std::uint8_t league_rotation = 0;                // 0..2
  std::uint8_t setup_extra = 0;
  std::uint8_t select_players = 1;                 // 1 or 2
  std::uint8_t p2_character = 1;
  std::uint8_t p2_vehicle = 0;
  std::array<std::uint8_t, 4> player_flags{1, 1, 1, 1};
  // What the pages themselves keep.
  std::uint8_t player_count = 1;                   // the main menu's choice, 1 or 2
  std::uint16_t select_state = 0;                  // the character page's own state
  std::uint32_t adjust_start = 0;                  // menu_clock when ADJUST SCREEN opened
  std::uint32_t presentation_start = 0;            // menu_clock; 0: not yet
  std::uint8_t card_picture_on = 0;                // the memory-card picture is chosen
  std::uint8_t card_picture = 0;                   // 1..8 once chosen
  std::uint8_t secrets_variant = 0;                // 0..2, the course pick's sub-choice
  std::array<std::uint8_t, 3> secrets_players{1, 1, 1};  // per Secrets row, 1 or 2
  std::uint32_t gallery_count = 0;                 // VBlanks since the gallery scene was made
  std::uint8_t test_drive_changed = 0;
  std::uint8_t test_drive_character = 0;
  std::uint8_t race_menu_second = 0;               // the game menu's own race set-up
};

/// The cursor row as the pages count with it.
constexpr std::int8_t menu_cursor_row(const MenuState& s) {
  return static_cast<std::int8_t>(s.cursor_row);
}

// ---- the page builder ----------------------------------------------------------------------

/// 9.101's menu row is the choice-list line.
using MenuRow = MenuLine;

/// A page's two working lists: the texts it lays out and the shapes (arrows, boxes, icons) it
/// draws. The picture is the texts (as Sprite primitives, in order) in front of the shapes.
struct MenuDraw {
  std::vector<assets::HudSprite> texts;
  std::vector<assets::HudPrim> shapes;
};

/// The texts, each as one Sprite primitive, followed by the shapes.
std::vector<assets::HudPrim> menu_draw_assemble(const MenuDraw& draw);

/// The picture of the open page (None: nothing). Reads only; the tables must exist.
std::vector<assets::HudPrim> menus_build_page(const MenuState& s, const MenuTables& t);
std::vector<assets::HudPrim> menus_build_page(const MenuState& s);

/// The text under `key` as a view of the stored bytes; empty when the tables have none.
std::string_view menu_text_ref(const MenuTables& t, std::uint32_t key);
void menu_row_push(std::vector<MenuRow>& rows, MenuRow row);

/// The cursor rows of the open page; `tool_run` and `live_297` (the stored save's byte 297) are
/// what the OPTIONS page counts with.
std::uint8_t menus_row_count_in(const MenuState& s, const MenuTables& t, bool tool_run,
                                std::uint8_t live_297);
std::uint8_t menus_row_count(const MenuState& s);

/// The size of the pages' pulsing arrows at `counter`: 2..6 once every 16 counts.
std::int32_t menu_arrow_pulse(const MenuTables& t, std::uint32_t counter);
/// A flat triangle centred on (x, y) pointing along `angle` (4096 a turn, 0 up, 1024 right);
/// x offsets are stretched by 1.6 for the 512-wide screen. `colour` 0xBBGGRR.
assets::HudPrim menu_arrow(const MenuTables& t, std::int32_t x, std::int32_t y,
                           std::uint32_t angle, std::uint32_t colour, std::int32_t half_width,
                           std::int32_t length);

// ---- the input step ------------------------------------------------------------------------

inline constexpr MenuSound MENU_SOUND_CURSOR{14, 6144, 64, 64};
inline constexpr MenuSound MENU_SOUND_CONFIRM{15, 6144, 96, 96};
inline constexpr MenuSound MENU_SOUND_LEVEL{14, 6144, 96, 96};

/// What one menu step asks of the rest of the program, in the order the caller handles it.
struct MenuEffects {
  std::vector<MenuSound> sounds;
  std::optional<std::string> course;        // relaunch into the course of this name
  std::uint16_t menu_track_request = 0;     // 1: preview `menu_track`
  std::uint16_t menu_track = 0;
  std::uint8_t reload = 0;                  // relaunch playing `reload_movie` first
  std::uint8_t reload_movie = 0;
  std::uint8_t leave = 0;                   // relaunch naming no course
  std::uint8_t ending = 0;
  std::uint8_t music_resume = 0;
  std::uint8_t volumes_changed = 0;         // apply the two levels
  std::uint8_t music_level = 0;             // 0..15
  std::uint8_t sound_level = 0;
  std::uint8_t league = 0;                  // the relaunch carries --league
  std::uint8_t card_action = 2;             // 0 write the save, 1 import the card, 2 nothing
  std::uint16_t spare = 0;
  bool operator==(const MenuEffects&) const = default;
};
/// 9.203's name for the same record.
using MenuStep = MenuEffects;

/// The buttons of `held` that `previous` did not hold.
constexpr std::uint16_t menu_presses(std::uint16_t previous, std::uint16_t held) {
  return static_cast<std::uint16_t>(held & ~previous);
}

/// One step of the open page with player 1's held pad word.
MenuEffects menus_input(MenuState& s, const MenuTables& t, std::uint16_t held, bool tool_run,
                        std::uint8_t live_297);
MenuEffects menus_input(MenuState& s, std::uint16_t held);

/// Leaves the open page (remembering its cursor) for `page`, whose cursor is placed as that
/// page wants it; no button held now counts as pressed on the new page.
void menus_goto_page(MenuState& s, MenuPage page, const MenuTables& t);
void menus_goto_page(MenuState& s, MenuPage page);

/// Opens CHARACTER SELECT for one or two players with both cursors on the current picks.
void menus_open_char_select(MenuState& s, std::uint8_t players, const MenuTables& t);
void menus_open_char_select(MenuState& s, std::uint8_t players);

/// The menus after a race, with `fresh_copy` the save as the menus see it now: the league's
/// standings when one is under way (the clock restarted), else the course menu.
void menus_after_race(MenuState& s, const sim::SaveBlock& fresh_copy);
void menus_after_race(MenuState& s);

/// A position in the front end's course list.
struct CourseRowCursor {
  std::span<const sim::CourseRow> rows;
  std::size_t at = 0;
};
/// The next row from the cursor whose id is `ids[index]` (the cursor moves past it); null when
/// the list ends. An index above 5 with rows left stops the program.
const sim::CourseRow* course_row_next_with_id(CourseRowCursor& cursor, std::size_t index,
                                              std::span<const std::uint8_t, 6> ids);

/// The CONTROLLERS page's toggles of the pending settings: the layout under `key` "B" → "A",
/// anything else → "B"; with `vibration`, the rumble key of that controller ("vibration_2" for a
/// key ending "_2") flipped, an unreadable or missing value counting as on.
void menus_toggle_controller_setting(Settings& copy, std::string_view key, bool vibration);

/// The executable's bytes from the disc; stops the program with "open the disc: …" or "read the
/// executable: …".
std::vector<std::uint8_t> menus_exe_read();
/// The parsed executable; stops the program with "parse the executable: …".
sim::ExeText menus_exe_parse(std::expected<sim::ExeText, sim::ExeError> parsed);

// ---- start-up and the per-frame drive ------------------------------------------------------

/// What the menus' start-up reads.
struct MenuStartInputs {
  const Settings* settings = nullptr;
  std::span<const std::string> args;
  const MenuTables* tables = nullptr;
  sim::CourseRow row;  // the current course
  bool tool_run = false;
  bool demo = false;  // an attract demo: the course it shows is not the player's to open
  std::optional<LeagueRecord> league;
};

/// What the start-up does to the save store, in its order.
struct MenuStartSave {
  std::function<void(const sim::CourseRow&)> open_course_and_write;
  std::function<sim::SaveBlock()> unlock_all_copy;
  std::function<bool(const LeagueRecord&, std::span<const std::uint8_t>)> award;
  std::function<void()> progress_and_write;
};

/// A fresh state for a start or a soft relaunch: the picks, the volumes, the screen offset, the
/// save copy, the league, the current slot and its time, a finished league's presentation, and
/// the page that --menu or --open-page ask for.
MenuState menus_state_start(const MenuStartInputs& in, const MenuStartSave& save);
/// The same from the process (settings, arguments, disc, save store, league file), inserted as
/// the MenuState resource.
void menus_startup(engine::World& world);

/// Over-course pages: shown over a running course scene.
bool menu_page_over_course(MenuPage page);
/// Pause and Confirm.
bool menu_page_pause(MenuPage page);
/// The pages on which the picture must not run ahead of the race: the over-course pages and the
/// gallery.
bool menu_page_stills_lookahead(MenuPage page);

/// Publishes the open page's picture (or the title's) in OverlayPrims when it changed, and sets
/// the effects' real-time flag, the music's page flags and the overlay's two flags.
void menus_drive_at(engine::World& world, std::uint8_t course_id,
                    const MenuTables& (*tables)());
void menus_drive(engine::World& world);

// ---- volume levels and the pause clock ----------------------------------------------------

/// The mixer's two gains of a music and a sound-effects level.
struct MenuGains {
  float music = 1.0f;
  float effects = 1.0f;
  bool operator==(const MenuGains&) const = default;
};

/// Each gain is its table's entry at min(level, 15) over the table's entry 12 (over 1 when that
/// entry is below 2), so the default level 12 gives 1.0 whenever entry 12 is at least 1.
MenuGains menu_volume_gains(const MenuTables& t, std::uint8_t music_level,
                            std::uint8_t sound_level);

/// Boot: hands the menus' two levels to the mixer; nothing without a MixerHandle.
void menus_apply_volumes_at(engine::World& world, const MenuTables& (*tables)());
void menus_apply_volumes(engine::World& world);

/// Whether the pause system itself paused the virtual clock (so only it resumes it).
struct MenuPauseClock {
  bool clock_paused_here = false;
};

/// True on Pause and Confirm, and on Sound away from the title course (opened from Pause).
bool menu_page_pauses_clock(MenuPage page, std::uint8_t course_id);

/// Pauses the virtual clock while a pausing page is open and resumes it when that page closes,
/// never undoing another system's pause; writes the clock only when it changes it.
void menus_pause_clock_at(engine::World& world, std::uint8_t course_id);
void menus_pause_clock(engine::World& world);

// ---- the main menu and course select ------------------------------------------------------

/// What CourseSelect looks up besides the tables: the front end's race list (a course is
/// started by its row's name) and the executable (the courses' music preview bytes).
struct MenuCourseLookup {
  std::span<const sim::CourseRow> races;
  const sim::ExeText* exe = nullptr;
};
/// The process's race list and executable.
MenuCourseLookup menu_course_lookup();

void menu_main_draw(const MenuState& s, const MenuTables& t, MenuDraw& draw);
void menu_main_input(MenuState& s, const MenuTables& t, std::uint16_t pressed, MenuEffects& out);
void menu_course_select_draw_in(const MenuState& s, const MenuTables& t,
                                const MenuCourseLookup& lookup, MenuDraw& draw);
void menu_course_select_input_in(MenuState& s, const MenuTables& t, std::uint16_t pressed,
                                 const MenuCourseLookup& lookup, MenuEffects& out);

/// MenusPlugin: the start-up (now and at every relaunch) and the per-frame drive.
void menus_plugin_build(engine::App& app);

}  // namespace gw::game
