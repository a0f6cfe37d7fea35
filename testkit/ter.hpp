// testkit/ter.hpp: writes TER terrain files: header, the twelve sections at their exact sizes,
// and a cell grid filled from per-cell floor and wall lists.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

struct TerBuilder {
  struct Face {
    std::array<std::uint16_t, 4> vertex{};  // vertex indices (written as index * 12)
    std::uint8_t flags = 0;                 // 0x80 quad, 0x40 special, 0x20 disabled
    std::uint8_t kind = 0;
    std::int16_t attr0 = 0, attr1 = 0;
    std::uint16_t attr2 = 0;
  };
  struct Wall {
    std::uint16_t first = 0, second = 0;  // wall point indices
    bool disabled = false;
  };
  struct Group {
    std::int32_t extra0 = 0, extra1 = 0;
    std::uint16_t first_vertex = 0, first_face = 0, first_wall = 0;  // indices
    std::int16_t vertex_count = 0, face_count = 0, wall_count = 0;
  };
  struct PathPoint {
    std::int32_t x = 0, y = 0, z = 0;
    std::int16_t a = 0, b = 0;
  };
  struct PathSegment {
    std::int16_t first_point = 0, point_count = 0, first_link = 0, link_count = 0, h8 = 0, h10 = 0;
    std::array<std::int32_t, 6> words{};
  };
  struct Cell {
    std::vector<std::uint16_t> floors;  // face indices
    std::vector<std::uint16_t> walls;   // wall indices
  };

  std::uint32_t width = 1, height = 1;
  std::array<std::int32_t, 3> origin{};  // terrain units
  std::array<std::int32_t, 3> extent{};  // extent[1]: default floor height
  std::array<std::int32_t, 3> cell_size{1, 1, 1};
  std::int32_t kind3_default = 0;
  std::vector<std::array<std::int32_t, 3>> vertices;
  std::vector<Face> faces;
  std::vector<std::array<std::int32_t, 4>> wall_points;  // x, z, y0, y1
  std::vector<Wall> walls;
  std::vector<Group> groups;
  std::vector<Cell> cells;  // row by row; missing cells are empty
  std::vector<PathPoint> path_points;
  std::vector<PathSegment> path_segments;
  std::vector<std::uint8_t> links;
  std::uint32_t cell_list_pad = 0;  // 0..3 bytes after the cell list
  std::uint32_t link_pad = 0;       // 0..3 bytes after the links

  std::uint16_t vertex(std::int32_t x, std::int32_t y, std::int32_t z);
  /// A triangle of three new vertices; returns the face index.
  std::uint16_t triangle(std::array<std::array<std::int32_t, 3>, 3> corners, std::uint8_t flags = 0,
                         std::uint8_t kind = 0);
  /// A quad of four new vertices (slots 0..3); returns the face index.
  std::uint16_t quad(std::array<std::array<std::int32_t, 3>, 4> corners, std::uint8_t flags = 0,
                     std::uint8_t kind = 0);
  /// A wall between two new wall points (x, z), heights y0 and y1; returns the wall index.
  std::uint16_t wall(std::int32_t ax, std::int32_t az, std::int32_t bx, std::int32_t bz,
                     std::int32_t y0 = 0, std::int32_t y1 = 0);
  Cell& cell(std::uint32_t column, std::uint32_t row);

  Bytes build() const;
};

}  // namespace gw::testkit
