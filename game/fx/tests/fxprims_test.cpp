// The frame's effect geometry as effect primitives: sprites, lines, effect records, decals and
// kart-effect polygons, per player view.
#include "fx/fxprims.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/ecs/world.hpp"
#include "fx/tests/fx_fixture.hpp"
#include "scene/parts.hpp"
#include "shell/startup.hpp"

namespace gw::game {
namespace fxprims_test {
namespace {

constexpr float EPS = 1e-5f;

// Compares axis by axis, so a failure names the coordinate that is off. The checks do not stop the
// test, so one run can report several wrong corners.
void expect_near(const glm::vec3& a, const glm::vec3& b) {
  EXPECT_NEAR(a.x, b.x, EPS);
  EXPECT_NEAR(a.y, b.y, EPS);
  EXPECT_NEAR(a.z, b.z, EPS);
}

glm::vec3 position(const FxCorner& c) { return {c.x, c.y, c.z}; }

// A camera turned a quarter turn about y: its right axis is -z, its up axis +y.
engine::Transform turned_camera() {
  engine::Transform t;
  t.translation = {1.0f, 2.0f, 3.0f};
  t.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
  return t;
}

// The output starts empty, so its size is what this one call produced. The defaults are an
// untransformed camera and an unfilled camera block, with which decals are left out; null tables
// leave just sprites and lines.
std::vector<FxPrim> prims_of(const FxScene& scene, const FxTables* tables,
                             const engine::Transform& camera = {}, FxCamBlock block = {}) {
  std::vector<FxPrim> out;
  effects_scene_prims(scene, tables, block, camera, out);
  return out;
}

Billboard sprite() {
  Billboard b;
  // World units are 4096 to the engine unit with y and z negated, so -8192 becomes 2 and 12288
  // becomes -3. Half sizes count 32 world units each: 64 * 32 / 4096 = 0.5.
  b.pos = {4096, -8192, 12288};  // engine (1, 2, -3)
  b.hw = 64;                     // 0.5 engine units
  b.hh = 128;                    // 1.0
  b.u = 10;
  b.v = 20;
  b.uw = 30;
  b.vh = 40;
  // The primitive is expected to carry 0x0105: bits 0x60 are masked out, because the blend mode
  // travels in its own field. That field keeps two bits, so the 7 given below comes out as 3.
  b.tpage = 0x0165;
  b.clut = 0x7801;
  b.rgb = {64, 128, 255};
  b.semi = true;
  b.abr = 7;
  return b;
}

TEST(EffectsScenePrims, AnAnchoredSpriteAtAQuarterTurnStandsBesideItsPoint) {
  FxScene scene;
  Billboard b = sprite();
  // A full turn is 4096, so 1024 is a quarter turn.
  b.angle = 1024;
  // With this anchor the sprite's point sits in the middle of one edge, not at the centre: before
  // turning, local y runs from -2 hy to 0.
  b.anchor = 4;
  b.bias = -64;
  scene.sprites.push_back(b);
  const engine::Transform cam = turned_camera();
  const auto prims = prims_of(scene, nullptr, cam);
  ASSERT_EQ(prims.size(), 1u);
  const FxPrim& p = prims[0];
  const glm::vec3 point{1, 2, -3};
  const glm::vec3 right = cam.rotation * glm::vec3(1, 0, 0);
  const glm::vec3 up = cam.rotation * glm::vec3(0, 1, 0);
  // The centre lies hy (1.0) from the point along the camera's right axis.
  expect_near(p.centre, point + 1.0f * right);
  // Rotated a quarter turn: local (x, y) goes to (-y, x), so corner 0 (-hx, -2 hy) lands at
  // x' = 2, y' = -0.5.
  expect_near(position(p.corners[0]), point + 2.0f * right + 0.5f * up);
  // Corner 3 starts at local (0.5, 0) and the quarter turn takes it to (0, 0.5). Local y points
  // down, so that is half a unit against the camera's up axis.
  expect_near(position(p.corners[3]), point - 0.5f * up);
  // Sprite texels run to u + uw and v + vh with nothing taken off: 10 + 30 = 40 and 20 + 40 = 60.
  // Effect records differ and stop one texel earlier.
  EXPECT_EQ(p.corners[0].u, 10.0f);
  EXPECT_EQ(p.corners[3].u, 40.0f);
  EXPECT_EQ(p.corners[3].v, 60.0f);
  // Sprite colours are divided by 128, not 255, so 64 gives 0.5 and 255 gives almost 2. Values
  // above 1 must pass through unclamped.
  EXPECT_EQ(p.corners[1].r, 0.5f);
  EXPECT_EQ(p.corners[2].b, 255.0f / 128.0f);
  EXPECT_EQ(p.tpage, 0x0105);
  EXPECT_EQ(p.clut, 0x7801);
  EXPECT_EQ(p.semi, 1);
  EXPECT_EQ(p.abr, 3);
  EXPECT_EQ(p.texture, 1);
  // A negative bias pulls the sprite toward the viewer, here -64 giving 2.0. The flat sprites in
  // the next test have +64 and get 0, not a negative pull.
  EXPECT_EQ(p.depth_pull, 2.0f);
  EXPECT_EQ(p.ground_radius, 2.0f);
  EXPECT_EQ(p.ground_eps, 0.0f);
  EXPECT_FALSE(p.ground_normal.has_value());
  EXPECT_EQ(p.view, 0);
  EXPECT_EQ(p.exclusive, 0);
  EXPECT_EQ(p.depth_test, 0);
}

TEST(EffectsScenePrims, FlatSpritesLieInTheGroundPlaneWhateverTheCamera) {
  FxScene scene;
  Billboard b = sprite();
  b.flat = true;
  b.bias = 64;  // pushed away: no pull
  // The vector takes a copy, so the changes to b below affect just the second sprite.
  scene.sprites.push_back(b);
  b.angle = 1024;
  b.anchor = 4;
  scene.sprites.push_back(b);
  const auto prims = prims_of(scene, nullptr, turned_camera());
  ASSERT_EQ(prims.size(), 2u);
  const glm::vec3 point{1, 2, -3};
  // A flat sprite maps local x to engine x and local y to engine z, so corner 0 is (-0.5, -1.0) in
  // the ground plane. The turned camera passed in has no influence.
  expect_near(position(prims[0].corners[0]), point + glm::vec3(-0.5f, 0, -1.0f));
  expect_near(position(prims[0].corners[3]), point + glm::vec3(0.5f, 0, 1.0f));
  expect_near(prims[0].centre, point);
  EXPECT_EQ(prims[0].ground_eps, 0.5f);
  EXPECT_EQ(prims[0].depth_pull, 0.0f);
  // Turned and anchored it still lies flat, and its centre stays on the point.
  for (const FxCorner& c : prims[1].corners) EXPECT_EQ(c.y, 2.0f);
  // The same path as for the upright sprite: the anchored corner (-0.5, -2) turns to (2, -0.5),
  // with the second number now measured along engine z.
  expect_near(position(prims[1].corners[0]), point + glm::vec3(2.0f, 0, -0.5f));
  expect_near(prims[1].centre, point);
}

// The start is black and the end is (255, 51, 102). Line colours are divided by 255, so the end's
// red is 1.0 and its green 0.2, unlike the 128 scale of sprites and effect records.
FxLine line(std::array<std::int32_t, 3> a, std::array<std::int32_t, 3> b) {
  return FxLine{a, b, {0, 0, 0}, {255, 51, 102}};
}

TEST(EffectsScenePrims, LinesKeepTheirScreenWidthAndVanishEndOn) {
  FxScene scene;
  // From (0, 0, 0) to engine (2, 0, 0), seen from (1, 0, 10): width grows with distance.
  scene.lines.push_back(line({0, 0, 0}, {8192, 0, 0}));
  // Along the line of sight: zero width.
  scene.lines.push_back(line({0, 0, 0}, {0, 0, -8192}));
  engine::Transform cam;
  cam.translation = {1, 0, 10};
  const auto prims = prims_of(scene, nullptr, cam);
  ASSERT_EQ(prims.size(), 2u);
  const FxPrim& p = prims[0];
  // The 10 is the distance from the camera to the line's midpoint, giving a half width of 0.03125.
  // Taking the distance to an end, about 10.05, would give 0.0314 and fall outside EPS.
  const float half = 10.0f * 1.5f / 240.0f * 0.5f;
  // Corners 0 and 1 are the two sides of the start, 2 and 3 those of the end, each offset at right
  // angles to both the line and the line of sight.
  expect_near(position(p.corners[0]), glm::vec3(0, -half, 0));
  expect_near(position(p.corners[1]), glm::vec3(0, half, 0));
  expect_near(position(p.corners[2]), glm::vec3(2, -half, 0));
  expect_near(position(p.corners[3]), glm::vec3(2, half, 0));
  EXPECT_EQ(p.corners[0].r, 0.0f);
  EXPECT_EQ(p.corners[2].r, 1.0f);
  EXPECT_EQ(p.corners[3].g, 0.2f);
  expect_near(p.centre, glm::vec3(1, 0, 0));
  EXPECT_EQ(p.ground_radius, 2.0f);
  EXPECT_EQ(p.ground_eps, 0.0f);
  EXPECT_EQ(p.texture, 0);
  EXPECT_EQ(p.semi, 1);
  EXPECT_EQ(p.abr, 1);

  engine::Transform end_on;
  end_on.translation = {0, 0, 5};
  const auto seen = prims_of(scene, nullptr, end_on);
  // With the line pointing at the camera there is no sideways direction, so both sides must fall
  // together. The exact comparison also fails on NaN, which normalising a zero vector would
  // produce.
  EXPECT_EQ(position(seen[1].corners[0]), position(seen[1].corners[1]));
  EXPECT_EQ(position(seen[1].corners[2]), position(seen[1].corners[3]));
  // A line of no length has no direction either.
  scene.lines = {line({4096, 0, 0}, {4096, 0, 0})};
  EXPECT_EQ(position(prims_of(scene, nullptr, cam)[0].corners[0]), glm::vec3(1, 0, 0));
}

// An effect record at `origin`: a square of corners (+-16, 0, +-16) around it, texture rectangle
// (8, 16) of 32 x 16 texels in slot 21 with CLUT offset 3, scale 1.0, opaque, colour 128, 64, 32.
FxQuad effect_record(std::array<std::int32_t, 3> origin = {0, 0, 0}) {
  testkit::Bytes b(52, 0);
  // The four corners go round the square: (-16, -16), (16, -16), (16, 16), (-16, 16) in x and z.
  // Primitives order corners as two rows instead, so the record's fourth corner becomes primitive
  // corner 2.
  const std::array<std::int16_t, 12> offs{-16, 0, -16, 16, 0, -16, 16, 0, 16, -16, 0, 16};
  for (std::size_t i = 0; i < offs.size(); ++i)
    testkit::put_le16(b, 2 * i, static_cast<std::uint16_t>(offs[i]));
  for (std::size_t i = 0; i < 3; ++i)
    testkit::put_le32(b, 24 + 4 * i, static_cast<std::uint32_t>(origin[i]));
  // Bytes 36 to 39 are u, v, width and height. After them come the 16-bit flags at 40 and life at
  // 42, then slot, CLUT offset, scale (128 = 1.0) and mode at 44 to 47, and the colour at 49 to
  // 51.
  b[36] = 8;
  b[37] = 16;
  b[38] = 32;
  b[39] = 16;
  testkit::put_le16(b, 40, 0x60);
  testkit::put_le16(b, 42, 100);
  b[44] = 21;
  b[45] = 3;
  b[46] = 128;
  b[49] = 128;
  b[50] = 64;
  b[51] = 32;
  FxQuad q;
  std::ranges::copy(b, q.bytes.begin());
  return q;
}

// Overwrites one 16-bit field in place, low byte first as the record stores it. Signed values are
// passed as their two's complement: -15 is 0xFFF1 and is stored as F1 FF.
void set_u16(FxQuad& q, std::size_t at, std::uint16_t v) {
  q.bytes[at] = static_cast<std::uint8_t>(v);
  q.bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST(EffectsScenePrims, AnEffectRecordIsOneTexturedQuad) {
  const FxTables tables = fxtest::fx_tables();
  FxScene scene;
  FxQuad q = effect_record({4096, 0, 0});
  q.bytes[46] = 64;  // half size
  scene.quads.push_back(q);
  const auto prims = prims_of(scene, &tables);
  ASSERT_EQ(prims.size(), 1u);
  const FxPrim& p = prims[0];
  // Corners first, second, fourth, third of the record; offsets halved, x 32 from the origin.
  expect_near(position(p.corners[0]), glm::vec3(1 - 256 / 4096.0f, 0, 256 / 4096.0f));
  expect_near(position(p.corners[1]), glm::vec3(1 + 256 / 4096.0f, 0, 256 / 4096.0f));
  expect_near(position(p.corners[2]), glm::vec3(1 - 256 / 4096.0f, 0, -256 / 4096.0f));
  expect_near(position(p.corners[3]), glm::vec3(1 + 256 / 4096.0f, 0, -256 / 4096.0f));
  // The last texel is u + width - 1 and v + height - 1: 8 + 32 - 1 = 39 and 16 + 16 - 1 = 31.
  const std::array<std::array<float, 2>, 4> texels{{{8, 16}, {39, 16}, {8, 31}, {39, 31}}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(p.corners[k].u, texels[k][0]);
    EXPECT_EQ(p.corners[k].v, texels[k][1]);
    EXPECT_EQ(p.corners[k].r, 1.0f);
    EXPECT_EQ(p.corners[k].g, 0.5f);
  }
  expect_near(p.centre, glm::vec3(1, 0, 0));
  // The radius is 512 * sqrt(2) / 4096, about 0.177, while the corners drawn at half size are
  // about 0.088 from the centre. Halving the scale byte therefore does not bring the radius down
  // to the drawn corners.
  EXPECT_FLOAT_EQ(p.ground_radius, glm::length(glm::vec3(512, 0, 512)) / 4096.0f);
  EXPECT_FLOAT_EQ(p.ground_eps, p.ground_radius / 4.0f);
  EXPECT_EQ(p.tpage, 0x0105);
  EXPECT_EQ(p.clut, 0x7800 + 21 + 3);
  // The blend mode is bits 5 and 6 of the flags. 0x60 gives 3, which means opaque; 0, 1 and 2 are
  // semi-transparent, as the cases of the next test show.
  EXPECT_EQ(p.semi, 0);
  EXPECT_EQ(p.abr, 3);
  EXPECT_EQ(p.texture, 1);
}

TEST(EffectsScenePrims, EffectRecordColourPageAndReach) {
  FxTables tables = fxtest::fx_tables();
  tables.tex_slots[5].state = 0;  // no page of its own
  tables.tex_slots[6].state = 2;  // no texture
  // The reach is inclusive and checked on each axis by itself: a record at the edge on all three
  // axes is still drawn, though its straight-line distance is about 1.7 times EDGE. One unit more
  // on a single axis drops it.
  constexpr std::int32_t EDGE = 0x40000;
  const struct {
    const char* name;
    std::int16_t life;
    // Mode 2 dims the whole quad near the end of its life: half colour at life 8, full at 20.
    // Modes 1 and 3 blacken corners 2 and 3 instead, and mode 3 does not dim the near edge even at
    // life 8.
    std::uint8_t mode;
    std::uint16_t flags;
    std::uint8_t slot;
    std::array<std::int32_t, 3> origin;
    // When this is false the columns after it are fillers and are not compared.
    bool drawn;
    std::array<float, 2> near_colour, far_colour;  // red of corners 0, 1 and of 2, 3
    std::uint16_t tpage, clut;
    std::uint8_t semi, abr;
  } cases[] = {
      {"fade, life 8", 8, 2, 0x60, 21, {}, true, {.5f, .5f}, {.5f, .5f}, 0x0105, 0x7818, 0, 3},
      {"fade, life 20", 20, 2, 0x60, 21, {}, true, {1, 1}, {1, 1}, 0x0105, 0x7818, 0, 3},
      {"life 8, mode 3", 8, 3, 0x60, 21, {}, true, {1, 1}, {0, 0}, 0x0105, 0x7818, 0, 3},
      {"dark far edge", 100, 1, 0x20, 21, {}, true, {1, 1}, {0, 0}, 0x0105, 0x7818, 1, 1},
      {"additive", 100, 0, 0x20, 21, {}, true, {1, 1}, {1, 1}, 0x0105, 0x7818, 1, 1},
      {"slot without a page", 100, 0, 0x40, 5, {}, true, {1, 1}, {1, 1}, 0x0000, 0x7808, 1, 2},
      {"slot without a texture", 100, 0, 0x40, 6, {}, true, {1, 1}, {1, 1}, 0, 0, 1, 2},
      {"slot 32", 100, 0, 0x00, 32, {}, true, {1, 1}, {1, 1}, 0, 0, 1, 0},
      {"inactive", 0, 0, 0x60, 21, {}, false, {}, {}, 0, 0, 0, 0},
      {"reach", 100, 0, 0x60, 21, {EDGE, -EDGE, EDGE}, true, {1, 1}, {1, 1}, 0x0105, 0x7818, 0, 3},
      {"beyond it", 100, 0, 0x60, 21, {0, EDGE + 1, 0}, false, {}, {}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FxScene scene;
    // The reach is measured from this eye, in world units, and not from the camera transform
    // handed to the call.
    scene.eye = {0, 0, 0};
    FxQuad q = effect_record(c.origin);
    set_u16(q, 42, static_cast<std::uint16_t>(c.life));
    q.bytes[47] = c.mode;
    set_u16(q, 40, c.flags);
    q.bytes[44] = c.slot;
    scene.quads.push_back(q);
    const auto prims = prims_of(scene, &tables);
    if (!c.drawn) {
      EXPECT_TRUE(prims.empty());
      continue;
    }
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(prims[0].corners[0].r, c.near_colour[0]);
    EXPECT_EQ(prims[0].corners[1].r, c.near_colour[1]);
    EXPECT_EQ(prims[0].corners[2].r, c.far_colour[0]);
    EXPECT_EQ(prims[0].corners[3].r, c.far_colour[1]);
    EXPECT_EQ(prims[0].tpage, c.tpage);
    EXPECT_EQ(prims[0].clut, c.clut);
    EXPECT_EQ(prims[0].semi, c.semi);
    EXPECT_EQ(prims[0].abr, c.abr);
  }
}

TEST(EffectsScenePrims, QuarteredRecordsMirrorTheTextureAboutTheCentre) {
  const FxTables tables = fxtest::fx_tables();
  FxScene scene;
  FxQuad q = effect_record();
  q.bytes[47] = 0x80;
  // An odd corner: (-15, 0, -16) makes the midpoints round toward zero.
  set_u16(q, 0, static_cast<std::uint16_t>(-15));
  // Midpoint x between -15 and 16 is 0.5 and becomes 0; between -15 and -16 it is -15.5 and
  // becomes -15. Rounding down would give -16 there and move an edge shared by two quarters.
  scene.quads.push_back(q);
  const auto prims = prims_of(scene, &tables);
  ASSERT_EQ(prims.size(), 4u);
  // Turns record offsets into engine positions: 32 world units per step, 4096 per engine unit, z
  // negated. An offset of 16 is 0.125.
  const auto at = [](float x, float z) { return glm::vec3(x * 32 / 4096, 0, -z * 32 / 4096); };
  // Record corners around: (-15, -16), (16, -16), (16, 16), (-16, 16); midpoints (0, -16),
  // (16, 0), (0, 16), (-15, 0) and the centre (0, 0).
  const std::array<std::array<glm::vec3, 4>, 4> expected{{
      {at(-15, -16), at(0, -16), at(-15, 0), at(0, 0)},
      {at(16, -16), at(0, -16), at(16, 0), at(0, 0)},
      {at(16, 16), at(0, 16), at(16, 0), at(0, 0)},
      {at(-16, 16), at(0, 16), at(-15, 0), at(0, 0)},
  }};
  // Quarter i starts at record corner i, with corner 1 along x and corner 2 along z from it.
  // Quarters 1 and 3 thus wind opposite to 0 and 2, which matters to code that culls by facing.
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    for (std::size_t k = 0; k < 4; ++k) expect_near(position(prims[i].corners[k]), expected[i][k]);
    // Every quarter: (u, v) at its outer corner, (ue, ve) at the centre, ue along its u edge.
    EXPECT_EQ(prims[i].corners[0].u, 8.0f);
    EXPECT_EQ(prims[i].corners[0].v, 16.0f);
    EXPECT_EQ(prims[i].corners[1].u, 39.0f);
    EXPECT_EQ(prims[i].corners[1].v, 16.0f);
    EXPECT_EQ(prims[i].corners[2].u, 8.0f);
    EXPECT_EQ(prims[i].corners[2].v, 31.0f);
    EXPECT_EQ(prims[i].corners[3].u, 39.0f);
    EXPECT_EQ(prims[i].corners[3].v, 31.0f);
  }
}

// A flat decal at `origin` in slot 20, facing up.
ShadowRec decal(const FxTables& tables, std::array<std::int32_t, 3> origin) {
  return kartfx_decal_rec(tables, origin, std::nullopt, 4, 128, 128, 0);
}

// Player 1's camera block above the origin, looking along +z.
FxCamBlock camera_block() {
  FxCamBlock block;
  block.valid = true;
  // World y grows downward, so -4096 is one engine unit above the origin; the eye is also one unit
  // behind it. The matrix below is the identity with 4096 as 1.0.
  block.pose.eye = {0, -4096, -4096};
  block.pose.matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  return block;
}

TEST(EffectsScenePrims, DecalsAreCulledOutsideTheWindow) {
  FxTables tables = fxtest::fx_tables();
  // The window reaches 0x30000 from the block's eye on each axis, edge included. With the eye at z
  // -4096, a decal at z 0x2F000 is exactly 0x30000 away and still inside; y 0x31000 is 0x32000
  // away and culled.
  FxScene scene;
  // In the window: drawn; the second deep enough to fade out, so no primitive results.
  scene.decals = {decal(tables, {-0x30000, 0, 0}), decal(tables, {0, 0, 0x2F000}),
                  decal(tables, {0x30001, 0, 0}), decal(tables, {0, 0x31000, 0})};
  ShadowRec unscaled = decal(tables, {0, 0, 0});
  unscaled.scale = 0;
  scene.decals.push_back(unscaled);
  ShadowRec far_slot = decal(tables, {0, 0, 0});
  // One past the last entry: there are 32 texture slots, 0 to 31. Such a decal must be skipped
  // without reading the table.
  far_slot.slot = 32;
  scene.decals.push_back(far_slot);
  ShadowRec pageless = decal(tables, {0, 0, 0});
  pageless.slot = 7;
  tables.tex_slots[7].state = 0;
  scene.decals.push_back(pageless);

  ::setenv("GWR_FX_DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  const auto prims = prims_of(scene, &tables, {}, camera_block());
  // The capture is ended and the variable removed before the first ASSERT, which returns from the
  // test on failure and would otherwise leave both in force for later tests. Of the three decals
  // at the origin, one logs a line and two are skipped silently.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("GWR_FX_DEBUG");
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(prims[0].texture, 1);
  EXPECT_EQ(prims[0].semi, 1);
  EXPECT_TRUE(prims[0].ground_normal.has_value());
  EXPECT_EQ(err,
            "decal drawn true at [-196608, 0, 0]\n"
            "decal drawn false at [0, 0, 192512]\n"
            "decal culled at [196609, 0, 0] eye [0, -4096, -4096]\n"
            "decal culled at [0, 200704, 0] eye [0, -4096, -4096]\n"
            "decal culled at [0, 0, 0] eye [0, -4096, -4096]\n");

  // Without a camera block there are no decals, and without debug no lines.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(prims_of(scene, &tables).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(EffectsScenePrims, WithoutTablesOnlySpritesAndLines) {
  const FxTables tables = fxtest::fx_tables();
  FxScene scene;
  scene.sprites.push_back(sprite());
  scene.lines.push_back(line({0, 0, 0}, {4096, 0, 0}));
  scene.decals.push_back(decal(tables, {0, 0, 0}));
  scene.quads.push_back(effect_record());
  KartFxPoly poly;
  poly.quad = 1;
  poly.verts = {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}};
  scene.kart_polys.push_back(poly);

  // The camera block is filled in here, so the decal is missing because of the null tables and not
  // for want of a camera.
  const auto bare = prims_of(scene, nullptr, {}, camera_block());
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].texture, 1);  // the sprite
  EXPECT_EQ(bare[1].texture, 0);  // the line

  // With the tables: decal, sprite, line, kart polygon, effect record, in that order.
  const auto full = prims_of(scene, &tables, {}, camera_block());
  ASSERT_EQ(full.size(), 5u);
  EXPECT_TRUE(full[0].ground_normal.has_value());
  // Sprites and lines must come out identical with and without tables, so whole primitives are
  // compared.
  EXPECT_EQ(full[1], bare[0]);
  EXPECT_EQ(full[2], bare[1]);
  // A ground_eps of -1 is what tells the kart polygon apart here; the effect record after it is
  // recognised by its palette, slot 21 plus offset 3.
  EXPECT_EQ(full[3].ground_eps, -1.0f);
  EXPECT_EQ(full[4].clut, 0x7800 + 21 + 3);
}

// A world with player 1's chase camera, optionally player 2's, and a scene of one sprite per view.
struct PrimsWorld : engine::World {
  PrimsWorld() {
    insert_resource(FxPrims{});
    // The tables must go in before the decal is built below, since it reads them back from the
    // world.
    insert_resource(fxtest::fx_tables());
    RaceRes race;
    race.pose.cam_present = 1;
    race.pose.cam = camera_block().pose;
    // Player 2's pose is filled in but its present flag is not set here; the flag decides whether
    // the pose counts, and split_screen() raises it. No camera entity is spawned either, so each
    // test adds its own.
    race.pose.cam2 = camera_block().pose;
    insert_resource(std::move(race));
    FxScene scene;
    scene.sprites.push_back(sprite());
    scene.decals.push_back(decal(resource<FxTables>(), {0, 0, 0}));
    insert_resource(std::move(scene));
  }
  void split_screen() {
    resource_mut<RaceRes>().pose.cam2_present = 1;
    auto second = std::make_unique<FxScene>();
    // Two sprites here against one in the first view, so the totals show which view was drawn: 2
    // primitives for player 1, 3 for player 2, each with one decal.
    second->sprites = {sprite(), sprite()};
    second->decals.push_back(decal(resource<FxTables>(), {0, 0, 0}));
    resource_mut<FxScene>().second_view = std::move(second);
  }
  // Each run appends to the list without clearing it, so tests clear it themselves when they want
  // fresh counts. The result refers to the live resource and changes with the next run or clear.
  const std::vector<FxPrim>& run() {
    effects_to_prims(*this);
    return resource<FxPrims>().prims;
  }
};

TEST(EffectsToPrims, OneViewNeedsExactlyOneChaseCamera) {
  PrimsWorld w;
  EXPECT_TRUE(w.run().empty());
  w.spawn(engine::Transform{}, ChaseCamera{});
  w.resource_mut<FxPrims>().prims.push_back(FxPrim{});  // earlier producers' records stay
  const auto& prims = w.run();
  // One record from before, then the decal and the sprite of the single view.
  ASSERT_EQ(prims.size(), 3u);
  EXPECT_EQ(prims[1].exclusive, 0);
  EXPECT_EQ(prims[2].exclusive, 0);
  EXPECT_EQ(prims[2].view, 0);
  w.spawn(engine::Transform{}, ChaseCamera{});
  // With two chase cameras the view is ambiguous and nothing is added, so the count stays at 3.
  EXPECT_EQ(w.run().size(), 3u);
}

TEST(EffectsToPrims, SplitScreenKeepsEachViewToItsPlayer) {
  PrimsWorld w;
  w.split_screen();
  w.spawn(engine::Transform{}, ChaseCamera{});
  // No second camera yet: the first view alone, shared.
  EXPECT_EQ(w.run().size(), 2u);
  EXPECT_EQ(w.resource<FxPrims>().prims[0].exclusive, 0);
  w.resource_mut<FxPrims>().prims.clear();

  engine::Transform cam2;
  cam2.translation = {0, 5, 0};
  w.spawn(cam2, ChaseCamera2{});
  const auto& prims = w.run();
  ASSERT_EQ(prims.size(), 5u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(prims[i].view, FX_VIEW_CHASE);
    EXPECT_EQ(prims[i].exclusive, 1);
  }
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(prims[i].view, FX_VIEW_CHASE2);
    EXPECT_EQ(prims[i].exclusive, 1);
  }
  // Player 2's decal is drawn from player 2's camera block: without it, none.
  w.resource_mut<FxPrims>().prims.clear();
  w.resource_mut<RaceRes>().pose.cam2_present = 0;
  // Player 1 still gives a decal and a sprite, player 2 now just the two sprites: 4 in all. The
  // missing block costs the decal, not the view.
  EXPECT_EQ(w.run().size(), 4u);
}

TEST(EffectsToPrims, NothingWithoutTheResources) {
  PrimsWorld w;
  w.spawn(engine::Transform{}, ChaseCamera{});
  w.remove_resource<FxScene>();
  EXPECT_TRUE(w.run().empty());
  // A fresh scene has no second view, so the run below takes the single-view path.
  w.insert_resource(FxScene{});
  // Unlike the scene, the race resource is not required: without it the run goes on and leaves out
  // the decals.
  w.remove_resource<RaceRes>();
  w.resource_mut<FxScene>().sprites.push_back(sprite());
  w.resource_mut<FxScene>().decals.push_back(decal(w.resource<FxTables>(), {0, 0, 0}));
  EXPECT_EQ(w.run().size(), 1u);  // no camera block: the sprite only
}

}  // namespace
}  // namespace fxprims_test
}  // namespace gw::game
