// testkit/dat_banner.hpp: a course DAT with a banner: the banner object's points, two to four of
// them, giving one or two spans.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "testkit/dat.hpp"

namespace gw::testkit {

/// The banner's four points: span 0 from (0, 0, 0) to (4000, 0, 0), span 1 from (0, 0, 8000) to
/// (4000, 0, 8000); each span's centre is the midpoint of its two points.
inline constexpr std::array<std::array<std::int32_t, 3>, 4> BANNER_POINTS = {
    {{0, 0, 0}, {4000, 0, 0}, {0, 0, 8000}, {4000, 0, 8000}}};

/// A DAT whose banner object holds the first `points` of BANNER_POINTS.
DatBuilder banner_dat(std::size_t points = BANNER_POINTS.size());

}  // namespace gw::testkit
