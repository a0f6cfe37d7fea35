// libs/assets/dat_banner.cpp: banner spans, wave grid, quads and the nearness test.
#include "assets/dat_banner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "base/fault.hpp"
#include "base/wrap.hpp"

namespace gw::assets {
namespace {

// Exact floor of the square root.
std::uint64_t isqrt(std::uint64_t v) {
  // The double root can be off by a little for large v, since a double holds only 53 bits, so the
  // two loops step r down and then up to the exact floor. They compare r with v / r instead of
  // squaring r, which could overflow, and r > 0 keeps the first loop from dividing by zero. For v
  // = 99, r starts at 9 and stays, because 10 <= 99 / 10 is false.
  auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r > 0 && r > v / r) --r;
  while ((r + 1) <= v / (r + 1)) ++r;
  return r;
}

// Derives all that the mesh and the nearness test need from the two anchors. Height enters only
// the midpoint; angle and length are taken from x and z alone.
BannerSpan make_span(const DatPoint& p0, const DatPoint& p1) {
  BannerSpan s;
  s.p0 = p0;
  s.p1 = p1;
  s.mid = {base::wrap_add(p0.x, p1.x) / 2, base::wrap_add(p0.y, p1.y) / 2,
           base::wrap_add(p0.z, p1.z) / 2};
  // The cut to 16 bits comes before both the angle and the length, so the two agree even when an
  // axis difference leaves the range: 40000 becomes -25536.
  const std::int16_t dx = static_cast<std::int16_t>(base::wrap_sub(p1.x, p0.x));
  const std::int16_t dz = static_cast<std::int16_t>(base::wrap_sub(p1.z, p0.z));
  // Adding 1024, a quarter of the 4096-unit turn, moves from the direction along the span to the
  // one across it. The mask folds the sum back into 0..4095: 3500 + 1024 = 4524 becomes 428.
  s.angle = static_cast<std::uint16_t>(base::wrap_add(psx_atan2(dx, dz), 1024) & 0xFFF);
  // Each square is at most 2^30, so the sum is at most 2^31 and the tenth of its root fits 16
  // bits. With dx = 300 and dz = 400 the root is 500 and the cell size 50; the ten cells between
  // the 11 default columns then cover the whole span.
  const std::uint64_t sum =
      std::uint64_t(std::int64_t{dx} * dx) + std::uint64_t(std::int64_t{dz} * dz);
  s.length = static_cast<std::int16_t>(isqrt(sum) / 10);
  return s;
}

// The cosine in dat_banner_mesh is read at angle + 1024, up to index 5119, so a table of just one
// turn would be too short.
void require_sine(std::span<const std::int16_t> sine) {
  if (sine.size() < EXE_SINE_COUNT) {
    base::fatal(fmt::format("sine table has {} entries, expected 5120", sine.size()));
  }
}

void require_span(const BannerLayout& layout, std::uint64_t s) {
  if (s >= layout.spans.size()) {
    base::fatal(fmt::format("banner span {} out of range ({} spans)", s, layout.spans.size()));
  }
}

// The texture tile of cell k in cell row r: two tiles side by side at cells 1-2 and 7-8, the
// plain tile everywhere else.
std::array<std::uint8_t, 2> cell_tile(std::uint64_t r, std::uint64_t k) {
  // Cell row 0 and the rows below it take different 32-texel strips of the texture. Each pair of
  // side-by-side tiles covers u 0 to 63, so the same picture shows twice along the banner.
  const std::uint8_t row_v = r == 0 ? 128 : 160;
  switch (k) {
    case 1:
    case 7:
      return {0, row_v};
    case 2:
    case 8:
      return {32, row_v};
    default:
      return {64, 16};
  }
}

}  // namespace

std::optional<BannerLayout> dat_banner_spans(std::span<const DatChunk> chunks) {
  const auto first = std::find_if(chunks.begin(), chunks.end(),
                                  [](const DatChunk& c) { return c.kind == DAT_KIND_BANNER; });
  if (first == chunks.end()) return std::nullopt;
  const auto* points = std::get_if<std::vector<DatPoint>>(&first->payload);
  // A payload of another type gives a null pointer here. Only an even count lets the loop below
  // pair the points without a leftover.
  if (points == nullptr || (first->n != 2 && first->n != 4)) return std::nullopt;
  const auto n = static_cast<std::size_t>(first->n);
  // The declared count and the stored points are separate, so both are checked before indexing;
  // points beyond n are ignored.
  if (points->size() < n) return std::nullopt;
  BannerLayout layout;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    layout.spans.push_back(make_span((*points)[i], (*points)[i + 1]));
  }
  return layout;
}

std::vector<BannerVertex> dat_banner_wave_grid(const BannerLayout& layout,
                                               std::span<const std::int16_t> sine, std::uint16_t a,
                                               std::uint16_t b) {
  require_sine(sine);
  // The grid is sized for span 0 alone and dat_banner_mesh rescales it for the others. An empty
  // layout gives size 0, which puts every vertex at x = y = 0.
  const std::int32_t c = layout.spans.empty() ? 0 : layout.spans[0].length;
  const auto cols = static_cast<std::int32_t>(layout.columns);
  const auto rows = static_cast<std::int32_t>(layout.rows);
  std::vector<BannerVertex> grid;
  grid.reserve(std::size_t{layout.rows} * layout.columns);
  // Half the grid's extent, negated, centres it. With 11 columns and c = 50, x0 is -250 and x runs
  // from -250 to 250.
  const std::int32_t x0 = base::wrap_mul(1 - cols, c) / 2;
  const std::int32_t y0 = base::wrap_mul(1 - rows, c) / 2;
  for (std::int32_t i = 0; i < rows; ++i) {
    // Each row is 377 units further along the wave. The mask wraps the phase into one turn: a =
    // 4000 at row 2 gives 4754, read at 658.
    const std::int32_t row_wave = sine[(a + 377u * static_cast<std::uint32_t>(i)) & 0xFFF];
    for (std::int32_t k = 0; k < cols; ++k) {
      const std::int32_t col_wave = sine[(b + 500u * static_cast<std::uint32_t>(k)) & 0xFFF];
      const std::int32_t g = row_wave * col_wave;  // at most 2^28 in size
      // Dividing by 16384 brings the product of two sines back to the scale of one. Division,
      // unlike a shift, rounds towards zero, so crests and troughs stay symmetric.
      const std::int32_t g2 = g / 16384;
      const std::int32_t z = g2 / 64;
      const std::int32_t dip = g2 / 128;
      BannerVertex v;
      v.x = static_cast<std::int16_t>(base::wrap_add(base::wrap_mul(k, c), x0));
      v.y = static_cast<std::int16_t>(base::wrap_add(base::wrap_mul(i, c), y0));
      v.z = static_cast<std::int16_t>(z);
      // The shade falls with the size of the wave, whatever its sign. For g2 = -8192, z is -128,
      // dip is -64 and the shade is 96.
      v.shade = static_cast<std::uint8_t>(160 - (dip < 0 ? -dip : dip));
      grid.push_back(v);
    }
  }
  return grid;
}

std::vector<BannerQuad> dat_banner_mesh(const BannerLayout& layout, std::uint64_t s,
                                        std::span<const BannerVertex> grid,
                                        std::span<const std::int16_t> sine) {
  require_sine(sine);
  require_span(layout, s);
  const std::uint64_t cols = layout.columns;
  const std::uint64_t rows = layout.rows;
  if (grid.size() < rows * cols) {
    base::fatal(fmt::format("banner grid has {} vertices, expected {}", grid.size(), rows * cols));
  }
  const BannerSpan& span = layout.spans[s];
  const std::uint32_t angle = span.angle & 0xFFFu;
  // The shift takes table values from a scale of 16384 to 4096, the divisor used in place. The
  // cosine is the same table read a quarter turn later.
  const std::int32_t sn = sine[angle] >> 2;
  const std::int32_t cs = sine[angle + 1024] >> 2;
  const std::int32_t len0 = layout.spans[0].length;
  // Span 0 already has the grid's size. A zero len0 would be a division by zero, so the grid is
  // then left unscaled.
  const bool scaled = s != 0 && len0 != 0;
  const auto scale = [&](std::int32_t v) -> std::int32_t {
    // |v| and |length| are below 2^15, so the product and quotient fit 32 bits.
    return scaled ? static_cast<std::int32_t>(std::int64_t{v} * span.length / len0) : v;
  };
  // Scales first, then turns about the vertical axis and moves to the midpoint; y is not turned.
  // The two products are added before the division, so each coordinate is rounded once.
  const auto place = [&](const BannerVertex& gv) {
    const std::int32_t x = scale(gv.x), y = scale(gv.y), z = scale(gv.z);
    return DatPoint{
        base::wrap_add(base::wrap_add(base::wrap_mul(x, cs), base::wrap_mul(z, sn)) / 4096,
                       span.mid.x),
        base::wrap_add(y, span.mid.y),
        base::wrap_add(base::wrap_sub(base::wrap_mul(z, cs), base::wrap_mul(x, sn)) / 4096,
                       span.mid.z)};
  };
  std::vector<BannerQuad> quads;
  // This must precede the reserve: the counts are unsigned, so rows - 1 would wrap for an empty
  // grid.
  if (rows < 2 || cols < 2) return quads;
  quads.reserve((rows - 1) * (cols - 1));
  for (std::uint64_t r = 0; r + 1 < rows; ++r) {
    for (std::uint64_t k = 0; k + 1 < cols; ++k) {
      // The corners go round the cell, matching the order of q.uv. With 11 columns, cell (1, 2)
      // uses vertices 13, 14, 25 and 24.
      const std::array<std::uint64_t, 4> at = {r * cols + k, r * cols + k + 1,
                                               (r + 1) * cols + k + 1, (r + 1) * cols + k};
      const auto [tu, tv] = cell_tile(r, k);
      // Tiles are 32 texels wide and the far edge is inclusive, hence 31. The largest result, 160
      // + 31 = 191, fits a byte.
      const std::uint8_t tu2 = static_cast<std::uint8_t>(tu + 31);
      const std::uint8_t tv2 = static_cast<std::uint8_t>(tv + 31);
      BannerQuad q;
      q.uv = {{{tu, tv}, {tu2, tv}, {tu2, tv2}, {tu, tv2}}};
      for (std::size_t i = 0; i < 4; ++i) {
        q.corners[i] = place(grid[at[i]]);
        q.shades[i] = grid[at[i]].shade;
      }
      quads.push_back(q);
    }
  }
  return quads;
}

bool dat_banner_near(const BannerLayout& layout, std::uint64_t s, const DatPoint& point) {
  require_span(layout, s);
  const DatPoint& m = layout.spans[s].mid;
  const auto within = [](std::int32_t u, std::int32_t v) {
    // The 64-bit difference cannot overflow, even for coordinates at opposite ends of the 32-bit
    // range.
    const std::int64_t d = std::int64_t{u} - v;
    return -BANNER_NEAR <= d && d <= BANNER_NEAR;
  };
  return within(m.x, point.x) && within(m.y, point.y) && within(m.z, point.z);
}

}  // namespace gw::assets
