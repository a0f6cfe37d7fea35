// testkit/axe.hpp: writes AXE segment lists.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

struct AxeVertexSpec {
  std::int16_t x = 0, y = 0, z = 0;
  std::array<std::uint8_t, 3> colour{};
};

struct AxeFaceSpec {
  std::array<std::int16_t, 4> indices{};  // the first may be negative
  std::int32_t id = 0;
};

struct AxeSegmentSpec {
  std::vector<AxeVertexSpec> vertices;
  std::vector<AxeFaceSpec> faces;
};

/// Header, segment records, then each segment's vertex and face lists, then the table (face id
/// limit and `table` bytes). `gap` unreferenced bytes are left between the lists and the table.
Bytes axe_file(const std::vector<AxeSegmentSpec>& segments, std::int16_t face_id_limit,
               const Bytes& table = {}, std::size_t gap = 0);

}  // namespace gw::testkit
