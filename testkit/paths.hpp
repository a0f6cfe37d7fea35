// testkit/paths.hpp: lays out a course path graph (segments of points with successor and
// predecessor links) in a TER builder's path sections.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/ter.hpp"

namespace gw::testkit {

/// One path segment: its points (x, y, z in terrain units, direction angle) and the segment
/// numbers it leads to and comes from.
struct PathSegmentSpec {
  std::vector<std::array<std::int32_t, 4>> points;
  std::vector<std::uint8_t> successors;
  std::vector<std::uint8_t> predecessors;
};

/// Replaces the builder's path points, segments and links: the segments' points one after
/// another, each segment's links as its successors followed by its predecessors (the
/// predecessor count in the segment's h8 field).
void put_path_graph(TerBuilder& ter, const std::vector<PathSegmentSpec>& segments);

/// A straight segment of `count` points from (x, z) one `step` apart along +z (angle 0) or +x
/// (angle 1024), at height y.
PathSegmentSpec straight_segment(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t count,
                                 std::int32_t step, std::int16_t angle);

}  // namespace gw::testkit
