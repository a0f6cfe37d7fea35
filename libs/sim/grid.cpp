// libs/sim/grid.cpp: course-select grid, title ripple, credit lines and the sRGB byte table.
#include "sim/grid.hpp"

#include <algorithm>
#include <cmath>

#include "sim/fixed.hpp"

namespace gw::sim {

namespace {

// Animates the course-select grid by stepping a small state record on each call and rebuilding the
// full list of quads from it, while the title ripple reads the same record without changing it.
// Both fold the record's angles through a sine table the caller supplies. The starting levels and
// the credit lines are read straight from the executable's text, and the sRGB table is pure
// arithmetic. A caller therefore needs course_grid_levels before the first grid step and must keep
// that record between steps.
constexpr std::int32_t GRID_DEPTH = -1988;
constexpr std::int32_t GRID_SCALE = 256;
constexpr std::int32_t LEVEL_SELECTED = 3584;
constexpr std::int32_t LEVEL_RESTING = 768;
constexpr std::int32_t NEAR_DISTANCE = 16385;
constexpr std::uint16_t FIRST_SPARE_ID = 57;
constexpr std::int32_t SPARE_IDS = 22;

std::uint16_t advance(std::uint16_t angle, std::int32_t step) {
  return static_cast<std::uint16_t>(wrap_add(angle, step) & ANGLE_MASK);
}

// All fields but the id stay 0, so an id that is not drawn this step still has an entry in the
// list.
GridQuad placeholder(std::uint16_t id) {
  GridQuad q;
  q.id = id;
  return q;
}

}  // namespace

CourseGridLevels course_grid_levels(const ExeText& exe) {
  CourseGridLevels g;
  std::uint32_t addr = GRID_LEVELS_ADDR;
  for (auto& world : g.levels) {
    for (auto& level : world) {
      level = exe_u16(exe, addr);
      addr += 2;
    }
  }
  return g;
}

std::vector<GridQuad> course_grid_quads(
    CourseGridLevels& g, std::span<const std::int16_t> sine, std::uint8_t sel_world,
    std::int8_t sel_slot, std::int32_t vblanks, std::int32_t view, std::int32_t counter,
    const std::function<bool(std::uint8_t, std::uint8_t)>& open) {
  // The scroll and the ripple angles a and b move a fixed amount per call, whatever the VBlank
  // count; the wave and angles c and d scale with it.
  g.scroll = wrap_add(g.scroll, fixed_div(wrap_sub(sel_slot * 65536, g.scroll), 8));
  g.wave = advance(g.wave, wrap_mul(45, vblanks));
  g.angle_a = advance(g.angle_a, 35);
  g.angle_b = advance(g.angle_b, 42);
  g.angle_c = advance(g.angle_c, wrap_mul(35, vblanks));
  g.angle_d = advance(g.angle_d, wrap_mul(25, vblanks));

  const std::int32_t v = asr(view, 5);
  // Climbs from 0 to 4092 in steps of 4 and starts again every 1024 counts.
  const std::int32_t tone = wrap_mul(counter, 4) & 4092;
  const std::int32_t steps = std::max(vblanks, 1);
  const std::int32_t w = fixed_div(table_at(sine, g.wave), 128);
  // A slot is 65536 scroll units, or 2048 after the shift, which matches the row spacing below.
  // Once the scroll has settled the chosen slot sits at y 1280: for slot 2, (40960 - 131072) / 32
  // + 2 * 2048 = 1280.
  const std::int32_t y0 = asr(wrap_sub(40960, g.scroll), 5);
  const std::int32_t spun = fixed_div(table_at(sine, g.angle_d), 64);
  std::uint16_t t = 1;
  std::uint16_t k = 0;
  std::vector<GridQuad> out;
  // The largest list: 14 row quads, 56 cell quads and one spare for each of 28 closed cells.
  out.reserve(98);

  for (std::uint8_t i = 0; i < 7; ++i) {
    const std::int32_t x = -25000 + 10000 * i;
    // With v at 0 the columns at -15000, -5000, 5000 and 15000 are near. The others are drawn at
    // level 0, yet their stored levels go on easing.
    const bool near = wrap_abs(wrap_sub(x, v)) < NEAR_DISTANCE;
    for (std::uint16_t half = 0; half < 2; ++half) {
      GridQuad row = placeholder(static_cast<std::uint16_t>(160 + 2 * i + half));
      row.level = near ? 4096 : 0;
      row.angle = near ? tone : 0;
      out.push_back(row);
    }
    for (std::uint8_t j = 0; j < 4; ++j) {
      const std::int32_t y = y0 + 2048 * j;
      const std::int32_t target = i == sel_world && j == sel_slot ? LEVEL_SELECTED : LEVEL_RESTING;
      std::uint16_t& level = g.levels[i][j];
      // Going from 768 to 3584 the first step adds 2816 / 16 = 176. The division drops fractions,
      // so a rising level rests at 3569 and a falling one at 783.
      for (std::int32_t s = 0; s < steps; ++s) {
        // The game keeps levels in 16 bits: the eased value is stored truncated.
        level = static_cast<std::uint16_t>(level + (target - level) / 16);
      }
      GridQuad drawn;
      drawn.shown = 1;
      drawn.y = y;
      drawn.x = x;
      drawn.z = GRID_DEPTH;
      drawn.level = near ? level : 0;
      drawn.scale = GRID_SCALE;
      drawn.wave = w;
      if (open(i, j)) {
        drawn.angle = g.angle_d;
        for (std::uint16_t half = 0; half < 2; ++half) {
          drawn.id = static_cast<std::uint16_t>(t + half);
          out.push_back(drawn);
        }
      } else {
        // A closed cell still emits its two regular ids, hidden, and is drawn through the next
        // spare id with a swinging angle in place of the turning one.
        out.push_back(placeholder(t));
        out.push_back(placeholder(static_cast<std::uint16_t>(t + 1)));
        drawn.angle = spun;
        drawn.id = static_cast<std::uint16_t>(FIRST_SPARE_ID + k);
        out.push_back(drawn);
        ++k;
      }
      t = static_cast<std::uint16_t>(t + 2);
    }
  }
  // Pads the spares to at least 22; with more closed cells than that the ids run on past 78.
  for (; k < SPARE_IDS; ++k)
    out.push_back(placeholder(static_cast<std::uint16_t>(FIRST_SPARE_ID + k)));
  return out;
}

std::vector<RippleCell> title_ripple_grid(const CourseGridLevels& g,
                                          std::span<const std::int16_t> sine) {
  std::vector<RippleCell> out;
  out.reserve(100);
  for (std::int32_t j = 0; j < 10; ++j) {
    for (std::int32_t k = 0; k < 10; ++k) {
      const std::int32_t a1 = (g.angle_a + 377 * j) & ANGLE_MASK;
      const std::int32_t a2 = (g.angle_b + 500 * k) & ANGLE_MASK;
      const std::int32_t p = wrap_mul(table_at(sine, a1), table_at(sine, a2));
      // Two sine values of 4096 give q = 1024, so r = 4 and s = 8: z becomes 996 and the shade
      // 152. Depth follows the sign of the wave, while the shade drops for either sign.
      const std::int32_t q = div_pow2(wrap_mul(p, 4), 16);
      const std::int32_t r = div_pow2(q, 8);
      const std::int32_t s = wrap_abs(div_pow2(q, 7));
      out.push_back({240 * k - 1080, 192 * j - 864, wrap_sub(1000, r),
                     static_cast<std::uint8_t>((160 - s) & 255)});
    }
  }
  return out;
}

CreditsTable exe_credit_lines(const ExeText& exe) {
  CreditsTable table;
  // Entries are 8 bytes: a text pointer, a style byte at 4 and an end flag at 7. The flagged entry
  // is itself kept, and the size limit ends a list that has no flag.
  for (std::uint32_t a = CREDIT_LINES_ADDR; table.lines.size() < CREDIT_LINES_MAX; a += 8) {
    const std::uint32_t text = exe_u32(exe, a);
    CreditLine line;
    // A null pointer leaves the text unset, which stays distinct from an empty string.
    if (text != 0) line.text = exe_c_string(exe, text);
    line.style = exe_u8(exe, a + 4);
    table.lines.push_back(std::move(line));
    if (exe_u8(exe, a + 7) != 0) break;
  }
  for (std::size_t i = 0; i < CREDIT_NAME_SLOTS.size(); ++i) {
    table.entry_names[i] = exe_c_string(exe, exe_u32(exe, CREDIT_NAME_SLOTS[i]));
  }
  return table;
}

SrgbTable srgb_byte_table() {
  SrgbTable t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    const float v = static_cast<float>(i) * (1.0f / 4096.0f);
    // Entries 0 to 12 fall on the linear part of the curve; entry 12 gives 0.03785 * 255 + 0.5 =
    // 10.15, stored as 10. The last entry is exactly 1.0 in and 255 out.
    const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    t[i] = saturating_cast<std::uint8_t>(e * 255.0f + 0.5f);
  }
  return t;
}

const SrgbTable& srgb_byte_table_lazy_init() {
  static const SrgbTable table = srgb_byte_table();
  return table;
}

}  // namespace gw::sim
