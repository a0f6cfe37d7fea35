// testkit/ter.cpp: the TER writer.
#include "testkit/ter.hpp"

namespace gw::testkit {

// Each call appends a new vertex, even when an equal one exists. build() writes an index times 12
// into 16 bits, so the highest index that fits is 5461 (5461 * 12 = 65532).
std::uint16_t TerBuilder::vertex(std::int32_t x, std::int32_t y, std::int32_t z) {
  vertices.push_back({x, y, z});
  return static_cast<std::uint16_t>(vertices.size() - 1);
}

// The three corners go in as fresh vertices and slot 3 keeps its initial 0. The flags are stored
// as given, so 0x80 must not be among them or the face is marked as a quad.
std::uint16_t TerBuilder::triangle(std::array<std::array<std::int32_t, 3>, 3> corners,
                                   std::uint8_t flags, std::uint8_t kind) {
  Face f;
  for (std::size_t i = 0; i < 3; ++i)
    f.vertex[i] = vertex(corners[i][0], corners[i][1], corners[i][2]);
  f.flags = flags;
  f.kind = kind;
  faces.push_back(f);
  return static_cast<std::uint16_t>(faces.size() - 1);
}

// Works as triangle() does, but fills all four slots and sets 0x80 itself, so callers pass only
// the other flags.
std::uint16_t TerBuilder::quad(std::array<std::array<std::int32_t, 3>, 4> corners,
                               std::uint8_t flags, std::uint8_t kind) {
  Face f;
  for (std::size_t i = 0; i < 4; ++i)
    f.vertex[i] = vertex(corners[i][0], corners[i][1], corners[i][2]);
  f.flags = static_cast<std::uint8_t>(flags | 0x80);
  f.kind = kind;
  faces.push_back(f);
  return static_cast<std::uint16_t>(faces.size() - 1);
}

// Both ends get the same y0 and y1. Points are not shared between walls: with no earlier points
// the first wall uses points 0 and 1, the second 2 and 3.
std::uint16_t TerBuilder::wall(std::int32_t ax, std::int32_t az, std::int32_t bx, std::int32_t bz,
                               std::int32_t y0, std::int32_t y1) {
  wall_points.push_back({ax, az, y0, y1});
  wall_points.push_back({bx, bz, y0, y1});
  const auto n = static_cast<std::uint16_t>(wall_points.size());
  walls.push_back({static_cast<std::uint16_t>(n - 2), static_cast<std::uint16_t>(n - 1), false});
  return static_cast<std::uint16_t>(walls.size() - 1);
}

// Set width before the first call, because the slot depends on it: with width 4, column 1 of row 2
// is cell 9. The column is not checked against width. A later call may grow the vector, which
// invalidates references returned earlier.
TerBuilder::Cell& TerBuilder::cell(std::uint32_t column, std::uint32_t row) {
  const std::size_t n = std::size_t{row} * width + column;
  if (cells.size() <= n) cells.resize(n + 1);
  return cells[n];
}

// Each section is filled in its own buffer first, since the header needs their sizes to work out
// the offsets. The builder itself is not changed, so it can be extended and built again.
Bytes TerBuilder::build() const {
  const std::size_t n_cells = std::size_t{width} * height;
  Bytes vert, face, wpt, wal, grp, clist, coff, cfloor, cwall, ppt, pseg, lnk;
  for (const auto& v : vertices)
    for (const auto c : v) put_le32(vert, vert.size(), static_cast<std::uint32_t>(c));
  for (const Face& f : faces) {
    // A face record takes 16 bytes: four vertex offsets, three 16-bit attributes, then flags and
    // kind at 14 and 15. The factors of 16 for face references below depend on this size.
    const std::size_t at = face.size();
    for (std::size_t i = 0; i < 4; ++i)
      put_le16(face, at + 2 * i, static_cast<std::uint16_t>(f.vertex[i] * 12));
    put_le16(face, at + 8, static_cast<std::uint16_t>(f.attr0));
    put_le16(face, at + 10, static_cast<std::uint16_t>(f.attr1));
    put_le16(face, at + 12, f.attr2);
    face.push_back(f.flags);
    face.push_back(f.kind);
  }
  for (const auto& p : wall_points)
    for (const auto c : p) put_le32(wpt, wpt.size(), static_cast<std::uint32_t>(c));
  for (const Wall& w : walls) {
    // A wall point is 16 bytes long, so its byte offset leaves the low four bits free, and bit 0
    // of the first reference carries the disabled flag. Point 3 of a disabled wall is written as 3
    // * 16 + 1 = 49.
    put_le16(wal, wal.size(), static_cast<std::uint16_t>(w.first * 16 + (w.disabled ? 1 : 0)));
    put_le16(wal, wal.size(), static_cast<std::uint16_t>(w.second * 16));
  }
  for (const Group& g : groups) {
    const std::size_t at = grp.size();
    put_le32(grp, at, static_cast<std::uint32_t>(g.extra0));
    // The first indices become byte offsets into their sections, at 12 bytes a vertex, 16 a face
    // and 4 a wall, while the counts stay plain counts.
    put_le16(grp, at + 4, static_cast<std::uint16_t>(g.first_vertex * 12));
    put_le16(grp, at + 6, static_cast<std::uint16_t>(g.first_face * 16));
    put_le16(grp, at + 8, static_cast<std::uint16_t>(g.first_wall * 4));
    put_le16(grp, at + 10, static_cast<std::uint16_t>(g.vertex_count));
    put_le16(grp, at + 12, static_cast<std::uint16_t>(g.face_count));
    put_le16(grp, at + 14, static_cast<std::uint16_t>(g.wall_count));
    put_le32(grp, at + 16, static_cast<std::uint32_t>(g.extra1));
  }
  // Counts list elements, not bytes. If the first cell holds two floors and one wall, the second
  // cell's offset is 3 * 2 = 6.
  std::size_t entries = 0;
  for (std::size_t c = 0; c < n_cells; ++c) {
    const Cell empty;
    // Cells that were never touched are written as empty, so the offset and count sections have
    // one entry per grid cell. Cells beyond width * height are left out.
    const Cell& cell = c < cells.size() ? cells[c] : empty;
    put_le16(coff, coff.size(), static_cast<std::uint16_t>(entries * 2));
    for (const auto f : cell.floors)
      put_le16(clist, clist.size(), static_cast<std::uint16_t>(f << 4));
    for (const auto w : cell.walls)
      put_le16(clist, clist.size(), static_cast<std::uint16_t>(w << 2));
    entries += cell.floors.size() + cell.walls.size();
    // The counts are single bytes, so a cell can list at most 255 floors and 255 walls.
    cfloor.push_back(static_cast<std::uint8_t>(cell.floors.size()));
    cwall.push_back(static_cast<std::uint8_t>(cell.walls.size()));
  }
  // Padding moves the sections that follow but is not part of the entry count in the header.
  for (std::uint32_t i = 0; i < cell_list_pad; ++i) clist.push_back(0);
  for (const PathPoint& p : path_points) {
    const std::size_t at = ppt.size();
    put_le32(ppt, at, static_cast<std::uint32_t>(p.x));
    put_le32(ppt, at + 4, static_cast<std::uint32_t>(p.y));
    put_le32(ppt, at + 8, static_cast<std::uint32_t>(p.z));
    put_le16(ppt, at + 12, static_cast<std::uint16_t>(p.a));
    put_le16(ppt, at + 14, static_cast<std::uint16_t>(p.b));
  }
  for (const PathSegment& s : path_segments) {
    const std::size_t at = pseg.size();
    const std::array<std::int16_t, 6> h{s.first_point, s.point_count, s.first_link,
                                        s.link_count,  s.h8,          s.h10};
    for (std::size_t i = 0; i < 6; ++i)
      put_le16(pseg, at + 2 * i, static_cast<std::uint16_t>(h[i]));
    for (std::size_t i = 0; i < 6; ++i)
      put_le32(pseg, at + 12 + 4 * i, static_cast<std::uint32_t>(s.words[i]));
  }
  lnk = links;
  for (std::uint32_t i = 0; i < link_pad; ++i) lnk.push_back(0);

  // The header is 132 bytes: the grid size at 0, twelve section offsets at 8, three triples at 56
  // and ten words at 92.
  Bytes out(132, 0);
  put_le32(out, 0, width);
  put_le32(out, 4, height);
  const std::array<const Bytes*, 12> sections{&vert, &face,   &wpt,   &wal, &grp,  &clist,
                                              &coff, &cfloor, &cwall, &ppt, &pseg, &lnk};
  // Offsets count from the start of the file, so the first section is at 132. An empty section
  // gets the same offset as the one after it. The order here must match the order in which the
  // bytes are appended below.
  std::size_t at = 132;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    put_le32(out, 8 + 4 * k, static_cast<std::uint32_t>(at));
    at += sections[k]->size();
  }
  for (std::size_t i = 0; i < 3; ++i) {
    put_le32(out, 56 + 4 * i, static_cast<std::uint32_t>(origin[i]));
    put_le32(out, 68 + 4 * i, static_cast<std::uint32_t>(extent[i]));
    put_le32(out, 80 + 4 * i, static_cast<std::uint32_t>(cell_size[i]));
  }
  const std::array<std::size_t, 10> counts{vertices.size(),
                                           faces.size(),
                                           wall_points.size(),
                                           walls.size(),
                                           groups.size(),
                                           entries,
                                           0,
                                           path_points.size(),
                                           path_segments.size(),
                                           links.size()};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Word 6 would lie at 92 + 4 * 6 = 116, which holds kind3_default instead of a count. The 0 in
    // the array only keeps the later counts in their places.
    if (i != 6) put_le32(out, 92 + 4 * i, static_cast<std::uint32_t>(counts[i]));
  }
  put_le32(out, 116, static_cast<std::uint32_t>(kind3_default));
  for (const Bytes* s : sections) out.insert(out.end(), s->begin(), s->end());
  return out;
}

}  // namespace gw::testkit
