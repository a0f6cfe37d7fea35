// Tests of the MDL model parser.
#include "assets/mdl.hpp"

#include <gtest/gtest.h>

#include "testkit/mdl.hpp"

namespace gw::assets {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in MdlError's own
// namespace, outside the unnamed one. Without it a failed comparison would not show the readable
// debug text.
void PrintTo(const MdlError& e, std::ostream* os) { *os << debug(e); }

namespace mdl_test {
namespace {

using testkit::Bytes;
using testkit::MdlBuilder;
using testkit::MdlPacket;

// Takes 36 bytes once encoded. Negative coordinates test sign extension, and the tag is the last
// extra byte, where the flag and tag checks look for it.
MdlPacket triangle(std::uint8_t command, std::uint8_t tag) {
  MdlPacket p;
  p.command = command;
  p.vertices = {{1, -2, 3, 4, 5}, {6, 7, 8, 9, 10}, {-11, 12, 13, 14, 15}};
  p.colours = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  p.extras = {0x11, tag};
  return p;
}

// Extends the triangle to 48 bytes. The 0x22 takes the triangle's tag place, so the real tag is
// again the last extra.
MdlPacket quad(std::uint8_t command, std::uint8_t tag) {
  MdlPacket p = triangle(command, 0x22);
  p.vertices.push_back({20, 21, 22, 23, 24});
  p.colours.push_back({10, 11, 12});
  p.extras.push_back(tag);
  return p;
}

TEST(MdlParse, PartsOfEveryKind) {
  MdlBuilder b;
  // The payload is 36 + 48 bytes of packets, a 4 byte end word and a 2 byte tail. The kinds added
  // here and below select a polygon list, segments, and raw bytes for 300 and 400.
  b.add(3, testkit::mdl_poly_list_bytes({triangle(0x35, 0x85), quad(0x3E, 0x07)}, {0xAA, 0xBB}));
  // 8 bytes of header and 8 per record make 24. The stored count is one less than the number of
  // records, so two records read back as 1.
  b.add(256, testkit::mdl_segment_bytes(100, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9, 9, 9, 9, 9}}));
  b.add(300, {});
  b.add(400, {1, 2, 3, 4});
  b.parts[1].header[40] = 0xFE;  // i16 -2
  b.parts[1].header[41] = 0xFF;
  // Byte 75 is the top byte of the little-endian word at 72, so f72 becomes 0x12000000.
  b.parts[1].header[75] = 0x12;
  const Bytes bytes = b.build();
  const auto file = mdl_parse(bytes);
  ASSERT_TRUE(file) << debug(file.error());
  // n counts halfwords from the start of the file to the part table: 122 bytes give n = 61.
  EXPECT_EQ(file->n * 2u, 4 + 36 + 48 + 4 + 2 + 24 + 4);  // payloads from 4 to 2N
  ASSERT_EQ(file->parts.size(), 4u);

  const MdlPart& polys = file->parts[0];
  EXPECT_EQ(polys.offset, 4u);
  EXPECT_EQ(polys.halfwords, (36u + 48 + 4 + 2) / 2);
  const auto& list = std::get<MdlPolyList>(polys.payload);
  ASSERT_EQ(list.polys.size(), 2u);
  const MdlPoly& tri = list.polys[0];
  EXPECT_EQ(tri.offset, 4u);
  EXPECT_EQ(tri.command, 0x35);
  EXPECT_EQ(tri.vertices[2], (MdlVertex{-11, 12, 13, 14, 15}));
  EXPECT_EQ(tri.colours,
            (std::vector<std::array<std::uint8_t, 3>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(tri.extras, (std::vector<std::uint8_t>{0x11, 0x85}));
  // Derived from the last extra byte: 0x85 gives true here, and 0x07 on the second polygon gives
  // false.
  EXPECT_TRUE(mdl_part_last_flag(tri));
  EXPECT_EQ(list.polys[1].offset, 4u + 36);
  EXPECT_EQ(list.polys[1].vertices.size(), 4u);
  EXPECT_EQ(list.polys[1].extras.back(), 0x07);
  EXPECT_FALSE(mdl_part_last_flag(list.polys[1]));
  EXPECT_EQ(list.tail, (std::vector<std::uint8_t>{0xAA, 0xBB}));
  // The part's tag comes from its first polygon, as the second one carries 0x07.
  EXPECT_EQ(mdl_part_tag(polys), 0x85);

  const auto& seg = std::get<MdlSegments>(file->parts[1].payload);
  EXPECT_EQ(seg.count, 1);
  EXPECT_EQ(seg.id, 100);
  EXPECT_EQ(seg.records[1][0], 9);
  EXPECT_EQ(file->parts[1].header.kind, 256u);
  EXPECT_EQ(file->parts[1].header.f40[0], -2);
  EXPECT_EQ(file->parts[1].header.f72, 0x12000000u);
  EXPECT_EQ(mdl_part_tag(file->parts[1]), std::nullopt);
  EXPECT_EQ(std::get<MdlRaw>(file->parts[2].payload).bytes, Bytes{});
  EXPECT_EQ(std::get<MdlRaw>(file->parts[3].payload).bytes, (Bytes{1, 2, 3, 4}));
}

TEST(MdlParse, EmptyFilesAndLayout) {
  // n = 2 puts the table at byte 4, right after the first word, and the table then holds only the
  // count 0.
  const Bytes eight = testkit::cat({testkit::le32(2), testkit::le32(0)});
  const auto none = mdl_parse(eight);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->parts.empty());
  // n = 0 would put the table at byte 0, on top of the word that holds n itself.
  EXPECT_EQ(mdl_parse(Bytes(4, 0)).error(), mdl_layout(4, 0));
  EXPECT_EQ(debug(mdl_layout(4, 0)), "Layout { parts_end: 4, table: 0 }");
  EXPECT_EQ(debug(mdl_truncated(0, 4, 3)), "Truncated { at: 0, need: 4, len: 3 }");
  EXPECT_EQ(debug(mdl_poly_list(1, 40)), "PolyList { part: 1, at: 40 }");
  EXPECT_EQ(debug(mdl_bad_opcode(0, 4, 0x2C)), "BadOpcode { part: 0, at: 4, code: 44 }");
  EXPECT_EQ(debug(mdl_ring(2, MDL_RING_ID)), "Ring { part: 2, reason: \"id below 100\" }");
}

TEST(MdlParse, ReportsEachFault) {
  const auto file_with = [](std::uint32_t kind, Bytes payload) {
    MdlBuilder b;
    b.add(kind, std::move(payload));
    return b.build();
  };
  Bytes poly_ok = file_with(0, testkit::mdl_poly_list_bytes({triangle(0x34, 0)}));
  Bytes bad_payload_len = poly_ok;
  // The single 76 byte header ends the file and begins with the payload length in halfwords, so
  // this overwrites that length.
  testkit::put_le32(bad_payload_len, bad_payload_len.size() - 76,
                    0x100);  // 512 bytes: past the file
  Bytes short_payload = file_with(512, Bytes(40, 7));
  // The payload now ends at 4 + 4 = 8, while the table starts at 44; the gap has to be reported.
  testkit::put_le32(short_payload, short_payload.size() - 76, 2);  // 4 bytes: ends before the table
  // Only the 36 packet bytes, so the search for the next word fails at 4 + 36 = 40.
  Bytes no_end = file_with(0, testkit::mdl_poly_bytes(triangle(0x34, 0)));

  struct Case {
    const char* name;
    Bytes bytes;
    MdlError want;
  };
  // Rows check the position reported as well as the kind of fault. Surplus bytes after the headers
  // are reported as truncated with a need of 0. The command is the fourth byte of a packet's first
  // word, so 0x3C there announces a 48 byte quad in a payload of 8. The ring rows use 8 bytes more
  // than the count allows, and id 99, just under the limit.
  const std::vector<Case> cases = {
      {"3 bytes", Bytes(3, 0), mdl_truncated(0, 4, 3)},
      {"table past end", testkit::le32(4), mdl_truncated(8, 4, 4)},
      {"headers past end", testkit::cat({testkit::le32(2), testkit::le32(1)}),
       mdl_truncated(8, 76, 8)},
      {"bytes after headers", testkit::cat({testkit::le32(2), testkit::le32(0), Bytes(2, 0)}),
       mdl_truncated(8, 0, 10)},
      {"payload past end", bad_payload_len, mdl_truncated(4, 512, poly_ok.size())},
      {"payload short of the table", short_payload, mdl_layout(8, 44)},
      {"bad opcode", file_with(0, testkit::mdl_poly_list_bytes({triangle(0x2C, 0)})),
       mdl_bad_opcode(0, 4, 0x2C)},
      {"packet past payload", file_with(0, Bytes{0, 0, 0, 0x3C, 0, 0, 0, 0}), mdl_poly_list(0, 4)},
      {"no end word", no_end, mdl_poly_list(0, 40)},
      {"two bytes left", file_with(0, Bytes{1, 2}), mdl_poly_list(0, 4)},
      {"ring length",
       file_with(256, testkit::cat({testkit::mdl_segment_bytes(100, {{}, {}}), Bytes(8, 0)})),
       mdl_ring(0, MDL_RING_LENGTH)},
      {"ring id", file_with(256, testkit::mdl_segment_bytes(99, {{}, {}, {}})),
       mdl_ring(0, MDL_RING_ID)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = mdl_parse(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }

  // Command bytes: 0x34..0x37 (and the same with bit 7) are triangles, 0x3C..0x3F quads.
  for (const std::uint8_t cmd : {0x34, 0x35, 0x36, 0xB7}) {
    SCOPED_TRACE(cmd);
    const auto r = mdl_parse(file_with(0, testkit::mdl_poly_list_bytes({triangle(cmd, 1)})));
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<MdlPolyList>(r->parts[0].payload).polys[0].vertices.size(), 3u);
  }
  const auto q = mdl_parse(file_with(0, testkit::mdl_poly_list_bytes({quad(0x3E, 1)})));
  ASSERT_TRUE(q);
  EXPECT_EQ(std::get<MdlPolyList>(q->parts[0].payload).polys[0].vertices.size(), 4u);

  // A segment list with count 2 is exactly 32 bytes; shorter than 8 or without the magic it is raw.
  const Bytes seg2 = testkit::mdl_segment_bytes(100, {{}, {}, {}});
  EXPECT_EQ(seg2.size(), 32u);
  EXPECT_TRUE(mdl_parse(file_with(256, seg2)));
  // Six bytes cannot hold the 8 byte segment header, so the part falls back to raw instead of
  // failing.
  const auto raw = mdl_parse(file_with(256, Bytes{0x78, 0x56, 0x34, 0x12, 0, 0}));
  ASSERT_TRUE(raw);
  EXPECT_TRUE(std::holds_alternative<MdlRaw>(raw->parts[0].payload));
}

// mdl_polys gets the payload, its offset in the file and the part number. Packet offsets and
// errors include that base, but end is relative to the payload: 36 + 4 = 40, not counting the two
// tail bytes.
TEST(MdlPolys, EndOffsetAndEmptyList) {
  const Bytes list = testkit::mdl_poly_list_bytes({triangle(0x34, 3)}, {9, 9});
  const auto r = mdl_polys(list, 100, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end, 40u);
  EXPECT_EQ(r->polys[0].offset, 100u);
  // Four zero bytes are just the end word, which makes a valid empty list; with no bytes at all
  // the end word is missing and the call fails.
  const auto empty = mdl_polys(Bytes(4, 0), 0, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->polys.empty());
  EXPECT_EQ(mdl_polys(Bytes{}, 12, 3).error(), mdl_poly_list(3, 12));
}

}  // namespace
}  // namespace mdl_test
}  // namespace gw::assets
