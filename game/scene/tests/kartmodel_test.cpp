// A rig's description: part origins, neck parts and the rider vertex each neck corner follows.
#include "scene/kartmodel.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "testkit/kart_models.hpp"

namespace gw::game {
namespace kartmodel_test {
namespace {

assets::MdlFile parse(const testkit::Bytes& bytes) {
  auto model = assets::mdl_parse(bytes);
  EXPECT_TRUE(model.has_value());
  return model ? std::move(*model) : assets::MdlFile{};
}

TEST(KartmodelRigDesc, NeckBindingsOnAHandMadeModel) {
  const assets::MdlFile vehicle = parse(testkit::kart_vehicle_mdl(2));
  const assets::MdlFile character = parse(testkit::kart_character_mdl());
  const RigDesc desc = kartmodel_rig_desc(&vehicle, character);
  EXPECT_EQ(desc.vehicle_origins, (std::vector<PsxPos>{{0, 100, 0}, {10, 101, 20}}));
  EXPECT_EQ(desc.rider_origins, (std::vector<PsxPos>{{0, -50, 0}, {0, -100, 4}, {7, 8, 9}}));
  EXPECT_EQ(desc.neck_parts, (std::vector<std::uint64_t>{1}));
  ASSERT_EQ(desc.neck_bindings.size(), 1u);
  // Candidates (neck word 0x0301: segments 1 and 3): 101 of part 0 with its vertices at
  // (0, -50, 0) and (1, -100, 4) on the body, 303 of part 2 at (0, -100, 4); 205 is not one.
  const NeckBinding body{0, 1, -50, 4}, hands{2, -7, -108, -5};
  const std::vector<std::vector<NeckBinding>> want = {
      // triangle (1, 0, 0), (0, 2, 0), (0, 0, 3) over the head's (0, -100, 4)
      {body, hands, hands},
      // the semi-transparent triangle (0, 0, 0), (1, 0, 0), (0, 1, 0)
      {hands, body, hands},
      // the quad (0, 0, 0), (10, 0, 0), (10, 10, 0), (0, 10, 0) in the order 0, 1, 3, 2
      {hands, body, hands, body}};
  EXPECT_EQ(desc.neck_bindings[0], want);
}

TEST(KartmodelRigDesc, EqualDistancesKeepTheFirstCandidate) {
  assets::MdlFile character = parse(testkit::kart_character_mdl());
  // Move segment 303's vertex onto the body's (1, -100, 4): both candidates now tie everywhere.
  for (assets::MdlPart& part : character.parts) {
    auto* seg = std::get_if<assets::MdlSegments>(&part.payload);
    if (seg != nullptr && seg->id == 303)
      seg->records[0] = {0xFA, 0xFF, 0x94, 0xFF, 0xFB, 0xFF, 0, 0};
  }
  const RigDesc desc = kartmodel_rig_desc(nullptr, character);
  ASSERT_EQ(desc.neck_bindings.size(), 1u);
  for (const auto& poly : desc.neck_bindings[0])
    for (const NeckBinding& b : poly) EXPECT_EQ(b, (NeckBinding{0, 1, -50, 4}));
}

TEST(KartmodelRigDesc, NoCandidateAndNoVehicle) {
  assets::MdlFile character = parse(testkit::kart_plain_character_mdl());
  character.parts[0].header.f70 = 0x0909;
  const RigDesc desc = kartmodel_rig_desc(nullptr, character);
  EXPECT_TRUE(desc.vehicle_origins.empty());
  EXPECT_EQ(desc.neck_parts, (std::vector<std::uint64_t>{0}));
  // Every corner names the part past the last one: nothing to follow.
  EXPECT_EQ(desc.neck_bindings, (std::vector<std::vector<std::vector<NeckBinding>>>{
                                    {{{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}}}));
}

// ---- posing ------------------------------------------------------------------------------------

using Matrix = std::array<std::int32_t, 9>;
constexpr Matrix IDENTITY = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
constexpr Matrix HALF_TURN = {-4096, 0, 0, 0, 4096, 0, 0, 0, -4096};  // about y

template <class T>
void put(sim::KartRecord& r, std::size_t at, T v) {
  std::memcpy(r.bytes.data() + at, &v, sizeof v);
}
void put_matrix(sim::KartRecord& r, std::size_t at, const Matrix& m) {
  for (std::size_t k = 0; k < 9; ++k) put(r, at + 2 * k, static_cast<std::int16_t>(m[k]));
}

RigDesc three_and_three() {
  RigDesc d;
  d.vehicle_origins = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  d.rider_origins = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  return d;
}

// A record with every matrix the identity and the kart at the origin.
sim::KartRecord still_record() {
  sim::KartRecord r;
  for (const std::size_t at : {396u, 428u, 460u, 668u, 686u}) put_matrix(r, at, IDENTITY);
  return r;
}

TEST(KartmodelPartPoses, FixedPointPlacement) {
  sim::KartRecord r = still_record();
  put(r, 0, std::int32_t{3200});
  put(r, 4, std::int32_t{-641});  // the shift rounds down: -21
  put(r, 8, std::int32_t{6400});
  put(r, 1130, std::int16_t{32});
  put(r, 1134, std::int16_t{-32});
  r.bytes[369] = 1;  // part 0 hangs from the matrix at 396, the rest from 428
  r.bytes[368] = 1;  // part 0 has a matrix of its own
  put(r, 384, std::int16_t{64});
  put(r, 840, std::int32_t{1024});  // sinks the wheel by (64 x 1024) >> 15 = 2
  put(r, 46, std::int16_t{30});
  put_matrix(r, 524, {8192, 0, 0, 0, 4096, 0, 0, 0, 4096});
  put_matrix(r, 428, HALF_TURN);
  put(r, 816, std::int32_t{320});
  put(r, 824, std::int32_t{-3200});
  put(r, 832, std::int32_t{640});
  put_matrix(r, 460, HALF_TURN);
  put_matrix(r, 686, {4096, 0, 0, 0, 8192, 0, 0, 0, 4096});
  put_matrix(r, 704, {1, 1, 1, 1, 1, 1, 1, 1, 1});  // a third rider matrix is never read

  const auto poses = kartmodel_part_poses(three_and_three(), r);
  ASSERT_EQ(poses.size(), 6u);
  const PsxPos base{101, -21, 199};
  const std::vector<PartPose> want = {
      {0,
       0,
       {8192, 0, 0, 0, 4096, 0, 0, 0, 4096},
       {base[0] + 10, base[1] + 28, base[2] + 30},
       true},
      {0, 1, HALF_TURN, {base[0] - 40, base[1] + 50, base[2] - 60}, true},
      {0, 2, HALF_TURN, {base[0] - 70, base[1] + 80, base[2] - 90}, true},
      {1, 0, HALF_TURN, {10 - 1, -100 + 2, 20 - 3}, true},
      {1, 1, {-4096, 0, 0, 0, 8192, 0, 0, 0, -4096}, {10 - 4, -100 + 5, 20 - 6}, true},
      {1, 2, HALF_TURN, {10 - 7, -100 + 8, 20 - 9}, true},
  };
  EXPECT_EQ(poses, want);
}

TEST(KartmodelPartPoses, ChassisMatrixForEveryPartWhenNoneHangsFromTheBody) {
  sim::KartRecord r = still_record();
  put_matrix(r, 428, HALF_TURN);  // byte 369 = 0: every part uses the matrix at 428
  put(r, 46, std::int16_t{999});  // and its own y, never a wheel height
  const auto poses = kartmodel_part_poses(three_and_three(), r);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const PsxPos o = three_and_three().vehicle_origins[i];
    EXPECT_EQ(poses[i].matrix, HALF_TURN);
    EXPECT_EQ(poses[i].translation, (PsxPos{-o[0], o[1], -o[2]}));
  }
}

TEST(KartmodelPartPoses, PartialDisplay) {
  struct Case {
    std::uint8_t effect;
    std::int32_t vehicle_shown, rider_shown;
    std::vector<bool> visible;
  };
  const Case cases[] = {
      {8, 2, 0, {true, true, false, false, false, false}},
      {8, 3, 1, {true, true, true, true, false, false}},
      {8, -1, 9, {false, false, false, true, true, true}},
      {7, 0, 0, {true, true, true, true, true, true}},  // not partial: shown counts unread
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vehicle_shown);
    sim::KartRecord r = still_record();
    r.bytes[1265] = c.effect;
    put(r, 768, c.vehicle_shown);
    put(r, 772, c.rider_shown);
    std::vector<bool> visible;
    for (const PartPose& p : kartmodel_part_poses(three_and_three(), r))
      visible.push_back(p.visible);
    EXPECT_EQ(visible, c.visible);
  }
}

TEST(KartmodelPartPoses, ExtremeValuesWrapWithoutOverflow) {
  sim::KartRecord r = still_record();
  put(r, 0, std::int32_t{0x7FFFFFFF});
  put(r, 1130, std::int16_t{1});  // wraps to -2^31 before the shift
  r.bytes[369] = 1;
  put(r, 384, std::int16_t{-32768});
  put(r, 840, std::int32_t{-2147483647 - 1});  // (32896 x -2^31) >> 15 keeps its low 32 bits
  RigDesc d;
  d.vehicle_origins = {{0, 0, 0}};
  const auto poses = kartmodel_part_poses(d, r);
  ASSERT_EQ(poses.size(), 1u);
  EXPECT_EQ(poses[0].translation, (PsxPos{-67108864, -2139095040, 0}));
}

TEST(KartmodelPoseTransform, ScaleSnapTranslationAndRotation) {
  struct Case {
    std::int32_t x_entry;
    float scale_x;
  };
  for (const Case c : {Case{4096, 1.0f}, Case{4100, 1.0f}, Case{4088, 1.0f},
                       Case{4106, 4106.0f / 4096.0f}, Case{0, 0.0001f}}) {
    SCOPED_TRACE(c.x_entry);
    const PoseTransform t =
        kartmodel_pose_transform({0, 0, {c.x_entry, 0, 0, 0, 4096, 0, 0, 0, 4096}, {}, true});
    EXPECT_FLOAT_EQ(t.scale.x, c.scale_x);
    EXPECT_EQ(t.scale.y, 1.0f);
  }
  const PoseTransform t = kartmodel_pose_transform(
      {0, 0, {0, 0, 4096, 0, 4096, 0, -4096, 0, 0}, {128, 128, -128}, true});
  EXPECT_EQ(t.translation, glm::vec3(1.0f, -1.0f, 1.0f));
  EXPECT_EQ(t.scale, glm::vec3(1.0f));
  // The game's +x turned toward its +z (the renderer's -z) comes out as the renderer's +z: the
  // y and z axes are turned over.
  const glm::vec3 x = t.rotation * glm::vec3(1, 0, 0);
  EXPECT_NEAR(x.x, 0.0f, 1e-6f);
  EXPECT_NEAR(x.z, 1.0f, 1e-6f);
  EXPECT_NEAR(glm::length(t.rotation), 1.0f, 1e-6f);
}

TEST(KartmodelSlerp, ShorterArcAndEnds) {
  const glm::quat a = glm::angleAxis(0.0f, glm::vec3(0, 1, 0));
  const glm::quat b = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  EXPECT_EQ(kartmodel_slerp(a, b, 0.0f), a);
  const glm::quat half = kartmodel_slerp(a, -b, 0.5f);  // -b is the same turn
  const glm::quat want = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0));
  EXPECT_NEAR(std::abs(glm::dot(half, want)), 1.0f, 1e-6f);
  EXPECT_GT(glm::dot(half, want), 0.0f);
  EXPECT_NEAR(glm::dot(kartmodel_slerp(b, b, 0.3f), b), 1.0f, 1e-6f);  // blended linearly
}

TEST(KartmodelNeckPositions, CornersFollowTheirPartsOrStayUnbound) {
  RigDesc d;
  d.rider_origins = {{0, 0, 0}, {0, 0, 0}};
  d.neck_parts = {1};
  d.neck_bindings = {{{{0, 10, 0, 0}, {1, 0, 4096, 0}, {2, 1, 1, 1}}}};
  const std::vector<PartPose> rider = {
      {1, 0, {8192, 0, 0, 0, 4096, 0, 0, 0, 4096}, {100, 0, 0}, true},
      {1, 1, HALF_TURN, {0, -5, 0}, true},
  };
  const NeckPositions got = kartmodel_neck_positions(d, rider);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 1u);
  EXPECT_EQ(got[0][0], (std::vector<std::optional<PsxPos>>{PsxPos{120, 0, 0}, PsxPos{0, 4091, 0},
                                                           std::nullopt}));
}

}  // namespace
}  // namespace kartmodel_test
}  // namespace gw::game
