// game/fx/billboard.cpp: the sprite record's debug text.
#include "fx/billboard.hpp"

#include <fmt/format.h>

namespace gw::game {

// Writes the fields in a fixed order on one line; doubled braces print as single ones, and fmt
// prints the 8-bit integer fields as numbers, not characters.
std::string billboard_text(const Billboard& b) {
  return fmt::format(
      "Billboard {{ pos: [{}, {}, {}], hw: {}, hh: {}, angle: {}, anchor: {}, flat: {}, u: {}, "
      "v: {}, uw: {}, vh: {}, tpage: {}, clut: {}, rgb: [{}, {}, {}], semi: {}, abr: {}, "
      "bias: {} }}",
      b.pos[0], b.pos[1], b.pos[2], b.hw, b.hh, b.angle, b.anchor, b.flat, b.u, b.v, b.uw, b.vh,
      b.tpage, b.clut, b.rgb[0], b.rgb[1], b.rgb[2], b.semi, b.abr, b.bias);
}

}  // namespace gw::game
