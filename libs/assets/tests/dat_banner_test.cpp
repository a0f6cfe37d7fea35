// Tests of the course banner: spans from the DAT anchor points, the wave grid, the quads placed
// along a span with their tiles and shades, and the nearness test.
#include "assets/dat_banner.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "testkit/dat.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::assets {
namespace dat_banner_test {
namespace {

using testkit::Bytes;
using testkit::DatBuilder;
using Points = std::vector<std::array<std::int32_t, 3>>;

// The expected values below take a full turn as 4096 entries, so 1024 is a quarter turn and 2048 a
// half.
std::vector<std::int16_t> sine_table() {
  std::vector<std::int16_t> t(EXE_SINE_COUNT);
  for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = testkit::sine_entry(i);
  return t;
}

// EXPECT is used because ASSERT returns without a value, which doesn't compile in a function that
// returns one. On failure the parse error is printed and an empty CourseDat lets the caller run
// on.
CourseDat parse_ok(const Bytes& bytes) {
  auto d = dat_parse(bytes);
  EXPECT_TRUE(d.has_value()) << (d ? "" : debug(d.error()));
  return d ? *d : CourseDat{};
}

std::optional<BannerLayout> spans_of(const std::vector<std::pair<std::uint16_t, Points>>& chunks) {
  DatBuilder b;
  for (const auto& [kind, points] : chunks) b.add_points(kind, points);
  return dat_banner_spans(parse_ok(b.build().bytes).chunks);
}

// Leaves columns and rows at the defaults of BannerLayout, and the tests below depend on these
// being 11 and 3.
BannerLayout layout_of(std::vector<BannerSpan> spans) {
  BannerLayout l;
  l.spans = std::move(spans);
  return l;
}

// Skips the file format and hands dat_banner_spans a single two-point chunk, so mid, angle and
// length still come from the code under test.
BannerSpan span(DatPoint p0, DatPoint p1) {
  const auto l = dat_banner_spans(
      std::vector<DatChunk>{{std::vector<DatPoint>{p0, p1}, 4, 2, DAT_KIND_BANNER}});
  EXPECT_TRUE(l.has_value());
  return l ? l->spans.at(0) : BannerSpan{};
}

TEST(DatBannerSpans, FirstKind9ChunkWithTwoOrFourPoints) {
  const Points two = {{0, 0, 0}, {0, 0, 100}};
  const Points three = {{0, 0, 0}, {0, 0, 100}, {5, 5, 5}};
  const Points four = {{0, 0, 0}, {0, 0, 100}, {10, 0, 0}, {10, 0, 300}};
  const Points six = {{0, 0, 0}, {0, 0, 100}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, Points>> chunks;
    std::optional<std::size_t> spans;
  };
  // The search ends at the first kind-9 chunk whether or not its point count can be used, so a bad
  // first chunk hides a good second one.
  const std::vector<Case> cases = {
      {"no chunk of kind 9", {{8, two}, {10, two}}, std::nullopt},
      {"three points", {{9, three}}, std::nullopt},
      {"six points", {{9, six}}, std::nullopt},
      {"two points", {{1, four}, {9, two}}, 1},
      {"four points", {{9, four}}, 2},
      {"a later kind-9 chunk is never looked at", {{9, three}, {9, two}}, std::nullopt},
      {"only the first kind-9 chunk counts", {{9, two}, {9, four}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = spans_of(c.chunks);
    ASSERT_EQ(layout.has_value(), c.spans.has_value());
    if (!layout) continue;
    EXPECT_EQ(layout->spans.size(), *c.spans);
    EXPECT_EQ(layout->columns, 11u);
    EXPECT_EQ(layout->rows, 3u);
  }
  const auto layout = spans_of({{9, four}});
  ASSERT_TRUE(layout.has_value());
  // Points pair up as 0-1 and 2-3. For the second pair dz = 300, so the midpoint has z = 150, the
  // angle is a quarter turn and the length is 300 / 10 = 30.
  EXPECT_EQ(layout->spans[1], (BannerSpan{{10, 0, 0}, {10, 0, 300}, {10, 0, 150}, 1024, 30}));
  // Only point chunks carry anchors.
  EXPECT_EQ(dat_banner_spans(std::vector<DatChunk>{{Bytes(24), 4, 2, DAT_KIND_BANNER}}),
            std::nullopt);
}

TEST(DatBannerSpans, MidpointAngleAndLength) {
  struct Case {
    const char* name;
    DatPoint p0, p1;
    DatPoint mid;
    std::uint16_t angle;
    std::int16_t length;
  };
  // The angle is the direction of (-dx, dz) at 4096 steps a turn: dx = 3, dz = 1 gives 161.57
  // degrees, or 1838. The length is the whole root of dx * dx + dz * dz, divided by 10: 100 and
  // 100 give 141, then 14. dx is first cut to 16 signed bits, so 40000 becomes -25536, while the
  // midpoint keeps 32 bits. In the last case 1 - INT32_MAX leaves 2 in its low 16 bits.
  const Case cases[] = {
      {"100 along z", {0, 0, 0}, {0, 0, 100}, {0, 0, 50}, 1024, 10},
      {"20000 along x", {0, 0, 0}, {20000, 0, 0}, {10000, 0, 0}, 2048, 2000},
      {"40000 along x wraps to -25536", {0, 0, 0}, {40000, 0, 0}, {20000, 0, 0}, 0, 2553},
      {"diagonal: floor of the root", {0, 0, 0}, {-100, 0, 100}, {-50, 0, 50}, 512, 14},
      {"height does not count", {0, -900, 0}, {0, 901, 30}, {0, 0, 15}, 1024, 3},
      {"midpoint truncates toward zero", {-3, 3, -1}, {0, 0, 0}, {-1, 1, 0}, 1838, 0},
      {"midpoint sum wraps, dx cut to 2",
       {INT32_MAX, 0, 0},
       {1, 0, 0},
       {INT32_MIN / 2, 0, 0},
       2048,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(span(c.p0, c.p1), (BannerSpan{c.p0, c.p1, c.mid, c.angle, c.length}));
  }
}

TEST(DatBannerWaveGrid, CentredCellsAndWave) {
  const auto sine = sine_table();
  const BannerLayout layout = layout_of({span({0, 0, 0}, {0, 0, 100})});
  const auto grid = dat_banner_wave_grid(layout, sine, 0, 0);
  ASSERT_EQ(grid.size(), 33u);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < 11; ++k) {
      SCOPED_TRACE(testing::Message() << "row " << i << " column " << k);
      const BannerVertex& v = grid[i * 11 + k];
      // The cell size is the length of span 0, here 10. Eleven columns from -50 to 50 and three
      // rows from -10 to 10 centre the grid on 0.
      EXPECT_EQ(v.x, static_cast<int>(k) * 10 - 50);
      EXPECT_EQ(v.y, static_cast<int>(i) * 10 - 10);
      EXPECT_EQ(v.zero, 0);
      // The wave is a product of a row sine and a column sine. With both phases at 0, row 0 and
      // column 0 have a zero factor, which leaves z at 0 and the shade at 160.
      if (i == 0 || k == 0) {
        EXPECT_EQ(v.z, 0);
        EXPECT_EQ(v.shade, 160);
      }
    }
  }

  // At quarter-turn phases the first vertex sits at the crest (g2 = 16384) or the trough.
  struct Case {
    std::uint16_t a, b;
    std::int16_t z;
    std::uint8_t shade;
  };
  // Crest and trough share shade 32, so the shade follows the size of the wave and not its sign.
  // The third case shows a phase wrapping at 4096; in the fourth the row sine is 0.
  for (const Case c : {Case{1024, 1024, 256, 32}, Case{1024, 3072, -256, 32},
                       Case{4096 + 1024, 1024, 256, 32}, Case{2048, 1024, 0, 160}}) {
    SCOPED_TRACE(testing::Message() << "a " << c.a << " b " << c.b);
    const BannerVertex v = dat_banner_wave_grid(layout, sine, c.a, c.b)[0];
    EXPECT_EQ(v.z, c.z);
    EXPECT_EQ(v.shade, c.shade);
  }
  // Row i's phase advances by 377, column k's by 500: row 1 at a = 4096 - 377 is at sine 0.
  const auto shifted = dat_banner_wave_grid(layout, sine, 4096 - 377, 1024);
  // Index 11 is row 1, column 0. With b = 1024 the column sine is at its peak, so the zero has to
  // come from the row phase.
  EXPECT_EQ(shifted[11].z, 0);
  EXPECT_EQ(shifted[11].shade, 160);

  // Without spans the cell size is 0 and every vertex sits on the axis.
  for (const BannerVertex& v : dat_banner_wave_grid(BannerLayout{}, sine, 1024, 1024)) {
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
  }
}

// A flat grid whose vertex (i, k) has x = 10 k, y = 100 i, z = k - i and shade i * 11 + k.
std::vector<BannerVertex> marked_grid() {
  // The shades run from 0 to 32 without a repeat, so the four shades of a quad identify its four
  // vertices.
  std::vector<BannerVertex> g;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 11; ++k) {
      g.push_back({static_cast<std::int16_t>(10 * k), static_cast<std::int16_t>(100 * i),
                   static_cast<std::int16_t>(k - i), static_cast<std::uint8_t>(i * 11 + k), 0});
    }
  }
  return g;
}

TEST(DatBannerMesh, CellsTilesAndShades) {
  const auto sine = sine_table();
  const BannerLayout layout = layout_of({span({100, 0, 0}, {0, 0, 0})});  // angle 0
  ASSERT_EQ(layout.spans[0].angle, 0);
  const auto grid = marked_grid();
  const auto quads = dat_banner_mesh(layout, 0, grid, sine);
  ASSERT_EQ(quads.size(), 20u);

  const auto tile = [](std::uint8_t u, std::uint8_t v) {
    return std::array<std::array<std::uint8_t, 2>, 4>{{{u, v},
                                                       {std::uint8_t(u + 31), v},
                                                       {std::uint8_t(u + 31), std::uint8_t(v + 31)},
                                                       {u, std::uint8_t(v + 31)}}};
  };
  for (std::size_t r = 0; r < 2; ++r) {
    // Cells 1, 2, 7 and 8 take tiles that depend on the cell row, v = 128 for row 0 and 160 for
    // row 1. The other six share the tile at (64, 16).
    const std::uint8_t s = r == 0 ? 128 : 160;
    const std::array<std::array<std::uint8_t, 2>, 10> tiles = {{{64, 16},
                                                                {0, s},
                                                                {32, s},
                                                                {64, 16},
                                                                {64, 16},
                                                                {64, 16},
                                                                {64, 16},
                                                                {0, s},
                                                                {32, s},
                                                                {64, 16}}};
    for (std::size_t k = 0; k < 10; ++k) {
      SCOPED_TRACE(testing::Message() << "cell row " << r << " cell " << k);
      const BannerQuad& q = quads[r * 10 + k];
      EXPECT_EQ(q.uv, tile(tiles[k][0], tiles[k][1]));
      const auto at = [&](std::size_t i, std::size_t c) { return std::uint8_t(i * 11 + c); };
      EXPECT_EQ(q.shades, (std::array<std::uint8_t, 4>{at(r, k), at(r, k + 1), at(r + 1, k + 1),
                                                       at(r + 1, k)}));
      // Angle 0 places the grid unturned at the midpoint (50, 0, 0).
      const auto corner = [&](std::size_t i, std::size_t c) {
        return DatPoint{static_cast<std::int32_t>(10 * c + 50), static_cast<std::int32_t>(100 * i),
                        static_cast<std::int32_t>(c) - static_cast<std::int32_t>(i)};
      };
      EXPECT_EQ(q.corners, (std::array<DatPoint, 4>{corner(r, k), corner(r, k + 1),
                                                    corner(r + 1, k + 1), corner(r + 1, k)}));
    }
  }
}

TEST(DatBannerMesh, TurnsToTheSpanAngle) {
  const auto sine = sine_table();
  std::vector<BannerVertex> grid(33);
  grid[0] = {-50, 7, 20, 0, 0};
  struct Case {
    const char* name;
    DatPoint p0, p1;
    DatPoint corner;
  };
  const Case cases[] = {
      // Angle 1024: sin 4096, cos 0, so X = z + mid.x and Z = -x + mid.z (mid (0, 0, 50)).
      {"quarter turn", {0, 0, 0}, {0, 0, 100}, {20, 7, 100}},
      // Angle 512: sin = cos = 2896; X = (-144800 + 57920) / 4096 = -21.2 truncates to -21,
      // Z = (57920 + 144800) / 4096 = 49.5 to 49, then mid (-50, 0, 50) is added.
      {"eighth turn truncates", {0, 0, 0}, {-100, 0, 100}, {-71, 7, 99}},
      // Angle 2048: sin 0, cos -4096 (mid (50, 0, 0)).
      {"half turn", {0, 0, 0}, {100, 0, 0}, {100, 7, -20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BannerLayout layout = layout_of({span(c.p0, c.p1)});
    const auto quads = dat_banner_mesh(layout, 0, grid, sine);
    ASSERT_EQ(quads.size(), 20u);
    // The turn leaves y unchanged. The eighth turn tells truncation from rounding down, which
    // would give -22 and so -72 for x.
    EXPECT_EQ(quads[0].corners[0], c.corner);
  }
}

TEST(DatBannerMesh, LaterSpansScaleByLength) {
  const auto sine = sine_table();
  // Both spans at angle 0; span 1 is twice as long.
  const BannerLayout layout =
      layout_of({span({100, 0, 0}, {0, 0, 0}), span({1200, 5, 0}, {1000, 5, 0})});
  // The grid takes its cell size from span 0, so span 1 has to be stretched by 20 / 10 = 2 about
  // its own midpoint, wave height included.
  ASSERT_EQ(layout.spans[0].length, 10);
  ASSERT_EQ(layout.spans[1].length, 20);
  const auto grid = dat_banner_wave_grid(layout, sine, 700, 300);
  const auto q0 = dat_banner_mesh(layout, 0, grid, sine);
  const auto q1 = dat_banner_mesh(layout, 1, grid, sine);
  ASSERT_EQ(q0.size(), q1.size());
  const DatPoint m0 = layout.spans[0].mid, m1 = layout.spans[1].mid;
  for (std::size_t i = 0; i < q0.size(); ++i) {
    for (std::size_t c = 0; c < 4; ++c) {
      SCOPED_TRACE(testing::Message() << "quad " << i << " corner " << c);
      const DatPoint a = q0[i].corners[c], b = q1[i].corners[c];
      // At angle 0 the turn loses nothing to rounding, so the factor of 2 holds exactly in
      // integers.
      EXPECT_EQ(b.x - m1.x, 2 * (a.x - m0.x));
      EXPECT_EQ(b.y - m1.y, 2 * (a.y - m0.y));
      EXPECT_EQ(b.z - m1.z, 2 * (a.z - m0.z));
    }
    EXPECT_EQ(q1[i].shades, q0[i].shades);
  }

  // A span 0 of length 0 leaves the other spans unscaled.
  const BannerLayout flat = layout_of({span({0, 0, 0}, {0, 0, 5}), span({100, 0, 0}, {0, 0, 0})});
  // A z distance of 5 gives a length of 5 / 10 = 0, so no ratio of lengths can be formed. Vertex
  // (0, 1) then keeps its offset (10, 0, 1) from the midpoint (50, 0, 0).
  ASSERT_EQ(flat.spans[0].length, 0);
  const auto marked = marked_grid();
  EXPECT_EQ(dat_banner_mesh(flat, 1, marked, sine)[0].corners[1], (DatPoint{10 + 50, 0, 1}));
}

TEST(DatBannerNear, WithinOnEveryAxis) {
  const BannerLayout layout =
      layout_of({span({0, 0, 0}, {0, 0, 100}), span({-2, 6, 8}, {0, 0, 0})});
  struct Case {
    std::uint64_t s;
    DatPoint point;
    bool near;
  };
  // The limit is 8192 inclusive, measured per axis from the span's midpoint, so a point at the
  // limit on three axes is still near. The midpoints are (0, 0, 50) and (-1, 3, 4). INT32_MIN has
  // no positive counterpart in 32 bits, so a plain 32-bit absolute value could not reject it
  // reliably.
  const Case cases[] = {
      {0, {8192, -8192, 50 + 8192}, true}, {0, {-8192, 8192, 50 - 8192}, true},
      {0, {8193, 0, 50}, false},           {0, {0, -8193, 50}, false},
      {0, {0, 0, 50 + 8193}, false},       {1, {-1 + 8192, 3, 4}, true},
      {1, {-1 - 8193, 3, 4}, false},       {0, {INT32_MIN, 0, 50}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << " " << c.point.y << " " << c.point.z);
    EXPECT_EQ(dat_banner_near(layout, c.s, c.point), c.near);
  }
}

TEST(DatBannerDeathTest, SpanIndexOutOfRangeIsFatal) {
  // With one span, index 1 is the first bad value. A bad index ends the process with exit code 101
  // instead of returning an error, hence the death test.
  const BannerLayout layout = layout_of({span({0, 0, 0}, {0, 0, 100})});
  EXPECT_EXIT((void)dat_banner_near(layout, 1, {}), testing::ExitedWithCode(101),
              "banner span 1 out of range \\(1 spans\\)");
}

// Damaged files: whatever parses must give spans, grids and quads without faulting.
TEST(DatBanner, DamagedFilesNeverFault) {
  const auto sine = sine_table();
  DatBuilder b;
  // The first chunk gives two spans. When damage changes its kind, the search reaches the second
  // chunk and a one-span layout is tried too.
  b.add_points(9, {{-3000, 40, 70}, {3000, 40, 70}, {100, 0, -100}, {-32000, 0, 32000}});
  b.add_points(9, {{0, 0, 0}, {1, 1, 1}});
  const Bytes sample = b.build().bytes;
  std::mt19937 rng(77);
  int with_banner = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes bytes = sample;
    // The bound is drawn again on each pass, which still gives one to three edits per file. An
    // added or removed draw shifts the sequence that follows from the seed.
    for (int e = 0; e < 1 + static_cast<int>(rng() % 3); ++e) {
      bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    }
    const auto dat = dat_parse(bytes);
    if (!dat) continue;
    const auto layout = dat_banner_spans(dat->chunks);
    if (!layout) continue;
    ++with_banner;
    const auto grid = dat_banner_wave_grid(*layout, sine, static_cast<std::uint16_t>(rng()),
                                           static_cast<std::uint16_t>(rng()));
    for (std::uint64_t s = 0; s < layout->spans.size(); ++s) {
      EXPECT_EQ(dat_banner_mesh(*layout, s, grid, sine).size(), 20u);
      (void)dat_banner_near(*layout, s, {INT32_MAX, INT32_MIN, 0});
    }
  }
  // Without this bound the test would pass even if the parser refused the damaged files and
  // nothing after it ran.
  EXPECT_GT(with_banner, 100);
}

}  // namespace
}  // namespace dat_banner_test
}  // namespace gw::assets
