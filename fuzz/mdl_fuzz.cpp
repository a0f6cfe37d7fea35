// libFuzzer entry for the MDL parser.
#include <cstddef>
#include <cstdint>

#include "assets/mdl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = gw::assets::mdl_parse({data, size});
  if (!m) return 0;
  for (const auto& p : m->parts) (void)gw::assets::mdl_part_tag(p);
  return 0;
}
