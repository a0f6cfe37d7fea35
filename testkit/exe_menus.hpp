// testkit/exe_menus.hpp: the menus' tables of the synthetic executable: the texts behind the
// menus' pointer slots and the texts stored in place, the name lists, the memory-card choices
// (Latin-1), the two volume tables; and, for tests that need them, the character grid,
// character and vehicle records and vehicle stats of a chosen layout.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "testkit/bytes.hpp"

namespace gw::testkit {

class ExeBuilder;

/// The menu texts reached through pointer slots of the block 0x800B014C..0x800B05FB (the slots
/// the HUD shares carry the HUD's texts, HUD_SLOT_TEXTS).
inline constexpr std::pair<std::uint32_t, std::string_view> MENU_SLOT_TEXTS[] = {
    {0x800B014C, "SELECT"},
    {0x800B0158, "OK"},
    {0x800B0164, "CONTINUE"},
    {0x800B0170, "BACK"},
    {0x800B017C, "QUIT"},
    {0x800B0184, "RACES"},
    {0x800B0190, "WINS"},
    {0x800B0194, "TIMES"},
    {0x800B01A0, "LEAGUES WON"},
    {0x800B01AC, "SECRETS"},
    {0x800B01B8, "CHARACTERS"},
    {0x800B01C4, "sDETAILS"},
    {0x800B01D0, "NOT ALLOWED"},
    {0x800B01DC, "NO VEHICLE"},
    {0x800B01E0, "BRONZE CUP"},
    {0x800B01E4, "SILVER CUP"},
    {0x800B01F0, "STUNT CUP"},
    {0x800B01F4, "GOLD CUP"},
    {0x800B020C, "LAPS"},
    {0x800B0288, "CONTROLLER"},
    {0x800B0294, "JUMP"},
    {0x800B02A0, "BRAKE"},
    {0x800B02A4, "ROW 1"},
    {0x800B02A8, "ROW 2"},
    {0x800B02C4, "PAUSED"},
    {0x800B02C8, "MUSIC"},
    {0x800B02CC, "EFFECTS"},
    {0x800B02D0, "RESUME"},
    {0x800B02DC, "RESTART"},
    {0x800B02E8, "OPTIONS"},
    {0x800B02EC, "QUIT RACE"},
    {0x800B02F0, "QUIT LEAGUE"},
    {0x800B02F8, "YES"},
    {0x800B0300, "NO"},
    {0x800B0304, "WELL DONE"},
    {0x800B0310, "STANDINGS"},
    {0x800B0350, "RECORD"},
    {0x800B0358, "RACE"},
    {0x800B035C, "TIME TRIAL"},
    {0x800B0360, "PRACTICE"},
    {0x800B0370, "START"},
    {0x800B0374, "COURSES"},
    {0x800B0380, "CHARACTER"},
    {0x800B0384, "VEHICLE"},
    {0x800B0394, "OPEN"},
    {0x800B0398, "CLOSED"},
    {0x800B039C, "DONE"},
    {0x800B03A0, "TO DO"},
    {0x800B03A8, "STATUS"},
    {0x800B03AC, "GALLERY"},
    {0x800B03B8, "TEST DRIVE"},
    {0x800B03BC, "EXTRAS"},
    {0x800B03C0, "MOVIES"},
    {0x800B03C4, "TIE BREAK"},
    {0x800B03C8, "RACE"},
    {0x800B03CC, "ROUND"},
    {0x800B03D0, "LEAGUE OVER"},
    {0x800B03D8, "TOTAL"},
    {0x800B03DC, "WINNER"},
    {0x800B03EC, "ONE PLAYER"},
    {0x800B03F0, "TWO PLAYERS"},
    {0x800B03F4, "LEAGUES"},
    {0x800B03F8, "SETTINGS"},
    {0x800B0404, "GAME STATUS"},
    {0x800B0408, "SOUND"},
    {0x800B040C, "CONTROLS"},
    {0x800B0410, "SCREEN"},
    {0x800B0414, "OPEN"},
    {0x800B0418, "LOCKED"},
    {0x800B0424, "BONUS"},
    {0x800B0430, "RACES"},
    {0x800B043C, "BATTLE"},
    {0x800B044C, "SPECIAL"},
    {0x800B0460, "RACE"},
    {0x800B0468, "%i POINTS"},
    {0x800B0548, "VIEW"},
    {0x800B0554, "oRETURN"},
    {0x800B0560, "STUNT"},
    {0x800B056C, "SPRINT"},
    {0x800B0578, "CIRCUIT"},
    {0x800B058C, "SECRET WORLD"},
    {0x800B05C0, "QUIT"},
    {0x800B05C4, "MORE"},
    {0x800B05CC, "P1"},
    {0x800B05D4, "P2"},
    {0x800B05E0, "P1 OK"},
    {0x800B05E4, "P2 OK"},
    {0x800B05E8, "LOCKED"},
    {0x800B05F4, "WRONG VEHICLE"},
    {0x800B05F8, "TAKEN"},
};

/// The menu texts stored at their addresses, each within the room before its neighbour. Read
/// as a pointer, the first four bytes of each lie outside the executable.
inline constexpr std::pair<std::uint32_t, std::string_view> MENU_STORED_TEXT_VALUES[] = {
    {0x800AFF3C, "LOCKED"}, {0x800B070C, " - "}, {0x800B02AC, "ON"}, {0x800B02B4, "OFF"},
    {0x800B0704, "A"},      {0x800B0708, "B"},   {0x800B06A0, "t"},  {0x800B069C, "x"},
};

/// The memory-card choices (stored in place, read as Latin-1): load (the square button's), save
/// (the cross's) and back; the last one starts with 0xC9.
inline constexpr std::pair<std::uint32_t, std::string_view> MENU_LATIN1_TEXTS[] = {
    {0x800B0484, "LOAD"}, {0x800B0490, "SAVE"}, {0x800B049C, "\xC9XIT"}};

/// The memory-card page's questions, prompts and messages (stored in place, Latin-1), each
/// within the room before the next; the footer holds 0xC9.
inline constexpr std::pair<std::uint32_t, std::string_view> MENU_CARD_TEXTS[] = {
    {0x80021A0C, "LOAD FROM CARD"}, {0x80021A1C, "SAVE TO CARD"}, {0x80021A40, "x YES"},
    {0x80021A54, "t NO"},           {0x80021A64, "LOADED"},       {0x80021A70, "NO DATA"},
    {0x80021A80, "NOT SAVED"},      {0x80021A90, "SAVED"},        {0x80021B80, "CARTE M\xC9MOIRE"}};

/// The text of a pointer slot of the block as written: the menus' own, else the HUD's; empty
/// for a slot neither writes.
std::string_view menu_slot_text(std::uint32_t slot);

/// The list texts: world names (9), character titles (25), vehicle names (31), standings texts
/// (6) and status texts (18; status texts 0 and 1 are world names 7 and 8, the same slots).
std::string menu_world_name(std::uint32_t i);
std::string menu_character_title(std::uint32_t i);
std::string menu_vehicle_name(std::uint32_t i);
std::string menu_standings_text(std::uint32_t i);
std::string menu_status_text(std::uint32_t i);
/// Standings label 7 (labels 0..6 are the HUD's item names 17..23).
inline constexpr std::string_view MENU_STANDINGS_LABEL_7 = "PTS";

/// The music and sound-effect volume tables (entry 12 is the default level).
inline constexpr std::array<std::int16_t, 16> MENU_MUSIC_LEVELS = {
    0, 512, 1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5120, 5632, 6144, 6656, 7168, 7680};
inline constexpr std::array<std::int16_t, 16> MENU_SOUND_LEVELS = {
    0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3072, 4096, 8192};

/// Writes every text and table above into the bytes no earlier writer took (a slot already
/// written keeps its text), so it runs after the HUD's tables.
void put_menu_texts(ExeBuilder& b);

/// The records the menus' character and vehicle lists and the test-drive bars come from.
struct MenuRecords {
  std::array<std::uint8_t, 25> grid{};                          // 0x800AC208
  std::array<std::uint8_t, 25> character_flags{};               // byte +0 of each character record
  std::array<std::uint8_t, 25> character_vehicles{};            // byte +1
  std::array<std::uint8_t, 48> vehicle_flags{};                 // byte +3 of each vehicle record
  std::array<std::array<std::uint8_t, 3>, 48> vehicle_stats{};  // bytes +1, +3, +2 in that order
};

/// A layout with a bit of everything: grid cell i holds character i except cell 20, which is
/// empty (0xFF); characters 3 and 7 cannot be chosen; character c owns vehicle c + 10; the even
/// vehicles can be chosen; vehicle v's stats are (10 + v, 100 - v, 40 + 10 (v mod 5)).
MenuRecords menu_records();

/// Writes the records (refusing any byte already written differently).
void put_menu_records(ExeBuilder& b, const MenuRecords& r);

/// An executable holding the HUD's tables, the sine table, the menu texts and the given records
/// (no course tables). `first` writes before all of them: a menu text slot or stored text it
/// writes keeps its bytes.
Bytes menu_exe_file(const MenuRecords& r, const std::function<void(ExeBuilder&)>& first = {});

}  // namespace gw::testkit
