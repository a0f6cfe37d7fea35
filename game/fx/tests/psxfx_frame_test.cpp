/*
 * Tests the route of effect primitives from a pushed list to draws, using hand-built data and no
 * drawing. psxfx_view_order picks and sorts the records one view may show, and psxfx_build_view
 * turns them into a flat float array plus batches, adding the page images it needs to the shared
 * FxPages. psxfx_prepare_frame yields such draws for cameras in a world that already carry a
 * PsxFxView, then empties the list. psxfx_tag_views supplies that number from a camera's markers,
 * so it has to run first. The remaining tests check pure helpers: formats, blend states, the view
 * uniform, settings and shader variants.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/app/transform.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/frame.hpp"
#include "fx/psxfx.hpp"
#include "scene/parts.hpp"

namespace gw::game {
namespace psxfx_frame_test {
namespace {

// Comparisons with NaN are false, so a NaN in a centre, corner or normal shows which way a sort or
// a test falls when its input has no order.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A flat quad facing +z (towards an eye on +z) centred at depth z.
FxPrim quad(float z, std::uint8_t view = 0) {
  FxPrim p;
  // Each corner is texture u and v, then x, y and z, then colour. The corners run in rows, not
  // around the rim, so 1 and 2 are opposite ends of a diagonal.
  p.corners[0] = {0, 0, -1, -1, z, 1, 1, 1};
  p.corners[1] = {8, 0, 1, -1, z, 1, 1, 1};
  p.corners[2] = {0, 8, -1, 1, z, 1, 1, 1};
  p.corners[3] = {8, 8, 1, 1, z, 1, 1, 1};
  p.centre = {0, 0, z};
  p.view = view;
  return p;
}

// At z = 10 looking along -z, a quad at depth z has the sort key 10 - z; the expected orders below
// follow from that.
const FxEye EYE{{0, 0, 10}, {0, 0, -1}};

// The source must stay the last member: members are initialised in declaration order, and it works
// on the three above it. Pages made through the source show up in fx, which is how the tests find
// them.
struct Fixture {
  FxPages fx;
  VramTextures vram = vramtex_create({});
  ImageStore images;
  FxPageSource source{fx, vram, images, true};
};

// Reads one float of one vertex. The fields used here are 0 for x, 6 for the flags held as a
// float, 7 for the colour scale, 11 for alpha, 15 for the ground eps and 18 onwards for the ground
// normal.
float vert(const FxViewDraws& d, std::size_t vertex, std::size_t field) {
  return d.verts[vertex * FX_VERTEX_FLOATS + field];
}

// All records lie at the same depth, so the expected lists show acceptance alone, in push order.
TEST(PsxfxPrepare, AcceptanceAndCulling) {
  std::vector<FxPrim> list = {quad(0, 0), quad(0, 1), quad(0, 3), quad(0, 0), quad(0, 0)};
  list[3].exclusive = 1;
  // The edges from corner 0 to corners 1 and 2 are (2, 0, 0) and (0, 2, 0); their cross product
  // (0, 0, 4) points at the eye.
  list[4].cull = 1;  // faces the eye: kept
  FxPrim back = quad(0, 0);
  back.cull = 1;
  std::swap(back.corners[1], back.corners[2]);  // faces away: dropped
  list.push_back(back);
  FxPrim line = quad(0, 0);
  line.cull = 1;
  line.corners[2] = {0, 0, 3, -1, 0, 1, 1, 1};  // collinear corners: zero normal survives
  list.push_back(line);
  FxPrim nan = quad(0, 0);
  nan.cull = 1;
  nan.corners[0].x = NaN;
  list.push_back(nan);
  // Record 7 is missing because a NaN normal fails the facing test, while the zero normal of
  // record 6 passes it.
  EXPECT_EQ(psxfx_view_order(list, 0, EYE), (std::vector<std::uint32_t>{0, 3, 4, 6}));
  // View 3 shows its own records and also those of view 0, except record 3, which is exclusive to
  // the view it names.
  EXPECT_EQ(psxfx_view_order(list, 3, EYE), (std::vector<std::uint32_t>{0, 2, 4, 6}));
  // View 4 borrows from view 1 in the same way.
  EXPECT_EQ(psxfx_view_order(list, 4, EYE), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(psxfx_view_order(list, 1, EYE), (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(psxfx_view_order(list, 2, EYE).empty());
}

// One shared record can need a different place in each view. From z = 10 the keys are 10 and 5, so
// record 0 is farther; from z = -10 they are 10 and 15, so record 1 is.
TEST(PsxfxPrepare, NonExclusiveRecordSortedByEachViewsOwnEye) {
  const std::vector<FxPrim> list = {quad(0), quad(5)};
  EXPECT_EQ(psxfx_view_order(list, 0, EYE), (std::vector<std::uint32_t>{0, 1}));
  const FxEye behind{{0, 0, -10}, {0, 0, 1}};
  EXPECT_EQ(psxfx_view_order(list, 3, behind), (std::vector<std::uint32_t>{1, 0}));
}

TEST(PsxfxPrepare, SortByLayerThenFarthestThenPushOrder) {
  std::vector<FxPrim> list = {quad(5), quad(-50), quad(5), quad(0), quad(-100), quad(0)};
  list[4].layer = -1;  // however far, before every layer-0 record
  list[0].centre.z = NaN;
  list[5].centre.z = NaN;
  list[3].depth_pull = 6.0f;  // pulled toward the eye: key 4, after key 5 (list 2)
  // Within layer 0 the keys are 60 for record 1, 5 for record 2 and 10 - 6 = 4 for record 3. The
  // NaN keys of records 0 and 5 go last, in push order.
  EXPECT_EQ(psxfx_view_order(list, 0, EYE), (std::vector<std::uint32_t>{4, 1, 2, 3, 0, 5}));
  list[3].depth_pull = 0.0f;
  // Without the pull, record 3 has key 10 and moves ahead of record 2.
  EXPECT_EQ(psxfx_view_order(list, 0, EYE), (std::vector<std::uint32_t>{4, 1, 3, 2, 0, 5}));
  std::vector<FxPrim> equal = {quad(1), quad(1), quad(1)};
  EXPECT_EQ(psxfx_view_order(equal, 0, EYE), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(PsxfxPrepare, VerticesAndBatches) {
  Fixture f;
  std::vector<FxPrim> list = {quad(-2), quad(-1), quad(0)};
  list[1].texture = 1;
  list[1].tpage = 0x1A5;  // blend bits set: same page as 0x185
  list[1].semi = 1;
  list[1].abr = 3;
  list[2].texture = 1;
  list[2].tpage = 0x185;
  list[2].triangle = 1;
  PsxFxSettings settings{0, 0};
  const FxViewDraws d = psxfx_build_view(list, 0, EYE, settings, f.source);
  // The plain quad gives 6 vertices, the textured semi-transparent quad 12 because it is drawn
  // twice, and the triangle 3.
  ASSERT_EQ(d.verts.size(), (6 + 12 + 3) * FX_VERTEX_FLOATS);
  const ImageHandle white = *f.fx.white;
  // 0x1A5 and 0x185 differ only in bit 0x20. If the blend bits stayed in the key, the same page
  // would be built twice.
  ASSERT_EQ(f.fx.pages.size(), 1u);
  const ImageHandle page = f.fx.pages.begin()->second;
  // The opaque six of the semi quad cannot join the white batch; its second six open a batch of
  // mode 4; the plain triangle after them opens another (mode 0).
  const std::vector<FxBatch> want = {{white, white, 0, 6, 0},
                                     {page, page, 6, 6, 0},
                                     {page, page, 12, 6, 4},
                                     {page, page, 18, 3, 0}};
  EXPECT_EQ(d.batches, want);
  EXPECT_EQ(vert(d, 0, 6), 0.0f);
  // The two passes split the texels between them: the first keeps the opaque ones, the second the
  // semi-transparent ones, so each pass can have its own blend mode.
  EXPECT_EQ(vert(d, 6, 6), float(FX_TEXTURED | FX_OPAQUE_TEXELS));
  EXPECT_EQ(vert(d, 12, 6), float(FX_TEXTURED | FX_SEMI_TEXELS));
  // Blend mode 4 adds at full strength, so the quarter has to come from the vertex scale.
  EXPECT_EQ(vert(d, 12, 7), 0.25f);
  EXPECT_EQ(vert(d, 12, 11), 1.0f);
  // Quad corner order 0, 1, 2, 1, 3, 2 (x of corners: -1, 1, -1, 1).
  const float xs[6] = {-1, 1, -1, 1, 1, -1};
  // The triangles 0, 1, 2 and 1, 3, 2 share a diagonal and wind the same way.
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(vert(d, k, 0), xs[k]) << k;
  EXPECT_EQ(vert(d, 0, 3), 1.0f);
  EXPECT_EQ(vert(d, 0, 15), -1.0f);  // ground eps
  // A second plain quad of the same page and mode after the triangle extends its batch.
  list.push_back(quad(1));
  list.back().texture = 1;
  list.back().tpage = 0x185;
  // The new quad has key 9 against the triangle's 10, so it is drawn last and directly follows it:
  // 3 + 6 = 9 vertices from 18.
  const FxViewDraws e = psxfx_build_view(list, 0, EYE, settings, f.source);
  EXPECT_EQ(e.batches.back(), (FxBatch{page, page, 18, 9, 0}));
}

// With semi at 1 the mode is abr + 1; with semi at 0 or 2 it is 0 whatever abr says. Rate 0 halves
// through alpha and rate 3 quarters through the scale. An untextured quad has no texels to split,
// so it gives one batch.
TEST(PsxfxPrepare, SubDrawTable) {
  struct Case {
    std::uint8_t semi, abr;
    float scale, alpha;
    std::uint8_t mode;
  };
  const Case cases[] = {{0, 2, 1.0f, 1.0f, 0},  {1, 0, 1.0f, 0.5f, 1}, {1, 1, 1.0f, 1.0f, 2},
                        {1, 2, 1.0f, 1.0f, 3},  {1, 3, 0.25f, 1.0f, 4}, {2, 1, 1.0f, 1.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.semi) << " " << int(c.abr));
    Fixture f;
    FxPrim p = quad(0);
    p.semi = c.semi;
    p.abr = c.abr;
    const FxViewDraws d = psxfx_build_view(std::vector{p}, 0, EYE, PsxFxSettings{}, f.source);
    ASSERT_EQ(d.batches.size(), 1u);
    EXPECT_EQ(d.batches[0].mode, c.mode);
    EXPECT_EQ(vert(d, 0, 7), c.scale);
    EXPECT_EQ(vert(d, 0, 11), c.alpha);
    EXPECT_EQ(vert(d, 0, 6), float(FX_DEPTH));  // depth_test_all
  }
}

// Equal depths keep the push order, so each quad's vertices start at 6 times its index. The last
// two are both untextured and share a batch, which makes three.
TEST(PsxfxPrepare, SmoothPlaneAndDepthFlags) {
  Fixture f;
  std::vector<FxPrim> list = {quad(0), quad(0), quad(0), quad(0)};
  list[0].smooth = 1;  // untextured: neither filtered page nor SMOOTH
  list[0].ground_normal = glm::vec3(0, -2, 0);  // downward: ignored
  list[1].texture = 1;
  list[1].smooth = 1;
  list[1].depth_test = 1;
  list[1].ground_normal = glm::vec3(3, 4, 0);
  list[2].ground_normal = glm::vec3(0, 0, 0);
  list[3].ground_normal = glm::vec3(NaN, 1, 0);
  const FxViewDraws d = psxfx_build_view(list, 0, EYE, PsxFxSettings{0, 0}, f.source);
  ASSERT_EQ(d.batches.size(), 3u);
  EXPECT_EQ(d.batches[0].page_filtered, d.batches[0].page);
  EXPECT_EQ(vert(d, 0, 6), 0.0f);
  EXPECT_EQ(vert(d, 0, 18), 0.0f);
  // The depth flag comes from the record itself here, since the settings leave the test for
  // everything off.
  EXPECT_EQ(vert(d, 6, 6), float(FX_TEXTURED | FX_SMOOTH | FX_DEPTH | FX_PLANE));
  // The normal is scaled to unit length: (3, 4, 0) has length 5, so x is 3 / 5. The next field is
  // 0, so it is not the y of 0.8.
  EXPECT_FLOAT_EQ(vert(d, 6, 18), 0.6f);
  EXPECT_EQ(vert(d, 6, 19), 0.0f);
  EXPECT_NE(d.batches[1].page_filtered, d.batches[1].page);
  EXPECT_EQ(d.batches[1].page_filtered,
            vramtex_page_image(f.vram, f.images, 0, 0, true));
  EXPECT_EQ(vert(d, 12, 6), 0.0f);
  EXPECT_EQ(vert(d, 18, 6), 0.0f);
}

// Spawns a camera already tagged and with its global transform set, so neither the tagging step
// nor transform propagation has to run first.
engine::Entity camera(engine::World& w, std::uint8_t view, glm::vec3 at) {
  engine::GlobalTransform g;
  g.translation = at;
  return w.spawn(engine::render::Camera{}, g, PsxFxView{view});
}

// The calls build on each other: each one starts from the list and the frame the previous one left
// behind.
TEST(PsxfxPrepare, SystemViewsAndClearing) {
  engine::World w;
  w.insert_resource(FxPrims{{quad(0, 0), quad(0, 1)}});
  w.insert_resource(FxPages{});
  w.insert_resource(ImageStore{});
  w.insert_resource(PsxFxSettings{1, 1});
  camera(w, 0, {0, 0, 10});
  camera(w, 3, {0, 0, 10});
  camera(w, 7, {0, 0, 10});
  // No course: the records are dropped and nothing is built.
  psxfx_prepare_frame(w);
  EXPECT_TRUE(w.resource<FxPrims>().prims.empty());
  EXPECT_EQ(w.get_resource<FxGpuFrame>(), nullptr);

  // With the textures present the same records now build. The list must be refilled, as the call
  // without a course emptied it.
  w.insert_resource(vramtex_create({}));
  w.get_resource_mut<FxPrims>()->prims = {quad(0, 0), quad(0, 1)};
  psxfx_prepare_frame(w);
  const FxGpuFrame& f = w.resource<FxGpuFrame>();
  EXPECT_EQ(f.linear_blend, 1);
  EXPECT_EQ(f.views[0].batches.size(), 1u);
  // View 3 has no record of its own; its batch is the shared view 0 quad.
  EXPECT_EQ(f.views[3].batches.size(), 1u);
  EXPECT_TRUE(f.views[1].batches.empty());  // no camera for view 1
  EXPECT_TRUE(w.resource<FxPages>().white.has_value());

  // An empty frame after one with batches clears every view once.
  psxfx_prepare_frame(w);
  // The list is still empty from the call before, so nothing is pushed here. The views empty out
  // but the blend setting stays in the frame.
  EXPECT_EQ(w.resource<FxGpuFrame>(), (FxGpuFrame{{}, 1}));

  // Without the course, a frame with batches is emptied.
  w.get_resource_mut<FxPrims>()->prims = {quad(0, 0)};
  psxfx_prepare_frame(w);
  // Checks that there are batches to lose; otherwise the loop below would pass without any
  // clearing.
  ASSERT_FALSE(w.resource<FxGpuFrame>().views[0].batches.empty());
  w.remove_resource<VramTextures>();
  w.get_resource_mut<FxPrims>()->prims = {quad(0, 0)};
  psxfx_prepare_frame(w);
  for (const FxViewDraws& d : w.resource<FxGpuFrame>().views) EXPECT_TRUE(d.batches.empty());
  EXPECT_TRUE(w.resource<FxPrims>().prims.empty());
}

}  // namespace
}  // namespace psxfx_frame_test
}  // namespace gw::game

namespace gw::game {
namespace psxfx_frame_test {
namespace {

// A camera can carry several markers but gets one number. Chase 2 wins over chase and far 2, far 2
// wins over chase, and far wins over the HUD.
TEST(PsxfxTagViews, ViewIndexTable) {
  struct Case {
    const char* name;
    FxCameraMarks marks;
    std::optional<std::uint8_t> want;
  };
  const Case cases[] = {
      {"chase", {.chase = true}, 0},
      {"far", {.far = true}, 1},
      {"hud", {.hud = true}, 2},
      {"chase 2 with any other", {.chase = true, .chase2 = true, .far2 = true}, 3},
      {"far 2", {.far2 = true}, 4},
      {"chase with far 2", {.chase = true, .far2 = true}, 4},
      {"far with hud", {.far = true, .hud = true}, 1},
      {"no marker", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(psxfx_view_index(c.marks), c.want);
  }
}

TEST(PsxfxTagViews, TagsMarkedCamerasOnce) {
  engine::World w;
  const auto chase = w.spawn(engine::render::Camera{}, ChaseCamera{});
  const auto both = w.spawn(engine::render::Camera{}, ChaseCamera{}, FarCamera2{});
  const auto title = w.spawn(engine::render::Camera{});
  const auto tagged = w.spawn(engine::render::Camera{}, HudCamera{}, PsxFxView{1});
  psxfx_tag_views(w);
  EXPECT_EQ(w.get<PsxFxView>(chase)->value, 0);
  EXPECT_EQ(w.get<PsxFxView>(both)->value, 4);
  EXPECT_EQ(w.get<PsxFxView>(title), nullptr);
  // The HUD marker alone would give 2; a view number already present is left as it is.
  EXPECT_EQ(w.get<PsxFxView>(tagged)->value, 1);
}

// Each view's hook id is 10 plus its number, so an id in a camera's list tells which view it came
// from.
TEST(PsxfxTagViews, ListsTheViewsPassInTheCamerasHooks) {
  engine::World w;
  PsxFxHooks hooks;
  for (std::uint32_t v = 0; v < FX_VIEW_COUNT; ++v) hooks.ids[v].index = 10 + v;
  w.insert_resource(hooks);
  engine::render::Camera with_hook;
  with_hook.view_hooks = {{7}};
  const auto chase2 = w.spawn(with_hook, ChaseCamera2{});
  const auto hud = w.spawn(engine::render::Camera{}, HudCamera{});
  psxfx_tag_views(w);
  // The second run must not add the hook again, or the pass would be listed twice. Hooks already
  // on the camera keep their place at the front.
  psxfx_tag_views(w);
  const auto ids = [&](engine::Entity e) {
    std::vector<std::uint32_t> out;
    for (const auto id : w.get<engine::render::Camera>(e)->view_hooks) out.push_back(id.index);
    return out;
  };
  EXPECT_EQ(ids(chase2), (std::vector<std::uint32_t>{7, 13}));
  EXPECT_EQ(ids(hud), (std::vector<std::uint32_t>{12}));
}

// Blending on an sRGB format works on decoded, linear values. The UNORM twin with the same channel
// order blends the stored bytes instead, so it is chosen when linear blending is off.
TEST(PsxfxRender, WorkingFormatOnlyFor8BitSrgbTargets) {
  struct Case {
    VkFormat target;
    bool linear;
    std::optional<VkFormat> want;
  };
  const Case cases[] = {
      {VK_FORMAT_R8G8B8A8_SRGB, false, VK_FORMAT_R8G8B8A8_UNORM},
      {VK_FORMAT_B8G8R8A8_SRGB, false, VK_FORMAT_B8G8R8A8_UNORM},
      {VK_FORMAT_R8G8B8A8_SRGB, true, VK_FORMAT_R8G8B8A8_SRGB},
      {VK_FORMAT_B8G8R8A8_SRGB, true, VK_FORMAT_B8G8R8A8_SRGB},
      {VK_FORMAT_R16G16B16A16_SFLOAT, false, std::nullopt},  // a float (HDR) target
      {VK_FORMAT_B10G11R11_UFLOAT_PACK32, true, std::nullopt},
      {VK_FORMAT_R8G8B8A8_UNORM, false, std::nullopt},  // linear bytes, no sRGB encoding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.target));
    EXPECT_EQ(psxfx_working_format(c.target, c.linear), c.want);
  }
}

// Modes 2 and 4 share one state and differ only in the vertex scale. Reverse subtract takes the
// source from what is already in the target; a plain subtract would do the opposite.
TEST(PsxfxRender, BlendStatesAndTheirAlpha) {
  struct Case {
    std::uint8_t mode;
    VkBlendFactor src, dst;
    VkBlendOp op;
  };
  const Case cases[] = {
      {0, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD},
      {1, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD},
      {2, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD},
      {3, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT},
      {4, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const engine::render::BlendState b = psxfx_blend_state(c.mode);
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ(b.src, c.src);
    EXPECT_EQ(b.dst, c.dst);
    EXPECT_EQ(b.op, c.op);
    // Every written pixel ends with alpha 0.
    EXPECT_EQ(b.src_alpha, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(b.dst_alpha, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(b.alpha_op, VK_BLEND_OP_ADD);
  }
}

TEST(PsxfxRender, ViewUniform) {
  const glm::mat4 persp =
      engine::render::projection_matrix(engine::render::Perspective{1.0f, 0.25f}, 320, 240);
  const glm::mat4 view = glm::mat4(1.0f);
  const FxViewUniform u = psxfx_view_uniform(persp * view, persp, {10, 20, 320, 240});
  EXPECT_EQ(u.viewport, glm::vec4(10, 20, 320, 240));
  EXPECT_EQ(u.params, glm::vec4(0.6f, 1.0f, 0.25f, 0.0f)) << "the near plane as the near term";
  // Takes a point to clip space and back. The result must be divided by w, because a projective
  // inverse gives the point only up to a factor.
  const glm::vec4 back = u.world_from_clip * (u.clip_from_world * glm::vec4(1, 2, -3, 1));
  EXPECT_NEAR(back.x / back.w, 1, 1e-5);
  EXPECT_NEAR(back.z / back.w, -3, 1e-5);

  const glm::mat4 ortho = engine::render::projection_matrix(
      engine::render::Orthographic{engine::render::PixelScale{1}, {0, 0}, 0, 100}, 320, 240);
  const FxViewUniform o = psxfx_view_uniform(ortho, ortho, {0, 0, 0, 0});
  // The last parameter tells the projections apart: 0 for perspective, 1 for orthographic.
  EXPECT_EQ(o.params.w, 1.0f);
  EXPECT_EQ(o.viewport, glm::vec4(0, 0, 1, 1)) << "a zero size counts as 1";
}

// Unknown or empty values fall back to the defaults, depth test on and PSX blending. The boolean
// ignores case, but the blend word has to match exactly.
TEST(PsxfxSettings, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> pairs;
    PsxFxSettings want;
  };
  const Case cases[] = {
      {"defaults", {}, {1, 0}},
      {"No in any case", {{"fx_depth_test", "No"}}, {0, 0}},
      {"off", {{"fx_depth_test", "off"}}, {0, 0}},
      {"a word that is no boolean", {{"fx_depth_test", "maybe"}}, {1, 0}},
      {"empty", {{"fx_depth_test", ""}}, {1, 0}},
      {"linear", {{"fx_blend", "linear"}}, {1, 1}},
      {"Linear is not linear", {{"fx_blend", "Linear"}}, {1, 0}},
      {"psx", {{"fx_blend", "psx"}}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = settings_default_map();
    for (const auto& [k, v] : c.pairs) s.values[k] = v;
    EXPECT_EQ(psxfx_settings(s), c.want);
  }
}

}  // namespace
}  // namespace psxfx_frame_test
}  // namespace gw::game

namespace gw::game {
namespace psxfx_frame_test {
namespace {

// The bits of m select the three switches: 1 for multisampled depth, 2 for linear output and 4 for
// the third, which is checked on the composite fragment shader. Variants are told apart by the
// address of their code, not by its contents.
TEST(PsxfxShaders, EveryVariantIsDistinctSpirv) {
  std::vector<std::span<const std::uint32_t>> seen;
  for (int m = 0; m < 8; ++m) {
    const PsxFxShaders s = psxfx_shaders(m & 1, m & 2, m & 4);
    for (auto code : {s.vs, s.fs, s.comp_vs, s.comp_fs}) {
      // Must stop the test here, since the next check reads the first word.
      ASSERT_FALSE(code.empty());
      EXPECT_EQ(code[0], 0x07230203u);
    }
    seen.push_back(s.fs);
  }
  EXPECT_NE(seen[0].data(), seen[1].data());  // MSAA depth
  EXPECT_NE(seen[0].data(), seen[2].data());  // linear out
  EXPECT_NE(seen[1].data(), seen[3].data());
  EXPECT_NE(psxfx_shaders(false, false, false).comp_fs.data(),
            psxfx_shaders(false, false, true).comp_fs.data());
}

}  // namespace
}  // namespace psxfx_frame_test
}  // namespace gw::game
