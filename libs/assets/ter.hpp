// libs/assets/ter.hpp: the course terrain file (floors, walls, lift groups, cell grid, path data)
// and the ground and wall queries the simulation asks of it, in the game's integer arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace gw::assets {

/// Terrain files are in terrain units: one terrain unit is 32 world units (world >> 5).
inline constexpr std::uint64_t TER_HEADER_SIZE = 132;
inline constexpr std::size_t TER_SECTION_COUNT = 12;

inline constexpr std::uint8_t TER_FACE_QUAD = 0x80;
inline constexpr std::uint8_t TER_FACE_SPECIAL = 0x40;
inline constexpr std::uint8_t TER_FACE_DISABLED = 0x20;
inline constexpr std::uint8_t TER_KIND3 = 3;

struct TerVertex {
  std::int32_t x = 0, y = 0, z = 0;
  bool operator==(const TerVertex&) const = default;
};

struct TerFace {
  std::array<std::uint16_t, 4> vertex{};  // vertex indices (file offsets / 12)
  std::int16_t attr0 = 0;
  std::int16_t attr1 = 0;
  std::uint16_t attr2 = 0;
  std::uint8_t flags = 0;  // 0x80 quad, 0x40 special floor, 0x20 disabled
  std::uint8_t kind = 0;
  bool operator==(const TerFace&) const = default;
};

struct TerWallPoint {
  std::int32_t x = 0, z = 0, y0 = 0, y1 = 0;
  bool operator==(const TerWallPoint&) const = default;
};

struct TerWall {
  std::uint16_t first = 0;   // wall point index
  std::uint16_t second = 0;  // wall point index
  std::uint16_t disabled = 0;
  bool operator==(const TerWall&) const = default;
};

struct TerGroup {
  std::int32_t extra0 = 0;
  std::int32_t extra1 = 0;
  std::uint16_t first_vertex = 0;
  std::uint16_t first_face = 0;
  std::uint16_t first_wall = 0;
  std::int16_t vertex_count = 0;
  std::int16_t face_count = 0;
  std::int16_t wall_count = 0;
  bool operator==(const TerGroup&) const = default;
};

struct TerPathPoint {
  std::int32_t x = 0, y = 0, z = 0;
  std::int16_t a = 0, b = 0;  // the i16 at 12 and at 14
  bool operator==(const TerPathPoint&) const = default;
};

struct TerPathSegment {
  std::array<std::int32_t, 6> words{};  // file bytes 12..35
  std::int16_t first_point = 0;
  std::int16_t point_count = 0;
  std::int16_t first_link = 0;
  std::int16_t link_count = 0;
  std::int16_t h8 = 0;
  std::int16_t h10 = 0;  // 128 marks segments the chicken spawner skips
  bool operator==(const TerPathSegment&) const = default;
};

struct TerXyz {
  std::int32_t x = 0, y = 0, z = 0;
  bool operator==(const TerXyz&) const = default;
};

struct Terrain {
  std::vector<TerVertex> vertices;
  std::vector<TerFace> faces;
  std::vector<TerWallPoint> wall_points;
  std::vector<TerWall> walls;
  std::vector<TerGroup> groups;
  std::vector<std::uint16_t> cell_list;
  std::vector<std::uint16_t> cell_offsets;  // index into cell_list (file offset / 2)
  std::vector<std::uint8_t> cell_floor_counts;
  std::vector<std::uint8_t> cell_wall_counts;
  std::vector<TerPathPoint> path_points;
  std::vector<TerPathSegment> path_segments;
  std::vector<std::uint8_t> links;
  std::array<std::uint32_t, TER_SECTION_COUNT> section_offsets{};
  std::uint32_t cell_list_pad = 0;
  std::uint32_t link_pad = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TerXyz origin;     // terrain units
  TerXyz extent;     // extent.y is the default floor height
  TerXyz cell_size;  // terrain units per cell
  std::int32_t kind3_default = 0;
  bool operator==(const Terrain&) const = default;
};

enum class TerErrorKind { Short, Layout };

/// `Short { need, have }`: the file is shorter than `need` bytes; `Layout(text)`: a structural
/// fault with its message.
struct TerError {
  TerErrorKind kind = TerErrorKind::Layout;
  std::uint64_t need = 0;
  std::uint64_t have = 0;
  std::string text;
  bool operator==(const TerError&) const = default;
};

/// `Short { need: 132, have: 131 }` or `Layout("grid 0x1")`.
std::string debug(const TerError& e);

/// Parses a whole TER file. Besides the layout rules, a zero cell size (x or z) fails with
/// "cell size {x}x{z}" and a group whose vertex, face or wall range runs past its table fails
/// with "group {} {vertex|face|wall} range", so the queries below never divide by zero and the
/// lift and solid switches never leave their tables.
std::expected<Terrain, TerError> ter_parse(std::span<const std::uint8_t> bytes);

/// (face index, height in world units).
using TerHit = std::pair<std::uint32_t, std::int32_t>;

struct GroundProbe {
  std::optional<TerHit> nearest;
  std::optional<TerHit> nearest_ge;
  std::optional<TerHit> special;
  std::optional<TerHit> lowest_kind3;
  std::int32_t cell_x = -1;
  std::int32_t cell_z = -1;
  std::int32_t height = 0;        // world units
  std::int32_t floor_height = 0;  // world units
  std::int32_t kind3_height = 0;  // world units
  bool in_grid = false;
  bool covered = false;
  bool operator==(const GroundProbe&) const = default;
};

/// The ground under (x, y, z), world units.
GroundProbe ter_ground_probe(const Terrain& ter, std::int32_t x, std::int32_t y, std::int32_t z);

/// The triangle (three vertex indices) of face `face` that covers (px, pz), terrain units.
std::optional<std::array<std::uint16_t, 3>> ter_face_cover(const Terrain& ter, std::uint32_t face,
                                                           std::int32_t px, std::int32_t pz);
/// Height in world units of the triangle at (px, pz), terrain units.
std::int32_t ter_face_height(const Terrain& ter, const std::array<std::uint16_t, 3>& tri,
                             std::int32_t px, std::int32_t pz);

/// The walls of the cell holding the end of a move from a to b (world units), with the move in
/// terrain units. Iterate with `next()`.
struct TerWallIter {
  const Terrain* ter = nullptr;
  std::int32_t ax = 0, az = 0;  // start, terrain units
  std::int32_t bx = 0, bz = 0;  // end, terrain units
  std::size_t pos = 0;          // next index into cell_list
  std::size_t end = 0;
  /// The next wall index, or none at the end.
  std::optional<std::uint32_t> next();
};

TerWallIter ter_cell_walls(const Terrain& ter, std::int32_t ax, std::int32_t az, std::int32_t bx,
                           std::int32_t bz);
/// True when the iterator's move crosses wall `wall` from its negative side.
bool ter_wall_side_test(const TerWallIter& it, std::uint32_t wall);
/// (true, wall) for the first wall of the end cell the move crosses; (false, 0) otherwise.
std::pair<bool, std::uint32_t> ter_segment_hits_wall(const Terrain& ter, std::int32_t ax,
                                                     std::int32_t az, std::int32_t bx,
                                                     std::int32_t bz);

/// Moves group `group`'s vertices and wall points by dy terrain units (dy taken as i16).
void ter_group_lift(Terrain& ter, std::uint32_t group, std::int32_t dy);
/// Switches group `group`'s faces and walls on (solid) or off.
void ter_group_set_solid(Terrain& ter, std::uint32_t group, bool solid);

}  // namespace gw::assets
