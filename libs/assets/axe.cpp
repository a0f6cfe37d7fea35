// libs/assets/axe.cpp: AXE parsing and face flattening.
#include "assets/axe.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/bytes.hpp"

namespace gw::assets {
namespace {

// Reads an AXE file into segments with their own vertex and face lists, and turns these into a
// flat list of coloured quads. axe_parse checks each offset, count and index before it accepts a
// mesh, and also keeps the bytes that no list refers to. axe_unique_faces relies on those checks:
// it indexes the vertices directly, so it must be given a mesh whose indices have passed them.
TerError layout(std::string text) {
  TerError e;
  e.kind = TerErrorKind::Layout;
  e.text = std::move(text);
  return e;
}

TerError short_file(std::uint64_t need, std::uint64_t have) {
  TerError e;
  e.kind = TerErrorKind::Short;
  e.need = need;
  e.have = have;
  return e;
}

// Widening to 32 bits first lets even -32768 be negated, giving 32768. A raw 0xFFFE reads as -2
// and gives index 2.
std::uint16_t first_index(std::uint16_t raw) {
  const std::int32_t v = static_cast<std::int16_t>(raw);
  return static_cast<std::uint16_t>(v < 0 ? -v : v);
}

}  // namespace

std::expected<AxeMesh, TerError> axe_parse(std::span<const std::uint8_t> b) {
  const std::uint64_t len = b.size();
  if (len < 8) return std::unexpected(short_file(8, len));
  AxeMesh m;
  m.table_offset = base::le_u32(b, 0);
  const std::uint32_t s = base::le_u32(b, 4);
  if (s > AXE_MAX_SEGMENTS) return std::unexpected(layout(fmt::format("segment count {}", s)));
  // The header takes 8 bytes and each segment record 44, so two segments end at 96. The sums are
  // 64-bit, so a large table offset cannot wrap and pass the length test.
  const std::uint64_t records_end = 8 + 44ull * s;
  const std::uint64_t table_need = std::uint64_t{m.table_offset} + 2;
  if (records_end > len || table_need > len)
    return std::unexpected(short_file(std::max(records_end, table_need), len));
  // One flag per byte of the file. The header, the records and everything from the table offset on
  // are marked here, the segments' lists in the loop below; what stays unmarked becomes the gaps.
  std::vector<bool> referenced(len, false);
  std::fill(referenced.begin(), referenced.begin() + static_cast<std::ptrdiff_t>(records_end), true);
  std::fill(referenced.begin() + m.table_offset, referenced.end(), true);
  m.face_id_limit = base::le_i16(b, m.table_offset);
  m.table.assign(b.begin() + static_cast<std::ptrdiff_t>(table_need), b.end());

  for (std::uint32_t si = 0; si < s; ++si) {
    const std::uint64_t r = 8 + 44ull * si;
    AxeSegment seg;
    seg.vertex_offset = base::le_u32(b, r);
    seg.face_offset = base::le_u32(b, r + 4);
    seg.value8 = static_cast<std::int32_t>(base::le_u32(b, r + 8));
    for (int k = 0; k < 5; ++k) seg.values12[k] = base::le_i16(b, r + 12 + 2 * k);
    for (int k = 0; k < 7; ++k) seg.values22[k] = base::le_i16(b, r + 22 + 2 * k);
    seg.vertex_count = base::le_i16(b, r + 36);
    seg.face_count = base::le_i16(b, r + 38);
    seg.value40 = base::le_u32(b, r + 40);
    if (seg.vertex_count < 0 || seg.face_count < 0)
      return std::unexpected(
          layout(fmt::format("segment {} counts {} {}", si, seg.vertex_count, seg.face_count)));
    const std::uint64_t vbytes = 12ull * static_cast<std::uint64_t>(seg.vertex_count);
    const std::uint64_t fbytes = 12ull * static_cast<std::uint64_t>(seg.face_count);
    // Comparing against len minus the offset needs the offset to be within the file first, hence
    // the order of the tests. Lists of different segments may overlap.
    if (seg.vertex_offset > len || len - seg.vertex_offset < vbytes || seg.face_offset > len ||
        len - seg.face_offset < fbytes)
      return std::unexpected(layout(fmt::format("segment {} lists past end", si)));
    std::fill_n(referenced.begin() + seg.vertex_offset, vbytes, true);
    std::fill_n(referenced.begin() + seg.face_offset, fbytes, true);
    for (std::int32_t v = 0; v < seg.vertex_count; ++v) {
      const std::uint64_t p = seg.vertex_offset + 12ull * static_cast<std::uint64_t>(v);
      seg.vertices.push_back(AxeVertex{base::le_i16(b, p),
                                       base::le_i16(b, p + 2),
                                       base::le_i16(b, p + 4),
                                       base::le_i16(b, p + 6),
                                       {b[p + 8], b[p + 9], b[p + 10]},
                                       b[p + 11]});
    }
    for (std::int32_t f = 0; f < seg.face_count; ++f) {
      const std::uint64_t p = seg.face_offset + 12ull * static_cast<std::uint64_t>(f);
      AxeFace face;
      for (int k = 0; k < 4; ++k) face.indices[k] = base::le_u16(b, p + 2 * k);
      face.id = static_cast<std::int32_t>(base::le_u32(b, p + 8));
      for (int k = 0; k < 4; ++k) {
        // Only the first index carries a sign. The face keeps the raw value, so users of
        // indices[0] must apply first_index again. Indices count within the segment's own
        // vertices, so a segment without vertices cannot have faces.
        const std::uint16_t idx = k == 0 ? first_index(face.indices[0]) : face.indices[k];
        if (idx >= seg.vertex_count)
          return std::unexpected(layout(
              fmt::format("segment {} face {} vertex {} >= {}", si, f, idx, seg.vertex_count)));
      }
      seg.faces.push_back(face);
    }
    m.segments.push_back(std::move(seg));
  }
  // This runs after all the segments are read, so a bad list or index is reported before a bad id.
  // Negative ids pass.
  for (const AxeSegment& seg : m.segments)
    for (const AxeFace& f : seg.faces)
      if (f.id >= m.face_id_limit)
        return std::unexpected(layout(fmt::format("face id {} >= {}", f.id, m.face_id_limit)));
  // Collects each longest run of unmarked bytes as one gap, jumping from its start i to its end j.
  for (std::uint64_t i = 0; i < len;) {
    if (referenced[i]) {
      ++i;
      continue;
    }
    std::uint64_t j = i;
    while (j < len && !referenced[j]) ++j;
    m.gaps.push_back(AxeGap{i, j - i, std::vector<std::uint8_t>(b.begin() + i, b.begin() + j)});
    i = j;
  }
  return m;
}

std::vector<AxeQuad> axe_unique_faces(const AxeMesh& mesh) {
  std::vector<AxeQuad> out;
  // The flags span all segments: the first face with an id is kept and later ones are dropped,
  // even from another segment. Faces with a negative id are all kept. A limit of zero or less
  // gives an empty list of flags.
  std::vector<bool> seen(mesh.face_id_limit > 0 ? mesh.face_id_limit : 0, false);
  auto corner = [](const AxeVertex& v) {
    return AxeCorner{v.x, v.y, v.z, {v.colour[2], v.colour[1], v.colour[0]}};
  };
  for (const AxeSegment& seg : mesh.segments) {
    for (const AxeFace& f : seg.faces) {
      // Ids are checked against the limit at parse time; a negative id has no flag to set.
      if (f.id >= 0 && static_cast<std::uint64_t>(f.id) < seen.size()) {
        if (seen[f.id]) continue;
        seen[f.id] = true;
      }
      // Corners go out in the order 1, 0, 2, 3, with the colour bytes reversed by the lambda.
      out.push_back(AxeQuad{corner(seg.vertices[f.indices[1]]),
                            corner(seg.vertices[first_index(f.indices[0])]),
                            corner(seg.vertices[f.indices[2]]), corner(seg.vertices[f.indices[3]])});
    }
  }
  return out;
}

}  // namespace gw::assets
