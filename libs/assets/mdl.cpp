// libs/assets/mdl.cpp: MDL parsing: layout checks, polygon packets, segment lists.
#include "assets/mdl.hpp"

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/text.hpp"

namespace gw::assets {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Parses a model file into parts, stopping at the first error. mdl_parse finds the header table
// through the leading halfword count, checks that the table ends exactly at the end of the file,
// then walks headers and payloads in step, with a cursor marking where the next payload starts.
// The header's kind, and for other kinds a magic word, decides whether a payload becomes polygons,
// segment records or raw bytes. bytes_at checks nothing, so the size checks have to come before
// the reads.
template <std::size_t N>
std::array<std::uint8_t, N> bytes_at(Bytes b, std::uint64_t pos) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = b[pos + i];
  return out;
}

// Reads the 76 bytes from p to p + 75 without a gap; the caller has already checked that the table
// is inside the file. The number in a field's name is its byte offset in the header.
MdlHeader read_header(Bytes b, std::uint64_t p) {
  MdlHeader h;
  h.halfwords = base::le_u32(b, p);
  h.f4 = bytes_at<8>(b, p + 4);
  h.f12 = base::le_u32(b, p + 12);
  h.kind = base::le_u32(b, p + 16);
  h.f20 = base::le_u32(b, p + 20);
  h.f24 = {base::le_u16(b, p + 24), base::le_u16(b, p + 26)};
  h.f28 = bytes_at<12>(b, p + 28);
  h.f40 = {static_cast<std::int16_t>(base::le_u16(b, p + 40)),
           static_cast<std::int16_t>(base::le_u16(b, p + 42))};
  h.f44 = base::le_u32(b, p + 44);
  h.f48 = {base::le_u16(b, p + 48), base::le_u16(b, p + 50)};
  h.f52 = base::le_u32(b, p + 52);
  h.f56 = {base::le_u16(b, p + 56), base::le_u16(b, p + 58), base::le_u16(b, p + 60)};
  h.f62 = bytes_at<4>(b, p + 62);
  h.f66 = bytes_at<4>(b, p + 66);
  h.f70 = base::le_u16(b, p + 70);
  h.f72 = base::le_u32(b, p + 72);
  return h;
}

}  // namespace

// A need of 0 is used by mdl_parse for the opposite case, bytes left over after the table.
MdlError mdl_truncated(std::uint64_t at, std::uint64_t need, std::uint64_t len) {
  MdlError e;
  e.kind = MdlErrorKind::Truncated;
  e.at = at;
  e.need = need;
  e.len = len;
  return e;
}
MdlError mdl_layout(std::uint64_t parts_end, std::uint64_t table) {
  MdlError e;
  e.kind = MdlErrorKind::Layout;
  e.parts_end = parts_end;
  e.table = table;
  return e;
}
MdlError mdl_poly_list(std::uint64_t part, std::uint64_t at) {
  MdlError e;
  e.kind = MdlErrorKind::PolyList;
  e.part = part;
  e.at = at;
  return e;
}
MdlError mdl_bad_opcode(std::uint64_t part, std::uint64_t at, std::uint8_t code) {
  MdlError e;
  e.kind = MdlErrorKind::BadOpcode;
  e.part = part;
  e.at = at;
  e.code = code;
  return e;
}
MdlError mdl_ring(std::uint64_t part, std::string reason) {
  MdlError e;
  e.kind = MdlErrorKind::Ring;
  e.part = part;
  e.reason = std::move(reason);
  return e;
}

std::string debug(const MdlError& e) {
  switch (e.kind) {
    case MdlErrorKind::Truncated:
      return fmt::format("Truncated {{ at: {}, need: {}, len: {} }}", e.at, e.need, e.len);
    case MdlErrorKind::Layout:
      return fmt::format("Layout {{ parts_end: {}, table: {} }}", e.parts_end, e.table);
    case MdlErrorKind::PolyList:
      return fmt::format("PolyList {{ part: {}, at: {} }}", e.part, e.at);
    case MdlErrorKind::BadOpcode:
      return fmt::format("BadOpcode {{ part: {}, at: {}, code: {} }}", e.part, e.at, e.code);
    case MdlErrorKind::Ring:
      return fmt::format("Ring {{ part: {}, reason: {} }}", e.part, base::debug_str(e.reason));
  }
  // Reached only when kind holds a value outside the cases above.
  return {};
}

// Reads are relative to the payload; offset is added only to positions that are reported or
// stored, which makes them file positions.
std::expected<MdlPolys, MdlError> mdl_polys(Bytes payload, std::uint64_t offset,
                                            std::uint64_t part) {
  MdlPolys out;
  const std::uint64_t size = payload.size();
  std::uint64_t off = 0;
  // off never passes size, because a packet's full length is checked before off moves on, so the
  // subtraction cannot wrap.
  while (size - off >= 4) {
    const std::uint8_t cmd = payload[off + 3];
    // A zero command byte ends the list whatever the other three bytes of the word hold; end
    // points just past that word.
    if (cmd == 0) {
      out.end = off + 4;
      return out;
    }
    std::uint64_t k;
    // The mask ignores bits 0, 1 and 7, so 0x34 to 0x37 and 0xB4 to 0xB7 all count as triangles.
    if ((cmd & 0x7C) == 0x34) {
      k = 3;
    } else if ((cmd & 0x7C) == 0x3C) {
      k = 4;
    } else {
      return std::unexpected(mdl_bad_opcode(part, offset + off, cmd));
    }
    // A packet is one colour and command word, k vertices of 8 bytes and k - 1 further colour
    // words: 4 + 8k + 4(k - 1) = 12k, so 36 bytes for a triangle and 48 for a quad.
    if (size - off < 12 * k) return std::unexpected(mdl_poly_list(part, offset + off));
    MdlPoly poly;
    poly.offset = offset + off;
    poly.command = cmd;
    poly.colours.push_back({payload[off], payload[off + 1], payload[off + 2]});
    for (std::uint64_t i = 0; i < k; ++i) {
      const std::uint64_t v = off + 4 + 8 * i;
      poly.vertices.push_back({static_cast<std::int16_t>(base::le_u16(payload, v)),
                               static_cast<std::int16_t>(base::le_u16(payload, v + 2)),
                               static_cast<std::int16_t>(base::le_u16(payload, v + 4)),
                               payload[v + 6], payload[v + 7]});
    }
    for (std::uint64_t i = 1; i < k; ++i) {
      // The colours of the second and later vertices follow the vertices, at off + 28 and off + 32
      // for a triangle. The fourth byte of each goes to extras, which therefore has k - 1 entries.
      const std::uint64_t c = off + 4 + 8 * k + 4 * (i - 1);
      poly.colours.push_back({payload[c], payload[c + 1], payload[c + 2]});
      poly.extras.push_back(payload[c + 3]);
    }
    out.polys.push_back(std::move(poly));
    off += 12 * k;
  }
  // The payload ran out before a terminator, which is an error even if every packet so far was
  // whole.
  return std::unexpected(mdl_poly_list(part, offset + off));
}

std::expected<MdlFile, MdlError> mdl_parse(Bytes bytes) {
  const std::uint64_t len = bytes.size();
  if (len < 4) return std::unexpected(mdl_truncated(0, 4, len));
  MdlFile file;
  file.n = base::le_u32(bytes, 0);
  const std::uint64_t table = 2 * std::uint64_t{file.n};
  if (table + 4 > len) return std::unexpected(mdl_truncated(table, 4, len));
  const std::uint64_t count = base::le_u32(bytes, table);
  const std::uint64_t headers = MDL_HEADER_SIZE * count;
  if (table + 4 + headers > len) return std::unexpected(mdl_truncated(table + 4, headers, len));
  if (table + 4 + headers < len) return std::unexpected(mdl_truncated(table + 4 + headers, 0, len));

  // Safe to reserve only now: count has been matched against the file's length, so a wild value
  // cannot request huge memory.
  file.parts.reserve(count);
  std::uint64_t cursor = 4;
  for (std::uint64_t i = 0; i < count; ++i) {
    const MdlHeader header = read_header(bytes, table + 4 + MDL_HEADER_SIZE * i);
    const std::uint64_t size = 2 * std::uint64_t{header.halfwords};
    // This tests against the end of the file, not the table; an overlap with the table is left to
    // the check after the loop.
    if (cursor > len || len - cursor < size)
      return std::unexpected(mdl_truncated(cursor, size, len));
    const Bytes payload = bytes.subspan(cursor, size);
    MdlPart part;
    part.offset = cursor;
    part.halfwords = header.halfwords;
    part.header = header;
    if (header.kind < MDL_POLY_KIND_LIMIT) {
      auto polys = mdl_polys(payload, cursor, i);
      if (!polys) return std::unexpected(polys.error());
      // Bytes after the terminator are kept with the polygons, not dropped.
      part.payload = MdlPolyList{
          std::move(polys->polys),
          std::vector<std::uint8_t>(payload.begin() + static_cast<std::ptrdiff_t>(polys->end),
                                    payload.end())};
    } else if (size >= 8 && base::le_u32(payload, 0) == MDL_SEGMENT_MAGIC) {
      MdlSegments seg;
      seg.count = base::le_u16(payload, 4);
      seg.id = base::le_u16(payload, 6);
      // The 8-byte head is followed by count + 1 records of 8 bytes, so count = 3 needs exactly 40
      // bytes. This also keeps the record loop below inside the payload.
      if (size != 8 + 8 * (std::uint64_t{seg.count} + 1))
        return std::unexpected(mdl_ring(i, MDL_RING_LENGTH));
      if (seg.id < 100) return std::unexpected(mdl_ring(i, MDL_RING_ID));
      for (std::uint64_t r = 0; r <= seg.count; ++r)
        seg.records.push_back(bytes_at<8>(payload, 8 + 8 * r));
      part.payload = std::move(seg);
    } else {
      part.payload = MdlRaw{std::vector<std::uint8_t>(payload.begin(), payload.end())};
    }
    file.parts.push_back(std::move(part));
    cursor += size;
  }
  // The payloads must fill the space from byte 4 to the table exactly. One triangle and its
  // terminator take 40 bytes, so the cursor ends at 44 and n must be 22.
  if (cursor != table) return std::unexpected(mdl_layout(cursor, table));
  return file;
}

// The tag is the last extra byte of the first polygon; parts without polygons have none.
std::optional<std::uint8_t> mdl_part_tag(const MdlPart& part) {
  const auto* list = std::get_if<MdlPolyList>(&part.payload);
  if (list == nullptr || list->polys.empty() || list->polys.front().extras.empty())
    return std::nullopt;
  return list->polys.front().extras.back();
}

// Tests the top bit of the polygon's last extra byte: 0x85 gives true, 0x05 false.
bool mdl_part_last_flag(const MdlPoly& poly) {
  return !poly.extras.empty() && (poly.extras.back() & 0x80) != 0;
}

}  // namespace gw::assets
