/*
 * Checks how a reflection texture is laid over primitives as the camera sees them. envmap_texel
 * turns a screen position and a normal into a texel; envmap_prim projects a primitive's corners
 * with the eye from envmap_eye, uses such texels and fills in the drawing fields. envmap_collect
 * does this for the visible owners in a world and puts the results in FxPrims, provided there is
 * exactly one chase camera.
 */
#include <gtest/gtest.h>

#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "scene/envmap.hpp"
#include "scene/parts.hpp"

namespace gw::game {
namespace {

using engine::GlobalTransform;

TEST(EnvmapTexel, Formula) {
  struct Case {
    const char* name;
    std::int32_t sx, sy, nx, ny, nz;
    std::uint8_t u, v;
  };
  // A sixteenth of the screen position is added to the base: 100 / 16 gives 6, so the first case
  // is 95 + 6 = 101. In the last, ny = 128 and sy = 16 add 1 each to 64.
  const Case cases[] = {
      {"zero normal, base 95", 100, 0, 0, 0, 0, 101, 64},
      {"facing the eye, base 64", 10, 0, 300, 0, 1, 66, 64},
      {"negative x, base 32", 0, 0, -256, 0, 0, 33, 64},
      {"positive x away, halved two's complement", 0, 0, 256, 0, 0, 94, 64},
      {"negative screen x wraps", -16, 0, 0, 0, 5, 63, 64},
      {"v from ny and sy", 0, 16, 0, 128, 1, 64, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = envmap_texel(c.sx, c.sy, c.nx, c.ny, c.nz);
    EXPECT_EQ(t[0], c.u);
    EXPECT_EQ(t[1], c.v);
  }
}

// Only corner 0 varies. The others stay at z = -1, in front of a camera that looks along negative
// z, so corner 0 alone decides a rejection.
EnvPrim prim_at(float x0, float z0) {
  EnvPrim p;
  p.positions = {glm::vec3(x0, 0, z0), glm::vec3(0.5f, 0, -1), glm::vec3(0, 0.5f, -1),
                 glm::vec3(0.5f, 0.5f, -1)};
  p.colours = {PsxRgb{128, 64, 0}, PsxRgb{128, 128, 128}, PsxRgb{8, 8, 8}, PsxRgb{0, 0, 0}};
  return p;
}

EnvPrims owner(std::vector<EnvPrim> prims) {
  return {std::move(prims), 0x7F20'0185u, 2};
}

TEST(EnvmapPrim, RoundingZeroNormalAndFields) {
  const EnvEye eye = envmap_eye(GlobalTransform{});
  struct Case {
    const char* name;
    float x;
    glm::vec3 normal;
    float u;
  };
  // At depth 1 the screen position is 256 * x. In the second case -3 / 16 rounds down to -1,
  // giving texel 94, and the added half puts u at the texel's centre.
  const Case cases[] = {
      {"2.5 rounds to 3, zero normal base 95", 2.5f / 256.0f, glm::vec3(0), 95.5f},
      {"-2.5 rounds to -3", -2.5f / 256.0f, glm::vec3(0), 94.5f},
      {"normal term -0.5 floors to -1", 0.0f, glm::vec3(-0.5f, 0, 0), 32.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvPrim p = prim_at(c.x, -1.0f);
    p.normals[0] = c.normal;
    p.cull = 1;
    const auto r = envmap_prim(p, owner({p}), GlobalTransform{}, eye);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->corners[0].u, c.u);
    EXPECT_EQ(r->corners[0].v, 64.5f);
    EXPECT_EQ(r->corners[0].r, 1.0f);
    EXPECT_EQ(r->corners[0].g, 0.5f);
    EXPECT_EQ(r->tpage, 0x0185);
    EXPECT_EQ(r->clut, 0x7F20);
    EXPECT_EQ(r->abr, 2);
    EXPECT_EQ(r->cull, 1);
    EXPECT_EQ(r->texture, 1);
    EXPECT_EQ(r->semi, 1);
    EXPECT_EQ(r->depth_test, 1);
    EXPECT_EQ(r->exclusive, 1);
    EXPECT_EQ(r->view, FX_VIEW_CHASE);
    EXPECT_EQ(r->ground_eps, -1.0f);
    EXPECT_EQ(r->depth_pull, 0.01f);
    EXPECT_FALSE(r->ground_normal.has_value());
  }
}

TEST(EnvmapPrim, CameraPlaneThresholdAndTriangle) {
  const EnvEye eye = envmap_eye(GlobalTransform{});
  // The limit itself is rejected: a corner has to lie more than 0.00001 in front of the camera.
  EXPECT_FALSE(envmap_prim(prim_at(0, -0.00001f), owner({}), GlobalTransform{}, eye));
  EXPECT_TRUE(envmap_prim(prim_at(0, -0.0000101f), owner({}), GlobalTransform{}, eye));
  EnvPrim tri = prim_at(0, -1);
  tri.triangle = 1;
  tri.positions[3] = glm::vec3(0, 0, 5);  // behind the camera, but not a corner of a triangle
  const auto r = envmap_prim(tri, owner({}), GlobalTransform{}, eye);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->corners[3], FxCorner{});
  EXPECT_EQ(r->triangle, 1);
  // The mean of three corners, (0 + 0.5 + 0) / 3; the unused fourth would have pulled z away from
  // -1.
  EXPECT_FLOAT_EQ(r->centre.x, 0.5f / 3.0f);
  EXPECT_FLOAT_EQ(r->centre.z, -1.0f);
}

TEST(EnvmapCollect, OneChaseCameraVisibleObjectsOnly) {
  engine::World w;
  w.insert_resource(FxPrims{});
  w.spawn(owner({prim_at(0, -1)}), GlobalTransform{}, engine::InheritedVisibility{true});
  w.spawn(owner({prim_at(0, -1)}), GlobalTransform{}, engine::InheritedVisibility{false});
  envmap_collect(w);  // no camera
  EXPECT_TRUE(w.resource<FxPrims>().prims.empty());
  w.spawn(ChaseCamera{}, GlobalTransform{});
  envmap_collect(w);
  ASSERT_EQ(w.resource<FxPrims>().prims.size(), 1u);
  EXPECT_EQ(w.resource<FxPrims>().prims[0].view, FX_VIEW_CHASE);
  // Emptied first, so that a primitive from the previous run cannot be taken for one collected
  // with two cameras.
  w.get_resource_mut<FxPrims>()->prims.clear();
  w.spawn(ChaseCamera{}, GlobalTransform{});  // two chase cameras: nothing
  envmap_collect(w);
  EXPECT_TRUE(w.resource<FxPrims>().prims.empty());
}

}  // namespace
}  // namespace gw::game
