/*
 * Checks how psxfx_collect_semi gathers the FxSemi record lists of visible entities into the
 * world's FxPrims resource. Each test spawns entities with a list, a GlobalTransform and an
 * InheritedVisibility, runs the collection and compares the output with records built by the same
 * helper. The first three go through collect(), which puts an empty FxPrims in place first. The
 * last two call psxfx_collect_semi directly, because the state of that resource before the call is
 * part of what they test.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "fx/psxfx.hpp"

namespace gw::game {
namespace psxfx_prims_test {
namespace {

using engine::GlobalTransform;
using engine::InheritedVisibility;

// Corner values change with k, so two exchanged corners would show up in a comparison. Fields not
// set here, exclusive among them, keep their defaults.
FxPrim sample(std::uint8_t view) {
  FxPrim p;
  p.ground_normal = glm::vec3(0.0f, 1.0f, 0.0f);
  for (std::size_t k = 0; k < 4; ++k) {
    const float f = static_cast<float>(k);
    p.corners[k] = {f, 2 * f, 1.0f + f, -0.5f * f, 0.25f + f, 1.0f, 0.5f, 0.25f};
  }
  p.centre = {0.3f, -0.7f, 1.1f};
  p.ground_eps = 0.125f;
  p.ground_radius = 2.5f;
  p.depth_pull = 0.01f;
  p.texture = 1;
  p.tpage = 0x0185;
  p.clut = 0x7F20;
  p.semi = 1;
  p.abr = 2;
  p.view = view;
  p.layer = -3;
  return p;
}

FxSemi semi_of(std::vector<FxPrim> prims) {
  return {std::make_shared<const std::vector<FxPrim>>(std::move(prims))};
}

// The empty list has to be inserted before the call: without the resource psxfx_collect_semi adds
// none, and the lookup after it would fail.
std::vector<FxPrim> collect(engine::World& w) {
  w.insert_resource(FxPrims{});
  psxfx_collect_semi(w);
  return w.resource<FxPrims>().prims;
}

// Comparing floats with == takes -0.0 and 0.0 as equal, so the corners and the centre are compared
// as 32-bit patterns. The last a == b covers the remaining fields by value.
bool same_bits(const FxPrim& a, const FxPrim& b) {
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& x = a.corners[k];
    const auto& y = b.corners[k];
    for (auto [p, q] : {std::pair{x.u, y.u}, {x.v, y.v}, {x.x, y.x}, {x.y, y.y}, {x.z, y.z},
                        {x.r, y.r}, {x.g, y.g}, {x.b, y.b}})
      if (bits(p) != bits(q)) return false;
  }
  for (int i = 0; i < 3; ++i)
    if (bits(a.centre[i]) != bits(b.centre[i])) return false;
  return a == b;
}

TEST(PsxfxCollectSemi, IdentityTransformCopiesRecordsBitForBit) {
  engine::World w;
  std::vector<FxPrim> list = {sample(0), sample(1)};
  list[1].corners[0].x = -0.0f;  // a negative zero survives only when nothing is computed
  w.spawn(semi_of(list), GlobalTransform{}, InheritedVisibility{true});
  const auto out = collect(w);
  ASSERT_EQ(out.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(same_bits(out[i], list[i])) << i;
  EXPECT_TRUE(std::signbit(out[1].corners[0].x));
}

TEST(PsxfxCollectSemi, RotatedScaledPartMovesCornersAndCentreOnly) {
  engine::World w;
  engine::Transform t;
  t.translation = {10.0f, 20.0f, 30.0f};
  t.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  t.scale = glm::vec3(2.0f);
  const GlobalTransform g = GlobalTransform::from(t);
  const FxPrim src = sample(0);
  w.spawn(semi_of({src}), g, InheritedVisibility{true});
  const auto out = collect(w);
  ASSERT_EQ(out.size(), 1u);
  const FxPrim& p = out[0];
  // The expected corners come from the same transform_point call, so exact equality is fair here.
  // The hand-worked centre further down checks the transform itself and needs a tolerance.
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& c = src.corners[k];
    const glm::vec3 want = g.transform_point({c.x, c.y, c.z});
    EXPECT_EQ(p.corners[k].x, want.x);
    EXPECT_EQ(p.corners[k].y, want.y);
    EXPECT_EQ(p.corners[k].z, want.z);
    EXPECT_EQ(p.corners[k].u, c.u);
    EXPECT_EQ(p.corners[k].r, c.r);
  }
  EXPECT_EQ(p.centre, g.transform_point(src.centre));
  // A quarter turn about y with scale 2: (0.3, -0.7, 1.1) -> (2.2, -1.4, -0.6) + t.
  EXPECT_NEAR(p.centre.x, 12.2f, 1e-4f);
  EXPECT_NEAR(p.centre.y, 18.6f, 1e-4f);
  EXPECT_NEAR(p.centre.z, 29.4f, 1e-4f);
  // Scale 2 leaves these alone: a ground_radius of 2.5 stays 2.5, and the normal is not turned.
  EXPECT_EQ(p.ground_normal, src.ground_normal);
  EXPECT_EQ(p.ground_radius, src.ground_radius);
  EXPECT_EQ(p.ground_eps, src.ground_eps);
  EXPECT_EQ(p.depth_pull, src.depth_pull);
}

TEST(PsxfxCollectSemi, EyeMaskRoutesRecords) {
  struct Case {
    std::optional<std::uint8_t> mask;
    std::uint8_t view_in;
    std::uint8_t view_out;
    std::uint8_t exclusive;
  };
  // Columns are mask, view in, view out, exclusive. With low bits 2, view 1 becomes 4 and views 0
  // and 2 become 3; with 0 or 1 the view passes through. Mask 3 and no mask at all give the same
  // result, exclusive 0. 0x06 & 3 is 2, hence its row equals the first.
  const Case cases[] = {
      {2, 1, 4, 1}, {2, 0, 3, 1}, {2, 2, 3, 1}, {0x06, 1, 4, 1},  // only the low bits count
      {0, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 2, 2, 1},
      {3, 1, 1, 0}, {3, 0, 0, 0}, {std::nullopt, 1, 1, 0}, {std::nullopt, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << (c.mask ? int{*c.mask} : -1) << " view "
                                    << int{c.view_in});
    engine::World w;
    const auto e = w.spawn(semi_of({sample(c.view_in)}), GlobalTransform{},
                           InheritedVisibility{true});
    if (c.mask) w.insert(e, EyeMask{*c.mask});
    const auto out = collect(w);
    ASSERT_EQ(out.size(), 1u);
    FxPrim want = sample(c.view_in);
    want.view = c.view_out;
    want.exclusive = c.exclusive;
    EXPECT_EQ(out[0], want);
  }
}

TEST(PsxfxCollectSemi, HiddenEntitiesContributeNothingAndOrderIsKept) {
  engine::World w;
  // The hidden entity is spawned first, so a record leaking from it would push a and b out of
  // places 1 and 2.
  w.spawn(semi_of({sample(0)}), GlobalTransform{}, InheritedVisibility{false});
  FxPrim a = sample(0), b = sample(1);
  a.layer = 5;
  b.layer = 6;
  w.spawn(semi_of({a, b}), GlobalTransform{}, InheritedVisibility{true});
  w.insert_resource(FxPrims{{sample(2)}});  // earlier producers' records stay first
  psxfx_collect_semi(w);
  const auto& out = w.resource<FxPrims>().prims;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], sample(2));
  EXPECT_EQ(out[1], a);
  EXPECT_EQ(out[2], b);
}

TEST(PsxfxCollectSemi, WithoutTheListNothingHappens) {
  engine::World w;
  w.spawn(semi_of({sample(0)}), GlobalTransform{}, InheritedVisibility{true});
  psxfx_collect_semi(w);
  EXPECT_FALSE(w.has_resource<FxPrims>());
}

}  // namespace
}  // namespace psxfx_prims_test
}  // namespace gw::game
