// testkit/kart_models.hpp: the kart models as the kart rigs find them: an executable whose
// vehicle and character name tables (0x800AD10C, 0x800AD1CC) point at backslash names, the MDL
// files those names lead to (polygon-list parts with opaque and semi-transparent polygons, a
// character whose head part carries a neck-link word and whose segment-list parts are its
// candidates), the broken names the tables must refuse, and a mirror course's DAT.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testkit/bytes.hpp"
#include "testkit/dat.hpp"
#include "testkit/disc.hpp"
#include "testkit/mdl.hpp"

namespace gw::testkit {

inline constexpr std::uint32_t KART_VEHICLE_NAMES = 0x800AD10C;
inline constexpr std::uint32_t KART_CHARACTER_NAMES = 0x800AD1CC;

/// Header bytes 70-71 of a part: its neck-link word (two segment numbers, low and high byte).
void mdl_set_neck_link(MdlBuilder::Part& part, std::uint16_t word);

/// A vehicle of `parts` polygon-list parts (part i at (10 i, 100 + i, 20 i), one opaque textured
/// quad of tag 0 each; part 0 also a semi-transparent triangle) with a raw part after the first.
Bytes kart_vehicle_mdl(std::size_t parts);

/// The character with a neck: part 0 the body at (0, -50, 0) (an opaque triangle), part 1 the
/// head at (0, -100, 4) with neck-link word 0x0301 (an opaque triangle, a semi-transparent
/// triangle, an opaque quad), part 2 the hands at (7, 8, 9); segment parts 101 (owner 0, vertices
/// (0, 0, 0) and (1, -50, 4)), 205 (not a candidate) and 303 (owner 2, vertex (-7, -108, -5))
/// between them.
Bytes kart_character_mdl();

/// A character of one opaque polygon-list part at the origin, without neck or segments.
Bytes kart_plain_character_mdl();

/// The kit of names and files:
/// - vehicles: 0 "VEHIC_A\RACER" (3 parts), 1 "vehic_b\big" (10 parts), 2 a pointer 0x8000F000,
///   3 "NOSLASH", 4 "VEHIC_B\" (ends with a backslash), 5 "VEHIC_B\GONE" (no file);
/// - characters: 0 "CHARS_A\ZEBLOT" (the character with a neck), 1 "chars_b\plain", 2
///   "CHARS_B\BROKEN" (a file that is no MDL), 3 a name without NUL at the end of the text.
struct KartModelsKit {
  Bytes exe;
  std::vector<std::pair<std::string, Bytes>> files;  ///< disc path, bytes
};
KartModelsKit kart_models_kit();

/// A disc with the kit's executable as "ZQVX_518.26" and its model files.
BuiltDisc kart_models_disc(const KartModelsKit& kit);

/// A course DAT with two objects sharing one descriptor; with `mirror` the second one's 16-bit
/// kind field (bytes 14-15) is 8.
DatBuilder kart_mirror_dat(bool mirror);

}  // namespace gw::testkit
