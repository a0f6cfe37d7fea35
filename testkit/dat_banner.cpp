// testkit/dat_banner.cpp: a course DAT with a banner.
#include "testkit/dat_banner.hpp"

#include <vector>

#include "assets/dat_banner.hpp"

namespace gw::testkit {

DatBuilder banner_dat(std::size_t points) {
  DatBuilder b;
  std::vector<std::array<std::int32_t, 3>> p(BANNER_POINTS.begin(), BANNER_POINTS.end());
  p.resize(points);
  b.add_points(assets::DAT_KIND_BANNER, p);
  return b;
}

}  // namespace gw::testkit
