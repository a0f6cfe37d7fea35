/*
 * Builds small axe files with the testkit, parses them with axe_parse and passes the good results
 * on to axe_unique_faces, which turns faces into corner quads. Files with one bad field must give
 * an error whose debug text matches exactly, so a reworded message fails here.
 */
#include "assets/axe.hpp"

#include <gtest/gtest.h>

#include "testkit/axe.hpp"

namespace gw::assets {
namespace {

using testkit::AxeFaceSpec;
using testkit::AxeSegmentSpec;
using testkit::AxeVertexSpec;
using testkit::Bytes;

// Vertex i has x = base + i and i as its first colour byte, so a quad corner shows which vertex it
// came from.
AxeSegmentSpec square(std::int16_t base, std::vector<AxeFaceSpec> faces) {
  AxeSegmentSpec s;
  for (std::int16_t i = 0; i < 4; ++i)
    s.vertices.push_back(AxeVertexSpec{static_cast<std::int16_t>(base + i), 0, 0,
                                       {static_cast<std::uint8_t>(i), 10, 20}});
  s.faces = std::move(faces);
  return s;
}

TEST(AxeParse, SegmentsTableAndGaps) {
  const Bytes f = testkit::axe_file({square(0, {{{0, 1, 2, 3}, 0}}), square(10, {{{-3, 0, 1, 2}, 1}})},
                                    5, Bytes{9, 8}, 6);
  const auto m = axe_parse(f);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->segments.size(), 2u);
  EXPECT_EQ(m->face_id_limit, 5);
  EXPECT_EQ(m->table, (Bytes{9, 8}));
  ASSERT_EQ(m->gaps.size(), 1u);
  EXPECT_EQ(m->gaps[0].length, 6u);
  EXPECT_EQ(m->gaps[0].bytes, Bytes(6, 0xEE));
  const auto quads = axe_unique_faces(*m);
  ASSERT_EQ(quads.size(), 2u);
  // Corners: second index, |first|, third, fourth; colour bytes reversed.
  EXPECT_EQ(quads[1][0].x, 10);
  // The face was given as -3, 0, 1, 2, so corner 1 is vertex 3 of the segment based at 10.
  EXPECT_EQ(quads[1][1].x, 13);
  EXPECT_EQ(quads[1][1].colour, (std::array<std::uint8_t, 3>{20, 10, 3}));
}

TEST(AxeParse, DuplicateIdsEmitOnce) {
  // The id repeats within one segment, with turned corners, and in a second segment, so ids count
  // for the whole file.
  const Bytes f = testkit::axe_file(
      {square(0, {{{0, 1, 2, 3}, 2}, {{1, 2, 3, 0}, 2}}), square(5, {{{0, 1, 2, 3}, 2}})}, 3);
  EXPECT_EQ(axe_unique_faces(*axe_parse(f)).size(), 1u);
}

TEST(AxeParse, Errors) {
  struct Case { const char* name; Bytes bytes; const char* debug; };
  // With just a header present, the limit has to be checked before the length. 4096 passes the
  // limit and then needs 8 + 4096 * 44 bytes.
  Bytes count_4097(8, 0);
  testkit::put_le32(count_4097, 4, 4097);
  Bytes count_4096(8, 0);
  testkit::put_le32(count_4096, 4, 4096);
  Bytes bad_index = testkit::axe_file({square(0, {{{0, 1, 2, 4}, 0}})}, 5);
  Bytes bad_id = testkit::axe_file({square(0, {{{0, 1, 2, 3}, 7}})}, 5);
  Bytes negative = testkit::axe_file({square(0, {})}, 5);
  // 0xFFFF in the vertex count reads as -1.
  testkit::put_le16(negative, 8 + 36, 0xFFFF);
  Bytes past = testkit::axe_file({square(0, {})}, 5);
  testkit::put_le32(past, 8, static_cast<std::uint32_t>(past.size() - 10));
  const Case cases[] = {
      {"tiny", Bytes(7, 0), "Short { need: 8, have: 7 }"},
      {"count", count_4097, "Layout(\"segment count 4097\")"},
      {"4096 records missing", count_4096, "Short { need: 180232, have: 8 }"},
      {"index", bad_index, "Layout(\"segment 0 face 0 vertex 4 >= 4\")"},
      {"id", bad_id, "Layout(\"face id 7 >= 5\")"},
      {"negative", negative, "Layout(\"segment 0 counts -1 0\")"},
      {"past", past, "Layout(\"segment 0 lists past end\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = axe_parse(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(debug(r.error()), c.debug);
  }
}

}  // namespace
}  // namespace gw::assets
