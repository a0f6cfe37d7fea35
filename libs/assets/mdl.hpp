// libs/assets/mdl.hpp: MDL model files (character, kart and prop models): part payloads followed
// by a table of 76-byte part headers; most payloads are lists of GPU polygon packets.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace gw::assets {

inline constexpr std::uint64_t MDL_HEADER_SIZE = 76;
inline constexpr std::uint32_t MDL_SEGMENT_MAGIC = 0x12345678;
inline constexpr std::uint32_t MDL_POLY_KIND_LIMIT = 256;  // kinds below are polygon lists

struct MdlVertex {
  std::int16_t x = 0, y = 0, z = 0;
  std::uint8_t u = 0, v = 0;
  bool operator==(const MdlVertex&) const = default;
};

/// One polygon packet (3 or 4 vertices).
struct MdlPoly {
  std::vector<MdlVertex> vertices;
  std::vector<std::array<std::uint8_t, 3>> colours;  // R, G, B per vertex
  std::vector<std::uint8_t> extras;                  // vertices 1..k-1; the last is the tag
  std::uint64_t offset = 0;                          // file offset of the packet
  std::uint8_t command = 0;
  bool operator==(const MdlPoly&) const = default;
};

struct MdlPolyList {
  std::vector<MdlPoly> polys;
  std::vector<std::uint8_t> tail;  // payload bytes after the end word
  bool operator==(const MdlPolyList&) const = default;
};

struct MdlSegments {
  std::uint16_t count = 0;  // S; S + 1 records follow
  std::uint16_t id = 0;
  std::vector<std::array<std::uint8_t, 8>> records;
  bool operator==(const MdlSegments&) const = default;
};

struct MdlRaw {
  std::vector<std::uint8_t> bytes;  // empty for an empty payload
  bool operator==(const MdlRaw&) const = default;
};

using MdlPayload = std::variant<MdlPolyList, MdlSegments, MdlRaw>;

/// The 76-byte part header; fields other than the length and the kind are carried as read and
/// named by their offset.
struct MdlHeader {
  std::uint32_t halfwords = 0;  // payload length / 2
  std::array<std::uint8_t, 8> f4{};
  std::uint32_t f12 = 0;
  std::uint32_t kind = 0;  // below 256: polygon list
  std::uint32_t f20 = 0;
  std::array<std::uint16_t, 2> f24{};
  std::array<std::uint8_t, 12> f28{};
  std::array<std::int16_t, 2> f40{};
  std::uint32_t f44 = 0;
  std::array<std::uint16_t, 2> f48{};
  std::uint32_t f52 = 0;
  std::array<std::uint16_t, 3> f56{};
  std::array<std::uint8_t, 4> f62{};
  std::array<std::uint8_t, 4> f66{};
  std::uint16_t f70 = 0;
  std::uint32_t f72 = 0;
  bool operator==(const MdlHeader&) const = default;
};

struct MdlPart {
  MdlPayload payload;
  std::uint64_t offset = 0;  // file offset of the payload
  std::uint32_t halfwords = 0;
  MdlHeader header;
  bool operator==(const MdlPart&) const = default;
};

struct MdlFile {
  std::uint32_t n = 0;  // the table starts at byte 2n
  std::vector<MdlPart> parts;
  bool operator==(const MdlFile&) const = default;
};

enum class MdlErrorKind { Truncated, Layout, PolyList, BadOpcode, Ring };

/// `Truncated { at, need, len }`, `Layout { parts_end, table }`, `PolyList { part, at }`,
/// `BadOpcode { part, at, code }`, `Ring { part, reason }`; `at` values are file offsets.
struct MdlError {
  MdlErrorKind kind = MdlErrorKind::Truncated;
  std::uint64_t at = 0;
  std::uint64_t need = 0;
  std::uint64_t len = 0;
  std::uint64_t parts_end = 0;
  std::uint64_t table = 0;
  std::uint64_t part = 0;
  std::uint8_t code = 0;
  std::string reason;
  bool operator==(const MdlError&) const = default;
};

MdlError mdl_truncated(std::uint64_t at, std::uint64_t need, std::uint64_t len);
MdlError mdl_layout(std::uint64_t parts_end, std::uint64_t table);
MdlError mdl_poly_list(std::uint64_t part, std::uint64_t at);
MdlError mdl_bad_opcode(std::uint64_t part, std::uint64_t at, std::uint8_t code);
MdlError mdl_ring(std::uint64_t part, std::string reason);

inline constexpr const char* MDL_RING_LENGTH = "length != 8 + 8 * (segments + 1)";
inline constexpr const char* MDL_RING_ID = "id below 100";

/// `Truncated { at: 0, need: 4, len: 3 }` and the like.
std::string debug(const MdlError& e);

std::expected<MdlFile, MdlError> mdl_parse(std::span<const std::uint8_t> bytes);

struct MdlPolys {
  std::vector<MdlPoly> polys;
  std::uint64_t end = 0;  // payload offset just past the end word
};

/// The polygon packets of a payload that starts at file offset `offset` in part `part`.
std::expected<MdlPolys, MdlError> mdl_polys(std::span<const std::uint8_t> payload,
                                            std::uint64_t offset, std::uint64_t part);

/// The tag (last extra byte) of the first polygon of a polygon-list part, or none.
std::optional<std::uint8_t> mdl_part_tag(const MdlPart& part);
/// Bit 7 of the polygon's tag.
bool mdl_part_last_flag(const MdlPoly& poly);

}  // namespace gw::assets
