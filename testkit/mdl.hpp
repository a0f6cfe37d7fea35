// testkit/mdl.hpp: writes MDL model files: part payloads (polygon packets, segment lists, raw
// bytes) back to back from byte 4, then the part count and the 76-byte part headers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

struct MdlPacket {
  struct Vertex {
    std::int16_t x = 0, y = 0, z = 0;
    std::uint8_t u = 0, v = 0;
  };
  std::uint8_t command = 0x34;                       // 0x34..0x37 triangle, 0x3C..0x3F quad
  std::vector<Vertex> vertices;                      // 3 or 4
  std::vector<std::array<std::uint8_t, 3>> colours;  // one per vertex (missing ones are 0)
  std::vector<std::uint8_t> extras;                  // vertices 1..k-1; the last is the tag
};

/// One packet: colour 0 and the command byte, the vertex records, then colour and extra byte of
/// vertices 1..k-1.
Bytes mdl_poly_bytes(const MdlPacket& poly);
/// Packets, the end word, then `tail`.
Bytes mdl_poly_list_bytes(const std::vector<MdlPacket>& polys, const Bytes& tail = {});
/// The segment-list payload: magic, count S, id, then S + 1 records of 8 bytes.
Bytes mdl_segment_bytes(std::uint16_t id, const std::vector<std::array<std::uint8_t, 8>>& records);

struct MdlBuilder {
  struct Part {
    std::uint32_t kind = 0;
    Bytes payload;                          // even length
    std::array<std::uint8_t, 76> header{};  // bytes 0..3 and 16..19 are filled by build()
  };
  std::vector<Part> parts;

  void add(std::uint32_t kind, Bytes payload);
  Bytes build() const;
};

}  // namespace gw::testkit
