// testkit/mdl.cpp: the MDL writer.
#include "testkit/mdl.hpp"

namespace gw::testkit {

// A packet takes 12 bytes per vertex: 4 + 8k + 4(k - 1), so 36 for a triangle and 48 for a quad.
// The command byte is not checked against the vertex count.
Bytes mdl_poly_bytes(const MdlPacket& poly) {
  const std::size_t k = poly.vertices.size();
  const auto colour = [&](std::size_t i) {
    return i < poly.colours.size() ? poly.colours[i] : std::array<std::uint8_t, 3>{};
  };
  const auto c0 = colour(0);
  Bytes out{c0[0], c0[1], c0[2], poly.command};
  for (const auto& v : poly.vertices) {
    for (const auto c : {v.x, v.y, v.z}) {
      out.push_back(static_cast<std::uint8_t>(c));
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(c) >> 8));
    }
    out.push_back(v.u);
    out.push_back(v.v);
  }
  for (std::size_t i = 1; i < k; ++i) {
    const auto c = colour(i);
    for (const auto byte : c) out.push_back(byte);
    out.push_back(i - 1 < poly.extras.size() ? poly.extras[i - 1] : 0);
  }
  return out;
}

Bytes mdl_poly_list_bytes(const std::vector<MdlPacket>& polys, const Bytes& tail) {
  Bytes out;
  for (const auto& p : polys) {
    const Bytes b = mdl_poly_bytes(p);
    out.insert(out.end(), b.begin(), b.end());
  }
  // The zero word stands where the next packet's colour and command byte would be.
  out.insert(out.end(), 4, 0);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes mdl_segment_bytes(std::uint16_t id, const std::vector<std::array<std::uint8_t, 8>>& records) {
  Bytes out = le32(0x12345678);
  // The field holds the record count less one, so two records store 1 and the list must not be
  // empty.
  put_le16(out, 4, static_cast<std::uint16_t>(records.size() - 1));
  put_le16(out, 6, id);
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

void MdlBuilder::add(std::uint32_t kind, Bytes payload) {
  parts.push_back({kind, std::move(payload), {}});
}

Bytes MdlBuilder::build() const {
  Bytes out(4, 0);
  for (const Part& p : parts) out.insert(out.end(), p.payload.begin(), p.payload.end());
  // Taken before the count is appended, this is the count's own offset in 16-bit units: one
  // 40-byte payload gives (4 + 40) / 2 = 22, byte 44.
  put_le32(out, 0, static_cast<std::uint32_t>(out.size() / 2));
  put_le32(out, out.size(), static_cast<std::uint32_t>(parts.size()));
  for (const Part& p : parts) {
    // Sizes and kinds go into a copy of the header, so build() leaves the parts unchanged and can
    // be called again.
    Bytes h(p.header.begin(), p.header.end());
    put_le32(h, 0, static_cast<std::uint32_t>(p.payload.size() / 2));
    put_le32(h, 16, p.kind);
    out.insert(out.end(), h.begin(), h.end());
  }
  return out;
}

}  // namespace gw::testkit
