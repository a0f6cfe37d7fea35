// testkit/title_fixture.hpp: the title course (id 30) for title-scene and title-session tests:
// the fixture race course's terrain and DAT with twenty bouncing-marker slots added, a set of
// vehicle and character models (some missing, broken or unfitting), and the executable's model
// path tables and template store run that name and shape them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/dat.hpp"
#include "testkit/exe.hpp"
#include "testkit/game.hpp"
#include "testkit/mdl.hpp"

namespace gw::testkit {

inline constexpr std::uint8_t TITLE_COURSE_ID = 30;

/// Vehicles the executable names a model for, by what the disc holds for them.
/// Loadable models (two parts each):
inline constexpr std::array<std::uint8_t, 9> TITLE_VEHICLES_LOADED = {0,  3,  18, 19, 24,
                                                                      25, 30, 31, 47};
inline constexpr std::uint8_t TITLE_VEHICLE_NO_FILE = 5;    // named, not on the disc
inline constexpr std::uint8_t TITLE_VEHICLE_BROKEN = 6;     // named, not an MDL file
inline constexpr std::uint8_t TITLE_VEHICLE_UNFITTING = 7;  // one part; its template uses two
/// Vehicles whose template the store run gives two parts (byte 348 = 2).
inline constexpr std::array<std::uint8_t, 2> TITLE_VEHICLES_TWO_PARTS = {3, 7};

/// Characters the executable names a model for; all but TITLE_CHARACTER_NO_FILE are on the disc.
inline constexpr std::array<std::uint8_t, 4> TITLE_CHARACTERS_NAMED = {0, 3, 12, 24};
inline constexpr std::uint8_t TITLE_CHARACTER_NO_FILE = 3;

/// Header bytes 4..15 (three i32) of part p of the model of vehicle or character `id`.
std::array<std::int32_t, 3> title_model_part_position(std::uint8_t id, std::size_t p);

/// "VEHIC_B/CARnn.MDL" and "CHARS_B/FACEnn.MDL".
std::string title_vehicle_model_path(std::uint8_t vehicle);
std::string title_character_model_path(std::uint8_t character);

/// A model of `parts` parts whose headers carry title_model_part_position(id, p).
MdlBuilder title_model(std::uint8_t id, std::size_t parts);

/// The markers' objects: marker 0 has two, marker 1 only its second, marker 2 only its first,
/// marker 19 only its first (its second slot lies past the last of the 143 slots); the others
/// have none.
inline constexpr std::size_t TITLE_DAT_SLOTS = 143;
/// Object record positions of the marker objects, in the order above.
inline constexpr std::array<std::array<std::int32_t, 3>, 5> TITLE_MARKER_OBJECTS = {{
    {100, -8, 200},       // marker 0, first slot
    {110, -8, 210},       // marker 0, second slot
    {120, 0, -40},        // marker 1, second slot
    {-30, 4, 60},         // marker 2, first slot
    {0x04000001, 0, -3},  // marker 19, first slot (x 32 wraps)
}};

/// The course's DAT: the fixture race course's DAT with the marker objects appended to layer 0
/// and the special slots grown to TITLE_DAT_SLOTS.
struct TitleDat {
  DatBuilder dat;
  /// Object index (layer 0 ++ layer 1) of each TITLE_MARKER_OBJECTS entry.
  std::array<std::size_t, 5> objects{};
};
TitleDat title_course_dat();

/// "TITLE/TITLE.TER", "TITLE/TITLE.DAT" (title_course_dat() with the race course's scenery),
/// "CHARS_A/ZEBLOT.MDL" and the vehicle and character
/// models described above.
std::vector<GameFile> title_course_files();

/// The model path pointers and the template store run. Run after standard_tables().
void title_exe_tables(ExeBuilder& exe);

/// The executable: standard tables, the race course's extra tables and title_exe_tables().
Bytes title_exe();

}  // namespace gw::testkit
