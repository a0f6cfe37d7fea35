// libFuzzer entry for the TER parser; accepted terrains are probed, walked and switched.
#include <cstddef>
#include <cstdint>

#include "assets/ter.hpp"

// Probes an accepted terrain at small, negative and extreme coordinates, where sums could
// overflow, then changes its groups.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto t = gw::assets::ter_parse({data, size});
  if (!t) return 0;
  for (const std::int32_t x : {-100, 0, 64, 500, INT32_MIN, INT32_MAX}) {
    for (const std::int32_t z : {-100, 0, 64, 500, INT32_MIN, INT32_MAX}) {
      (void)gw::assets::ter_ground_probe(*t, x, 32, z);
      (void)gw::assets::ter_segment_hits_wall(*t, z, x, x, z);
    }
  }
  // The bound is inclusive on purpose: the last pass hands over an index one past the final group.
  for (std::uint32_t g = 0; g <= t->groups.size(); ++g) {
    gw::assets::ter_group_lift(*t, g, 7);
    gw::assets::ter_group_set_solid(*t, g, (g & 1) != 0);
  }
  return 0;
}
