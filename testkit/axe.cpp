// testkit/axe.cpp: the AXE writer.
#include "testkit/axe.hpp"

namespace gw::testkit {

Bytes axe_file(const std::vector<AxeSegmentSpec>& segments, std::int16_t face_id_limit,
               const Bytes& table, std::size_t gap) {
  // The 8-byte header and a 44-byte record per segment are reserved as zeros first, because their
  // offsets are known only as the data is appended.
  Bytes out(8 + 44 * segments.size(), 0);
  put_le32(out, 4, static_cast<std::uint32_t>(segments.size()));
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const AxeSegmentSpec& seg = segments[s];
    const std::size_t r = 8 + 44 * s;
    // Offsets count from the file's start: with one segment the vertices begin at 52, and two
    // vertices of 12 bytes put the faces at 76.
    put_le32(out, r, static_cast<std::uint32_t>(out.size()));
    for (const AxeVertexSpec& v : seg.vertices) {
      const std::size_t p = out.size();
      out.resize(p + 12, 0);
      put_le16(out, p, static_cast<std::uint16_t>(v.x));
      put_le16(out, p + 2, static_cast<std::uint16_t>(v.y));
      put_le16(out, p + 4, static_cast<std::uint16_t>(v.z));
      out[p + 8] = v.colour[0];
      out[p + 9] = v.colour[1];
      out[p + 10] = v.colour[2];
    }
    put_le32(out, r + 4, static_cast<std::uint32_t>(out.size()));
    for (const AxeFaceSpec& f : seg.faces) {
      const std::size_t p = out.size();
      out.resize(p + 12, 0);
      for (int k = 0; k < 4; ++k) put_le16(out, p + 2 * k, static_cast<std::uint16_t>(f.indices[k]));
      put_le32(out, p + 8, static_cast<std::uint32_t>(f.id));
    }
    // The counts are cut to 16 bits, so a segment can describe at most 65535 vertices or faces.
    put_le16(out, r + 36, static_cast<std::uint16_t>(seg.vertices.size()));
    put_le16(out, r + 38, static_cast<std::uint16_t>(seg.faces.size()));
  }
  out.resize(out.size() + gap, 0xEE);
  // Set after the gap is added, so the first word points past the 0xEE filler to the face id
  // limit, which the table follows directly.
  put_le32(out, 0, static_cast<std::uint32_t>(out.size()));
  const std::size_t t = out.size();
  out.resize(t + 2);
  put_le16(out, t, static_cast<std::uint16_t>(face_id_limit));
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

}  // namespace gw::testkit
