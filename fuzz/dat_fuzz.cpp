// libFuzzer entry for the DAT parser; accepted courses have every object placed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "assets/dat.hpp"

// Parses the input and, for an accepted course, runs placement, point transform and parts
// flattening on each object, so a reference the parser let through is followed here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto d = gw::assets::dat_parse({data, size});
  if (!d) return 0;
  static const std::vector<std::int16_t> sine = [] {
    std::vector<std::int16_t> t(gw::assets::EXE_SINE_COUNT);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::int16_t>((i * 37) & 0x7FFF);
    return t;
  }();
  for (const auto& o : d->objects) {
    const auto p = gw::assets::dat_object_placement(*d, o, sine);
    (void)gw::assets::dat_transform_point(p, 0x0000'8000'7FFF'8000ull);
    if (const auto* parts = gw::assets::dat_object_parts_model(*d, o))
      (void)gw::assets::dat_parts_flatten(*parts);
  }
  return 0;
}
