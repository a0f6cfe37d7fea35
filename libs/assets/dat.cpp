// libs/assets/dat.cpp: DAT parsing, its two model formats, and object placement.
#include "assets/dat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include "base/fault.hpp"
#include "base/wrap.hpp"

namespace gw::assets {
namespace {

// Parses a course DAT into chunks, 128-byte blocks, two layers of objects, their descriptors and
// models, and visibility records, and places the objects in the world. dat_parse walks the leading
// parts in file order, each starting where the one before ended. Descriptors and models are
// reached through offsets stored in the objects and descriptors, so they are read only after both
// layers. Outside the scan between models, the first error ends the parse. The placement functions
// look an object up in its parsed course, and dat_transform_point applies the matrix, position and
// unit that dat_object_placement worked out.
template <class T>
using Result = std::expected<T, AssetError>;

std::unexpected<AssetError> fail(std::uint64_t offset, std::string msg) {
  return std::unexpected(AssetError{offset, std::move(msg)});
}

std::int32_t as_i32(std::uint32_t v) { return static_cast<std::int32_t>(v); }
std::int16_t as_i16(std::uint16_t v) { return static_cast<std::int16_t>(v); }

// Reads several fields in order; the first failing one ends the sequence with its error.
#define GW_TRY(var, expr)                                \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  const auto var = *var##_r

// Inline forms of the checked readers for the hot loops; the errors stay those of lib.
bool fits(std::uint64_t len, std::uint64_t pos, std::uint64_t n) {
  // Subtracting from len avoids the sum pos + n, which could wrap for a huge pos, and the first
  // test keeps the subtraction from going below zero. With len 10 and pos 8, n may be at most 2.
  return pos <= len && n <= len - pos;
}
// Has no range check of its own: the caller must first establish with fits that both bytes lie
// inside b.
std::uint16_t le16(ByteSpan b, std::uint64_t pos) {
  return static_cast<std::uint16_t>(b[pos] | (b[pos + 1] << 8));
}

// The result includes the 4-byte header of count and kind. A packed chunk takes six bytes an
// element, rounded up to a multiple of four, plus 16: n = 3 gives 4 * 5 + 16 = 36. The packed bit
// is tested first, so it overrides the other two layouts.
std::uint64_t chunk_size(std::int16_t n, std::uint16_t kind) {
  std::int64_t size;
  if ((kind & DAT_KIND_PACKED) != 0) {
    size = 4 * ((3 * std::int64_t{n} + 1) / 2) + 16;
  } else if (kind == DAT_KIND_RECORDS) {
    size = 16 * std::int64_t{n} + 4;
  } else {
    size = 12 * std::int64_t{n} + 4;
  }
  // A zero or negative count can bring the sum to 4 or less, and the chunk then takes just its
  // header. This keeps the parse moving forward and keeps the body's start, pos + 4, from passing
  // the chunk's end. With n = -2 and 12-byte elements the sum is -20, so the result is 4.
  return size < 5 ? 4 : static_cast<std::uint64_t>(size);
}

Result<DatPoint> read_point(ByteSpan bytes, std::uint64_t pos) {
  GW_TRY(x, read_u32(bytes, pos));
  GW_TRY(y, read_u32(bytes, pos + 4));
  GW_TRY(z, read_u32(bytes, pos + 8));
  return DatPoint{as_i32(x), as_i32(y), as_i32(z)};
}

// Expects the kind already masked to its low five bits. read_mesh rejects these kinds before it
// works out where the next group starts.
bool kind_has_no_record_size(unsigned kind) {
  switch (kind) {
    case 5:
    case 7:
    case 13:
    case 15:
    case 21:
    case 23:
    case 29:
      return true;
    default:
      return false;
  }
}

// The mesh reader. With a `limit`, a mesh whose group list reaches past it fails early: such a
// mesh would end past the limit anyway, and the gap scan drops both outcomes alike.
Result<DatMesh> read_mesh(ByteSpan bytes, std::uint64_t p, std::uint64_t limit) {
  const std::uint64_t len = bytes.size();
  GW_TRY(c_raw, read_u32(bytes, p));
  const std::int32_t c = as_i32(c_raw);
  std::uint32_t n;
  if (c >= 0) {
    n = static_cast<std::uint32_t>(c);
    if (n > DAT_MAX_MESH_VERTICES)
      return fail(p, fmt::format("vertex count {} > 256 (indices are bytes)", c));
  } else {
    // A negative count means that many vertices, each with an extra word: -8 stands for 8.
    // Negating the unsigned word is defined even for the lowest int32, which becomes 2147483648
    // and fails the cap.
    n = 0u - c_raw;
    if (n > DAT_MAX_MESH_VERTICES) return fail(p, fmt::format("vertex count {} out of range", c));
  }
  DatMesh mesh;
  mesh.start = p;
  mesh.count_field = c;
  mesh.vertices.reserve(n);
  const std::uint64_t vertex_end = p + 4 + 8 * std::uint64_t{n};
  // One check covers the whole vertex list, so the loop can use the unchecked le16.
  if (fits(len, p + 4, 8 * std::uint64_t{n})) {
    for (std::uint64_t v = p + 4; v < vertex_end; v += 8) {
      mesh.vertices.push_back({as_i16(le16(bytes, v)), as_i16(le16(bytes, v + 2)),
                               as_i16(le16(bytes, v + 4)), le16(bytes, v + 6), std::nullopt});
    }
  } else {  // field by field, for the error at the first field past the end
    for (std::uint64_t v = p + 4; v < vertex_end; v += 8) {
      GW_TRY(x, read_u16(bytes, v));
      GW_TRY(y, read_u16(bytes, v + 2));
      GW_TRY(z, read_u16(bytes, v + 4));
      GW_TRY(w, read_u16(bytes, v + 6));
      mesh.vertices.push_back({as_i16(x), as_i16(y), as_i16(z), w, std::nullopt});
    }
  }
  if (c < 0) {
    for (std::uint64_t i = 0; i < n; ++i) {
      // The extra words form a second list behind the vertices. The word between the two lists is
      // stepped over, which is the + 4 here.
      GW_TRY(extra, read_u32(bytes, vertex_end + 4 + 4 * i));
      mesh.vertices[i].extra = extra;
    }
  }
  // Start of the group list. With 8 vertices it lies at p + 68, or at p + 104 when the skipped
  // word and the 8 extra words come between.
  std::uint64_t g = c >= 0 ? p + 4 + 8 * std::uint64_t{n} : p + 8 + 12 * std::uint64_t{n};
  for (;;) {
    if (g + 2 > limit) return fail(g, "mesh runs past the limit");
    GW_TRY(kind, read_u16(bytes, g));
    // The end mark is a single halfword without a count, so it must be tested before the count is
    // read; a mesh may end right behind it.
    if (kind == 0xFFFF) break;
    GW_TRY(count, read_u16(bytes, g + 2));
    if (kind_has_no_record_size(kind & 0x1Fu))
      return fail(g, fmt::format("primitive kind 0x{:x} has no record size", kind & 0x1Fu));
    if ((count & 0x8000) != 0) return fail(g, "negative primitive count");
    // Bit 4 of the kind selects 4-byte records, which hold corner indices alone, over 12-byte
    // ones, which also hold texture pairs. Bit 0 selects triangles over quads. Ten 12-byte records
    // behind the 4-byte group header put the next group at g + 124.
    const std::uint64_t size = (kind & 0x10) != 0 ? 4 : 12;
    const bool triangle = (kind & 1) != 0;
    const std::uint64_t next = g + 4 + count * size;
    if (next + 2 > limit) return fail(g, "mesh runs past the limit");
    DatPrimGroup group;
    group.offset = g;
    group.kind = kind;
    // The count may be as high as 32767 whatever the file holds, so the reservation is capped by
    // the records that the rest of the file has room for, plus one.
    group.prims.reserve(std::min<std::uint64_t>(count, (len - std::min(len, g)) / size + 1));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t r = g + 4 + i * size;
      if (!fits(len, r, size)) return std::unexpected(past_end(size, len, r));
      DatPrim prim;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(r), size, prim.raw.begin());
      const std::size_t corners = triangle ? 3 : 4;
      for (std::size_t k = 0; k < corners; ++k) {
        // Only the corners in use are checked. A triangle's fourth byte is still copied into
        // index, so code that reads the indices must go by the group's kind.
        if (prim.raw[k] >= n) return fail(r, fmt::format("vertex index {} >= {}", prim.raw[k], n));
      }
      std::copy_n(prim.raw.begin(), 4, prim.index.begin());
      if (size == 12) {
        // The texture pairs fill the end of the record: bytes 4 to 11 for the four corners of a
        // quad, bytes 6 to 11 for the three of a triangle.
        const std::size_t first = triangle ? 6 : 4;
        for (std::size_t k = 0; k < corners; ++k)
          prim.uv[k] = {prim.raw[first + 2 * k], prim.raw[first + 2 * k + 1]};
      }
      group.prims.push_back(prim);
    }
    mesh.groups.push_back(std::move(group));
    g = next;
  }
  // Steps over the end mark and rounds up to a multiple of four: a mark at 100 or at 102 gives
  // 104. The rounding can carry the end past the limit that the loop checked.
  mesh.end = (g + 2 + 3) & ~std::uint64_t{3};
  return mesh;
}

Result<DatDescriptor> read_descriptor(ByteSpan bytes, std::uint32_t d, std::uint8_t flags,
                                      DatModelKind kind) {
  DatDescriptor desc;
  desc.offset = d;
  desc.model_kind = kind;
  // Bit 3 of the object's flags decides the layout. A scaled descriptor has three scales and
  // word26 in addition, which moves its two bytes from 18 to 24 and its model offset from 20 to
  // 28.
  desc.scaled = (flags & 0x08) != 0;
  const std::uint64_t p = d;
  GW_TRY(x, read_u32(bytes, p));
  GW_TRY(y, read_u32(bytes, p + 4));
  GW_TRY(z, read_u32(bytes, p + 8));
  GW_TRY(ax, read_u16(bytes, p + 12));
  GW_TRY(ay, read_u16(bytes, p + 14));
  GW_TRY(az, read_u16(bytes, p + 16));
  desc.x = as_i32(x);
  desc.y = as_i32(y);
  desc.z = as_i32(z);
  desc.angle_x = ax;
  desc.angle_y = ay;
  desc.angle_z = az;
  if (desc.scaled) {
    GW_TRY(sx, read_u16(bytes, p + 18));
    GW_TRY(sy, read_u16(bytes, p + 20));
    GW_TRY(sz, read_u16(bytes, p + 22));
    GW_TRY(b0, read_u8(bytes, p + 24));
    GW_TRY(b1, read_u8(bytes, p + 25));
    GW_TRY(w26, read_u16(bytes, p + 26));
    GW_TRY(model, read_u32(bytes, p + 28));
    desc.scale_x = sx;
    desc.scale_y = sy;
    desc.scale_z = sz;
    desc.bytes = {b0, b1};
    desc.word26 = w26;
    desc.model = model;
  } else {
    GW_TRY(b0, read_u8(bytes, p + 18));
    GW_TRY(b1, read_u8(bytes, p + 19));
    GW_TRY(model, read_u32(bytes, p + 20));
    desc.bytes = {b0, b1};
    desc.model = model;
  }
  return desc;
}

constexpr std::uint64_t NO_LIMIT = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::optional<DatModelKind> dat_model_kind(std::uint8_t flags) {
  // The mask leaves out bit 3, which only tells whether the descriptor is scaled, so flags 0x01
  // and 0x09 both mean a mesh. A combination without a kind gives nullopt, which dat_parse turns
  // into an error.
  switch (flags & 0x27) {
    case 1:
    case 4:
      return DatModelKind::Mesh;
    case 2:
    case 3:
      return DatModelKind::Parts;
    case 5:
      return DatModelKind::None;
    default:
      return std::nullopt;
  }
}

std::expected<std::uint64_t, AssetError> dat_read_object_layer(ByteSpan bytes, std::uint64_t pos,
                                                               std::uint8_t layer,
                                                               std::vector<DatObject>& objects) {
  for (std::uint64_t p = pos;; p += DAT_OBJECT_SIZE) {
    // The flags are read first because a zero there ends the layer. The terminator is a full-size
    // record that must fit in the file, and the returned position lies behind it. Objects read
    // before an error stay in the caller's vector.
    GW_TRY(flags, read_u8(bytes, p + 14));
    if (flags == 0) {
      if (!check_range(bytes.size(), p, DAT_OBJECT_SIZE))
        return std::unexpected(past_end(DAT_OBJECT_SIZE, bytes.size(), p));
      return p + DAT_OBJECT_SIZE;
    }
    GW_TRY(x, read_u32(bytes, p));
    GW_TRY(y, read_u32(bytes, p + 4));
    GW_TRY(z, read_u32(bytes, p + 8));
    GW_TRY(radius, read_u16(bytes, p + 12));
    GW_TRY(byte15, read_u8(bytes, p + 15));
    GW_TRY(desc, read_u32(bytes, p + 16));
    objects.push_back({p, as_i32(x), as_i32(y), as_i32(z), desc, radius, flags, byte15, layer});
  }
}

std::expected<DatMesh, AssetError> dat_read_mesh_prims(ByteSpan bytes, std::uint64_t pos) {
  return read_mesh(bytes, pos, NO_LIMIT);
}

std::expected<DatParts, AssetError> dat_read_parts(ByteSpan bytes, std::uint64_t p) {
  const std::uint64_t len = bytes.size();
  GW_TRY(k, read_u32(bytes, p));
  if (k > DAT_MAX_PARTS) return fail(p, fmt::format("parts model count {}", as_i32(k)));
  DatParts parts;
  parts.start = p;
  parts.points.reserve(k);
  for (std::uint64_t i = 0; i < k; ++i) {
    GW_TRY(pt, read_point(bytes, p + 4 + 12 * i));
    parts.points.push_back(pt);
  }
  // Behind the k points come k record lists, one for each point, each with its own count in front.
  // Their lengths differ, so a list can be found only by walking those before it.
  std::uint64_t at = p + 4 + 12 * std::uint64_t{k};
  parts.records.reserve(k);
  for (std::uint64_t i = 0; i < k; ++i) {
    GW_TRY(r, read_u32(bytes, at));
    if (r > DAT_MAX_PART_RECORDS) return fail(at, fmt::format("parts record count {}", as_i32(r)));
    const std::uint64_t start = at + 4;
    const std::uint64_t size = r * DAT_PART_RECORD_SIZE;
    // The range is checked before the vector is allocated, and the copies below depend on it.
    if (!check_range(len, start, size)) return std::unexpected(past_end(size, len, start));
    std::vector<DatPartRecord> records(r);
    for (std::uint64_t j = 0; j < r; ++j) {
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start + j * DAT_PART_RECORD_SIZE),
                  DAT_PART_RECORD_SIZE, records[j].begin());
    }
    parts.records.push_back(std::move(records));
    at = start + size;
  }
  parts.end = at;
  return parts;
}

std::vector<DatPartPrim> dat_parts_flatten(const DatParts& parts) {
  std::vector<DatPartPrim> out;
  for (std::size_t part = 0; part < parts.records.size(); ++part) {
    for (const DatPartRecord& r : parts.records[part]) {
      DatPartPrim p;
      p.part = part;
      std::copy_n(r.begin(), 16, p.head.begin());
      std::copy_n(r.begin() + 20, 8, p.mid.begin());
      for (std::size_t k = 0; k < 4; ++k) {
        // Four 4-byte groups start at byte 28. Each gives a little-endian halfword and a byte; its
        // fourth byte is not carried over.
        const std::size_t at = 28 + 4 * k;
        p.pairs[k] = {static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8)), r[at + 2]};
      }
      p.word16 = static_cast<std::uint32_t>(r[16]) | (static_cast<std::uint32_t>(r[17]) << 8) |
                 (static_cast<std::uint32_t>(r[18]) << 16) |
                 (static_cast<std::uint32_t>(r[19]) << 24);
      out.push_back(p);
    }
  }
  return out;
}

std::expected<CourseDat, AssetError> dat_parse(ByteSpan bytes) {
  const std::uint64_t len = bytes.size();
  CourseDat dat;
  dat.file_len = len;

  // 1. Chunks.
  GW_TRY(chunk_count, read_u32(bytes, 0));
  // Counts are compared as unsigned, so a negative one becomes a huge number and fails the cap,
  // while the message shows it signed.
  if (chunk_count > DAT_MAX_CHUNKS)
    return fail(0, fmt::format("chunk count {}", as_i32(chunk_count)));
  std::uint64_t pos = 4;
  dat.chunks.reserve(chunk_count);
  for (std::uint32_t i = 0; i < chunk_count; ++i) {
    GW_TRY(n_raw, read_u16(bytes, pos));
    GW_TRY(kind, read_u16(bytes, pos + 2));
    const std::int16_t n = as_i16(n_raw);
    const std::uint64_t size = chunk_size(n, kind);
    // This check covers the header and body together, so the record and byte copies below need
    // none of their own.
    if (!check_range(len, pos, size)) return std::unexpected(past_end(size, len, pos));
    DatChunk chunk{{}, pos, n, kind};
    const std::uint64_t body = pos + 4;
    if (kind == DAT_KIND_RECORDS) {
      std::vector<DatRecord16> records(n > 0 ? static_cast<std::size_t>(n) : 0);
      for (std::size_t r = 0; r < records.size(); ++r) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(body + 16 * r), 16,
                    records[r].begin());
      }
      chunk.payload = std::move(records);
    } else if (kind >= 65) {  // bit 15 set counts here too
      chunk.payload =
          std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
    } else {
      std::vector<DatPoint> points;
      points.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
      for (std::int32_t k = 0; k < n; ++k) {
        GW_TRY(pt, read_point(bytes, body + 12 * static_cast<std::uint64_t>(k)));
        points.push_back(pt);
      }
      chunk.payload = std::move(points);
    }
    dat.chunks.push_back(std::move(chunk));
    pos += size;
  }
  // Each part's byte range is noted when it has been read. Descriptors and models can lie anywhere
  // in the file, so the list is put in order of start at the end.
  dat.sections.push_back({"chunks", 0, pos});

  // 2. Blocks.
  const std::uint64_t blocks_at = pos;
  GW_TRY(block_count, read_u32(bytes, pos));
  if (block_count > DAT_MAX_BLOCKS)
    return fail(pos, fmt::format("block128 count {}", as_i32(block_count)));
  pos += 4;
  dat.blocks.reserve(block_count);
  for (std::uint32_t i = 0; i < block_count; ++i) {
    if (!check_range(len, pos, 128)) return std::unexpected(past_end(128, len, pos));
    DatBlock block;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), 128, block.begin());
    dat.blocks.push_back(block);
    pos += 128;
  }
  dat.sections.push_back({"block128", blocks_at, pos});

  // 3. Object layer 0.
  GW_TRY(layer0_end, dat_read_object_layer(bytes, pos, 0, dat.objects));
  dat.sections.push_back({"objects layer 0 (+terminator)", pos, layer0_end});
  // Both layers share one vector, so this count is also the index of layer 1's first object.
  dat.layer0_count = dat.objects.size();
  pos = layer0_end;

  // 4. Special slots (resolved once layer 1 is known).
  dat.special_slots_offset = pos;
  GW_TRY(special_count, read_u32(bytes, pos));
  // The file stores one value more than the count says: a count of 3 is followed by 4 values. A
  // count of -1 wraps to 0 and reads none.
  const std::uint32_t values = special_count + 1u;
  if (values > DAT_MAX_SPECIAL_VALUES)
    return fail(pos, fmt::format("special count {}", as_i32(special_count)));
  std::vector<std::pair<std::uint64_t, std::uint32_t>> slot_values;  // (offset, value)
  slot_values.reserve(values);
  for (std::uint64_t i = 0; i < values; ++i) {
    const std::uint64_t at = pos + 4 + 4 * i;
    GW_TRY(v, read_u32(bytes, at));
    slot_values.emplace_back(at, v);
  }
  const std::uint64_t special_end = pos + 4 + 4 * std::uint64_t{values};
  dat.sections.push_back({"special slots", pos, special_end});
  pos = special_end;

  // 5. Object layer 1.
  GW_TRY(layer1_end, dat_read_object_layer(bytes, pos, 1, dat.objects));
  dat.sections.push_back({"objects layer 1 (+terminator)", pos, layer1_end});

  // 6. Special slots name objects by record offset.
  std::map<std::uint64_t, std::uint64_t> by_offset;
  // Maps record offsets to indices in the shared vector, so a slot may name an object of either
  // layer.
  for (std::size_t i = 0; i < dat.objects.size(); ++i) by_offset.emplace(dat.objects[i].offset, i);
  dat.special_slots.reserve(slot_values.size());
  for (const auto& [at, v] : slot_values) {
    // An offset of 0 marks an empty slot. It is kept as nullopt so that the later slots keep their
    // positions.
    if (v == 0) {
      dat.special_slots.emplace_back(std::nullopt);
      continue;
    }
    const auto found = by_offset.find(v);
    if (found == by_offset.end())
      return fail(at, fmt::format("special slot -> 0x{:x} is not an object", v));
    dat.special_slots.emplace_back(found->second);
  }

  // 7. Descriptors, each read once with the flags of its first object.
  for (const DatObject& obj : dat.objects) {
    // Objects may share a descriptor, and the first object's flags then settle its layout and
    // model kind for all of them.
    if (dat.descriptors.contains(obj.descriptor)) continue;
    const auto kind = dat_model_kind(obj.flags);
    if (!kind)
      return fail(obj.offset, fmt::format("object flags 0x{:02x}: unknown model kind", obj.flags));
    GW_TRY(desc, read_descriptor(bytes, obj.descriptor, obj.flags, *kind));
    dat.descriptors.emplace(obj.descriptor, desc);
  }
  if (!dat.descriptors.empty()) {
    // The map is ordered by offset, so its last entry is the highest descriptor, and the section
    // ends behind that one, at a distance that depends on whether it is scaled.
    const DatDescriptor& last = dat.descriptors.rbegin()->second;
    dat.sections.push_back(
        {"descriptors", dat.descriptors.begin()->first,
         last.offset + (last.scaled ? DAT_SCALED_DESCRIPTOR_SIZE : DAT_DESCRIPTOR_SIZE)});
  }

  // 8. Models, then what lies between them.
  // Models may overlap, and each overlapping one may span most of the file; once two overlap the
  // parse can only end in an error, so from then on models are still read (a read error is
  // reported before the overlap) but no longer kept, which bounds memory by the file size.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::map<std::uint64_t, std::uint64_t> disjoint;
  bool overlapping = false;
  // Records every range for the sorted pass below, and tests it against the disjoint ranges kept
  // so far. Only two neighbours matter: the first range that starts at or after start, and the one
  // before it. With 100 to 200 kept, 150 to 180 overlaps because the one before ends at 200, while
  // 200 to 240 only touches it and is kept.
  const auto note_range = [&](std::uint64_t start, std::uint64_t end) {
    ranges.emplace_back(start, end);
    if (overlapping) return;
    const auto next = disjoint.lower_bound(start);
    if ((next != disjoint.end() && next->first < end) ||
        (next != disjoint.begin() && std::prev(next)->second > start)) {
      overlapping = true;
      return;
    }
    disjoint.emplace_hint(next, start, end);
  };
  // Several descriptors may use one model, so each offset is read once for each kind. Without
  // these sets a shared model would be counted twice and reported as overlapping itself.
  std::set<std::uint32_t> mesh_read, parts_read;
  for (const auto& [key, desc] : dat.descriptors) {
    if (desc.model_kind == DatModelKind::Mesh && mesh_read.insert(desc.model).second) {
      auto mesh = read_mesh(bytes, desc.model, NO_LIMIT);
      if (!mesh) return std::unexpected(std::move(mesh.error()));
      note_range(mesh->start, mesh->end);
      // The model is moved from only after note_range has taken its start and end.
      if (!overlapping) dat.meshes.emplace(desc.model, std::move(*mesh));
    } else if (desc.model_kind == DatModelKind::Parts && parts_read.insert(desc.model).second) {
      auto parts = dat_read_parts(bytes, desc.model);
      if (!parts) return std::unexpected(std::move(parts.error()));
      note_range(parts->start, parts->end);
      if (!overlapping) dat.parts.emplace(desc.model, std::move(*parts));
    }
  }
  std::sort(ranges.begin(), ranges.end());
  // Once sorted by start, any overlap shows up between two neighbours, so comparing each range
  // with the one before is enough. Only the space between two models is scanned, not what lies
  // before the first or after the last.
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const std::uint64_t prev_end = ranges[i - 1].second;
    const std::uint64_t next_start = ranges[i].first;
    if (next_start < prev_end) return fail(next_start, "models overlap");
    std::uint64_t scan = prev_end;
    while (scan < next_start) {
      auto mesh = read_mesh(bytes, scan, next_start);
      // The end is compared again because of its rounding. Bytes that do not read as a mesh are no
      // error here: the rest of the space is stored as one gap without a mesh. After a success the
      // scan goes on behind that mesh, so several unused meshes in a row are all found.
      if (mesh && mesh->end <= next_start) {
        const std::uint64_t end = mesh->end;
        dat.model_gaps.push_back({std::move(*mesh), scan, end});
        scan = end;
      } else {
        dat.model_gaps.push_back({std::nullopt, scan, next_start});
        break;
      }
    }
  }
  if (!ranges.empty())
    dat.sections.push_back({"models (meshes)", ranges.front().first, ranges.back().second});

  // 9, 10. Tail and visibility records.
  GW_TRY(tail_raw, read_u32(bytes, len - 4));
  // The file has at least 4 bytes here, since the chunk count at offset 0 has been read, so len -
  // 4 cannot wrap.
  const std::int32_t tail = as_i32(tail_raw);
  const bool has_vis_chunk =
      std::any_of(dat.chunks.begin(), dat.chunks.end(),
                  [](const DatChunk& c) { return c.kind == DAT_KIND_VIS_PATH; });
  if (tail == -1 || !has_vis_chunk) {
    dat.sections.push_back({"tail i32 (-1: no vis)", len - 4, len});
  } else {
    // The tail word is a distance back from the end of the file: with a length of 10000 and a tail
    // of 2000 the first record starts at 8000. The records follow one another, one for each vis
    // path chunk in chunk order, so both lists must be walked together.
    const std::uint64_t first = len - static_cast<std::uint64_t>(static_cast<std::int64_t>(tail));
    std::uint64_t at = first;
    for (std::size_t ci = 0; ci < dat.chunks.size(); ++ci) {
      const DatChunk& chunk = dat.chunks[ci];
      if (chunk.kind != DAT_KIND_VIS_PATH) continue;
      // Needs DAT_KIND_VIS_PATH to be a kind whose payload was stored as points in step 1; for
      // another payload type std::get would throw.
      const auto& points = std::get<std::vector<DatPoint>>(chunk.payload);
      if (points.size() < 2) return fail(chunk.offset, "vis path chunk with < 2 points");
      VisZone zone;
      zone.chunk = ci;
      zone.offset = at;
      // The chunk's first two points are opposite corners of the box in either order, so the
      // minimum and maximum are taken for each axis.
      zone.box_min = {std::min(points[0].x, points[1].x), std::min(points[0].y, points[1].y),
                      std::min(points[0].z, points[1].z)};
      zone.box_max = {std::max(points[0].x, points[1].x), std::max(points[0].y, points[1].y),
                      std::max(points[0].z, points[1].z)};
      // The priority is the squared diagonal of the box, with each side first divided by 32. Sides
      // of 3200, 640 and 0 become 100, 20 and 0 and give 10400. The arithmetic wraps at 32 bits,
      // so a very large box need not have the larger value.
      const std::int32_t ex = base::wrap_sub(zone.box_max.x, zone.box_min.x) >> 5;
      const std::int32_t ey = base::wrap_sub(zone.box_max.y, zone.box_min.y) >> 5;
      const std::int32_t ez = base::wrap_sub(zone.box_max.z, zone.box_min.z) >> 5;
      zone.priority = base::wrap_add(base::wrap_add(base::wrap_mul(ex, ex), base::wrap_mul(ey, ey)),
                                     base::wrap_mul(ez, ez));
      GW_TRY(size, read_u16(bytes, at));
      // A record of the smallest size holds the mask and no changes. Both length tests must
      // precede the copies below, which do no checks, and the cursor's step by size.
      if (size < DAT_VIS_MIN_SIZE) return fail(at, fmt::format("vis record length {}", size));
      if (size >= 0x8000 || !check_range(len, at, size))
        return std::unexpected(past_end(size, len, at));
      GW_TRY(word2, read_u16(bytes, at + 2));
      zone.size = size;
      zone.word2 = word2;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), 256, zone.base_mask.begin());
      zone.changes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + DAT_VIS_MIN_SIZE),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
      dat.zones.push_back(std::move(zone));
      at += size;
    }
    dat.sections.push_back({"visibility zones", first, at});
    dat.sections.push_back({"padding + vis offset (i32)", at, len});
  }

  // 11.
  std::stable_sort(dat.sections.begin(), dat.sections.end(),
                   [](const DatSection& a, const DatSection& b) { return a.start < b.start; });
  return dat;
}

// ---- objects in the world ----------------------------------------------------------------------

const DatDescriptor& dat_object_descriptor(const CourseDat& course, const DatObject& object) {
  // The object must come from this course, since its descriptor offset is looked up here.
  // dat_parse reads a descriptor for every object it accepts, so a failed lookup means that the
  // two do not belong together, and it ends the program.
  const auto found = course.descriptors.find(object.descriptor);
  if (found == course.descriptors.end()) {
    base::fatal(
        fmt::format("DAT object at 0x{:x} has no descriptor in this course", object.offset));
  }
  return found->second;
}

const DatMesh* dat_object_mesh(const CourseDat& course, const DatObject& object) {
  // Null means that no mesh was read at the descriptor's model offset. The pointer refers into the
  // course's own map, so it must not outlive the course.
  const auto found = course.meshes.find(dat_object_descriptor(course, object).model);
  return found == course.meshes.end() ? nullptr : &found->second;
}

const DatParts* dat_object_parts_model(const CourseDat& course, const DatObject& object) {
  const auto found = course.parts.find(dat_object_descriptor(course, object).model);
  return found == course.parts.end() ? nullptr : &found->second;
}

DatMatrix dat_angles_to_matrix(std::span<const std::int16_t> sine, std::uint64_t angles) {
  // The table must hold a full turn of 4096 entries and a quarter turn more. The cosine is the
  // sine 1024 entries on, and the extra quarter lets that index run up to 5119 without wrapping.
  if (sine.size() < EXE_SINE_COUNT)
    base::fatal(fmt::format("sine table has {} entries, expected 5120", sine.size()));
  // Only the low 12 bits of an angle count. The shift by 2 brings the table's values to the scale
  // of the matrix, where 4096 is 1.0; each product is then shifted by 12 to stay in it.
  const auto sin_of = [&](std::uint64_t a) -> std::int32_t { return sine[a & 0xFFF] >> 2; };
  const auto cos_of = [&](std::uint64_t a) -> std::int32_t {
    return sine[(a & 0xFFF) + 1024] >> 2;
  };
  const std::int32_t sx = sin_of(angles), cx = cos_of(angles);
  const std::int32_t sy = sin_of(angles >> 16), cy = cos_of(angles >> 16);
  const std::int32_t sz = sin_of(angles >> 32), cz = cos_of(angles >> 32);
  const std::int32_t u = (sy * sx) >> 12;
  const std::int32_t v = (sy * cx) >> 12;
  const auto t = [](std::int32_t x) { return static_cast<std::int16_t>(x); };
  // Each product is shifted before it is negated or added, and the order affects the last digit: a
  // product of 4097 gives -1 here, but negated before the shift it would give -2. With sines of 0
  // and cosines of 4096 the result is 4096 on the diagonal and 0 elsewhere.
  return {t((cy * cz) >> 12),
          t(-((sz * cy) >> 12)),
          t(sy),
          t(((u * cz) >> 12) + ((sz * cx) >> 12)),
          t(((cz * cx) >> 12) - ((u * sz) >> 12)),
          t(-((cy * sx) >> 12)),
          t(((sz * sx) >> 12) - ((v * cz) >> 12)),
          t(((v * sz) >> 12) + ((cz * sx) >> 12)),
          t((cy * cx) >> 12)};
}

ObjectPlacement dat_object_placement(const CourseDat& course, const DatObject& object,
                                     std::span<const std::int16_t> sine) {
  const DatDescriptor& d = dat_object_descriptor(course, object);
  // Packs the three angles into the low 48 bits, 16 bits each. The top 16 carry word26, which
  // dat_angles_to_matrix does not read.
  const std::uint64_t angles = std::uint64_t{d.angle_x} | (std::uint64_t{d.angle_y} << 16) |
                               (std::uint64_t{d.angle_z} << 32) | (std::uint64_t{d.word26} << 48);
  ObjectPlacement pl;
  pl.matrix = dat_angles_to_matrix(sine, angles);
  if (d.scaled) {
    const std::array<std::int32_t, 3> scale{as_i16(d.scale_x), as_i16(d.scale_y),
                                            as_i16(d.scale_z)};
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) {
        std::int16_t& e = pl.matrix[3 * r + c];
        // Each column takes one scale, so a vertex is scaled along its own axes before it is
        // rotated. A scale of 4096 changes nothing, and 2048 turns 4096 into 2048. The division
        // rounds toward zero, unlike the shifts in the matrix: -1 at half scale becomes 0.
        e = static_cast<std::int16_t>((std::int32_t{e} * scale[c]) / 4096);
      }
    }
  }
  pl.x = d.x;
  pl.y = d.y;
  pl.z = d.z;
  // Layer 0 gets a unit of 1 and layer 1 a unit of 4.
  pl.unit = 3 * std::int32_t{object.layer} + 1;
  return pl;
}

DatPoint dat_transform_point(const ObjectPlacement& pl, std::uint64_t vertex) {
  // The vertex is packed like the angles: x, y and z in the low three halfwords, each signed, with
  // the top one ignored.
  const std::int64_t x = static_cast<std::int16_t>(vertex);
  const std::int64_t y = static_cast<std::int16_t>(vertex >> 16);
  const std::int64_t z = static_cast<std::int16_t>(vertex >> 32);
  const std::array<std::int32_t, 3> pos{pl.x, pl.y, pl.z};
  std::array<std::int32_t, 3> out{};
  for (std::size_t r = 0; r < 3; ++r) {
    // Three products of 16-bit values can exceed 32 bits, so the sum is kept in 64 until it has
    // been shifted.
    const std::int64_t sum =
        pl.matrix[3 * r] * x + pl.matrix[3 * r + 1] * y + pl.matrix[3 * r + 2] * z;
    const auto rotated = static_cast<std::int32_t>(sum >> 12);
    // The unit multiplies the position as well as the rotated vertex. An x of 100 under an
    // unrotated matrix, at position 1000 in layer 1, gives 4 * (100 + 1000) = 4400. Results beyond
    // 32 bits wrap.
    out[r] = base::wrap_mul(pl.unit, base::wrap_add(rotated, pos[r]));
  }
  return {out[0], out[1], out[2]};
}

}  // namespace gw::assets

#undef GW_TRY
