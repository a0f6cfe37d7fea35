// libs/sim/grid.hpp: the course-select grid and the title ripple (quads animated from a small
// state record whose starting levels come from the executable), and the tables the front end
// builds once: the ending's credit lines and the linear-to-sRGB byte table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/exe.hpp"

namespace gw::sim {

inline constexpr std::uint32_t GRID_LEVELS_ADDR = 0x800AD0D4;
inline constexpr std::uint32_t CREDIT_LINES_ADDR = 0x800AB488;
inline constexpr std::uint32_t CREDIT_LINES_MAX = 1001;
/// The slots of the six entry names shown by the ending (0x800AB3E0 is not one of them).
inline constexpr std::array<std::uint32_t, 6> CREDIT_NAME_SLOTS = {
    0x800AB3D4, 0x800AB3D8, 0x800AB3DC, 0x800AB3E4, 0x800AB3E8, 0x800AB3EC};

/// The grid's animation state, kept in the session from its first course-select step.
struct CourseGridLevels {
  std::array<std::array<std::uint16_t, 4>, 7> levels{};  // [world][slot] brightness
  std::int32_t scroll = 0;                               // eased toward the selected slot x 65536
  std::uint16_t angle_a = 0;
  std::uint16_t angle_b = 0;
  std::uint16_t angle_c = 0;
  std::uint16_t angle_d = 0;
  std::uint16_t wave = 0;
  bool operator==(const CourseGridLevels&) const = default;
};

/// One quad of the grid (shown 0: a placeholder the renderer keeps hidden).
struct GridQuad {
  std::uint32_t shown = 0;
  std::int32_t y = 0;
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int32_t level = 0;
  std::int32_t scale = 0;
  std::int32_t angle = 0;
  std::int32_t wave = 0;
  std::uint16_t id = 0;
  bool operator==(const GridQuad&) const = default;
};

struct RippleCell {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::uint8_t shade = 0;
  bool operator==(const RippleCell&) const = default;
};

struct CreditLine {
  std::optional<std::string> text;
  std::uint8_t style = 0;  // 2 takes 15 units, 1 takes 27, any other 19
  bool operator==(const CreditLine&) const = default;
};

struct CreditsTable {
  std::vector<CreditLine> lines;
  std::array<std::string, 6> entry_names;
  bool operator==(const CreditsTable&) const = default;
};

/// Entry i is the sRGB byte of the linear intensity i / 4096.
using SrgbTable = std::array<std::uint8_t, 4097>;

/// The starting state: the 28 levels at 0x800AD0D4, everything else 0.
CourseGridLevels course_grid_levels(const ExeText& exe);

/// One step of the course-select grid: eases the levels toward the selected cell and returns
/// the quads (14 row placeholders, then ids 1..56 and 57..78 or more). `vblanks` is the step's
/// VBlank count, `view` the view position, `counter` the VBlank counter; `open` tells whether a
/// cell (world, slot) can be chosen.
std::vector<GridQuad> course_grid_quads(
    CourseGridLevels& g, std::span<const std::int16_t> sine, std::uint8_t sel_world,
    std::int8_t sel_slot, std::int32_t vblanks, std::int32_t view, std::int32_t counter,
    const std::function<bool(std::uint8_t, std::uint8_t)>& open);

/// The title's 10 x 10 ripple field, row by row.
std::vector<RippleCell> title_ripple_grid(const CourseGridLevels& g,
                                          std::span<const std::int16_t> sine);

/// The ending's credit lines and entry names. Fatal outside the text.
CreditsTable exe_credit_lines(const ExeText& exe);

/// The linear-to-sRGB byte table, computed in single precision.
SrgbTable srgb_byte_table();
/// The same table, built once per process on first use.
const SrgbTable& srgb_byte_table_lazy_init();

}  // namespace gw::sim
