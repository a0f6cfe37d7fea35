// testkit/decal_check.cpp: decal check files.
#include "testkit/decal_check.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace gw::testkit {

// Produces decal test data: single entries as 48 raw bytes, and a JSON text that maps each
// captured memory region to its bytes in hexadecimal.
Bytes decal_entry_bytes(const KitDecal& d) {
  Bytes out(48, 0xA5);
  for (std::size_t k = 0; k < 3; ++k) put_le32(out, 4 * k, static_cast<std::uint32_t>(d.origin[k]));
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t a = 0; a < 3; ++a)
      put_le16(out, 12 + 6 * c + 2 * a, static_cast<std::uint16_t>(d.offs[c][a]));
  out[36] = d.uv0[0];
  out[37] = d.size[0];
  out[38] = d.uv0[1];
  out[39] = d.size[1];
  out[40] = d.slot;
  out[41] = d.scale;
  out[43] = d.intensity;
  out[44] = d.tpage_add;
  return out;
}

std::string decal_check_json(const DecalCheckFile& file) {
  // The order of this list is the order in the text, and pointers spare copying the regions.
  const std::vector<std::pair<const char*, const std::optional<Bytes>*>> regions = {
      {"800DDC50:120", &file.objects},
      {"800B0DCD:1", &file.count},
      {"800CB058:600", &file.list},
      {"800B0FA4:4", &file.faces}};
  std::string out = "{";
  for (const auto& [key, bytes] : regions) {
    // Only an absent region is skipped; one that is present but empty appears as an empty string.
    if (!*bytes) continue;
    // The text starts as a lone brace, so anything longer already holds a region and needs a
    // comma, whichever regions were skipped.
    if (out.size() > 1) out += ", ";
    out += fmt::format("\"{}\": \"", key);
    for (const std::uint8_t b : **bytes)
      out += file.upper_case ? fmt::format("{:02X}", b) : fmt::format("{:02x}", b);
    out += "\"";
  }
  return out + "}\n";
}

}  // namespace gw::testkit
