// libs/assets/ter.cpp: TER parsing and the terrain queries. The queries reproduce the game's
// signed 32-bit integer arithmetic with wrap-around, so every operation goes through the unsigned
// helpers below (no signed overflow, truncating division with -2^31 / -1 = -2^31).
#include "assets/ter.hpp"

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "base/wrap.hpp"

namespace gw::assets {
namespace {

using Bytes = std::span<const std::uint8_t>;

// ---- wrapping i32 arithmetic -------------------------------------------------------------------

constexpr std::int32_t wshl(std::int32_t a, unsigned n) {
  // Bits pushed out of the top are dropped, not reported: 2^21 shifted by 10 becomes -2^31, and
  // 2^22 shifted by 10 becomes 0.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << n);
}
constexpr std::int32_t wdiv(std::int32_t a, std::int32_t b) {  // b != 0
  // Dividing by -1 is done as a wrapped negation because -2^31 / -1 has no 32-bit result and would
  // be undefined for the plain operator.
  if (b == -1) return base::wrap_sub(0, a);
  return a / b;
}
// The magnitude stays signed, so wabs(-2^31) is still -2^31 and compares as smaller than every
// other result. uabs_diff returns an unsigned value instead, and gives 2^31 there.
constexpr std::int32_t wabs(std::int32_t a) { return a < 0 ? base::wrap_sub(0, a) : a; }
constexpr std::uint32_t uabs_diff(std::int32_t a, std::int32_t b) {
  const std::int32_t d = base::wrap_sub(a, b);
  return d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
}

std::unexpected<TerError> layout(std::string text) {
  return std::unexpected(TerError{TerErrorKind::Layout, 0, 0, std::move(text)});
}

// Header words 92..128 in header order, with the section each one counts (-1: no section).
struct CountField {
  std::uint64_t at;
  const char* name;
};
// The order matters: ter_parse unpacks the counts by position, so entry 0 must stay the vertex
// count and entry 8 the link count. Word 116 is left out because it holds kind3_default, which may
// be negative.
constexpr std::array<CountField, 9> COUNT_FIELDS{{{92, "vertex"},
                                                  {96, "face"},
                                                  {100, "wall point"},
                                                  {104, "wall"},
                                                  {108, "group"},
                                                  {112, "cell list"},
                                                  {120, "path point"},
                                                  {124, "path segment"},
                                                  {128, "link"}}};

// The values index section_offsets and follow the order of the sections in the file. A section's
// size is taken from the offset after it, so the order can't change, and S_LINK must stay last
// because it runs to the end of the file.
enum Section : std::size_t {
  S_VERTEX,
  S_FACE,
  S_WALL_POINT,
  S_WALL,
  S_GROUP,
  S_CELL_LIST,
  S_CELL_OFFSET,
  S_CELL_FLOOR,
  S_CELL_WALL,
  S_PATH_POINT,
  S_PATH_SEGMENT,
  S_LINK,
};

}  // namespace

std::string debug(const TerError& e) {
  if (e.kind == TerErrorKind::Short)
    return fmt::format("Short {{ need: {}, have: {} }}", e.need, e.have);
  return fmt::format("Layout({})", base::debug_str(e.text));
}

// Works from the outside in: header length, grid size, section offsets, counts, section sizes,
// then the tables themselves. Indices between tables are checked while loading, and the rules the
// queries rely on come last. The first fault ends the parse, so the order of the checks also
// decides which message a file with several faults gets.
std::expected<Terrain, TerError> ter_parse(Bytes bytes) {
  const std::uint64_t len = bytes.size();
  if (len < TER_HEADER_SIZE)
    return std::unexpected(TerError{TerErrorKind::Short, TER_HEADER_SIZE, len, {}});

  Terrain t;
  t.width = base::le_u32(bytes, 0);
  t.height = base::le_u32(bytes, 4);
  // One unsigned comparison covers both ends of the range 1..256: a zero wraps to 0xFFFFFFFF and
  // fails like a size of 257.
  if (t.width - 1u > 255u || t.height - 1u > 255u)
    return layout(fmt::format("grid {}x{}", t.width, t.height));

  auto& off = t.section_offsets;
  for (std::size_t k = 0; k < TER_SECTION_COUNT; ++k) off[k] = base::le_u32(bytes, 8 + 4 * k);
  if (off[S_VERTEX] != TER_HEADER_SIZE) return layout("vertex section does not follow the header");
  // Offsets that never go backwards keep the subtraction in size_of from wrapping. Two equal
  // offsets are allowed and mean an empty section.
  for (std::size_t k = 1; k < TER_SECTION_COUNT; ++k) {
    if (off[k] < off[k - 1]) return layout(fmt::format("section {} offset goes backwards", k));
  }
  // The offsets rise, so testing the last one against the file length covers the eleven before it.
  if (off[S_LINK] > len)
    return std::unexpected(TerError{TerErrorKind::Short, off[S_LINK], len, {}});

  std::array<std::uint64_t, COUNT_FIELDS.size()> count{};
  for (std::size_t i = 0; i < COUNT_FIELDS.size(); ++i) {
    // Counts are read as signed to reject negatives, then widened to 64 bits so that products such
    // as 36 * n_path_segment can't overflow in the size checks.
    const std::int32_t c = base::le_i32(bytes, COUNT_FIELDS[i].at);
    if (c < 0) return layout(fmt::format("negative {} count", COUNT_FIELDS[i].name));
    count[i] = static_cast<std::uint64_t>(c);
  }
  t.kind3_default = base::le_i32(bytes, 116);
  const std::uint64_t n_vertex = count[0], n_face = count[1], n_wall_point = count[2],
                      n_wall = count[3], n_group = count[4], n_cell_list = count[5],
                      n_path_point = count[6], n_path_segment = count[7], n_link = count[8];
  const std::uint64_t cells = std::uint64_t{t.width} * t.height;

  // The size is the distance to the next section's offset, or to the end of the file for the
  // links, so stray bytes after the links count as part of that section.
  const auto size_of = [&](std::size_t k) -> std::uint64_t {
    return (k + 1 < TER_SECTION_COUNT ? off[k + 1] : len) - off[k];
  };
  struct Exact {
    std::size_t section;
    const char* name;
    std::uint64_t size;
  };
  // The factors are record sizes in bytes. The exact checks are split in two lists because the
  // cell list between them may carry padding, and faults are to be found in file order.
  const std::array<Exact, 5> first_exact{{{S_VERTEX, "vertex", 12 * n_vertex},
                                          {S_FACE, "face", 16 * n_face},
                                          {S_WALL_POINT, "wall point", 16 * n_wall_point},
                                          {S_WALL, "wall", 4 * n_wall},
                                          {S_GROUP, "group", 20 * n_group}}};
  const std::array<Exact, 5> second_exact{{{S_CELL_OFFSET, "cell offset", 2 * cells},
                                           {S_CELL_FLOOR, "cell floor count", cells},
                                           {S_CELL_WALL, "cell wall count", cells},
                                           {S_PATH_POINT, "path point", 16 * n_path_point},
                                           {S_PATH_SEGMENT, "path segment", 36 * n_path_segment}}};
  const auto check_exact = [&](const Exact& e) -> std::optional<std::string> {
    if (size_of(e.section) == e.size) return std::nullopt;
    return fmt::format("{} section is {} bytes, expected {}", e.name, size_of(e.section), e.size);
  };
  for (const Exact& e : first_exact) {
    if (auto msg = check_exact(e)) return layout(*msg);
  }
  const std::uint64_t cell_list_size = size_of(S_CELL_LIST);
  // Up to 3 bytes of padding are accepted. Five entries need 10 bytes, so a section of 10 to 13
  // bytes passes, and 12 bytes gives a cell_list_pad of 2.
  if (cell_list_size < 2 * n_cell_list || cell_list_size > 2 * n_cell_list + 3)
    return layout("cell list section size");
  for (const Exact& e : second_exact) {
    if (auto msg = check_exact(e)) return layout(*msg);
  }
  const std::uint64_t link_size = size_of(S_LINK);
  if (link_size < n_link || link_size > n_link + 3) return layout("link section size");
  t.cell_list_pad = static_cast<std::uint32_t>(cell_list_size - 2 * n_cell_list);
  t.link_pad = static_cast<std::uint32_t>(link_size - n_link);

  // Every table now lies inside the file at its exact size.
  t.vertices.reserve(n_vertex);
  for (std::uint64_t i = 0; i < n_vertex; ++i) {
    const std::uint64_t p = off[S_VERTEX] + 12 * i;
    t.vertices.push_back(
        {base::le_i32(bytes, p), base::le_i32(bytes, p + 4), base::le_i32(bytes, p + 8)});
  }

  t.faces.reserve(n_face);
  for (std::uint64_t i = 0; i < n_face; ++i) {
    const std::uint64_t p = off[S_FACE] + 16 * i;
    TerFace f;
    f.attr0 = base::le_i16(bytes, p + 8);
    f.attr1 = base::le_i16(bytes, p + 10);
    f.attr2 = base::le_u16(bytes, p + 12);
    f.flags = bytes[p + 14];
    f.kind = bytes[p + 15];
    const bool quad = (f.flags & TER_FACE_QUAD) != 0;
    // Vertices are stored as byte offsets into the 12-byte vertex records, so 36 means vertex 3,
    // and an offset that isn't a multiple of 12 is refused.
    for (std::size_t slot = 0; slot < 4; ++slot) {
      const std::uint16_t raw = base::le_u16(bytes, p + 2 * slot);
      // A triangle's fourth slot must still be a multiple of 12 but may point outside the vertex
      // table, so vertex[3] must not be used as an index unless TER_FACE_QUAD is set.
      const bool checked_index = slot < 3 || quad;
      if (raw % 12 != 0 || (checked_index && raw / 12u >= n_vertex)) {
        return layout(fmt::format("face {} vertex {} offset {}", i, slot, raw));
      }
      f.vertex[slot] = static_cast<std::uint16_t>(raw / 12);
    }
    t.faces.push_back(f);
  }

  t.wall_points.reserve(n_wall_point);
  for (std::uint64_t i = 0; i < n_wall_point; ++i) {
    const std::uint64_t p = off[S_WALL_POINT] + 16 * i;
    t.wall_points.push_back({base::le_i32(bytes, p), base::le_i32(bytes, p + 4),
                             base::le_i32(bytes, p + 8), base::le_i32(bytes, p + 12)});
  }

  t.walls.reserve(n_wall);
  for (std::uint64_t i = 0; i < n_wall; ++i) {
    const std::uint64_t p = off[S_WALL] + 4 * i;
    const std::uint16_t w0 = base::le_u16(bytes, p);
    const std::uint16_t w1 = base::le_u16(bytes, p + 2);
    // Both words are offsets into 16-byte wall points, leaving four low bits free. Bit 0 of the
    // first word is the disabled flag and the other low bits must be clear: 0x0031 gives point 3
    // with disabled = 1.
    if ((w0 & 0xE) != 0 || (w1 & 0xF) != 0 || (w0 >> 4) >= n_wall_point ||
        (w1 >> 4) >= n_wall_point) {
      return layout(fmt::format("wall {} offsets {} {}", i, w0, w1));
    }
    t.walls.push_back({static_cast<std::uint16_t>(w0 >> 4), static_cast<std::uint16_t>(w1 >> 4),
                       static_cast<std::uint16_t>(w0 & 1)});
  }

  t.groups.reserve(n_group);
  for (std::uint64_t i = 0; i < n_group; ++i) {
    const std::uint64_t p = off[S_GROUP] + 20 * i;
    const std::uint16_t v = base::le_u16(bytes, p + 4);
    const std::uint16_t f = base::le_u16(bytes, p + 6);
    const std::uint16_t w = base::le_u16(bytes, p + 8);
    // Just the alignment of the offsets is checked here, with v = 24 giving first_vertex 2. The
    // ranges they start are compared with the table sizes at the end of the parse.
    if (v % 12 != 0 || f % 16 != 0 || w % 4 != 0) return layout(fmt::format("group {} offsets", i));
    TerGroup g;
    g.extra0 = base::le_i32(bytes, p);
    g.extra1 = base::le_i32(bytes, p + 16);
    g.first_vertex = static_cast<std::uint16_t>(v / 12);
    g.first_face = static_cast<std::uint16_t>(f / 16);
    g.first_wall = static_cast<std::uint16_t>(w / 4);
    // The counts are signed and a negative one is accepted. It behaves as an empty range, both in
    // the range check below and in the loops of the group functions.
    g.vertex_count = base::le_i16(bytes, p + 10);
    g.face_count = base::le_i16(bytes, p + 12);
    g.wall_count = base::le_i16(bytes, p + 14);
    t.groups.push_back(g);
  }

  // Entries stay as raw byte offsets because their meaning depends on their place in a cell's run.
  // The value 48 is face 3 as a floor entry (16-byte records) and wall 12 as a wall entry (4-byte
  // records), so readers shift by 4 or by 2.
  t.cell_list.reserve(n_cell_list);
  for (std::uint64_t i = 0; i < n_cell_list; ++i)
    t.cell_list.push_back(base::le_u16(bytes, off[S_CELL_LIST] + 2 * i));
  t.cell_offsets.reserve(cells);
  for (std::uint64_t c = 0; c < cells; ++c) {
    const std::uint16_t raw = base::le_u16(bytes, off[S_CELL_OFFSET] + 2 * c);
    if (raw % 2 != 0) return layout(fmt::format("cell {} list offset {} is odd", c, raw));
    t.cell_offsets.push_back(static_cast<std::uint16_t>(raw / 2));
  }
  t.cell_floor_counts.assign(bytes.begin() + off[S_CELL_FLOOR],
                             bytes.begin() + off[S_CELL_FLOOR] + cells);
  t.cell_wall_counts.assign(bytes.begin() + off[S_CELL_WALL],
                            bytes.begin() + off[S_CELL_WALL] + cells);

  // A cell's run holds its floor entries first and its wall entries straight after them. Checking
  // each run and each entry here lets ter_ground_probe and the wall queries index faces and walls
  // with no test of their own.
  for (std::uint64_t c = 0; c < cells; ++c) {
    const std::uint64_t first = t.cell_offsets[c];
    const std::uint64_t floors = t.cell_floor_counts[c];
    const std::uint64_t walls = t.cell_wall_counts[c];
    if (first + floors + walls > n_cell_list)
      return layout(fmt::format("cell {} list overruns", c));
    for (std::uint64_t i = 0; i < floors; ++i) {
      const std::uint16_t e = t.cell_list[first + i];
      if ((e & 0xF) != 0 || (e >> 4) >= n_face)
        return layout(fmt::format("cell {} floor entry {}", c, e));
    }
    for (std::uint64_t i = 0; i < walls; ++i) {
      const std::uint16_t e = t.cell_list[first + floors + i];
      if ((e & 0x3) != 0 || (e >> 2) >= n_wall)
        return layout(fmt::format("cell {} wall entry {}", c, e));
    }
  }

  t.path_points.reserve(n_path_point);
  for (std::uint64_t i = 0; i < n_path_point; ++i) {
    const std::uint64_t p = off[S_PATH_POINT] + 16 * i;
    t.path_points.push_back({base::le_i32(bytes, p), base::le_i32(bytes, p + 4),
                             base::le_i32(bytes, p + 8), base::le_i16(bytes, p + 12),
                             base::le_i16(bytes, p + 14)});
  }
  t.path_segments.reserve(n_path_segment);
  for (std::uint64_t i = 0; i < n_path_segment; ++i) {
    const std::uint64_t p = off[S_PATH_SEGMENT] + 36 * i;
    TerPathSegment s;
    // The six words follow six halfwords in bytes 0..11, so k = 5 reads bytes 32..35, the last of
    // the 36-byte record.
    for (std::size_t k = 0; k < 6; ++k) s.words[k] = base::le_i32(bytes, p + 12 + 4 * k);
    s.first_point = base::le_i16(bytes, p);
    s.point_count = base::le_i16(bytes, p + 2);
    s.first_link = base::le_i16(bytes, p + 4);
    s.link_count = base::le_i16(bytes, p + 6);
    s.h8 = base::le_i16(bytes, p + 8);
    s.h10 = base::le_i16(bytes, p + 10);
    t.path_segments.push_back(s);
  }
  // Copies n_link bytes, not the whole section, so the padding counted in link_pad stays out of
  // links.
  t.links.assign(bytes.begin() + off[S_LINK], bytes.begin() + off[S_LINK] + n_link);

  t.origin = {base::le_i32(bytes, 56), base::le_i32(bytes, 60), base::le_i32(bytes, 64)};
  t.extent = {base::le_i32(bytes, 68), base::le_i32(bytes, 72), base::le_i32(bytes, 76)};
  t.cell_size = {base::le_i32(bytes, 80), base::le_i32(bytes, 84), base::le_i32(bytes, 88)};

  // The queries divide by the cell sizes and the lift and solid switches walk the group ranges
  // without checks, so both are settled here, once.
  if (t.cell_size.x == 0 || t.cell_size.z == 0) {
    return layout(fmt::format("cell size x {} z {}", t.cell_size.x, t.cell_size.z));
  }
  for (std::size_t i = 0; i < t.groups.size(); ++i) {
    const TerGroup& g = t.groups[i];
    // A count of zero or less never runs past, whatever the start. A range may end exactly at the
    // table's end: first 10 with count 5 fits a table of 15.
    const auto runs_past = [](std::uint16_t first, std::int16_t n, std::size_t size) {
      return n > 0 && std::size_t{first} + static_cast<std::size_t>(n) > size;
    };
    if (runs_past(g.first_vertex, g.vertex_count, t.vertices.size()))
      return layout(fmt::format("group {} vertex range", i));
    if (runs_past(g.first_face, g.face_count, t.faces.size()))
      return layout(fmt::format("group {} face range", i));
    if (runs_past(g.first_wall, g.wall_count, t.walls.size()))
      return layout(fmt::format("group {} wall range", i));
  }
  return t;
}

// ---- queries -----------------------------------------------------------------------------------

namespace {

// Sign of a cross product telling on which side of the line p to q the point lies; a point on the
// line gives 0, and swapping p and q negates the result. For p = (0, 0) and q = (0, 10) in (x, z),
// the point (4, 5) gives 40. The sign is reliable while the products fit in 32 bits.
std::int32_t edge(const TerVertex& p, const TerVertex& q, std::int32_t px, std::int32_t pz) {
  return base::wrap_add(base::wrap_mul(base::wrap_sub(px, p.x), base::wrap_sub(q.z, p.z)),
                        base::wrap_mul(base::wrap_sub(pz, p.z), base::wrap_sub(p.x, q.x)));
}

// One edge of the height interpolation: (X, Y) with a 10-bit fraction at depth pz.
std::pair<std::int32_t, std::int32_t> edge_point(const TerVertex& a, const TerVertex& p,
                                                 std::int32_t d) {
  std::int32_t x = wshl(a.x, 10);
  std::int32_t y = wshl(a.y, 10);
  const std::int32_t dz = base::wrap_sub(p.z, a.z);
  // Without a step in depth, or on an edge of constant z, the result is vertex a itself. The
  // second case also keeps wdiv from dividing by zero.
  if (d != 0 && dz != 0) {
    // The slope is truncated before it is multiplied, and this order shapes the result. An edge
    // from x 0 to x 10 over dz = 3 has slope 10240 / 3 = 3413; at d = 3 that gives 10239, which
    // the caller shifts down to 9, not 10.
    const std::int32_t sx = wdiv(wshl(base::wrap_sub(p.x, a.x), 10), dz);
    const std::int32_t sy = wdiv(wshl(base::wrap_sub(p.y, a.y), 10), dz);
    x = base::wrap_add(wshl(a.x, 10), base::wrap_mul(d, sx));
    y = base::wrap_add(wshl(a.y, 10), base::wrap_mul(d, sy));
  }
  return {x, y};
}

}  // namespace

// A triangle covers the point when all three edges give zero or more, so its border belongs to it.
// This fixes the winding: a (0, 0), b (0, 10), c (10, 0) in (x, z) covers (2, 2) with 20, 60 and
// 20, while the reverse order would give negatives. The disabled flag isn't consulted here;
// ter_ground_probe does that first.
std::optional<std::array<std::uint16_t, 3>> ter_face_cover(const Terrain& ter, std::uint32_t face,
                                                           std::int32_t px, std::int32_t pz) {
  if (face >= ter.faces.size()) return std::nullopt;
  const TerFace& f = ter.faces[face];
  const auto& v = ter.vertices;
  const TerVertex& a = v[f.vertex[0]];
  const TerVertex& b = v[f.vertex[1]];
  const TerVertex& c = v[f.vertex[2]];
  if ((f.flags & TER_FACE_QUAD) == 0) {
    if (edge(a, b, px, pz) >= 0 && edge(b, c, px, pz) >= 0 && edge(c, a, px, pz) >= 0) {
      return std::array{f.vertex[0], f.vertex[1], f.vertex[2]};
    }
    return std::nullopt;
  }
  const TerVertex& d = v[f.vertex[3]];
  // A quad is split along the diagonal from vertex 0 to vertex 2, and the side of the point picks
  // the half to test. A point on the diagonal goes to the half with vertex 3.
  if (edge(a, c, px, pz) >= 0) {
    if (edge(c, d, px, pz) >= 0 && edge(d, a, px, pz) >= 0)
      return std::array{f.vertex[0], f.vertex[2], f.vertex[3]};
    return std::nullopt;
  }
  // The diagonal needs no second test for this half: edge(c, a) is the negation of edge(a, c),
  // which was just found negative.
  if (edge(a, b, px, pz) >= 0 && edge(b, c, px, pz) >= 0)
    return std::array{f.vertex[0], f.vertex[1], f.vertex[2]};
  return std::nullopt;
}

// Sorts the three vertices by z, then cuts the triangle at depth pz: two edges leaving a common
// apex each give an x and a height there, and the height at px is interpolated between them. It
// doesn't test whether the point is inside, so the triangle should come from ter_face_cover for
// the same point.
std::int32_t ter_face_height(const Terrain& ter, const std::array<std::uint16_t, 3>& tri,
                             std::int32_t px, std::int32_t pz) {
  const TerVertex& p = ter.vertices[tri[0]];
  const TerVertex& q = ter.vertices[tri[1]];
  const TerVertex& r = ter.vertices[tri[2]];
  const TerVertex& hi = q.z >= p.z ? q : p;
  const TerVertex& lo = q.z >= p.z ? p : q;
  const TerVertex *top, *mid, *bot;
  if (r.z >= hi.z) {
    top = &r, mid = &hi, bot = &lo;
  } else if (r.z >= lo.z) {
    top = &hi, mid = &r, bot = &lo;
  } else {
    top = &hi, mid = &lo, bot = &r;
  }
  const TerVertex *apex, *first, *second;
  // The middle vertex divides the triangle into two halves in z, and the apex is the far end of
  // the half that holds pz. When mid and top share a z there is no upper half, and the edge
  // between them has no depth to interpolate over, so the bottom vertex serves.
  if (pz >= mid->z && mid->z != top->z) {
    apex = top, first = bot, second = mid;
  } else {
    apex = bot, first = mid, second = top;
  }
  // Negative when measured down from the top vertex. The dz of each edge is then negative too, so
  // edge_point works the same from either apex.
  const std::int32_t d = base::wrap_sub(pz, apex->z);
  auto [x1, y1] = edge_point(*apex, *first, d);
  auto [x2, y2] = edge_point(*apex, *second, d);
  // The x values drop to whole terrain units to compare with px, rounding towards minus infinity,
  // while the heights keep their 10-bit fraction.
  x1 >>= 10;
  x2 >>= 10;
  std::int32_t y;
  // The two edges meet in the same column, so there is no width to divide by and the mean of the
  // two heights is used.
  if (x1 == x2) {
    y = wdiv(base::wrap_add(y1, y2), 2);
  } else if (x1 < x2) {
    // Interpolation starts at the end with the smaller x in both branches, so the divisor is
    // positive. The starting end matters because the slope is truncated: from height 0 to 1024
    // over 3 units the slope is 341, and px at the far end gets 1023, not 1024.
    y = px == x1 ? y1
                 : base::wrap_add(
                       y1, base::wrap_mul(base::wrap_sub(px, x1),
                                          wdiv(base::wrap_sub(y2, y1), base::wrap_sub(x2, x1))));
  } else {
    y = px == x2 ? y2
                 : base::wrap_add(
                       y2, base::wrap_mul(base::wrap_sub(px, x2),
                                          wdiv(base::wrap_sub(y1, y2), base::wrap_sub(x1, x2))));
  }
  // Turns the 10-bit fraction into world units: a height of 3 terrain units is 3072 here and 3072
  // >> 5 = 96, which is 3 * 32.
  return y >> 5;
}

// Finds the grid cell under the point and scans that cell's floor entries in one pass, sorting the
// covering faces into kind 3, special and ordinary ones. Each class keeps its own best hit, and
// the final height is chosen among them by closeness to y. Positions are reduced to terrain units
// for the geometry, while y and all heights stay in world units.
GroundProbe ter_ground_probe(const Terrain& ter, std::int32_t x, std::int32_t y, std::int32_t z) {
  GroundProbe g;
  const std::int32_t cx = x >> 5;
  const std::int32_t cz = z >> 5;
  // Points before the origin get -1 explicitly, because truncating division would pull them into
  // the first cell: one unit short of the origin with a cell size of 8 gives -1 / 8 = 0.
  g.cell_x = cx < ter.origin.x ? -1 : wdiv(base::wrap_sub(cx, ter.origin.x), ter.cell_size.x);
  g.cell_z = cz < ter.origin.z ? -1 : wdiv(base::wrap_sub(cz, ter.origin.z), ter.cell_size.z);
  // The running heights l and m start from the file's defaults, converted to world units, so a
  // probe outside the grid or over no face still returns usable heights.
  std::int32_t l = wshl(ter.extent.y, 5);
  std::int32_t m = wshl(ter.kind3_default, 5);
  g.height = g.floor_height = l;
  g.kind3_height = m;
  if (g.cell_x < 0 || g.cell_z < 0 || static_cast<std::uint32_t>(g.cell_x) >= ter.width ||
      static_cast<std::uint32_t>(g.cell_z) >= ter.height) {
    return g;
  }
  g.in_grid = true;
  const std::size_t n =
      static_cast<std::size_t>(g.cell_z) * ter.width + static_cast<std::size_t>(g.cell_x);
  const std::size_t first = ter.cell_offsets[n];
  const std::size_t floors = ter.cell_floor_counts[n];
  std::uint32_t nearest_dist = 0, special_dist = 0;
  std::int32_t ge_dist = 0;
  for (std::size_t i = 0; i < floors; ++i) {
    const std::uint32_t e = ter.cell_list[first + i] >> 4;
    const TerFace& face = ter.faces[e];
    if ((face.flags & TER_FACE_DISABLED) != 0) continue;
    const auto tri = ter_face_cover(ter, e, cx, cz);
    if (!tri) continue;
    const std::int32_t f = ter_face_height(ter, *tri, cx, cz);
    // Kind 3 faces compete just with each other: the lowest one below the default wins. They leave
    // covered and the ordinary floor untouched.
    if (face.kind == TER_KIND3) {
      if (f < m) {
        g.lowest_kind3 = TerHit{e, f};
        m = f;
      }
      continue;
    }
    const std::uint32_t dist = uabs_diff(f, y);
    if ((face.flags & TER_FACE_SPECIAL) != 0) {
      // The distance is meaningless until a first hit exists, hence the test for an empty hit
      // before it. The strict comparison lets the earlier list entry win a tie.
      if (!g.special || dist < special_dist) {
        g.special = TerHit{e, f};
        special_dist = dist;
      }
      continue;
    }
    if (!g.nearest || dist < nearest_dist) {
      g.nearest = TerHit{e, f};
      nearest_dist = dist;
      l = f;
    }
    // Tracks the smallest height that is not below y, separately from nearest, which may lie on
    // either side of y.
    if (f >= y && (!g.nearest_ge || base::wrap_sub(f, y) < ge_dist)) {
      g.nearest_ge = TerHit{e, f};
      ge_dist = base::wrap_sub(f, y);
    }
    g.covered = true;
  }
  std::int32_t h = l;
  // The special floor and then the kind 3 height replace the ordinary floor when strictly closer
  // to y. With y = 100, l = 64, special 120 and m = 96, the distances 36, 20 and 4 make height 96,
  // while floor_height stays 64.
  if (g.special && wabs(base::wrap_sub(g.special->second, y)) < wabs(base::wrap_sub(l, y)))
    h = g.special->second;
  if (wabs(base::wrap_sub(m, y)) < wabs(base::wrap_sub(h, y))) h = m;
  g.height = h;
  g.floor_height = l;
  g.kind3_height = m;
  // With no ordinary floor at or above y, nearest_ge falls back to nearest, so its height can be
  // below y. Both stay empty when no ordinary face covers the point.
  if (!g.nearest_ge) g.nearest_ge = g.nearest;
  return g;
}

// Wall entries are byte offsets into 4-byte records, so the shift gives the index. A
// default-constructed iterator has no terrain and ends at once.
std::optional<std::uint32_t> TerWallIter::next() {
  if (ter == nullptr || pos >= end) return std::nullopt;
  return static_cast<std::uint32_t>(ter->cell_list[pos++] >> 2);
}

// Looks up just the cell where the move ends; walls listed in other cells along the way are not
// visited. Each early return leaves pos and end at 0, which makes an empty iterator that still
// carries the move.
TerWallIter ter_cell_walls(const Terrain& ter, std::int32_t ax, std::int32_t az, std::int32_t bx,
                           std::int32_t bz) {
  TerWallIter it{&ter, ax >> 5, az >> 5, bx >> 5, bz >> 5, 0, 0};
  const std::int32_t cx = it.bx;
  const std::int32_t cz = it.bz;
  if (cx < ter.origin.x || cz < ter.origin.z) return it;
  const auto column =
      static_cast<std::int16_t>(wdiv(base::wrap_sub(cx, ter.origin.x), ter.cell_size.x));
  if (column >= static_cast<std::int32_t>(ter.width)) return it;
  const auto row =
      static_cast<std::int16_t>(wdiv(base::wrap_sub(cz, ter.origin.z), ter.cell_size.z));
  if (row >= static_cast<std::int32_t>(ter.height)) return it;
  const auto cell = static_cast<std::int16_t>(row * static_cast<std::int32_t>(ter.width) + column);
  // The index was narrowed to 16 bits, so it can be negative, and this must be caught before the
  // conversion to an unsigned index.
  if (cell < 0 || static_cast<std::size_t>(cell) >= ter.cell_offsets.size()) return it;
  const auto n = static_cast<std::size_t>(cell);
  // Skips the floor entries to reach the walls: a list offset of 10 with 3 floors and 2 walls
  // gives pos 13 and end 15.
  it.pos = std::size_t{ter.cell_offsets[n]} + ter.cell_floor_counts[n];
  it.end = it.pos + ter.cell_wall_counts[n];
  return it;
}

// The move crosses when its two ends lie on different sides of the wall's line and the wall's two
// points lie on different sides of the move's line. For b (0, 0), a (0, 10) in (x, z) and a move
// from (-5, 5) to (5, 5), the four values are -50, 50, 50 and 50, so it hits. The reverse move
// starts at +50 and is let through, which makes walls one-sided.
bool ter_wall_side_test(const TerWallIter& it, std::uint32_t wall) {
  if (it.ter == nullptr || wall >= it.ter->walls.size()) return false;
  const TerWall& w = it.ter->walls[wall];
  if (w.disabled != 0) return false;
  const TerWallPoint& a = it.ter->wall_points[w.first];
  const TerWallPoint& b = it.ter->wall_points[w.second];
  const auto side = [&](std::int32_t px, std::int32_t pz) {
    return base::wrap_add(base::wrap_mul(base::wrap_sub(px, b.x), base::wrap_sub(a.z, b.z)),
                          base::wrap_mul(base::wrap_sub(pz, b.z), base::wrap_sub(b.x, a.x)));
  };
  // The start must be strictly on the negative side while the end may lie on the line. A move that
  // stops on the wall therefore hits it, and one that starts there does not.
  if (side(it.ax, it.az) >= 0) return false;
  if (side(it.bx, it.bz) < 0) return false;
  // This tests wall point b against the line of the move, and the return below tests point a.
  // Moved to z = 15, the example above passes here with 150 but fails at point a with -50, since
  // it goes past the wall's end.
  if (base::wrap_add(base::wrap_mul(base::wrap_sub(it.az, b.z), base::wrap_sub(it.bx, b.x)),
                     base::wrap_mul(base::wrap_sub(it.bz, b.z), base::wrap_sub(b.x, it.ax))) < 0)
    return false;
  return base::wrap_add(base::wrap_mul(base::wrap_sub(a.z, it.az), base::wrap_sub(it.bx, it.ax)),
                        base::wrap_mul(base::wrap_sub(it.ax, a.x), base::wrap_sub(it.bz, it.az))) >=
         0;
}

std::pair<bool, std::uint32_t> ter_segment_hits_wall(const Terrain& ter, std::int32_t ax,
                                                     std::int32_t az, std::int32_t bx,
                                                     std::int32_t bz) {
  TerWallIter it = ter_cell_walls(ter, ax, az, bx, bz);
  // The order of the cell's list decides which wall is reported, not the distance along the move.
  while (const auto w = it.next()) {
    if (ter_wall_side_test(it, *w)) return {true, *w};
  }
  // The 0 is a filler and also a valid wall index, so the bool must be looked at first.
  return {false, 0};
}

// The group ranges were checked by ter_parse.
void ter_group_lift(Terrain& ter, std::uint32_t group, std::int32_t dy) {
  if (group >= ter.groups.size()) return;
  const TerGroup& g = ter.groups[group];
  // Keeps the low 16 bits with their sign, so a dy of 65535 moves the group by -1.
  const std::int32_t d = static_cast<std::int16_t>(dy);
  for (std::int32_t i = 0; i < g.vertex_count; ++i) {
    TerVertex& v = ter.vertices[std::size_t{g.first_vertex} + static_cast<std::size_t>(i)];
    // Faces refer to vertices by index, so they follow the lift, and the next ter_face_height
    // already sees the new heights.
    v.y = base::wrap_add(v.y, d);
  }
  for (std::int32_t i = 0; i < g.wall_count; ++i) {
    const TerWall& w = ter.walls[std::size_t{g.first_wall} + static_cast<std::size_t>(i)];
    // A group has no range of wall points, so they are reached through its walls. Both y0 and y1
    // shift by the same amount, which keeps their difference.
    for (const std::uint16_t p : {w.first, w.second}) {
      TerWallPoint& wp = ter.wall_points[p];
      wp.y0 = base::wrap_add(wp.y0, d);
      wp.y1 = base::wrap_add(wp.y1, d);
    }
  }
}

void ter_group_set_solid(Terrain& ter, std::uint32_t group, bool solid) {
  if (group >= ter.groups.size()) return;
  const TerGroup& g = ter.groups[group];
  for (std::int32_t i = 0; i < g.face_count; ++i) {
    TerFace& f = ter.faces[std::size_t{g.first_face} + static_cast<std::size_t>(i)];
    // Touches just the disabled bit, so the quad and special flags survive: switching 0xA0 to
    // solid leaves 0x80. ter_ground_probe reads this bit to skip faces, and ter_wall_side_test
    // reads the walls' disabled field, so both see the switch on their next call.
    f.flags = solid ? static_cast<std::uint8_t>(f.flags & ~TER_FACE_DISABLED)
                    : static_cast<std::uint8_t>(f.flags | TER_FACE_DISABLED);
  }
  for (std::int32_t i = 0; i < g.wall_count; ++i) {
    ter.walls[std::size_t{g.first_wall} + static_cast<std::size_t>(i)].disabled = solid ? 0 : 1;
  }
}

}  // namespace gw::assets
