// libs/assets/axe.hpp: AXE segment lists: vertex-coloured geometry split into segments, each with
// its vertex list and quad face list, flattened into quads in which every face id appears once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "assets/ter.hpp"

namespace gw::assets {

inline constexpr std::uint32_t AXE_MAX_SEGMENTS = 4096;

struct AxeVertex {
  std::int16_t x = 0, y = 0, z = 0;
  std::int16_t w = 0;  // bytes 6..7, carried
  std::array<std::uint8_t, 3> colour{};  // bytes 8, 9, 10
  std::uint8_t pad = 0;                  // byte 11, carried
  bool operator==(const AxeVertex&) const = default;
};

struct AxeFace {
  std::array<std::uint16_t, 4> indices{};  // the first read as signed: its magnitude is the index
  std::int32_t id = 0;
  bool operator==(const AxeFace&) const = default;
};

struct AxeSegment {
  std::vector<AxeVertex> vertices;
  std::vector<AxeFace> faces;
  std::uint32_t vertex_offset = 0;
  std::uint32_t face_offset = 0;
  std::int32_t value8 = 0;
  std::array<std::int16_t, 5> values12{};
  std::array<std::int16_t, 7> values22{};
  std::int16_t vertex_count = 0;
  std::int16_t face_count = 0;
  std::uint32_t value40 = 0;
};

struct AxeGap {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::vector<std::uint8_t> bytes;
};

struct AxeMesh {
  std::vector<AxeSegment> segments;
  std::vector<std::uint8_t> table;  // bytes from T + 2 to the end
  std::vector<AxeGap> gaps;         // unreferenced byte runs, in file order
  std::uint32_t table_offset = 0;
  std::int16_t face_id_limit = 0;
};

struct AxeCorner {
  std::int16_t x = 0, y = 0, z = 0;
  std::array<std::uint8_t, 3> colour{};  // vertex bytes 10, 9, 8
  bool operator==(const AxeCorner&) const = default;
};
using AxeQuad = std::array<AxeCorner, 4>;

std::expected<AxeMesh, TerError> axe_parse(std::span<const std::uint8_t> bytes);
std::vector<AxeQuad> axe_unique_faces(const AxeMesh& mesh);

}  // namespace gw::assets
