// testkit/paths.cpp: path graph layout for TER builders.
#include "testkit/paths.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace gw::testkit {

// Flattens separate segments into the builder's shared point and link lists, where a segment is
// only start indexes and counts. The totals are checked before anything is cleared, and a graph
// with more than 0x7FFF points or links aborts the program. Link values are copied without
// checking that such a segment exists.
void put_path_graph(TerBuilder& ter, const std::vector<PathSegmentSpec>& segments) {
  std::size_t points = 0, links = 0;
  for (const PathSegmentSpec& s : segments) {
    points += s.points.size();
    links += s.successors.size() + s.predecessors.size();
  }
  if (links > 0x7FFF || points > 0x7FFF) {
    fmt::print(stderr, "put_path_graph: graph too large for 16-bit indexes\n");
    std::abort();
  }
  ter.path_points.clear();
  ter.path_segments.clear();
  ter.links.clear();
  for (const PathSegmentSpec& s : segments) {
    TerBuilder::PathSegment seg;
    // Start indexes are read before this segment's entries are appended: segments of 3 and 2
    // points start at 0 and 3.
    seg.first_point = static_cast<std::int16_t>(ter.path_points.size());
    seg.point_count = static_cast<std::int16_t>(s.points.size());
    seg.first_link = static_cast<std::int16_t>(ter.links.size());
    seg.link_count = static_cast<std::int16_t>(s.successors.size());
    seg.h8 = static_cast<std::int16_t>(s.predecessors.size());
    for (const auto& p : s.points) {
      ter.path_points.push_back({p[0], p[1], p[2], static_cast<std::int16_t>(p[3]), 0});
    }
    // Successors must go in first, because link_count covers them alone and the predecessors
    // follow directly after.
    ter.links.insert(ter.links.end(), s.successors.begin(), s.successors.end());
    ter.links.insert(ter.links.end(), s.predecessors.begin(), s.predecessors.end());
    ter.path_segments.push_back(seg);
  }
}

// Any angle other than 1024 steps along z but is still stored as given; a count of zero or less
// gives no points.
PathSegmentSpec straight_segment(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t count,
                                 std::int32_t step, std::int16_t angle) {
  PathSegmentSpec s;
  for (std::int32_t i = 0; i < count; ++i) {
    const bool along_x = angle == 1024;
    s.points.push_back({along_x ? x + i * step : x, y, along_x ? z : z + i * step, angle});
  }
  return s;
}

}  // namespace gw::testkit
