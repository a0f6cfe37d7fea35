// testkit/scene_fixture.hpp: a course whose every file the course scene loader reads is on the
// disc: the executable, a RAW with 32 texture records, a DAT with near and far objects of
// several kinds and a visibility record, the terrain and a sky with horizon and overhead
// corners; and variants of it that each break one step of the load.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "testkit/bytes.hpp"
#include "testkit/dat.hpp"
#include "testkit/game.hpp"

namespace gw::testkit {

/// The one texture record of the RAW left out (both table entries absent).
inline constexpr std::uint8_t SCENE_RAW_ABSENT = 9;
/// The grey (an sRGB byte, all three channels) of the sky's corners near the horizon; the
/// overhead corner is white.
inline constexpr std::uint8_t SCENE_HORIZON_GREY = 96;
/// Near objects (layer 0) and far objects (layer 1) of the DAT.
inline constexpr std::size_t SCENE_NEAR_OBJECTS = 4;
inline constexpr std::size_t SCENE_FAR_OBJECTS = 2;

/// What a variant breaks (or, for ShortDraw, changes).
enum class SceneBreak {
  None,
  ShortDraw,        // the course record's flags with bit 2 (short draw distance) set
  NoExe,            // no executable on the disc
  NoRaw,            // the course's RAW missing
  ShortExe,         // the executable ends inside the course's record
  BadRaw,           // a RAW chunk's packed CRC wrong
  NoDat,            // the DAT missing
  BadDat,           // a DAT of four bytes
  NoSine,           // the executable's magic damaged: the sine table cannot be read
  UnreadableFlags,  // a load address that puts the course flags past the end of the file
  NoAxe,            // no sky file: a course without a sky
  FlatAxe,          // a sky without corners near the horizon
  BadAxe,           // a face id beyond the sky's limit
  NoTer,            // the terrain missing
  BadTer,           // a terrain of four bytes
  NoKartModel,      // the standard vehicle's model missing
  BadKartModel,     // the standard character's model of three bytes
};

/// The texture animation strips of the RAW, in file order: keys the executable places (10 to 14,
/// 25, 30, 39), one it has no pointer for (20) and one whose record names the absent slot (21).
inline constexpr std::array<std::uint32_t, 10> SCENE_STRIP_KEYS = {10, 11, 12, 13, 14,
                                                                   25, 30, 39, 20, 21};
inline constexpr std::uint16_t SCENE_STRIP_TEXELS = 16;
inline constexpr std::uint16_t SCENE_STRIP_ROWS = 4;
inline constexpr std::size_t SCENE_STRIP_FRAMES = 16;
/// Frame f of strip `key`: 4 x 4 halfwords, each distinct and non-zero.
std::vector<std::uint16_t> scene_strip_frame(std::uint32_t key, std::size_t f);
/// The shadow image of slot 20: 64 x 32 texels, a dark disc in each 32 x 32 cell.
inline constexpr std::int16_t SCENE_SHADOW_LINES = 32;

/// Writes the shadow image into the top-left 64 x 32 texels of a 4-bit image whose lines are
/// `line_bytes` long.
void scene_shadow_cells(std::span<std::uint8_t> pixels, std::size_t line_bytes);

/// The disc path of course `id`'s files without extension ("COURSE_01/TRACK01").
std::string scene_course_path(std::uint8_t id);

/// Paletted images of kinds 0 to 31 but SCENE_RAW_ABSENT (unless `every_slot`), 4-bit, 64
/// pixels wide (kind 14 128 lines high, kind 20 the shadow image, the others 2), then the strips.
Bytes scene_course_raw(bool every_slot = false);

/// A paletted image of the RAW that takes the place of its kind's usual one.
struct SceneRawImage {
  std::uint32_t kind = 0;
  std::int16_t lines = 0;
  std::uint8_t flags = 0;  // bits 0-1 not both 0: 8-bit texels
  Bytes palette;           // 768 bytes
  Bytes pixels;            // `width` pixels a line
  std::int16_t width = 64;
  // Placed before every other image: only the first pages of video memory take an image taller
  // than 192 lines. The images that later wrap round onto such a page over-write its first two
  // lines with their own, so those lines of theirs are copied from it.
  bool first = false;
};
/// scene_course_raw with the images of `replaced` in place of their kinds' usual ones.
Bytes scene_course_raw(bool every_slot, std::span<const SceneRawImage> replaced);

/// Near objects: a mesh object (kind byte 1), a far-group one (0x41), one with bit 7 (0x81) and
/// one without a model (5); far objects: two mesh objects (1). One visibility record shows
/// near objects 0 and 1 and far object 0; its two sub-records add near object 2, then far
/// object 1.
DatBuilder scene_course_dat();

/// One quad face: three corners within ten degrees of the horizon in SCENE_HORIZON_GREY and one
/// straight up in white.
Bytes scene_course_axe();

/// The executable (standard tables) and course `id`'s RAW, DAT, TER and AXE, broken as asked.
std::vector<GameFile> scene_course_files(std::uint8_t id, SceneBreak broken = SceneBreak::None);

}  // namespace gw::testkit
