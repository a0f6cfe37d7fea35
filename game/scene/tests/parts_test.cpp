/*
 * Checks how a parts model of a course becomes camera-facing quads, and how those quads become
 * effect records for each view. The setup tests build a course in memory, parse it, pass one
 * object to `parts_setup` and compare the resolved quads. The update tests mostly use a hand-made
 * object from `one_quad`: `Views` spawns it beside one or two chase cameras, and `parts_update`
 * writes into the FxPrims resource. Cameras and objects have to be spawned before `run`, which
 * hands back a copy of the records. The last test pins the text form of a billboard.
 */
#include "scene/parts.hpp"

#include <gtest/gtest.h>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/frame.hpp"
#include "scene/tests/dat_fixture.hpp"
#include "testkit/dat_models.hpp"

namespace gw::game {
namespace parts_test {
namespace {

using testkit::DatBuilder;
using testkit::DatPartFields;

// Each entry holds a present word, a page, a palette and a fixed-palette mark. Slots left at zero
// count as absent, which the test with flags 0x04 relies on.
std::array<DatTexEntry, 32> tex_table() {
  std::array<DatTexEntry, 32> t{};
  t[1] = {1, 0x0105, 0x7800, 0};
  t[2] = {1, 0x0106, 0x7900, 1};  // fixed palette
  t[3] = {3, 0x0107, 0x7A00, 0};  // present word not exactly 1
  return t;
}

// The low five bits of `flags` pick the texture entry and bits 0x60 the blend mode, so 0x21 is
// entry 1 with blend 1. The first texel is a parameter because the palette cell is derived from
// it.
DatPartFields prim(std::uint16_t flags, std::array<std::uint8_t, 2> uv0 = {200, 70}) {
  DatPartFields f;
  f.offsets = {{{-8, -16}, {8, -16}, {-8, 16}, {8, 16}}};
  f.uvs = {{uv0, {16, 0}, {0, 16}, {16, 16}}};
  f.colours = {{{128, 64, 255}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  f.bias = -12;
  f.flags = flags;
  return f;
}

struct PartsCourse {
  assets::CourseDat dat;
};

// One object per layer, both on a parts model of two points: point 0 carries the listed
// primitives, point 1 one primitive of entry 1.
assets::CourseDat course(std::uint8_t kind_byte, std::vector<DatPartFields> prims,
                         std::array<std::uint16_t, 3> scale = {8192, 2048, 4096},
                         std::array<std::uint16_t, 3> angles = {}) {
  testkit::DatPartsModel parts;
  // Point 0 differs on each axis and has one negative value, so a swapped or negated axis shows up
  // in the centres.
  parts.points = {{100, -200, 300}, {0, 64, 0}};
  parts.records.resize(2);
  for (const auto& p : prims) parts.records[0].push_back(testkit::dat_part_record(p));
  parts.records[1].push_back(testkit::dat_part_record(prim(1)));
  DatBuilder b;
  const std::size_t m = b.add_parts(parts);
  // The descriptor gets its own scale from the same bit 0x08 that the objects carry, so the two
  // agree: 0x0A has a scale, 0x02 has none.
  const bool scaled = (kind_byte & 0x08) != 0;
  const std::size_t d = b.add_descriptor({{1000, 2000, -3000}, angles, scaled, scale, {}, 0, m});
  // Both objects share one descriptor, so any difference between them in a test comes from the
  // layer alone.
  b.add_object(0, {{0, 0, 0}, 0, kind_byte, 0, d});
  b.add_object(1, {{0, 0, 0}, 0, kind_byte, 0, d});
  return test::parse(b);
}

// Object 0 lies on layer 0 and object 1 on layer 1. The result is empty when the object does not
// resolve to a parts model.
std::optional<PartsObj> setup(const assets::CourseDat& c, std::size_t object = 0,
                              float push = 0.25f) {
  return parts_setup(c, c.objects.at(object), test::sine_table(), tex_table(), push);
}

// Expected centres go through the same conversion as the code under test, so they can be written
// as whole game units and compared exactly.
glm::vec3 centre_of(std::int32_t x, std::int32_t y, std::int32_t z) {
  const auto p = psx_position({x, y, z});
  return {p[0], p[1], p[2]};
}

// The accepted bytes here give 2 under AND 6, and bit 0 then separates kind 2 from kind 3: 0x0B
// gives 2, and its bit 0 makes it kind 3. Scales are over 4096, so {8192, 2048, 4096} becomes a
// size of 2.0 by 0.5; the third value has no place in a flat quad.
TEST(PartsSetup, KindsAndOwnScale) {
  struct Case {
    std::uint8_t kind_byte;
    std::optional<std::uint8_t> kind;
    std::array<float, 2> size;
  };
  const Case cases[] = {
      {0x0A, 2, {2.0f, 0.5f}},          // kind 2 with its own scale
      {0x02, 2, {1.0f, 1.0f}},          // kind 2 without
      {0x0B, 3, {1.0f, 1.0f}},          // kind 3 never scales
      {0x03, 3, {1.0f, 1.0f}},
      {0x06, std::nullopt, {1, 1}},     // AND 6 gives 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind byte " << int{c.kind_byte});
    // Kind byte 6 names no model kind in the file: write it as 2, then change it in memory.
    auto dat = course(c.kind_byte == 0x06 ? 0x02 : c.kind_byte, {prim(1)});
    dat.objects[0].flags = c.kind_byte;
    const auto obj = setup(dat);
    ASSERT_EQ(obj.has_value(), c.kind.has_value());
    // The assertion also passes when both sides are empty, so this case has to leave before `obj`
    // is read.
    if (!obj) continue;
    EXPECT_EQ(obj->kind, *c.kind);
    EXPECT_EQ(obj->size, c.size);
    EXPECT_EQ(obj->push, 0.25f);
    EXPECT_EQ(obj->dat_layer, 0);
    // One quad from each of the two points.
    EXPECT_EQ(obj->quads.size(), 2u);
  }
}

// The kind byte is not enough by itself: the descriptor must also lead to a parts model. With a
// mesh behind it the setup returns an empty result.
TEST(PartsSetup, NoPartsModelGivesNothing) {
  testkit::DatMeshModel mesh;
  mesh.vertices = {{0, 0, 0, 0}};
  DatBuilder b;
  const std::size_t m = b.add_mesh(mesh);
  const std::size_t d = b.add_descriptor({{}, {}, false, {}, {}, 0, m});
  b.add_object(0, {{0, 0, 0}, 0, 0x01, 0, d});
  auto dat = test::parse(b);
  dat.objects[0].flags = 0x02;  // a parts kind byte on a mesh model
  EXPECT_EQ(setup(dat), std::nullopt);
}

// Blend is bits 0x60 shifted down by five, so 0x21 gives 1 and 0x61 gives 3, and blend 3 turns
// semi-transparency off. The palette is the entry's value plus the cell offset: 0x7800 + 7 =
// 0x7807. Kind 2 leaves a fixed palette at 0x7900, while kind 3 still adds the 7.
TEST(PartsSetup, PagePaletteBlendAndSemi) {
  struct Case {
    const char* name;
    std::uint8_t kind_byte;
    std::uint16_t flags;
    std::optional<PartQuad> want;  // only the texture fields are compared
  };
  const auto tex = [](std::uint16_t tpage, std::uint16_t clut, std::uint8_t semi,
                      std::uint8_t abr) {
    PartQuad q;
    q.tpage = tpage;
    q.clut = clut;
    q.semi = semi;
    q.abr = abr;
    return std::optional<PartQuad>(q);
  };
  // First texel (200, 70): palette cell offset 4 x 1 + 3.
  const Case cases[] = {
      {"entry 1, blend 0", 0x02, 0x01, tex(0x0105, 0x7807, 1, 0)},
      {"entry 1, blend bits 0x20", 0x02, 0x21, tex(0x0105, 0x7807, 1, 1)},
      {"entry 1, both blend bits: opaque, abr 3", 0x02, 0x61, tex(0x0105, 0x7807, 0, 3)},
      {"fixed palette, kind 2", 0x02, 0x02, tex(0x0106, 0x7900, 1, 0)},
      {"fixed palette ignored by kind 3", 0x03, 0x02, tex(0x0106, 0x7907, 1, 0)},
      {"entry absent", 0x02, 0x04, std::nullopt},
      {"present word 3", 0x02, 0x03, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto obj = setup(course(c.kind_byte, {prim(c.flags)}));
    ASSERT_TRUE(obj.has_value());
    // An unusable entry drops its own primitive and not the whole object: the quad of point 1,
    // which uses entry 1, remains.
    ASSERT_EQ(obj->quads.size(), c.want ? 2u : 1u);
    if (!c.want) continue;
    const PartQuad& q = obj->quads[0];
    EXPECT_EQ(q.tpage, c.want->tpage);
    EXPECT_EQ(q.clut, c.want->clut);
    EXPECT_EQ(q.semi, c.want->semi);
    EXPECT_EQ(q.abr, c.want->abr);
    // The flag word is kept as it was stored, including the bits already decoded into the other
    // fields.
    EXPECT_EQ(q.flags, c.flags);
  }
}

// Compares a whole quad, then checks the same model on the far layer. Here 1000 + 100, 2000 - 200
// and -3000 + 300 give the near centre.
TEST(PartsSetup, QuadFieldsAndCentres) {
  const auto dat = course(0x02, {prim(1)});
  const auto near = setup(dat, 0);
  const auto far = setup(dat, 1);
  ASSERT_TRUE(near && far);
  // Fields not set below, such as `abr`, are expected to hold their defaults, since the comparison
  // covers the whole quad.
  PartQuad want;
  want.centre = centre_of(1100, 1800, -2700);  // point + descriptor position (no rotation)
  want.offsets = {{{-8, -16}, {8, -16}, {-8, 16}, {8, 16}}};
  want.uvs = {{{200, 70}, {16, 0}, {0, 16}, {16, 16}}};
  want.colours = {{{128, 64, 255}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  want.bias = -12;
  want.flags = 1;
  want.tpage = 0x0105;
  want.clut = 0x7807;
  want.semi = 1;
  EXPECT_EQ(near->quads[0], want);
  EXPECT_EQ(far->dat_layer, 1);
  // The factor of four applies to the sum of position and point, not to the point alone: 4 x 1100
  // = 4400.
  EXPECT_EQ(far->quads[0].centre, centre_of(4400, 7200, -10800));
  EXPECT_EQ(near->quads[1].centre, centre_of(1000, 2064, -3000));
}

// Angles count 4096 to a full turn, so 1024 is a quarter. The point is turned first and the
// position added afterwards: (100, -200, 300) becomes (300, -200, -100).
TEST(PartsSetup, RotatedDescriptorTurnsThePartPoints) {
  // A quarter turn about y: rows (0, 0, 1), (0, 1, 0), (-1, 0, 0).
  const auto obj = setup(course(0x02, {prim(1)}, {}, {0, 1024, 0}));
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->quads[0].centre, centre_of(1000 + 300, 2000 - 200, -3000 - 100));
}

// The primitive lists still have two parts while the points have one. The part without a point is
// passed over and the rest of the object survives.
TEST(PartsSetup, PartIndexOutsideThePointListIsSkipped) {
  auto dat = course(0x02, {prim(1)});
  dat.parts.begin()->second.points.pop_back();  // a damaged file: point 1 is gone
  const auto obj = setup(dat);
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->quads.size(), 1u);
}

// ---- parts_update ----------------------------------------------------------------------------

PartsObj one_quad(std::uint8_t kind, std::uint8_t layer = 0) {
  // Offsets and bias are multiples of 32, which stay exact in floating point after division by
  // 128. That lets the upright-camera test compare corners with plain equality.
  PartsObj obj;
  PartQuad q;
  q.centre = {1.0f, 2.0f, 3.0f};
  q.offsets = {{{-64, -32}, {64, -32}, {-64, 32}, {64, 32}}};
  q.uvs = {{{0, 0}, {15, 0}, {0, 31}, {15, 31}}};
  q.colours = {{{128, 128, 128}, {64, 64, 64}, {255, 0, 0}, {0, 0, 128}}};
  q.bias = -64;
  q.tpage = 0x0105;
  q.clut = 0x7807;
  q.semi = 1;
  q.abr = 2;
  obj.quads = {q};
  obj.kind = kind;
  obj.dat_layer = layer;
  obj.push = 0.25f;
  return obj;
}

// A small world for `parts_update`. Spawn the cameras and objects first, then call `run`.
struct Views {
  engine::World world;
  // Carries no Camera component, and records are still produced from it: the rotation in the
  // transform is what the quads need.
  void chase(const glm::quat& q) {
    engine::Transform t;
    t.rotation = q;
    world.spawn(ChaseCamera{}, t);
  }
  // An inactive second camera must not count as a second view, so the flag is left to the caller.
  void chase2(const glm::quat& q, bool active) {
    engine::Transform t;
    t.rotation = q;
    engine::render::Camera cam;
    cam.active = active;
    world.spawn(ChaseCamera2{}, t, cam);
  }
  // A missing EyeMask and a mask of 0 are different cases. With two views the first draws in both
  // and the second in neither, so the component is inserted only when a value is given.
  void object(PartsObj obj, std::optional<std::uint8_t> mask = std::nullopt,
              bool visible = true) {
    const auto e = world.spawn(std::move(obj), engine::InheritedVisibility{visible});
    if (mask) world.insert(e, EyeMask{*mask});
  }
  // Starts from an empty FxPrims, so records of an earlier call cannot leak into the result.
  std::vector<FxPrim> run() {
    world.insert_resource(FxPrims{});
    parts_update(world);
    return world.resource<FxPrims>().prims;
  }
};

// Offset (-64, -32) becomes (-0.5, 0.25): it is divided by 128 and y is flipped, because stored y
// points down. The bias then moves the corners by 0.5 against the viewing direction, from z 3 to
// 3.5.
TEST(PartsUpdate, RecordOfAKindTwoQuadUnderAnUprightCamera) {
  Views v;
  v.chase(glm::quat(1, 0, 0, 0));
  v.object(one_quad(2));
  const auto out = v.run();
  ASSERT_EQ(out.size(), 1u);
  const FxPrim& p = out[0];
  // right (1, 0, 0), up (0, 1, 0), forward (0, 0, -1); f = 1/128; bias -64 -> 0.5 toward +z.
  const glm::vec3 c{1.0f, 2.0f, 3.5f};
  const glm::vec3 want[4] = {c + glm::vec3(-0.5f, 0.25f, 0), c + glm::vec3(0.5f, 0.25f, 0),
                             c + glm::vec3(0.5f, -0.25f, 0), c + glm::vec3(-0.5f, -0.25f, 0)};
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(glm::vec3(p.corners[k].x, p.corners[k].y, p.corners[k].z), want[k]);
  }
  // Corner 2 takes the primitive's corner 3, corner 3 its corner 2.
  EXPECT_EQ(p.corners[2].u, 15.5f);
  EXPECT_EQ(p.corners[2].v, 31.5f);
  EXPECT_EQ(p.corners[2].b, 1.0f);
  // Colours are over 128 and not clamped, so 255 gives almost 2.
  EXPECT_EQ(p.corners[3].r, 255.0f / 128.0f);
  EXPECT_EQ(p.corners[1].r, 0.5f);
  // The centre is the unbiased one: z stays at 3 although the corners lie at 3.5.
  EXPECT_EQ(p.centre, glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(p.ground_normal, std::nullopt);
  EXPECT_EQ(p.ground_eps, -1.0f);
  EXPECT_EQ(p.ground_radius, 0.0f);
  // The object's push is taken off a base of 0.01, giving -0.24 here.
  EXPECT_EQ(p.depth_pull, 0.01f - 0.25f);
  EXPECT_EQ(p.texture, 1);
  EXPECT_EQ(p.tpage, 0x0105);
  EXPECT_EQ(p.clut, 0x7807);
  EXPECT_EQ(p.semi, 1);
  EXPECT_EQ(p.abr, 2);
  EXPECT_EQ(p.depth_test, 1);
  EXPECT_EQ(p.smooth, 1);
  EXPECT_EQ(p.triangle, 0);
  EXPECT_EQ(p.exclusive, 0);
  EXPECT_EQ(p.cull, 0);
  EXPECT_EQ(p.view, 0);
  EXPECT_EQ(p.layer, 0);
}

// Turns the camera about all three axes, so a quad built on the camera's own up vector would lean.
// The edges keep their sizes: 64 / 128 = 0.5 high and 128 / 128 = 1 wide.
TEST(PartsUpdate, KindThreeStaysUprightUnderARolledCamera) {
  const glm::quat q = glm::angleAxis(0.7f, glm::vec3(0, 1, 0)) *
                      glm::angleAxis(0.5f, glm::vec3(1, 0, 0)) *
                      glm::angleAxis(0.4f, glm::vec3(0, 0, 1));
  Views v;
  v.chase(q);
  v.object(one_quad(3));
  const auto out = v.run();
  ASSERT_EQ(out.size(), 1u);
  const FxPrim& p = out[0];
  const auto at = [&](std::size_t k) {
    return glm::vec3(p.corners[k].x, p.corners[k].y, p.corners[k].z);
  };
  // The up edge (corner 3 to corner 0) is vertical; the bias is not used by kind 3.
  const glm::vec3 up_edge = at(0) - at(3);
  EXPECT_NEAR(up_edge.x, 0.0f, 1e-6f);
  EXPECT_NEAR(up_edge.z, 0.0f, 1e-6f);
  EXPECT_NEAR(up_edge.y, 0.5f, 1e-6f);
  const glm::vec3 across = at(1) - at(0);
  EXPECT_NEAR(across.y, 0.0f, 1e-6f);
  EXPECT_NEAR(glm::length(across), 1.0f, 1e-6f);
  // The mean height equals the centre's y of 2. Under this pitched camera a bias along the view
  // would have moved it.
  EXPECT_NEAR((at(0) + at(1) + at(2) + at(3)).y / 4.0f, 2.0f, 1e-6f);
}

// Two objects of two quads in one view give four records, grouped by object in spawn order, so
// index 2 is the first far quad. Distance from the origin and size both grow by four.
TEST(PartsUpdate, FarObjectsAreFourTimesLargerAndFarther) {
  const auto dat = course(0x02, {prim(1)});
  const auto near = setup(dat, 0);
  const auto far = setup(dat, 1);
  ASSERT_TRUE(near && far);
  Views v;
  v.chase(glm::angleAxis(0.3f, glm::vec3(0, 1, 0)));
  v.object(*near);
  v.object(*far);
  const auto out = v.run();
  ASSERT_EQ(out.size(), 4u);
  const FxPrim& n = out[0];
  const FxPrim& f = out[2];
  EXPECT_EQ(n.view, 0);
  EXPECT_EQ(f.view, 1);
  EXPECT_EQ(f.centre, 4.0f * n.centre);
  for (std::size_t k = 0; k < 4; ++k) {
    const glm::vec3 dn = glm::vec3(n.corners[k].x, n.corners[k].y, n.corners[k].z) - n.centre;
    const glm::vec3 df = glm::vec3(f.corners[k].x, f.corners[k].y, f.corners[k].z) - f.centre;
    EXPECT_NEAR(glm::length(df - 4.0f * dn), 0.0f, 1e-4f) << k;
  }
}

// The record's view is the layer for the first camera and 3 plus the layer for the second, so a
// far object in the second view gets 4. Mask bit 1 stands for the first view and bit 2 for the
// second. Masks take effect only while two views draw; then `exclusive` is 1 and the record
// belongs to that view alone.
TEST(PartsUpdate, ViewsAndEyeMasks) {
  struct Case {
    const char* name;
    bool second;         // player 2's chase camera exists
    bool second_active;  // and draws
    std::optional<std::uint8_t> mask;
    std::uint8_t layer;
    // (view, exclusive) of the records, in push order
    std::vector<std::pair<std::uint8_t, std::uint8_t>> want;
  };
  const Case cases[] = {
      {"one view, mask 1", false, false, 1, 0, {{0, 0}}},
      {"one view, mask 2", false, false, 2, 0, {{0, 0}}},
      {"one view, mask 0", false, false, 0, 1, {{1, 0}}},
      {"second camera inactive", true, false, 2, 0, {{0, 0}}},
      {"two views, mask 1", true, true, 1, 0, {{0, 1}}},
      {"two views, mask 2", true, true, 2, 0, {{3, 1}}},
      {"two views, mask 2, far", true, true, 2, 1, {{4, 1}}},
      {"two views, mask 3", true, true, 3, 0, {{0, 1}, {3, 1}}},
      {"two views, no mask, far", true, true, std::nullopt, 1, {{1, 1}, {4, 1}}},
      {"two views, mask 0", true, true, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Views v;
    v.chase(glm::quat(1, 0, 0, 0));
    if (c.second) v.chase2(glm::angleAxis(1.0f, glm::vec3(0, 1, 0)), c.second_active);
    v.object(one_quad(2, c.layer), c.mask);
    v.object(one_quad(2, c.layer), c.mask, false);  // hidden: never drawn
    const auto out = v.run();
    // Compared as an ordered list, so both the set of records and the push order are fixed.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> got;
    for (const FxPrim& p : out) got.emplace_back(p.view, p.exclusive);
    EXPECT_EQ(got, c.want);
  }
}

// The second camera is turned by one radian, so using the first camera's rotation for both views
// would give different corners.
TEST(PartsUpdate, SecondViewUsesItsOwnCamera) {
  Views v;
  v.chase(glm::quat(1, 0, 0, 0));
  const glm::quat q2 = glm::angleAxis(1.0f, glm::vec3(0, 1, 0));
  v.chase2(q2, true);
  v.object(one_quad(2));
  const auto out = v.run();
  ASSERT_EQ(out.size(), 2u);
  std::vector<FxPrim> alone;
  // Builds the quad directly with the second rotation. View and `exclusive` are set afterwards, as
  // they depend on the cameras in the world and not on the quad.
  parts_push_quads(alone, one_quad(2), q2);
  FxPrim want = alone[0];
  want.view = 3;
  want.exclusive = 1;
  EXPECT_EQ(out[1], want);
}

// No chase camera and two of them are handled alike: no records, rather than a choice of one of
// the two.
TEST(PartsUpdate, NothingWithoutExactlyOneChaseCamera) {
  for (int cameras : {0, 2}) {
    SCOPED_TRACE(cameras);
    Views v;
    for (int i = 0; i < cameras; ++i) v.chase(glm::quat(1, 0, 0, 0));
    v.object(one_quad(2));
    EXPECT_TRUE(v.run().empty());
  }
}

// Numbers print in decimal with their sign, so 0x0165 appears as 357 and 0x7807 as 30727.
// Byte-sized fields must print as numbers too, not as characters.
TEST(Billboard, TextForm) {
  Billboard b;
  b.pos = {-4096, 0, 123456};
  b.hw = 16;
  b.hh = -3;
  b.angle = 1024;
  b.anchor = 4;
  b.flat = true;
  b.u = 200;
  b.v = 7;
  b.uw = 31;
  b.vh = -31;
  b.tpage = 0x0165;
  b.clut = 0x7807;
  b.rgb = {128, 0, 255};
  b.semi = false;
  b.abr = 3;
  b.bias = -64;
  EXPECT_EQ(billboard_text(b),
            "Billboard { pos: [-4096, 0, 123456], hw: 16, hh: -3, angle: 1024, anchor: 4, "
            "flat: true, u: 200, v: 7, uw: 31, vh: -31, tpage: 357, clut: 30727, "
            "rgb: [128, 0, 255], semi: false, abr: 3, bias: -64 }");
}

}  // namespace
}  // namespace parts_test
}  // namespace gw::game
