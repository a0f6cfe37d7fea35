// testkit/exe_hud.hpp: the HUD's and the item HUD's tables of the synthetic executable (fonts,
// palettes, place suffixes, message texts; sine-table users' frames, racer rows, minimaps,
// icons, course sprites, the gauge ring and glows), and the values written, for the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "testkit/bytes.hpp"

namespace gw::testkit {

class ExeBuilder;

/// Writes every HUD and item-HUD table the HUD reads, at its address. Shared bytes follow the
/// address map: palette entries 12..15 are glyph 0, racer rows are written at offsets 15..21
/// only (the rest of each row is the grid tail and character records), spin frames 14 and 15 are
/// the mover table's, and course flags belong to the course records (standard_course_flags).
void put_hud_tables(ExeBuilder& b);

/// The file of an ExeBuilder with the standard tables, built once (tests read it many times).
const Bytes& standard_exe_file();

/// An executable holding only the HUD texts: every text slot of the two HUD tables points at one
/// text stored at `text_addr` (which must lie outside the tables), and the four direct texts.
/// No text lies in the pool, for tests that cut the file short.
Bytes exe_with_hud_texts_at(std::uint32_t text_addr, std::string_view text);

/// The flags word (+6) of course record `id`: bit 1 (a minimap) on the test race course only.
std::uint16_t standard_course_flags(std::uint8_t id);

/// Glyph i (0..191) as stored: u, v, width, present flag.
std::array<std::uint8_t, 4> hud_glyph_bytes(std::uint32_t i);
/// The glyphs written absent: '\' and '_' in each of the three fonts.
bool hud_glyph_absent(std::uint32_t i);

/// Palette table entries 0..11 (entries 12..15 are glyph 0's four bytes).
inline constexpr std::array<std::uint8_t, 12> HUD_PALETTE_ROWS = {10, 11, 12, 13, 14, 15,
                                                                  16, 17, 18, 19, 20, 21};
inline constexpr std::array<std::int8_t, 6> HUD_SUFFIX_DX = {4, 6, 5, 3, 3, -2};
inline constexpr std::array<std::string_view, 6> HUD_PLACE_SUFFIXES = {"ST", "ND", "RD",
                                                                       "TH", "TH", "TH"};
/// The bytes of name i (0..24): "RACER {i}", except HUD_ACCENTED_NAME.
std::string hud_name_bytes(std::uint32_t i);
/// This name holds a code-page-850 'E' (byte 0x90).
inline constexpr std::uint32_t HUD_ACCENTED_NAME = 24;
inline constexpr std::string_view HUD_ACCENTED_NAME_BYTES = "T\x90ST";

/// Every HUD text reached through a pointer slot 0x800B0xxx, with its text.
inline constexpr std::pair<std::uint32_t, std::string_view> HUD_SLOT_TEXTS[] = {
    {0x800B0200, "LAP"},          {0x800B0210, "NO LAP"},     {0x800B0214, "TOTAL"},
    {0x800B0218, "NOT COMPLETE"}, {0x800B021C, "LAPS"},       {0x800B0224, "POINT"},
    {0x800B0228, "POINTS"},       {0x800B0234, "WINNER "},    {0x800B0238, " FINISHED"},
    {0x800B0248, "WIN"},          {0x800B0254, "LOSE"},       {0x800B0258, "-:--.--"},
    {0x800B0264, "TIME"},         {0x800B0268, "RUNNER UP"},  {0x800B026C, "DRAW"},
    {0x800B0270, "TIME OUT"},     {0x800B0274, "#3PERFECT"},  {0x800B0284, "PRESS x"},
    {0x800B031C, "STARRING "},    {0x800B0320, "SHIELD"},     {0x800B0324, "BOOST"},
    {0x800B0328, "MISSILE"},      {0x800B032C, "MINE"},       {0x800B0330, "OIL"},
    {0x800B0334, "TURBO"},        {0x800B0340, "GO#1!"},      {0x800B034C, "#2COLLECT"},
    {0x800B0354, "BEST LAP"},     {0x800B0364, "READY"},      {0x800B03A4, "#aBONUS ROUND"},
    {0x800B0450, "ONE LAP"},      {0x800B0454, "%i LAPS"},    {0x800B0464, "ROUND %i"},
    {0x800B057C, "GET READY"},    {0x800B0580, "BEST TIMES"}, {0x800B0584, "NEW RECORD"},
    {0x800B0588, "TIME UP"},      {0x800B05B0, "ONE MORE t"}, {0x800B05B4, "BONUS"},
    {0x800B05B8, "RECORD"},       {0x800B05BC, "SPLITS"},
};
/// The texts stored at their addresses (each within the room before its neighbour).
inline constexpr std::string_view HUD_TEXT_B06E0 = "%iX";
inline constexpr std::string_view HUD_TEXT_B06E4 = "%s SCORES %i o";
inline constexpr std::string_view HUD_TEXT_B0690 = "%i";
inline constexpr std::string_view HUD_TEXT_B0694 = "+%i";

/// Spin frame i (0..13): u, v, width.
std::array<std::int16_t, 3> hud_spin_frame(std::uint32_t i);
/// Byte `offset` (15..21) of character c's racer row as written.
std::uint8_t hud_racer_row(std::uint32_t c, std::uint32_t offset);
/// The race loop's box with its road, in course units: x left, x right, z near, z far.
std::array<std::int32_t, 4> hud_loop_map_extent();
/// The 20-byte minimap record of course c; the comparison grid's course (laid out as the race
/// loop) maps that box.
std::array<std::uint8_t, 20> hud_minimap(std::uint32_t c);
/// The four 8-byte icon records.
inline constexpr std::array<std::uint8_t, 32> HUD_ICON_RECORDS = {
    0,  64, 16, 16, 20, 3, 4, 0, 16, 64, 16, 16, 20, 4, 2, 0,
    32, 64, 24, 16, 21, 5, 3, 0, 56, 64, 16, 24, 21, 6, 4, 0};
/// The 6-byte sprite record of course c: u, v, width, height, page, palette.
std::array<std::uint8_t, 6> hud_course_sprite_record(std::uint32_t c);
/// Gauge ring x, then z.
std::array<std::int16_t, 16> hud_ring();
inline constexpr std::array<std::int16_t, 8> HUD_GLOWS = {200, 120, 40, 4096, 40, 120, 200, 3072};
/// The item names; entries 17..23 are also the standings labels, entry 9 the gauge caption.
inline constexpr std::array<std::string_view, 24> HUD_ITEM_NAMES = {
    "SHIELDS", "BOOSTS", "MISSILES", "MINES", "OIL",   "TURBOS", "SPRINGS", "MAGNETS",
    "BOMBS",   "GAUGE",  "LIVES",    "KEYS",  "COINS", "STARS",  "%i FLAGS", "GEMS",
    "BALLS",   "1ST",    "2ND",      "3RD",   "4TH",   "5TH",    "6TH",     "TOTAL"};

}  // namespace gw::testkit
