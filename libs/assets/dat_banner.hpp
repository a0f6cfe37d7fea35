// libs/assets/dat_banner.hpp: a course's waving banner: its spans from the DAT anchor points, the
// animated cloth grid built with the game's sine table, the textured quads placed along a span,
// and whether a span is near a point.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "assets/dat.hpp"

namespace gw::assets {

inline constexpr std::uint16_t DAT_KIND_BANNER = 9;
inline constexpr std::uint32_t BANNER_COLUMNS = 11;
inline constexpr std::uint32_t BANNER_ROWS = 3;
inline constexpr std::int32_t BANNER_NEAR = 8192;

struct BannerSpan {
  DatPoint p0;
  DatPoint p1;
  DatPoint mid;             // (p0 + p1) / 2 per axis, truncating
  std::uint16_t angle = 0;  // direction across the span, 12-bit (4096 a turn)
  std::int16_t length = 0;  // cell size: horizontal span length / 10
  bool operator==(const BannerSpan&) const = default;
};

struct BannerLayout {
  std::vector<BannerSpan> spans;
  std::uint32_t columns = BANNER_COLUMNS;
  std::uint32_t rows = BANNER_ROWS;
  bool operator==(const BannerLayout&) const = default;
};

/// One grid vertex in the game's 8-byte layout.
struct BannerVertex {
  std::int16_t x = 0, y = 0, z = 0;
  std::uint8_t shade = 0;
  std::uint8_t zero = 0;
  bool operator==(const BannerVertex&) const = default;
};

/// One cell of the banner along one span; corners in the order (r, k), (r, k + 1),
/// (r + 1, k + 1), (r + 1, k).
struct BannerQuad {
  std::array<DatPoint, 4> corners{};
  std::array<std::array<std::uint8_t, 2>, 4> uv{};  // (u, v) per corner
  std::array<std::uint8_t, 4> shades{};
  bool operator==(const BannerQuad&) const = default;
};

/// The spans of the first kind-9 chunk (points 0-1, then 2-3); none when there is no kind-9
/// chunk, or the first one holds no points or a count other than 2 or 4.
std::optional<BannerLayout> dat_banner_spans(std::span<const DatChunk> chunks);

/// The cloth grid, row-major (rows x columns), centred on the origin with span 0's cell size, for
/// the row phase `a` and column phase `b` (12-bit angles). `sine` is the game's 5120-entry table.
std::vector<BannerVertex> dat_banner_wave_grid(const BannerLayout& layout,
                                               std::span<const std::int16_t> sine, std::uint16_t a,
                                               std::uint16_t b);

/// The (rows - 1) x (columns - 1) quads of span `s`, cell row by cell row, left to right: the grid
/// scaled by the span's length against span 0's, turned to the span's angle and placed at its
/// midpoint. `grid` is the wave grid of the same layout.
std::vector<BannerQuad> dat_banner_mesh(const BannerLayout& layout, std::uint64_t s,
                                        std::span<const BannerVertex> grid,
                                        std::span<const std::int16_t> sine);

/// True when span `s`'s midpoint lies within 8192 of the point on each axis (bounds included).
bool dat_banner_near(const BannerLayout& layout, std::uint64_t s, const DatPoint& point);

}  // namespace gw::assets
