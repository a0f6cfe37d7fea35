// Tests of render poses built from kart records and from trace rows.
#include "shell/pacing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testkit/kart_record.hpp"

namespace gw::game {
namespace {

const CamPose CAM1 = cam_pose({10, -20, 30}, {4096, 0, 0, 0, -4096, 0, 0, 0, 4096});
// -32768 is the lowest value of a signed 16-bit word, the case in which a lost sign shows most
// clearly.
const CamPose CAM2 = cam_pose({-1, -2, -3}, {0, 1, 2, 3, 4, 5, 6, 7, -32768});

// Read without their sign, the 16-bit words for -32768 and -4096 would come out as 32768 and
// 61440.
TEST(CamPose, WidensWithSign) {
  EXPECT_EQ(CAM2.matrix[8], -32768);
  EXPECT_EQ(CAM1.matrix[4], -4096);
  EXPECT_EQ(CAM1.eye, (std::array<std::int32_t, 3>{10, -20, 30}));
}

// The position holds both ends of the 32-bit range and the matrix both ends of the 16-bit range,
// so a word that is cut, or widened without its sign, would show.
TEST(RenderPoseFromRecord, KartWordsComeFromTheRecord) {
  const auto record = testkit::posed_kart_record({-123456, INT32_MIN, INT32_MAX}, -1,
                                                 {-4096, 1, -2, 3, 32767, -32768, 0, 7, 4096});
  const RenderPose pose = render_pose_from_record(record, CAM1, std::nullopt);
  EXPECT_EQ(pose.cam_present, 1);
  EXPECT_EQ(pose.cam, CAM1);
  EXPECT_EQ(pose.cam2_present, 0);
  EXPECT_EQ(pose.kart_position, (std::array<std::int32_t, 3>{-123456, INT32_MIN, INT32_MAX}));
  EXPECT_EQ(pose.kart_heading, -1);
  EXPECT_EQ(pose.kart_matrix,
            (std::array<std::int32_t, 9>{-4096, 1, -2, 3, 32767, -32768, 0, 7, 4096}));
}

// The second camera's flag follows from whether a camera is passed, not from anything in the
// record: the same record gives 1 and then 0.
TEST(RenderPoseFromRecord, SecondCameraOnlyWithTwoPlayers) {
  const auto record = testkit::random_kart_record(1);
  const RenderPose two = render_pose_from_record(record, CAM1, CAM2);
  EXPECT_EQ(two.cam2_present, 1);
  EXPECT_EQ(two.cam2, CAM2);
  EXPECT_EQ(two.cam, CAM1);
  EXPECT_EQ(render_pose_from_record(record, CAM1, std::nullopt).cam2_present, 0);
}

// The first 414 bytes give the same pose as the whole record, so nothing after them is used. One
// byte fewer ends the program with a message and does not read past the end.
TEST(RenderPoseFromRecord, NeedsTheFirst414Bytes) {
  const auto record = testkit::random_kart_record(2);
  const std::span<const std::uint8_t> head(record.data(), 414);
  EXPECT_EQ(render_pose_from_record(head, CAM1, std::nullopt),
            render_pose_from_record(record, CAM1, std::nullopt));
  EXPECT_DEATH(render_pose_from_record(head.first(413), CAM1, std::nullopt),
               "kart record of 413 bytes: a render pose needs 414");
}

TEST(RenderFrame, CopiesTheRecordBesideItsPose) {
  const auto record = testkit::random_kart_record(3);
  const RenderFrame frame = render_frame_from_record(record, CAM1, CAM2);
  EXPECT_EQ(frame.record, record);
  EXPECT_EQ(frame.pose, render_pose_from_record(record, CAM1, CAM2));
}

// Gives 7 + 9 + 9 = 25 columns. A test that pushes a row must list its values in this same order:
// position, heading, eye, kart matrix, camera matrix.
trace::Trace full_trace() {
  std::vector<std::string> names = {"x", "y", "z", "heading", "cam_x", "cam_y", "cam_z"};
  for (int i = 0; i < 9; ++i) names.push_back("m" + std::to_string(i));
  for (int i = 0; i < 9; ++i) names.push_back("c" + std::to_string(i));
  return trace::trace_new("sim", "test", names);
}

// A pose whose every word is set, to see which words a trace row writes.
RenderPose busy_pose() {
  RenderPose p;
  // 9 is a filler that none of the expected results contain, so a word still holding it was not
  // written.
  p.cam_present = 9;
  p.cam = cam_pose({9, 9, 9}, {9, 9, 9, 9, 9, 9, 9, 9, 9});
  p.cam2_present = 1;
  p.cam2 = CAM2;
  p.kart_position = {9, 9, 9};
  p.kart_heading = 9;
  p.kart_matrix = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  return p;
}

// The values count up from 10 for the kart matrix and down from -20 for the camera matrix, so a
// swapped or shifted column would be noticed. The second camera is only marked absent; its words
// are left alone.
TEST(TraceRowPose, AllColumns) {
  trace::Trace t = full_trace();
  std::vector<std::int64_t> v = {100, -200, 300, -1024, 1, 2, 3};
  for (int i = 0; i < 9; ++i) v.push_back(10 + i);
  for (int i = 0; i < 9; ++i) v.push_back(-20 - i);
  trace::trace_push_row(t, 5, 0, v);
  RenderPose pose = busy_pose();
  trace_row_pose(pose, t, t.rows[0]);
  EXPECT_EQ(pose.cam_present, 1);
  EXPECT_EQ(pose.cam.eye, (std::array<std::int32_t, 3>{1, 2, 3}));
  EXPECT_EQ(pose.cam.matrix,
            (std::array<std::int32_t, 9>{-20, -21, -22, -23, -24, -25, -26, -27, -28}));
  EXPECT_EQ(pose.cam2_present, 0);
  EXPECT_EQ(pose.cam2, CAM2);  // words 14-25 keep the caller's values
  EXPECT_EQ(pose.kart_position, (std::array<std::int32_t, 3>{100, -200, 300}));
  EXPECT_EQ(pose.kart_heading, -1024);
  EXPECT_EQ(pose.kart_matrix, (std::array<std::int32_t, 9>{10, 11, 12, 13, 14, 15, 16, 17, 18}));
}

TEST(TraceRowPose, CameraRules) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::int64_t> values;
    std::int32_t present;
  };
  // A camera counts as present when there is a cam_x column and at least one camera matrix word is
  // not zero. The value of cam_x does not matter: 0 is accepted. The test for zero is made after
  // the cut to 32 bits, so 2^32 counts as zero.
  const Case cases[] = {
      {"no cam_x: no camera", {"cam_y", "c0"}, {5, 4096}, 0},
      {"cam_x with a zero matrix: no camera", {"cam_x", "c0", "c4"}, {7, 0, 0}, 0},
      {"cam_x with no matrix columns: no camera", {"cam_x"}, {7}, 0},
      {"one matrix value is enough", {"cam_x", "c8"}, {0, -1}, 1},
      {"a matrix value of 2^32 is 0 in its low bits", {"cam_x", "c3"}, {1, 1LL << 32}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace::Trace t = trace::trace_new("s", "r", c.columns);
    trace::trace_push_row(t, 0, 0, c.values);
    RenderPose pose = busy_pose();
    trace_row_pose(pose, t, t.rows[0]);
    EXPECT_EQ(pose.cam_present, c.present);
  }
}

TEST(TraceRowPose, MissingColumnsGiveZeroAndValuesAreCut) {
  trace::Trace t = trace::trace_new("s", "r", {"x", "heading", "m4"});
  // Only the low 32 bits are kept: 2^32 + 5 becomes 5, -(2^40) - 1 has all its low bits set and
  // becomes -1, and 0x180000000 becomes 0x80000000, which is INT32_MIN.
  trace::trace_push_row(t, 0, 0, {(1LL << 32) + 5, -(1LL << 40) - 1, 0x1'8000'0000LL});
  RenderPose pose = busy_pose();
  trace_row_pose(pose, t, t.rows[0]);
  EXPECT_EQ(pose.kart_position, (std::array<std::int32_t, 3>{5, 0, 0}));
  EXPECT_EQ(pose.kart_heading, -1);
  EXPECT_EQ(pose.kart_matrix, (std::array<std::int32_t, 9>{0, 0, 0, 0, INT32_MIN, 0, 0, 0, 0}));
  EXPECT_EQ(pose.cam_present, 0);
  // The pose began full of nines, so the zeros show that missing camera columns are written as
  // zero and not skipped.
  EXPECT_EQ(pose.cam, CamPose{});

  // A trace without matrix columns gives an all-zero kart matrix.
  trace::Trace bare = trace::trace_new("s", "r", {});
  trace::trace_push_row(bare, 0, 0, {});
  // The pose is used again with INT32_MIN still in its matrix, so this call must clear that word.
  trace_row_pose(pose, bare, bare.rows[0]);
  EXPECT_EQ(pose.kart_matrix, (std::array<std::int32_t, 9>{}));
}

// The row's leading 1 is its tick, and 5 is its one value. It belongs to m0, column 0, so x,
// column 1, has none. Columns are numbered from 0 in the message, and its brackets are escaped
// because gtest reads the text as a pattern.
TEST(TraceRowPose, ShortRowIsFatal) {
  // The reader keeps rows as they are written, so a row may hold fewer values than columns.
  const auto t = trace::trace_parse("{\"fields\":[\"m0\",\"x\"]}\n[1,0,5]\n");
  ASSERT_TRUE(t);
  RenderPose pose;
  EXPECT_DEATH(trace_row_pose(pose, *t, t->rows[0]),
               "trace row of tick 1 has 1 values: column \"x\" \\(number 1\\) is past its end");
}

}  // namespace
}  // namespace gw::game
