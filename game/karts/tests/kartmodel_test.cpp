// A rig's description: part origins, neck parts and the rider vertex each neck corner follows.
#include "karts/kartmodel.hpp"

#include <gtest/gtest.h>

#include "testkit/kart_models.hpp"

namespace gw::game {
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
  const std::vector<NeckBinding> want = {
      // triangle (1, 0, 0), (0, 2, 0), (0, 0, 3) over the head's (0, -100, 4)
      body, hands, hands,
      // the semi-transparent triangle (0, 0, 0), (1, 0, 0), (0, 1, 0)
      hands, body, hands,
      // the quad (0, 0, 0), (10, 0, 0), (0, 10, 0), (10, 10, 0) in the order 0, 1, 3, 2
      hands, body, body, hands};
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
  for (const NeckBinding& b : desc.neck_bindings[0]) EXPECT_EQ(b, (NeckBinding{0, 1, -50, 4}));
}

TEST(KartmodelRigDesc, NoCandidateAndNoVehicle) {
  assets::MdlFile character = parse(testkit::kart_plain_character_mdl());
  character.parts[0].header.f70 = 0x0909;
  const RigDesc desc = kartmodel_rig_desc(nullptr, character);
  EXPECT_TRUE(desc.vehicle_origins.empty());
  EXPECT_EQ(desc.neck_parts, (std::vector<std::uint64_t>{0}));
  // Every corner names the part past the last one: nothing to follow.
  EXPECT_EQ(desc.neck_bindings,
            (std::vector<std::vector<NeckBinding>>{{{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}}));
}

}  // namespace
}  // namespace gw::game
