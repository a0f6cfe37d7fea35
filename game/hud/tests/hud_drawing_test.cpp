// game/hud/tests/hud_drawing_test.cpp: the HUD's drawing set-up (tables and page table from the
// disc, the camera, the widened 2-D space) and the per-frame drawing of a primitive list through
// the quad pool and the effects pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "engine/app/runner.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/schedule.hpp"
#include "fx/vramtex.hpp"
#include "hud/hud.hpp"
#include "scene/psxmesh.hpp"
#include "scene/scene.hpp"
#include "services/boot.hpp"
#include "shell/tests/race_fixture.hpp"
#include "shell/view.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace hud_drawing_test {
namespace {

using assets::DimRect;
using assets::FlatRect;
using assets::FlatTri;
using assets::HudPrim;
using assets::HudSprite;
using assets::Line;
using assets::Quad;
using engine::Entity;
using engine::World;
namespace render = engine::render;

constexpr std::uint8_t COURSE = 1;

// ---- extra width and projection ------------------------------------------------------------

TEST(HudExtraWidth, TheFourThreeExcessRoundedToAQuarter) {
  // The HUD space is 512 wide for a 4:3 view. At 16:9 it needs 512 x (16/9) / (4/3) = 682.67, an
  // excess of 170.67 that rounds to 170.75; at 16:10 the excess of 102.4 rounds to 102.5. A height
  // of 0 or below gives 0 instead of a division.
  const struct {
    float w, h, extra;
  } cases[] = {
      {1920, 1080, 170.75f},                        // 16:9
      {1280, 720, 170.75f},  {1920, 1200, 102.5f},  // 16:10
      {640, 480, 0},         {1280, 1024, 0},       // 5:4: narrower than 4:3
      {800, 0, 0},           {800, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.w) + " x " + ::testing::PrintToString(c.h));
    // Exact comparison is fine here because quarters have an exact float representation.
    EXPECT_EQ(hud_extra_width(c.w, c.h), c.extra);
  }
}

// A world with a HUD drawing state and a HUD camera whose viewport is w x h.
struct ProjectionWorld {
  // The probe system captures this, so an instance has to stay where it was built; copying or
  // moving it would leave the probe writing to the old object.
  World w;
  Entity camera;
  engine::Schedule schedule{"update"};
  bool render_changed = false;

  ProjectionWorld() {
    w.insert_resource(HudRender{});
    camera = w.spawn(hud_camera(settings_default_map()), HudCamera{});
    schedule.add_system("hud_projection_update", hud_projection_update);
    // The probe is ordered after the projection system, so render_changed tells what that same run
    // marked, not what the run before it did.
    schedule
        .add_system("probe",
                    [this](World& world) { render_changed = world.resource_changed<HudRender>(); })
        .after("hud_projection_update");
  }
  // Sets the viewport directly on the camera, at the origin; the projection depends on the size
  // and not on the position.
  void view(std::uint32_t width, std::uint32_t height) {
    w.get_mut<render::Camera>(camera)->viewport = render::Viewport{0, 0, width, height};
  }
  // Both std::get calls throw if the camera holds another kind of projection or scaling, so a test
  // that swaps the projection must not call this.
  float area_width() const {
    const auto& ortho = std::get<render::Orthographic>(w.get<render::Camera>(camera)->projection);
    return std::get<render::FixedArea>(ortho.scaling).width;
  }
};

TEST(HudProjection, WidensTheAreaToTheViewAndFollowsResizes) {
  ProjectionWorld p;
  p.schedule.run(p.w);  // the stored width starts at 0
  p.view(1920, 1080);
  p.schedule.run(p.w);
  EXPECT_TRUE(p.render_changed);
  EXPECT_EQ(p.w.resource<HudRender>().extra_width, 170.75f);
  // 512 + 170.75. The whole excess goes into the area, which stays centred, so half of it appears
  // on each side.
  EXPECT_EQ(p.area_width(), 682.75f);

  // The same shape at another size: the width stays and HudRender is not marked.
  p.view(3840, 2160);
  // 3840 x 2160 has the same ratio, so the result equals the stored width. Marking HudRender
  // anyway would look like a change to whatever watches it.
  p.schedule.run(p.w);
  EXPECT_FALSE(p.render_changed);
  EXPECT_EQ(p.area_width(), 682.75f);

  // Minimised: nothing changes.
  p.view(1920, 0);
  p.schedule.run(p.w);
  EXPECT_FALSE(p.render_changed);
  EXPECT_EQ(p.w.resource<HudRender>().extra_width, 170.75f);

  // 1024 x 768 is exactly 4:3, so the excess must go back to 0 and the area to 512. This catches
  // an update that can widen but not shrink.
  p.view(1024, 768);
  p.schedule.run(p.w);
  EXPECT_TRUE(p.render_changed);
  EXPECT_EQ(p.w.resource<HudRender>().extra_width, 0);
  EXPECT_EQ(p.area_width(), 512);
  const auto& ortho = std::get<render::Orthographic>(p.w.get<render::Camera>(p.camera)->projection);
  // The height stays at 240 throughout; widening adds room at the sides without scaling the HUD.
  EXPECT_EQ(std::get<render::FixedArea>(ortho.scaling).height, 240);
}

TEST(HudProjection, WithoutAViewportTheTargetsSizeCounts) {
  ProjectionWorld p;
  engine::WindowSettings window;
  window.width = 1920;
  window.height = 1200;
  // With no viewport on the camera the size comes from the window: 1920 x 1200 gives 102.5, and
  // 512 + 102.5 = 614.5.
  p.w.insert_resource(window);
  p.schedule.run(p.w);
  EXPECT_EQ(p.w.resource<HudRender>().extra_width, 102.5f);
  EXPECT_EQ(p.area_width(), 614.5f);
}

TEST(HudProjection, NothingWithoutTheStateOrForAnotherKindOfProjection) {
  ProjectionWorld p;
  p.view(1920, 1080);
  // The system has to check the projection's kind before it writes the area, yet record the extra
  // width first, as the two expectations below show.
  p.w.get_mut<render::Camera>(p.camera)->projection = render::Perspective{};
  p.schedule.run(p.w);
  EXPECT_EQ(p.w.resource<HudRender>().extra_width, 170.75f) << "the width is still recorded";
  EXPECT_TRUE(
      std::holds_alternative<render::Perspective>(p.w.get<render::Camera>(p.camera)->projection));

  ProjectionWorld q;
  q.view(1920, 1080);
  // Without HudRender the system leaves the camera alone, so the area keeps the 512 it was spawned
  // with although the view is 16:9.
  q.w.remove_resource<HudRender>();
  q.schedule.run(q.w);
  EXPECT_EQ(q.area_width(), 512);
}

TEST(HudCameraSetUp, DrawsOverTheSceneInTheGameRectangle) {
  World w;
  const render::Camera cam = hud_camera(settings_default_map());
  EXPECT_EQ(cam.order, 10);
  // No clear colour: this camera draws after the scene because of its order, and clearing would
  // wipe the picture beneath the HUD.
  EXPECT_FALSE(cam.clear_color.has_value());
  const auto& ortho = std::get<render::Orthographic>(cam.projection);
  EXPECT_EQ(ortho.near, -100);
  EXPECT_EQ(ortho.far, 100);
  // An origin in the middle puts world (0, 0) at the centre of the 512 x 240 space. The mesh tests
  // below rely on it: screen x becomes x - 256 and screen y becomes 120 - y.
  EXPECT_EQ(ortho.origin, glm::vec2(0.5f, 0.5f));
  const Entity e = w.spawn(cam, HudCamera{});
  // A window wider than the forced 4:3 picture: the HUD lies over the game's rectangle only.
  const Viewport game{160, 0, 960, 720};
  view_viewports_apply(w, 1280, 720, game, false);
  const auto& viewport = w.get<render::Camera>(e)->viewport;
  ASSERT_TRUE(viewport.has_value());
  EXPECT_EQ(viewport->x, 160u);
  EXPECT_EQ(viewport->width, 960u);
  EXPECT_EQ(viewport->height, 720u);
}

// ---- page table ------------------------------------------------------------------------------

TEST(HudPageTable, SlotPIsPairPAndEmptySlotsKeepTheirDefault) {
  // In a set slot the second value becomes the first half of the pair and the fifth value the
  // second half. A slot set without a page keeps its second half but reads 0 for the first,
  // whatever page word it carries.
  std::array<assets::RawSlot, 32> slots{};  // all empty
  slots[3] = {assets::SLOT_SET, 0x1234, 1, 0, 0x5678, 0, 0};
  slots[8] = {assets::SLOT_SET_NO_PAGE, 0x1111, 1, 0, 0x2222, 0, 0};
  const HudPageTable t = hud_page_table(slots);
  EXPECT_EQ(hud_page_pair(t, 3), (std::pair<std::uint16_t, std::uint16_t>{0x1234, 0x5678}));
  EXPECT_EQ(hud_page_pair(t, 8), (std::pair<std::uint16_t, std::uint16_t>{0, 0x2222}));
  EXPECT_EQ(hud_page_pair(t, 35), hud_page_pair(t, 3)) << "page numbers are masked to 0..31";
  // The first and last page, a neighbour of slot 3 and a neighbour of slot 8: an index off by one
  // would show up here.
  for (const std::uint8_t p : {0, 2, 9, 31}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(hud_page_pair(t, p), (std::pair<std::uint16_t, std::uint16_t>{0, 0x7FE8}));
  }
}

// ---- tables from the disc ------------------------------------------------------------------

struct CourseDisc {
  // The disc image is written inside this directory, so the struct has to stay alive for as long
  // as the disc opened from its cue is read.
  testkit::TempDir dir;
  std::filesystem::path cue;
  explicit CourseDisc(testkit::SceneBreak broken) {
    testkit::DiscBuilder b;
    // The files are taken apart as they are added: each one's bytes are moved into the builder,
    // which saves a copy of the image data.
    for (auto& f : testkit::scene_course_files(COURSE, broken))
      b.add_file(f.path, std::move(f.bytes));
    cue = testkit::write_disc(dir.path(), "hud", b.build());
  }
};

TEST(HudRenderRead, TablesAndThePageTableOfTheCourse) {
  const CourseDisc d(testkit::SceneBreak::None);
  const auto disc = disc::disc_open(d.cue.string()).value();
  const auto r = hud_render_read(disc, COURSE);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The expected values are built from the course pack directly, so the test shows that
  // hud_render_read joins the same sources rather than repeating its result.
  const auto pack = scene_course_pack_read(disc, COURSE).value();
  EXPECT_EQ(r->page_table, hud_page_table(pack.pack.slots));
  EXPECT_EQ(r->tables, *assets::hud_tables_from_exe(pack.exe));
  // A freshly read state owns no quads and remembers no list, so the first drawing update has to
  // build everything.
  EXPECT_TRUE(r->pool.empty());
  EXPECT_FALSE(r->last_prims.has_value());
  EXPECT_EQ(r->extra_width, 0);
}

TEST(HudRenderRead, EachStepStopsWithItsMessage) {
  using testkit::SceneBreak;
  // The message names the course's path, so the expected start is built from the same path
  // function that laid out the disc.
  const std::string raw = "RAW " + testkit::scene_course_path(COURSE) + ".RAW: ";
  const struct {
    SceneBreak broken;
    std::string text;  // the message's start, before the reader's error
  } cases[] = {
      {SceneBreak::NoExe, "read the executable ZQVX_518.26: "},
      // Tables come before the course: a file too short for the course record is too short for
      // them too.
      {SceneBreak::ShortExe, "HUD tables in the exe"},
      {SceneBreak::NoRaw, "read " + raw},
      {SceneBreak::BadRaw, "decode " + raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case gets a disc with one thing broken. The steps run in order, so the message tells
    // which step was reached first.
    const CourseDisc d(c.broken);
    const auto r = hud_render_read(disc::disc_open(d.cue.string()).value(), COURSE);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.text)) << r.error();
  }
}

// The other stops are hud_render_read's messages, above.
TEST(HudLoadTables, WithoutADiscTheProgramStops) {
  // The death statement runs in a child process, so the changed environment variable does not
  // reach the other tests.
  EXPECT_DEATH(
      {
        ::setenv("GWR_DISC", "/nonexistent/gw-no-disc.cue", 1);
        World w;
        hud_load_tables(w);
      },
      "open the disc");
}

TEST(HudMinimapWarning, OnlyForAMapThatSpansNothing) {
  assets::HudItemTables t = *assets::hud_item_tables_from_exe(testkit::standard_exe_file());
  constexpr std::uint8_t C = 5;
  // Map records lie one after another at a fixed size, so course 5 starts five records in. The
  // assertion after this keeps the writes below inside the table.
  const std::size_t at = C * assets::HUD_ITEM_MINIMAP_SIZE;
  ASSERT_LE(at + assets::HUD_ITEM_MINIMAP_SIZE, t.minimaps.size());
  t.course_flags[C] = 0;
  EXPECT_FALSE(hud_minimap_warning(t, C, "the dock").has_value()) << "no map, nothing to say";
  // From here the course has a map, so the same call now has to look at the map's extent.
  t.course_flags[C] = 2;
  // Zeroing these bytes makes both ends of x and z equal. Raising byte 12 widens x alone, which
  // still warns because z spans nothing; raising byte 16 as well widens z and ends the warning.
  std::fill_n(t.minimaps.begin() + static_cast<std::ptrdiff_t>(at), 20, 0);
  t.minimaps[at + 12] = 1;  // x from 0 to 1, z from 0 to 0
  EXPECT_EQ(hud_minimap_warning(t, C, "the dock"),
            "the minimap of the dock spans nothing in x or z; it is not drawn");
  t.minimaps[at + 16] = 1;
  EXPECT_FALSE(hud_minimap_warning(t, C, "the dock").has_value());
}

TEST(HudItemTablesLazy, AbsentWithoutAnExecutableAndNoStop) {
  // The tables are built once per process and kept, an absent result included. Run in the parent,
  // this would leave every later caller in the process without tables.
  testing::in_child([] {
    ::setenv("GWR_DISC", "/nonexistent/gw-no-disc.cue", 1);
    const auto& first = hud_item_tables_lazy();
    EXPECT_FALSE(first.has_value());
    // Comparing addresses shows that the second call returns the kept object and not an equal new
    // one.
    EXPECT_EQ(&hud_item_tables_lazy(), &first) << "built once and kept";
  });
}

// ---- bounds and spread -----------------------------------------------------------------------

HudSprite sprite_at(std::int32_t x, std::int32_t y, std::int32_t w = 8, std::int32_t h = 8) {
  // Texture extents equal the drawn size, one texel per pixel. A colour of 128 is neutral: it
  // leaves the texture's colour unscaled.
  HudSprite s;
  s.x = x, s.y = y, s.w = w, s.h = h, s.uw = w, s.vh = h;
  s.r = s.g = s.b = 128;
  return s;
}

TEST(HudPrimBounds, TheBoxAroundEachKindsPoints) {
  Quad q;
  q.corners = {{{10, 5}, {30, 2}, {8, 20}, {28, 25}}};
  // Boxes are left, top, right, bottom. The point lists are deliberately out of order: the quad's
  // left edge comes from its third corner, its top from the second, and the line runs from right
  // to left.
  const struct {
    HudPrim prim;
    HudBox box;
  } cases[] = {
      {sprite_at(10, 20, 16, 8), {10, 20, 26, 28}},
      {q, {8, 2, 30, 25}},
      {FlatTri{{{{5, 9}, {1, 3}, {7, 2}}}}, {1, 2, 7, 9}},
      {Line{{{{40, 10}, {20, 12}}}}, {20, 10, 40, 12}},
      {FlatRect{3, 4, 10, 6}, {3, 4, 13, 10}},
      {DimRect{0, 0, 512, 240}, {0, 0, 512, 240}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(assets::display(c.prim));
    EXPECT_EQ(hud_prim_bounds(c.prim), c.box);
  }
}

// Runs the three steps the spread is made of: a box per primitive, boxes joined into groups, then
// an offset per primitive taken from its group. The result is in the order of the input, one entry
// each.
std::vector<float> spread(const std::vector<HudPrim>& prims, float extra) {
  std::vector<HudBox> boxes;
  for (const HudPrim& p : prims) boxes.push_back(hud_prim_bounds(p));
  const HudGroups g = hud_spread_groups(boxes);
  return hud_spread_offsets(g.boxes, g.of, extra);
}

// A group that moves goes outwards by half the extra width, 170.75 / 2 = 85.375. So 20 becomes
// -65.375 and 400 becomes 485.375, while the group reaching past 153.6 stays and holds the icon
// touching it in place.
TEST(HudSpread, EdgeGroupsMoveOutAndTheMiddleWithWhatTouchesItStays) {
  const float extra = 170.75f;
  const std::vector<HudPrim> prims = {
      sprite_at(20, 10),                               // a lone text near the left edge
      sprite_at(400, 10),                              // one near the right edge
      FlatRect{100, 100, 100, 20},                     // a group reaching from 100 to 200
      sprite_at(150, 124, 4, 4),                       // an icon 4 pixels below it
      sprite_at(140, 200, 4, 4),                       // left of 153.6 but alone: moves
      sprite_at(30, 50),           sprite_at(44, 50),  // two texts 6 apart: one group
  };
  const std::vector<float> off = spread(prims, extra);
  // Asserted rather than expected, because the lines below index into the result.
  ASSERT_EQ(off.size(), prims.size());
  EXPECT_EQ(20 + off[0], -65.375f);
  EXPECT_EQ(400 + off[1], 485.375f);
  EXPECT_EQ(off[2], 0);
  EXPECT_EQ(off[3], 0);
  EXPECT_EQ(off[4], -85.375f);
  EXPECT_EQ(off[5], -85.375f);
  EXPECT_EQ(off[6], -85.375f);
  const std::vector<float> none = spread(prims, 0);
  EXPECT_EQ(none, std::vector<float>(prims.size(), 0.0f));
}

TEST(HudSpread, GroupsJoinTransitivelyAcrossTheScreen) {
  // A chain of boxes each within 6 pixels of the next spans from the left edge into the middle.
  std::vector<HudPrim> chain;
  // 8 wide sprites every 12 pixels leave gaps of 4. The first, at 10 to 18, would move if it stood
  // alone; an offset of 0 for it shows that membership passes along the chain.
  for (std::int32_t x = 10; x < 300; x += 12) chain.push_back(sprite_at(x, 10));
  for (const float o : spread(chain, 100)) EXPECT_EQ(o, 0);
}

// ---- vertices, colours and keys -----------------------------------------------------------------

HudPageTable pages() {
  // Page 5 is the one set slot. Its word 0x0067 loses the blend bits 0x60 and appears as 0x0007 in
  // the keys below; its second word 0x7800 is the base to which a palette number is added.
  std::array<assets::RawSlot, 32> slots{};
  slots[5] = {assets::SLOT_SET, 0x0067, 1, 0, 0x7800, 0, 0};  // blend bits set in the page word
  return hud_page_table(slots);
}

// Expected vertex colour of a textured primitive: 128 maps to 1 and larger values go above it, so
// 255 gives about 4.6. The factor s is applied after the power, not before.
float ch(std::uint8_t c, float s = 1) { return std::pow(c / 128.0f, 2.2f) * s; }

TEST(HudQuadMesh, AnOpaqueSpriteTwoTrianglesInsetUvsAndItsPagesKey) {
  HudSprite s = sprite_at(20, 30, 16, 8);
  s.u = 32, s.v = 64, s.tpage = 5, s.palette = 3, s.r = 64, s.g = 128, s.b = 255;
  const HudQuadMesh m = hud_quad_mesh(s, pages(), 10, 0.5f);
  // The offset of 10 shifts x alone: left 20 - 256 + 10 = -226, right -210, top 120 - 30 = 90,
  // bottom 82. The last argument becomes z unchanged.
  const float l = 20 - 256 + 10, r = 36 - 256 + 10, t = 120 - 30, b = 120 - 38;
  // Vertex order is top left, top right, bottom left, then top right, bottom right, bottom left.
  // Later tests depend on it when they read index 4 as the bottom right corner and 5 as the bottom
  // left.
  const std::vector<glm::vec3> want = {{l, t, 0.5f}, {r, t, 0.5f}, {l, b, 0.5f},
                                       {r, t, 0.5f}, {r, b, 0.5f}, {l, b, 0.5f}};
  EXPECT_EQ(m.positions, want);
  // The inset of 1/1024 is a quarter of a texel on a 256 texel page; it keeps sampling at the edge
  // from reaching the neighbouring texel.
  const float u0 = 32 / 256.0f + 1 / 1024.0f, u1 = 48 / 256.0f - 1 / 1024.0f;
  const float v0 = 64 / 256.0f + 1 / 1024.0f, v1 = 72 / 256.0f - 1 / 1024.0f;
  EXPECT_EQ(m.uvs,
            (std::vector<glm::vec2>{{u0, v0}, {u1, v0}, {u0, v1}, {u1, v0}, {u1, v1}, {u0, v1}}));
  ASSERT_EQ(m.colors.size(), 6u);
  EXPECT_EQ(m.colors[0], glm::vec4(ch(64), ch(128), ch(255), 1));
  EXPECT_EQ(m.key, (HudMaterialKey{0x0007, 0x7803, true, false, 0}));
  EXPECT_FALSE(m.fx.has_value());
}

TEST(HudQuadMesh, ASingleTexelWideSpriteIsNotInset) {
  HudSprite s = sprite_at(0, 0, 1, 8);
  // With an extent of 0 both edges share one u. Insetting them would push the left edge past the
  // right one, so u has to stay at 10 / 256 on all six vertices.
  s.u = 10, s.uw = 0;
  const HudQuadMesh m = hud_quad_mesh(s, pages(), 0, 0);
  for (const glm::vec2& uv : m.uvs) EXPECT_EQ(uv.x, 10 / 256.0f);
}

// Blend 0 is carried by an alpha of 0.5, blend 3 by a quarter of the colour, and 1 and 2 leave
// both at full. A raw primitive ignores its own colour and uses white, still scaled by the blend's
// factor.
TEST(HudQuadMesh, SemiTransparentColoursAndEffectPrimitives) {
  const struct {
    std::uint8_t abr;
    bool raw;
    float s, alpha;
  } cases[] = {{0, false, 1, 0.5f},
               {1, false, 1, 1},
               {2, false, 1, 1},
               {3, false, 0.25f, 1},
               {3, true, 0.25f, 1}};
  for (const auto& c : cases) {
    // Reads as two digits, the blend and then the raw flag: 31 is blend 3, raw.
    SCOPED_TRACE(int{c.abr} * 10 + c.raw);
    HudSprite sp = sprite_at(100, 50, 10, 10);
    sp.semi = 1, sp.abr = c.abr, sp.raw = c.raw, sp.tpage = 5, sp.r = 96, sp.g = 64, sp.b = 200;
    const HudQuadMesh m = hud_quad_mesh(sp, pages(), 0, 0.25f);
    const glm::vec4 want = c.raw ? glm::vec4(c.s, c.s, c.s, c.alpha)
                                 : glm::vec4(ch(96, c.s), ch(64, c.s), ch(200, c.s), c.alpha);
    EXPECT_EQ(m.colors[0], want);
    EXPECT_TRUE(m.key.semi);
    EXPECT_EQ(m.key.abr, c.abr);
    ASSERT_TRUE(m.fx.has_value());
    const FxPrim& fx = *m.fx;
    // The full colour on the effect primitive whatever the blend.
    const glm::vec3 tint = c.raw ? glm::vec3(1) : glm::vec3(96 / 128.0f, 0.5f, 200 / 128.0f);
    EXPECT_EQ(glm::vec3(fx.corners[3].r, fx.corners[3].g, fx.corners[3].b), tint);
    EXPECT_EQ(fx.corners[0].x, m.positions[0].x);
    // The effect primitive has four corners where the mesh has six vertices: corner 3, the bottom
    // right, corresponds to vertex 4.
    EXPECT_EQ(fx.corners[3].y, m.positions[4].y);
    // Effect primitives hold texture coordinates in texels, the mesh in fractions of the 256 texel
    // page.
    EXPECT_EQ(fx.corners[0].u, m.uvs[0].x * 256);
    // The middle of the sprite: x 100 + 10 / 2 = 105, y 50 + 10 / 2 = 55, then moved to the
    // centred space.
    EXPECT_EQ(fx.centre, glm::vec3(105 - 256, 120 - 55, 0.25f));
    EXPECT_EQ(fx.texture, 1);
    EXPECT_EQ(fx.tpage, 0x0007);
    EXPECT_EQ(fx.clut, 0x7800);
    EXPECT_EQ(fx.semi, 1);
    EXPECT_EQ(fx.abr, c.abr);
    EXPECT_EQ(fx.depth_test, 1);
    EXPECT_EQ(fx.view, FX_VIEW_HUD);
    EXPECT_EQ(fx.layer, 0);
    EXPECT_EQ(fx.ground_eps, -1.0f);
    EXPECT_EQ(fx.triangle, 0);
  }
}

TEST(HudQuadMesh, AQuadsCornersUvsAndPalette) {
  Quad q;
  q.corners = {{{10, 10}, {30, 12}, {8, 30}, {32, 28}}};
  q.uvs = {{{0, 0}, {16, 0}, {0, 16}, {16, 16}}};
  // 37 & 31 = 5: the page number is masked before the lookup.
  q.tpage = 37;  // page 5
  q.palette = 0x40;
  q.r = q.g = q.b = 128;
  const HudQuadMesh m = hud_quad_mesh(q, pages(), 0, 1);
  ASSERT_EQ(m.positions.size(), 6u);
  EXPECT_EQ(m.positions[4], glm::vec3(32 - 256, 120 - 28, 1));
  EXPECT_EQ(m.positions[5], glm::vec3(8 - 256, 120 - 30, 1));
  EXPECT_EQ(m.uvs[4], glm::vec2(16 / 256.0f - 1 / 1024.0f, 16 / 256.0f - 1 / 1024.0f));
  EXPECT_EQ(m.colors[0], glm::vec4(1, 1, 1, 1));
  // The palette number is added to the page's base: 0x7800 + 0x40 = 0x7840.
  EXPECT_EQ(m.key, (HudMaterialKey{0x0007, 0x7840, true, false, 0}));
}

TEST(HudQuadMesh, UntexturedKinds) {
  // Untextured kinds convert 0..255 through the sRGB curve, so 255 is full brightness here, unlike
  // the textured kinds where 128 is.
  const glm::vec4 orange(render::srgb_to_linear(255), render::srgb_to_linear(128), 0, 1);
  {
    const HudQuadMesh m =
        hud_quad_mesh(FlatTri{{{{0, 0}, {10, 0}, {0, 10}}}, 255, 128, 0}, pages(), 0, 0);
    ASSERT_EQ(m.positions.size(), 3u);
    EXPECT_EQ(m.positions[2], glm::vec3(-256, 110, 0));
    EXPECT_EQ(m.colors[1], orange);
    EXPECT_EQ(m.uvs, std::vector<glm::vec2>(3, glm::vec2(0)));
    // Opaque untextured kinds share the default key and so can share one material, since their
    // colour lies in the vertices.
    EXPECT_EQ(m.key, HudMaterialKey{});
    EXPECT_FALSE(m.fx.has_value());
  }
  {
    // Along the pixel centres, half a pixel either side.
    const HudQuadMesh m = hud_quad_mesh(Line{{{{10, 20}, {30, 20}}}, 255, 128, 0}, pages(), 0, 0);
    ASSERT_EQ(m.positions.size(), 6u);
    // The line runs through (10.5, 20.5), the centre of its first pixel; half a pixel to either
    // side gives y 21 and 20, which makes the quad one pixel thick.
    EXPECT_EQ(m.positions[0], glm::vec3(10.5f - 256, 120 - 21.0f, 0));
    EXPECT_EQ(m.positions[4], glm::vec3(30.5f - 256, 120 - 20.0f, 0));
    EXPECT_EQ(m.colors[5], orange);
    EXPECT_EQ(m.key, HudMaterialKey{});
  }
  {
    const HudQuadMesh m = hud_quad_mesh(Line{{{{7, 7}, {7, 7}}}, 255, 0, 0}, pages(), 0, 0);
    EXPECT_TRUE(m.positions.empty()) << "a line of zero length has no direction";
    EXPECT_TRUE(m.colors.empty());
  }
  {
    const HudQuadMesh m = hud_quad_mesh(FlatRect{0, 0, 4, 2, 255, 128, 0}, pages(), 0, 0);
    EXPECT_EQ(m.positions[4], glm::vec3(4 - 256, 118, 0));
    EXPECT_EQ(m.colors[0], orange);
  }
  {
    const HudQuadMesh m = hud_quad_mesh(DimRect{0, 0, 512, 240}, pages(), 0, 0.5f);
    // Dimming is black at half opacity. It is semi-transparent, so unlike FlatRect it also yields
    // an effect primitive, an untextured one.
    EXPECT_EQ(m.colors[0], glm::vec4(0, 0, 0, 0.5f));
    EXPECT_EQ(m.key, (HudMaterialKey{0, 0, false, true, 0}));
    ASSERT_TRUE(m.fx.has_value());
    EXPECT_EQ(m.fx->texture, 0);
    EXPECT_EQ(m.fx->corners[3].r, 0);
    EXPECT_EQ(m.fx->corners[3].x, 256);
    EXPECT_EQ(m.fx->abr, 0);
  }
}

// ---- the drawing system --------------------------------------------------------------------

// A world with everything hud_update reads; the frame's list comes from OverlayPrims.
struct DrawWorld {
  World w;
  engine::Schedule schedule{"update"};
  bool render_changed = false;
  bool quads_changed = false;

  DrawWorld() {
    w.insert_resource(ImageStore{});
    w.insert_resource(MeshStore{});
    w.insert_resource(MaterialStore{});
    w.insert_resource(VramTextures{});
    w.insert_resource(FxPrims{});
    // Called after the stores are inserted and before the first frame, which writes to
    // OverlayPrims; that resource is not inserted by hand here.
    hud_setup(w);
    HudRender r;
    r.page_table = pages();
    w.insert_resource(std::move(r));
    schedule.add_system("hud_update", hud_update);
    schedule
        .add_system("probe",
                    [this](World& world) {
                      render_changed = world.resource_changed<HudRender>();
                      // Reset on each run, then raised if a quad is new or had its visibility or
                      // material written. A rewritten mesh does not show here, so a test that
                      // cares compares mesh versions instead.
                      quads_changed = false;
                      for (const Entity e : world.query<const HudQuad>().entities())
                        quads_changed = quads_changed || world.is_changed<engine::Visibility>(e) ||
                                        world.is_changed<render::MaterialHandle>(e) ||
                                        world.is_added<HudQuad>(e);
                    })
        .after("hud_update");
  }
  // The effect list is emptied first, so afterwards it holds what this one frame handed on.
  void frame(std::vector<HudPrim> prims) {
    w.resource_mut<OverlayPrims>().prims = std::move(prims);
    w.resource_mut<FxPrims>().prims.clear();
    schedule.run(w);
  }
  const HudRender& render() const { return w.resource<HudRender>(); }
  engine::Visibility visibility(std::size_t i) const {
    return *w.get<engine::Visibility>(render().pool[i].entity);
  }
};

// Rectangles one pixel apart, with x kept below 500 so that they stay within the 512 wide space.
std::vector<HudPrim> rects(std::size_t n) {
  std::vector<HudPrim> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(FlatRect{static_cast<std::int32_t>(i % 500), 10, 2, 2, 200, 0, 0});
  return out;
}

TEST(HudUpdate, ThePoolOnlyGrowsAndHidesWhatTheListNoLongerHolds) {
  DrawWorld d;
  d.frame(rects(200));
  ASSERT_EQ(d.render().pool.size(), 200u);
  std::vector<Entity> first;
  // The entities are remembered to tell a quad that is reused from one that was despawned and
  // spawned again.
  for (const HudPooled& p : d.render().pool) first.push_back(p.entity);
  d.frame(rects(40));
  ASSERT_EQ(d.render().pool.size(), 200u);
  for (std::size_t i = 0; i < 200; ++i)
    ASSERT_EQ(d.visibility(i), i < 40 ? engine::Visibility::Inherited : engine::Visibility::Hidden)
        << i;
  // Growing back to 120 must unhide quads 40 to 119 and leave the remaining 80 hidden, without
  // adding to the pool.
  d.frame(rects(120));
  ASSERT_EQ(d.render().pool.size(), 200u);
  for (std::size_t i = 0; i < 200; ++i) {
    ASSERT_EQ(d.render().pool[i].entity, first[i]) << "reused, not respawned";
    ASSERT_EQ(d.visibility(i), i < 120 ? engine::Visibility::Inherited : engine::Visibility::Hidden)
        << i;
  }
  // Every pooled quad lies on the HUD's layer, nearer the camera the earlier it comes.
  const auto* near = d.w.resource<MeshStore>().get(d.render().pool[0].mesh);
  const auto* far = d.w.resource<MeshStore>().get(d.render().pool[119].mesh);
  // Depth falls by 0.01 per primitive: of 120, number 0 lies at 1.20 and number 119 at 0.01. Depth
  // depends on the list's length and not on the pool's.
  EXPECT_FLOAT_EQ(near->positions[0].z, 1.2f);
  EXPECT_FLOAT_EQ(far->positions[0].z, 0.01f);
  EXPECT_EQ(*d.w.get<engine::RenderLayers>(first[0]),
            engine::RenderLayers::layer(HUD_RENDER_LAYER));
  EXPECT_TRUE(d.w.has<HudQuad>(first[0]));
}

TEST(HudUpdate, TheSameListTwiceOnlyHandsOnTheCachedEffectPrimitives) {
  DrawWorld d;
  HudSprite semi = sprite_at(100, 100, 10, 10);
  semi.semi = 1, semi.abr = 3, semi.tpage = 5;
  // The sprite and the dimming rectangle are semi-transparent and the flat one is not, which is
  // why two effect primitives are cached.
  const std::vector<HudPrim> list = {semi, FlatRect{0, 0, 10, 10, 1, 2, 3},
                                     DimRect{0, 0, 512, 240}};
  d.frame(list);
  EXPECT_TRUE(d.render_changed);
  EXPECT_TRUE(d.quads_changed);
  ASSERT_EQ(d.render().fx_cache.size(), 2u);
  const std::vector<FxPrim> drawn = d.w.resource<FxPrims>().prims;
  EXPECT_EQ(drawn, d.render().fx_cache);
  // Taken before the second frame: a rewrite with equal contents would still raise a mesh's
  // version.
  std::vector<std::uint64_t> versions;
  for (const HudPooled& p : d.render().pool)
    versions.push_back(d.w.resource<MeshStore>().version(p.mesh));
  const std::size_t materials = d.w.resource<MaterialStore>().size();

  d.frame(list);
  EXPECT_FALSE(d.render_changed);
  EXPECT_EQ(d.w.resource<FxPrims>().prims, drawn);
  for (std::size_t i = 0; i < versions.size(); ++i)
    EXPECT_EQ(d.w.resource<MeshStore>().version(d.render().pool[i].mesh), versions[i]);
  EXPECT_EQ(d.w.resource<MaterialStore>().size(), materials);
  EXPECT_FALSE(d.quads_changed);
  // The semi-transparent quads are left to the effects pass.
  EXPECT_EQ(d.visibility(0), engine::Visibility::Hidden);
  EXPECT_EQ(d.visibility(1), engine::Visibility::Inherited);
  EXPECT_EQ(d.visibility(2), engine::Visibility::Hidden);
  // A quarter colour on the hidden mesh, the full one on the effect primitive.
  EXPECT_EQ(d.w.resource<MeshStore>().get(d.render().pool[0].mesh)->colors[0].r, 0.25f);
  EXPECT_EQ(drawn[0].corners[0].r, 1.0f);

  // A new extra width rebuilds.
  d.w.resource_mut<HudRender>().extra_width = 170.75f;
  // The list is equal to the last one, so the rebuild is caused by the extra width alone, which is
  // compared with the width last built for.
  d.frame(list);
  EXPECT_EQ(d.render().built_extra_width, 170.75f);
  EXPECT_EQ(d.render().fx_cache.size(), 2u) << "the cache is rebuilt, not added to";
}

// The race HUD's list is built anew each frame: an equal one still changes nothing.
TEST(HudUpdate, AnUnchangedRaceHudListTouchesNothing) {
  DrawWorld d;
  HudRender& r = d.w.resource_mut<HudRender>();
  r.tables = *assets::hud_tables_from_exe(testkit::standard_exe_file());
  r.item_tables = *assets::hud_item_tables_from_exe(testkit::standard_exe_file());
  SplitHud split;
  // Both players need a record of this size, even though only the first one's race mode is set.
  for (auto& items : split.items) items.record.assign(1284, 0);
  split.players[0].race_mode = 1;
  d.w.insert_resource(split);
  // Runs the schedule directly instead of through frame, which would write the overlay's list;
  // here the primitives come from the race HUD.
  d.schedule.run(d.w);
  ASSERT_FALSE(d.render().pool.empty());
  EXPECT_TRUE(d.render_changed);
  d.schedule.run(d.w);
  EXPECT_FALSE(d.render_changed);
  EXPECT_FALSE(d.quads_changed);
}

TEST(HudUpdate, AReusedQuadTakesTheMaterialOfItsNewPrimitive) {
  DrawWorld d;
  HudSprite textured = sprite_at(0, 0);
  textured.tpage = 5;
  d.frame({textured});
  const HudRender& r = d.render();
  // Reads the handle from the entity on each call, so the same expression can be compared before
  // and after the second frame.
  const auto material = [&] { return *d.w.get<render::MaterialHandle>(r.pool[0].entity); };
  EXPECT_EQ(material(), r.materials.at({0x0007, 0x7800, true, false, 0}));
  d.frame({FlatRect{0, 0, 4, 4, 1, 2, 3}});
  EXPECT_EQ(material(), r.materials.at(HudMaterialKey{}));
}

TEST(HudUpdate, MaterialsOnePerKeyWithTheBlendOfTheirKind) {
  DrawWorld d;
  HudSprite add = sprite_at(0, 0);
  add.semi = 1, add.abr = 1, add.tpage = 5;
  HudSprite half = add;
  half.abr = 0;
  HudSprite opaque = sprite_at(20, 0);
  opaque.tpage = 5;
  d.frame({opaque, add, half, opaque, FlatRect{}, DimRect{}});
  const HudRender& r = d.render();
  // Six primitives but five keys: the two opaque sprites share one, and the flat rectangle, the
  // dimming one and the two blends have one each.
  EXPECT_EQ(r.materials.size(), 5u);
  const auto kind = [&](const HudMaterialKey& k) {
    return d.w.resource<MaterialStore>().get(r.materials.at(k))->alpha_mode.kind;
  };
  EXPECT_EQ(kind({0x0007, 0x7800, true, false, 0}), render::AlphaModeKind::Mask);
  EXPECT_EQ(kind({0x0007, 0x7800, true, true, 1}), render::AlphaModeKind::Add);
  EXPECT_EQ(kind({0x0007, 0x7800, true, true, 0}), render::AlphaModeKind::Blend);
  const render::Material& m =
      *d.w.resource<MaterialStore>().get(r.materials.at({0x0007, 0x7800, true, false, 0}));
  EXPECT_TRUE(m.unlit);
  EXPECT_TRUE(m.double_sided);
  EXPECT_EQ(m.base_color, glm::vec4(1));
  EXPECT_TRUE(m.base_color_texture.has_value());
  // Opaque textured quads are masked at half alpha, so transparent texels are cut out without the
  // quad needing a blended pass.
  EXPECT_EQ(m.alpha_mode.cutoff, 0.5f);
  EXPECT_FALSE(
      d.w.resource<MaterialStore>().get(r.materials.at(HudMaterialKey{}))->base_color_texture);
  // Equal keys must give the same handle, not merely materials that look alike.
  EXPECT_EQ(*d.w.get<render::MaterialHandle>(r.pool[3].entity),
            *d.w.get<render::MaterialHandle>(r.pool[0].entity));
}

TEST(HudUpdate, WideWindowsSpreadTheEdgesUnlessTheOverlaySaysNot) {
  DrawWorld d;
  d.w.resource_mut<HudRender>().extra_width = 170.75f;
  d.frame({sprite_at(20, 10), sprite_at(400, 10)});
  // Adds 256 to undo the centring, so the values can be read as HUD x positions.
  const auto x0 = [&](std::size_t i) {
    return d.w.resource<MeshStore>().get(d.render().pool[i].mesh)->positions[0].x + 256;
  };
  EXPECT_EQ(x0(0), -65.375f);
  EXPECT_EQ(x0(1), 485.375f);
  d.w.resource_mut<OverlayPrims>().no_spread = 1;
  // The second sprite is one pixel lower than before. That makes the list differ, so this frame
  // rebuilds the quads whatever the flag alone would cause.
  d.frame({sprite_at(20, 10), sprite_at(400, 11)});
  EXPECT_EQ(x0(0), 20);
  EXPECT_EQ(x0(1), 400);
}

TEST(HudUpdate, NothingBeforeTheTablesOrTheVramCopy) {
  DrawWorld d;
  d.w.remove_resource<VramTextures>();
  d.frame(rects(3));
  EXPECT_TRUE(d.render().pool.empty());
  d.w.insert_resource(VramTextures{});
  d.w.remove_resource<HudRender>();
  d.frame(rects(3));
  // HudRender is gone here, so the pool cannot be looked at; counting HudQuad entities shows that
  // nothing was spawned.
  EXPECT_EQ(d.w.query<const HudQuad>().entities().size(), 0u);
}

TEST(HudUpdate, APooledMeshGoneFromItsStoreStops) {
  // The second frame asks for three rectangles rather than two on purpose: an equal list would be
  // skipped before the missing mesh was looked up.
  EXPECT_DEATH(
      {
        DrawWorld d;
        d.frame(rects(2));
        d.w.resource_mut<MeshStore>().remove(d.render().pool[1].mesh);
        d.frame(rects(3));
      },
      "HUD quad 1: its mesh is gone from the mesh store");
}

TEST(HudUpdate, TheTwoPlayerDebugLineOncePerFrame) {
  // Run in a child process to keep the debug variable and the captured output away from the other
  // tests.
  testing::in_child([] {
    ::setenv("GWR_HUD_DEBUG", "1", 1);
    DrawWorld d;
    SplitHud split;
    for (auto& items : split.items) items.record.assign(1284, 0);
    split.players[0].race_mode = 1;
    // Gives the "cd 7" of the expected line; the second player's finished flag gives the "true"
    // after the first player's "false".
    split.players[0].msg_timer = 7;
    split.players[1].finished = 1;
    d.w.insert_resource(split);
    ::testing::internal::CaptureStdout();
    d.schedule.run(d.w);
    // The second run has an unchanged list and still has to print, so the line cannot depend on a
    // rebuild.
    d.schedule.run(d.w);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = "two_hud mode 1 cd 7 fin false true prims ";
    const auto first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(line, first + 1), std::string::npos) << out;
    // Two line ends for two frames: nothing else may be printed between or after the two lines.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  });
}

}  // namespace
}  // namespace hud_drawing_test
}  // namespace gw::game
