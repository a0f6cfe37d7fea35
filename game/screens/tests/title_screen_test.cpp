// The title screen's frame: the fade from black, the blinking PRESS START, the code entry and its
// name, START opening the main menu, the objects lifted by the markers, the course-select backdrop
// and the title shot's frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "assets/raw.hpp"
#include "audio/sfx.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/message.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/schedule_labels.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/plugin.hpp"
#include "fx/effects.hpp"
#include "scene/sceneobjs.hpp"
#include "screens/menus.hpp"
#include "screens/title.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/title.hpp"
#include "testkit/exe.hpp"
#include "testkit/game.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/title_fixture.hpp"
#include "testkit/screen_pictures.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace title_screen_test {
namespace {

using engine::World;

// Built once and shared by the tests. A rig copies it into its world, so a test may change its own
// codes and names while the expected pictures still come from the untouched original. A failed
// build is reported as a test failure and yields an empty TitleRes.
const TitleRes& title_res_built() {
  static const TitleRes res = [] {
    testkit::ExeBuilder exe;
    exe.standard_tables();
    auto r = title_res_from_exe(exe.build());
    if (!r) ADD_FAILURE() << r.error();
    return r.value_or(TitleRes{});
  }();
  return res;
}

// One played sound: (number, pitch, volume).
struct Played {
  std::int32_t sound = 0;
  std::int32_t pitch = 0;
  std::int32_t volume = 0;
  bool operator==(const Played&) const = default;
};

// The title's world: TitleRes, the menus, a live session at VBlank `u`, and the recorders of
// the environment's calls.
struct TitleRig {
  World w;
  TitleStartEnv env;
  std::vector<std::uint32_t> accepted;
  std::vector<Played> played;

  TitleRig() {
    w.insert_resource(title_res_built());
    w.insert_resource(MenuState{});
    w.insert_resource(TitlePrims{});
    w.insert_resource(FxPrims{});
    w.insert_resource(PadInput{});
    RaceRes race;
    race.source = std::make_unique<LiveRace>();
    w.insert_resource(std::move(race));
    SfxState sfx;
    // An empty bank is enough for sounds to be played, since env.play records them instead of
    // using the bank. Without a bank the title stays silent.
    sfx.bank.emplace();
    w.insert_resource(std::move(sfx));
    // Both recorders capture `this`, so a rig must stay where it was constructed: a copied or
    // moved rig would still record into the old one.
    env.accept_code = [this](std::uint32_t code) { accepted.push_back(code); };
    env.play = [this](SfxState&, std::int32_t sound, std::int32_t pitch, std::int32_t volume) {
      played.push_back({sound, pitch, volume});
    };
  }
  // Works only while the source is a LiveRace; std::get throws once a test has put a ReplaySource
  // there.
  sim::SimSession& session() {
    return std::get<std::unique_ptr<LiveRace>>(w.resource_mut<RaceRes>().source)->session;
  }
  // One frame at VBlank u with player 1 holding `held`.
  void frame(std::uint32_t u, std::uint16_t held = 0) {
    // The counter is set, not advanced, so a test can jump to any VBlank. What must last between
    // frames, such as the previous pad and the typed code, lives in TitleRes, so the order of the
    // calls matters.
    session().race.vblank_total = u;
    w.resource_mut<PadInput>().held[0] = held;
    // The fade quad is appended to this list; without the clear, the quads of earlier frames would
    // still be counted.
    w.resource_mut<FxPrims>().prims.clear();
    title_press_start_at(w, env);
  }
  MenuPageTag page() { return w.resource<MenuState>().page.tag; }
  // An empty optional means that no picture was set, an empty list means a picture with nothing in
  // it. Tests tell the two apart.
  const std::optional<std::vector<assets::HudPrim>>& prims() {
    return w.resource<TitlePrims>().prims;
  }
  TitleRes& res() { return w.resource_mut<TitleRes>(); }
};

std::vector<assets::HudPrim> as_prims(const std::vector<assets::HudSprite>& sprites) {
  std::vector<assets::HudPrim> out;
  assets::hud_push_sprites(out, sprites);
  return out;
}

std::vector<assets::HudPrim> press_start() {
  return as_prims(assets::hud_text(title_res_built().hud, "PRESS START", 256, 210, 0, 0, 4, 0x60));
}

// The quad's colour is (240 - 8 * u) / 255: 240 at VBlank 0, 8 at VBlank 29 and nothing from 30
// on. As it is subtracted from the frame, a smaller value means a brighter picture.
TEST(TitleScreen, FadesInFromBlackOverThirtyVBlanks) {
  struct Case {
    std::uint32_t u;
    float colour;  // 0: no quad
  };
  for (const Case c : {Case{0, 240.0f / 255.0f}, Case{1, 232.0f / 255.0f},
                       Case{29, 8.0f / 255.0f}, Case{30, 0.0f}, Case{600, 0.0f}}) {
    SCOPED_TRACE(c.u);
    TitleRig r;
    r.frame(c.u);
    const auto& fx = r.w.resource<FxPrims>().prims;
    if (c.colour == 0.0f) {
      EXPECT_TRUE(fx.empty());
      continue;
    }
    ASSERT_EQ(fx.size(), 1u);
    EXPECT_FLOAT_EQ(fx[0].corners[0].r, c.colour);
    EXPECT_EQ(fx[0].view, FX_VIEW_HUD);
    EXPECT_EQ(fx[0].layer, 100);
    EXPECT_EQ(fx[0].abr, 2);  // subtracted from the frame
  }
  // Without a live session the title counts as VBlank 0.
  TitleRig r;
  r.w.resource_mut<RaceRes>().source = ReplaySource{};
  title_press_start_at(r.w, r.env);
  ASSERT_EQ(r.w.resource<FxPrims>().prims.size(), 1u);
  EXPECT_FLOAT_EQ(r.w.resource<FxPrims>().prims[0].corners[0].r, 240.0f / 255.0f);
  ASSERT_TRUE(r.prims());
  EXPECT_TRUE(r.prims()->empty());
}

// From 600 on the text has a period of 60 VBlanks and shows for the first 45: 600 to 644 on, 645
// to 659 off, 660 on again. 1204 is 604 after the start, 4 into its period, so the text shows.
TEST(TitleScreen, PressStartBlinksFromVBlank600AndNeverUnderAPage) {
  struct Case {
    std::uint32_t u;
    bool shown;
  };
  TitleRig r;
  for (const Case c : {Case{0, false}, Case{599, false}, Case{600, true}, Case{644, true},
                       Case{645, false}, Case{659, false}, Case{660, true}, Case{1204, true}}) {
    SCOPED_TRACE(c.u);
    r.frame(c.u);
    ASSERT_TRUE(r.prims());  // an empty list, never none
    EXPECT_EQ(*r.prims(), c.shown ? press_start() : std::vector<assets::HudPrim>{});
  }
  r.w.resource_mut<MenuState>().page = menu_page(MenuPageTag::Options);
  // 1260 is 660 after the start, exactly 11 periods, so the text would show here if no page were
  // open.
  r.frame(1260);
  EXPECT_TRUE(r.prims()->empty());
}

// VBlanks 600 and 601 both show PRESS START, so the second run must not write the resource.
// Anything that reacts to a changed TitlePrims would otherwise run every frame.
TEST(TitleScreen, AnUnchangedPictureLeavesTitlePrimsUntouched) {
  TitleRig r;
  engine::Schedule schedule{"update"};
  bool changed = false;
  schedule.add_system("title", [&r](World& w) { title_press_start_at(w, r.env); });
  // The probe must run after the title system in the same schedule, or it would look at the
  // resource before this frame's write.
  schedule.add_system("probe", [&changed](World& w) { changed = w.resource_changed<TitlePrims>(); })
      .after("title");
  r.session().race.vblank_total = 600;
  schedule.run(r.w);
  EXPECT_TRUE(changed);
  r.session().race.vblank_total = 601;
  schedule.run(r.w);
  EXPECT_FALSE(changed);
}

TEST(TitleScreen, StartOpensTheMainMenuFromVBlank32OnAPress) {
  TitleRig r;
  // One VBlank too early, but the pad is still remembered. START therefore has to be released, as
  // at VBlank 33, before it can count as a press.
  r.frame(31, PAD_START);
  EXPECT_EQ(r.page(), MenuPageTag::None);
  r.frame(32, PAD_START);  // held since the last frame: not a press
  EXPECT_EQ(r.page(), MenuPageTag::None);
  EXPECT_TRUE(r.played.empty());
  r.frame(33);
  // The main page's remembered cursor {2, 1} must come back when it opens, while the current row 5
  // is stored under the page being left, None.
  r.w.resource_mut<MenuState>().cursor_memory[menu_page(MenuPageTag::Main)] = {2, 1};
  r.w.resource_mut<MenuState>().cursor_row = 5;
  r.frame(34, PAD_START | PAD_CROSS);
  EXPECT_EQ(r.page(), MenuPageTag::Main);
  const MenuState& s = r.w.resource<MenuState>();
  EXPECT_EQ(s.cursor_row, 2);
  EXPECT_EQ(s.cursor_col, 1);
  // With every bit set, no button can look newly pressed against this value, so the START or CROSS
  // still held does not act on the page that it just opened.
  EXPECT_EQ(s.p1_previous_pad, 0xFFFF);
  EXPECT_EQ((s.cursor_memory.at(menu_page(MenuPageTag::None))), (MenuCursor{5, 0}));
  EXPECT_EQ(r.played, (std::vector<Played>{{15, 6144, 96}}));
  EXPECT_EQ(r.res().prev_pad, PAD_START | PAD_CROSS);

  // Without the effects bank the page opens in silence.
  TitleRig quiet;
  quiet.w.resource_mut<SfxState>().bank.reset();
  quiet.frame(40, PAD_START);
  EXPECT_EQ(quiet.page(), MenuPageTag::Main);
  EXPECT_TRUE(quiet.played.empty());
}

// A movie or a non-zero load phase blocks START, yet the previous pad is updated all the same. A
// button held through the wait thus does nothing when the wait ends.
TEST(TitleScreen, StartWaitsForMoviesAndLoads) {
  for (const int blocker : {0, 1}) {
    SCOPED_TRACE(blocker);
    TitleRig r;
    r.env.movie = blocker == 0;
    r.env.load_phase = blocker == 1 ? 3 : 0;
    r.frame(100, PAD_START);
    EXPECT_EQ(r.page(), MenuPageTag::None);
    // The press was seen: it does not count once the way is clear.
    r.env.movie = false;
    r.env.load_phase = 0;
    r.frame(101, PAD_START);
    EXPECT_EQ(r.page(), MenuPageTag::None);
  }
}

TEST(TitleScreen, PressStartOptionForcesStartForEightVBlanks) {
  const auto args = [](const char* value) {
    return std::vector<std::string>{"gw-game", "--title-press-start", value};
  };
  EXPECT_EQ(title_press_start_option(args("700")), 700);
  EXPECT_EQ(title_press_start_option(args("+40")), 40);
  EXPECT_EQ(title_press_start_option(args("x")), std::nullopt);
  // 4294967296 is 2^32, one more than a 32-bit VBlank counter can hold, so the option is refused
  // rather than wrapped to 0.
  EXPECT_EQ(title_press_start_option(args("4294967296")), std::nullopt);
  EXPECT_EQ(title_press_start_option(std::vector<std::string>{"gw-game"}), std::nullopt);

  TitleRig r;
  // START counts as held from VBlank 700 to 707. The forced button goes through the same press
  // detection as a real one, so 700 is a press and 701 to 707 are a held button.
  r.env.press_start_at = 700;
  r.frame(699);
  EXPECT_EQ(r.page(), MenuPageTag::None);
  r.frame(700);
  EXPECT_EQ(r.page(), MenuPageTag::Main);
  // Only the first of the forced frames counts.
  r.w.resource_mut<MenuState>().page = menu_page(MenuPageTag::None);
  for (std::uint32_t u = 701; u < 708; ++u) r.frame(u);
  EXPECT_EQ(r.page(), MenuPageTag::None);
  // The first VBlank past the forced range: nothing is held any more, and the remembered pad drops
  // to 0.
  r.frame(708);
  EXPECT_EQ(r.res().prev_pad, 0);
}

// A code of ten presses: triangle 1, circle 2, cross 3, square 0.
constexpr std::array<std::uint8_t, 10> CODE_SIX = {1, 2, 3, 0, 1, 2, 3, 0, 1, 1};
constexpr std::array<std::uint8_t, 10> CODE_TWO = {3, 3, 3, 3, 3, 2, 2, 2, 2, 2};

std::uint16_t button_of(std::uint8_t digit) {
  // Indexed by the digit, which must be 0 to 3.
  constexpr std::array<std::uint16_t, 4> buttons = {PAD_SQUARE, PAD_TRIANGLE, PAD_CIRCLE,
                                                    PAD_CROSS};
  return buttons[digit];
}

// Types the code from VBlank `u` on, a press and a release a VBlank each; returns the VBlank
// of the last press.
std::uint32_t type_code(TitleRig& r, std::uint32_t u, const std::array<std::uint8_t, 10>& code) {
  // From VBlank 100 the presses fall on 100, 102 and so on up to 118, the releases on 101 up to
  // 119. The release between them separates equal digits, as in CODE_TWO, which is five crosses
  // and then five circles.
  for (const std::uint8_t digit : code) {
    r.frame(u++, button_of(digit));
    r.frame(u++);
  }
  return u - 1;
}

void with_codes(TitleRig& r) {
  // The row index is the number that gets reported, so row 6 is accepted as code 6. Names are
  // counted from one: code 6 has its name at index 5.
  r.res().codes.rows[6] = CODE_SIX;
  r.res().codes.rows[2] = CODE_TWO;
}

TEST(TitleScreen, AnAcceptedCodeIsSavedSoundedAndNamedForSixtyVBlanks) {
  struct Case {
    std::array<std::uint8_t, 10> code;
    std::uint32_t number;
    std::uint8_t palette;
  };
  // The two codes also differ in the palette of their names, 7 for code 6 and 5 for code 2.
  for (const Case& c : {Case{CODE_SIX, 6, 7}, Case{CODE_TWO, 2, 5}}) {
    SCOPED_TRACE(c.number);
    TitleRig r;
    with_codes(r);
    r.frame(99);
    type_code(r, 100, c.code);
    // The last press was at VBlank 118 and the release frame at 119.
    EXPECT_EQ(r.accepted, (std::vector<std::uint32_t>{c.number}));
    EXPECT_EQ(r.played, (std::vector<Played>{{36, 5000, 128}}));
    EXPECT_EQ(r.res().shown_code, c.number);
    const auto name = as_prims(assets::hud_text(title_res_built().hud,
                                                title_res_built().code_names[c.number - 1], 256,
                                                30, 0, 1, c.palette, 0x60));
    EXPECT_EQ(*r.prims(), name);
    // The name shows from VBlank 118 to 177, which makes 60, and is gone at 178. The test jumps
    // from 119 straight to 177, so the time left has to follow the VBlank counter and not the
    // number of frames run.
    r.frame(118 + 59);
    EXPECT_EQ(*r.prims(), name);
    r.frame(118 + 60);
    EXPECT_TRUE(r.prims()->empty());
    EXPECT_EQ(r.res().message_left, 0);
  }
}

// Each of the three blockers must wipe a half-typed code and set the latch. Since this happens on
// every blocked frame, the full code typed afterwards cannot build up, and nothing is accepted or
// played.
TEST(TitleScreen, CodeEntryIsClearedEveryFrameWhileBlocked) {
  struct Case {
    const char* name;
    bool tool_run;
    bool movie;
    std::uint8_t load_phase;
  };
  for (const Case& c : {Case{"tool run", true, false, 0}, Case{"movie", false, true, 0},
                        Case{"load", false, false, 5}}) {
    SCOPED_TRACE(c.name);
    TitleRig r;
    with_codes(r);
    r.env.tool_run = c.tool_run;
    r.env.movie = c.movie;
    r.env.load_phase = c.load_phase;
    // Two crosses already typed; 0xFF marks a place without a digit.
    r.res().codes.history = {3, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    r.res().codes.latch = 0;
    r.frame(100);
    EXPECT_EQ(r.res().codes.history, (std::array<std::uint8_t, 10>{
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF}));
    EXPECT_EQ(r.res().codes.latch, 1);
    type_code(r, 101, CODE_SIX);
    EXPECT_TRUE(r.accepted.empty());
    EXPECT_TRUE(r.played.empty());
  }
  // Under a page the entry neither runs nor is cleared.
  TitleRig r;
  with_codes(r);
  r.w.resource_mut<MenuState>().page = menu_page(MenuPageTag::Main);
  r.res().codes.history[0] = 3;
  // CROSS would enter a second 3. Entry 1 staying 0xFF shows that the press was ignored, entry 0
  // staying 3 that nothing was wiped.
  r.frame(100, PAD_CROSS);
  EXPECT_EQ(r.res().codes.history[0], 3);
  EXPECT_EQ(r.res().codes.history[1], 0xFF);
}

TEST(TitleScreen, ACodeNumberWithoutANameShowsNothing) {
  TitleRig r;
  with_codes(r);
  // Leaves names for codes 1 and 2. Code 6 would need index 5, past the end, so the code still
  // counts but no text is drawn.
  r.res().code_names.resize(2);
  r.frame(99);
  type_code(r, 100, CODE_SIX);
  EXPECT_EQ(r.accepted, (std::vector<std::uint32_t>{6}));
  EXPECT_TRUE(r.prims()->empty());
}

// ---- the markers lift the title's objects ----------------------------------------------------

TEST(TitleUpdate, ObjectsOfActiveMarkersStandAtTheirHeights) {
  TitleRig r;
  auto scene = std::make_shared<sim::TitleScene>();
  scene->title_markers.with([](sim::TitleMarkers& m) {
    // A marker can carry up to two objects. Marker 0 has object 4 alone, marker 1 has objects 7
    // and 9; no entity exists for 7, which must not disturb 9.
    m.objects[0] = {std::size_t{4}, std::nullopt};
    m.heights[0] = -4096;  // >> 5: -128
    m.objects[1] = {std::size_t{7}, std::size_t{9}};
    m.heights[1] = 0;
    return 0;
  });
  r.session().world.scene_share = scene;
  engine::Transform turned;
  turned.rotation = glm::quat(0.0f, 0.0f, 1.0f, 0.0f);
  turned.scale = glm::vec3{2.0f};
  turned.translation = {5.0f, 6.0f, 7.0f};
  // Starts away from the origin, turned and scaled, to show that the whole translation is
  // replaced, x and z going to 0, while rotation and scale are kept.
  const engine::Entity lifted = r.w.spawn(TrackObject{4}, turned);
  const engine::Entity rest = r.w.spawn(TrackObject{9}, engine::Transform::from_xyz(1, 2, 3));
  // Object 5 belongs to no marker, so it must stay where it is.
  const engine::Entity other = r.w.spawn(TrackObject{5}, engine::Transform::from_xyz(1, 2, 3));
  title_update(r.w);
  const engine::Transform& t = *r.w.get<engine::Transform>(lifted);
  EXPECT_EQ(t.translation, (glm::vec3{0.0f, 1.0f, 0.0f}));  // -(-128 * 32) / 4096
  EXPECT_EQ(t.rotation, turned.rotation);
  EXPECT_EQ(t.scale, turned.scale);
  EXPECT_EQ(r.w.get<engine::Transform>(rest)->translation, glm::vec3{0.0f});
  EXPECT_EQ(r.w.get<engine::Transform>(other)->translation, (glm::vec3{1.0f, 2.0f, 3.0f}));

  // Without the title scene nothing moves.
  r.session().world.scene_share.reset();
  // Moved off its marker height first; otherwise a second update that still ran would leave no
  // trace.
  r.w.get_mut<engine::Transform>(rest)->translation = {1.0f, 1.0f, 1.0f};
  title_update(r.w);
  EXPECT_EQ(r.w.get<engine::Transform>(rest)->translation, glm::vec3{1.0f});
}

// ---- the course-select backdrop --------------------------------------------------------------

std::vector<std::int16_t> sine_table() {
  // A full turn is 4096 steps and 1.0 is 4096, so sine[1024] is 4096. The extra 1024 entries are a
  // quarter turn, which lets the cosine be read as sine[i + 1024] for any angle of the turn
  // without wrapping.
  std::vector<std::int16_t> sine(5120);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<std::int16_t>(
        std::lround(4096.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 4096.0)));
  return sine;
}

// Sets up everything the backdrop needs: the effect tables with a loaded slot, grid state in a
// live session, the course-select page and a chase camera. The cases at the end of the next test
// take away one of these at a time.
struct RippleRig : TitleRig {
  RippleRig() {
    FxTables tables;
    tables.sine = sine_table();
    TexSlot& slot = tables.tex_slots[TITLE_BACKDROP_SLOT];
    slot.state = 1;
    // Bits 5 and 6 (0x60) are set on purpose: they are the blend bits that the quads must not
    // carry over.
    slot.tpage = 0x0167;
    slot.clut = 0x7A40;
    w.insert_resource(std::move(tables));
    session().grid_levels = sim::CourseGridLevels{};
    session().grid_levels->angle_a = 300;
    session().grid_levels->wave = 77;
    w.resource_mut<MenuState>().page = menu_page(MenuPageTag::CourseSelect);
    engine::Transform cam = engine::Transform::from_xyz(10.0f, 20.0f, 30.0f);
    // The camera gets its GlobalTransform directly, because no system that would derive it from a
    // Transform runs in this rig.
    w.spawn(ChaseCamera{}, engine::GlobalTransform::from(cam));
  }
  std::vector<FxPrim> run() {
    w.resource_mut<FxPrims>().prims.clear();
    title_ripple(w);
    return w.resource<FxPrims>().prims;
  }
};

// The 10 x 10 grid points span 9 x 9 cells, one quad each, stored row by row.
TEST(TitleRipple, EightyOneQuadsOnCourseSelectOnly) {
  RippleRig r;
  const std::vector<FxPrim> quads = r.run();
  ASSERT_EQ(quads.size(), 81u);
  const auto points = sim::title_ripple_grid(*r.session().grid_levels, sine_table());
  ASSERT_EQ(points.size(), 100u);
  // Row 2, column 3: corners from points (2, 3), (2, 4), (3, 3), (3, 4).
  const FxPrim& q = quads[2 * 9 + 3];
  // Points are stored ten to a row: (2, 3) is 2 * 10 + 3 = 23, and the row below starts 10 later.
  // Quads are stored nine to a row, hence index 21 for the same cell.
  const std::array<std::size_t, 4> from = {23, 24, 33, 34};
  // A cell covers 28 texels with inclusive ends: column 3 spans 84 to 111 and row 2 spans 56 to
  // 83.
  const std::array<std::array<float, 2>, 4> uv = {
      {{84.0f, 56.0f}, {111.0f, 56.0f}, {84.0f, 83.0f}, {111.0f, 83.0f}}};
  glm::vec3 sum{0.0f};
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const sim::RippleCell& p = points[from[k]];
    const FxCorner& c = q.corners[k];
    // Grid units are scaled and the y and z axes flipped, then the camera position (10, 20, 30) is
    // added, so the backdrop moves along with the camera.
    EXPECT_FLOAT_EQ(c.x, 0.375f * static_cast<float>(p.x) + 10.0f);
    EXPECT_FLOAT_EQ(c.y, -0.5f * static_cast<float>(p.y) + 20.0f);
    EXPECT_FLOAT_EQ(c.z, -0.5f * static_cast<float>(p.z) + 30.0f);
    EXPECT_EQ(c.u, uv[k][0]);
    EXPECT_EQ(c.v, uv[k][1]);
    // Red takes a quarter of the shade, green half and blue all of it, which tints the picture
    // blue. The division comes before the conversion to float, so its rounding is part of the
    // expected value.
    EXPECT_FLOAT_EQ(c.r, static_cast<float>(p.shade / 4) / 128.0f);
    EXPECT_FLOAT_EQ(c.g, static_cast<float>(p.shade / 2) / 128.0f);
    EXPECT_FLOAT_EQ(c.b, static_cast<float>(p.shade) / 128.0f);
    sum += glm::vec3{c.x, c.y, c.z};
  }
  EXPECT_FLOAT_EQ(q.centre.x, sum.x / 4.0f);
  EXPECT_FLOAT_EQ(q.centre.z, sum.z / 4.0f);
  EXPECT_EQ(q.texture, 1);
  // 0x0167 without 0x60 is 0x0107; the page and the other bits are kept.
  EXPECT_EQ(q.tpage, 0x0107);  // the blend bits cleared
  EXPECT_EQ(q.clut, 0x7A40);
  EXPECT_EQ(q.semi, 0);
  EXPECT_EQ(q.depth_test, 1);
  EXPECT_EQ(q.view, FX_VIEW_FAR);
  EXPECT_EQ(q.layer, -2);
  // The last column ends at 8 * 28 + 27 = 251, which still fits a texture coordinate of one byte.
  EXPECT_EQ(quads.back().corners[3].u, 251.0f);

  struct Case {
    const char* name;
    void (*change)(RippleRig&);
  };
  const Case cases[] = {
      {"main page",
       [](RippleRig& g) { g.w.resource_mut<MenuState>().page = menu_page(MenuPageTag::Main); }},
      {"no backdrop record",
       [](RippleRig& g) { g.w.resource_mut<FxTables>().tex_slots[TITLE_BACKDROP_SLOT].state = 2; }},
      {"record without a page",
       [](RippleRig& g) { g.w.resource_mut<FxTables>().tex_slots[TITLE_BACKDROP_SLOT].state = 0; }},
      {"no effect tables", [](RippleRig& g) { g.w.remove_resource<FxTables>(); }},
      {"no grid state", [](RippleRig& g) { g.session().grid_levels.reset(); }},
      {"no live session", [](RippleRig& g) { g.w.resource_mut<RaceRes>().source = ReplaySource{}; }},
      {"no chase camera",
       [](RippleRig& g) {
         for (const engine::Entity e : g.w.query<const ChaseCamera>().entities()) g.w.despawn(e);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The changes destroy parts of the rig, so each case needs a new one.
    RippleRig g;
    c.change(g);
    EXPECT_TRUE(g.run().empty());
  }
}

// RippleRig sets the slot state by hand; this test checks that decoding the test game's own title
// course gives the same state 1.
TEST(TitleRipple, TheTestGamesTitleCourseGivesTheBackdropAPage) {
  const std::string raw = testkit::scene_course_path(testkit::TITLE_COURSE_ID) + ".RAW";
  for (const testkit::GameFile& f : testkit::test_game_files()) {
    if (f.path != raw) continue;
    const auto pack = assets::raw_decode(f.bytes, assets::raw_course_options(30, 0, {0, 0, 0}));
    ASSERT_TRUE(pack.has_value());
    EXPECT_EQ(pack->slots[TITLE_BACKDROP_SLOT].state, 1);
    return;
  }
  // Reached only when no file has the path, since the matching one returns from inside the loop.
  ADD_FAILURE() << raw << " is not in the test game";
}

// ---- the title shot ----------------------------------------------------------------------------

TEST(TitleShot, TheOptionsNeedAPathAndANumber) {
  using Args = std::vector<std::string>;
  // Both options must be present and the number must parse; a negative number is accepted.
  EXPECT_EQ(title_shot_args(Args{"g", "--title-shot", "t.png", "--title-shot-at", "100"}),
            (TitleShotArgs{"t.png", 100}));
  EXPECT_EQ(title_shot_args(Args{"g", "--title-shot", "t.png", "--title-shot-at", "-3"}),
            (TitleShotArgs{"t.png", -3}));
  EXPECT_EQ(title_shot_args(Args{"g", "--title-shot", "t.png", "--title-shot-at", "x"}),
            std::nullopt);
  EXPECT_EQ(title_shot_args(Args{"g", "--title-shot", "t.png"}), std::nullopt);
  EXPECT_EQ(title_shot_args(Args{"g", "--title-shot-at", "100"}), std::nullopt);
}

struct ShotRig : TitleRig {
  ShotRig() {
    w.insert_resource(engine::VirtualTime{});
    w.insert_resource(engine::Messages<engine::render::ScreenshotRequest>{});
    w.insert_resource(engine::Messages<engine::AppExit>{});
  }
  // Reads from the first message on, so this is the total so far and not the count of the latest
  // frame.
  std::size_t requests() {
    std::size_t n = 0;
    w.resource<engine::Messages<engine::render::ScreenshotRequest>>().for_each_from(
        0, [&n](const engine::render::ScreenshotRequest&) { ++n; });
    return n;
  }
  std::vector<engine::AppExit> exits() {
    std::vector<engine::AppExit> out;
    w.resource<engine::Messages<engine::AppExit>>().for_each_from(
        0, [&out](const engine::AppExit& e) { out.push_back(e); });
    return out;
  }
  // Runs the shot system alone. The menus, the fade and the code entry have no part in these
  // tests.
  void shot_frame(std::uint32_t u, const std::optional<TitleShotArgs>& shot) {
    session().race.vblank_total = u;
    title_shot_at(w, shot);
  }
};

// The shot counts its own frames from the first one at its VBlank: frame 1 pauses the time, frame
// 8 asks for the picture and frame 40 ends the program. It cannot count VBlanks, because the
// counter stands still during the pause. The exit tells success only if the picture was written.
TEST(TitleShot, PausesAtItsVBlankShootsOnTheEighthFrameAndEndsOnTheFortieth) {
  struct Case {
    const char* name;
    const char* file;  // under the test's folder; empty: no picture arrives
    engine::AppExit exit;
  };
  const Case cases[] = {
      {"written", "t.png", engine::AppExit::success()},
      {"into a missing folder", "missing/t.png", engine::AppExit::error(1)},
      {"no picture", "", engine::AppExit::error(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testkit::TempDir dir;
    ShotRig r;
    // The case without a picture gets a path that could be written, so its error comes from the
    // missing picture and not from the path.
    const TitleShotArgs shot{(dir.path() / (*c.file ? c.file : "t.png")).string(), 100};
    r.shot_frame(99, shot);
    EXPECT_FALSE(r.w.resource<engine::VirtualTime>().is_paused());
    EXPECT_EQ(r.res().shot_frames, 0);
    r.shot_frame(100, shot);
    EXPECT_TRUE(r.w.resource<engine::VirtualTime>().is_paused());
    EXPECT_EQ(r.res().shot_frames, 1);
    // The game stands still: the counter stays, yet every frame counts.
    for (int frame = 2; frame < 8; ++frame) r.shot_frame(100, shot);
    EXPECT_EQ(r.requests(), 0u);
    // The eighth frame. The requests are counted again at the end, because later frames must not
    // ask for a second picture.
    r.shot_frame(100, shot);
    ASSERT_EQ(r.requests(), 1u);
    if (*c.file != '\0') {
      // The renderer hands the request its picture.
      const std::vector<std::uint8_t> pixels(4 * 2 * 2, 200);
      r.w.resource<engine::Messages<engine::render::ScreenshotRequest>>().for_each_from(
          0, [&pixels](const engine::render::ScreenshotRequest& request) {
            request.callback(pixels, 2, 2, engine::render::PixelFormat::Rgba8Srgb);
          });
    }
    r.w.resource_mut<engine::VirtualTime>().unpause();  // someone else's resume is undone
    // Frames 9 to 39: the pause is put back and no exit is sent yet.
    for (int frame = 9; frame < 40; ++frame) r.shot_frame(100, shot);
    EXPECT_TRUE(r.w.resource<engine::VirtualTime>().is_paused());
    EXPECT_TRUE(r.exits().empty());
    r.shot_frame(100, shot);
    EXPECT_EQ(r.exits(), (std::vector<engine::AppExit>{c.exit}));
    EXPECT_EQ(r.requests(), 1u);
  }
  // Without the options, or before TitleRes exists, nothing happens.
  ShotRig r;
  r.shot_frame(500, std::nullopt);
  EXPECT_EQ(r.res().shot_frames, 0);
  r.w.remove_resource<TitleRes>();
  // VBlank 500 is past the requested 0, so the missing TitleRes is what keeps the time running
  // here.
  r.shot_frame(500, TitleShotArgs{"t.png", 0});
  EXPECT_FALSE(r.w.resource<engine::VirtualTime>().is_paused());
}

// ---- the plugin --------------------------------------------------------------------------------

TEST(TitlePluginSystems, RunOnTheTitleCourseOnly) {
  // The body changes state of the whole process, such as its arguments, the current course and the
  // label check, so it runs apart from the other tests.
  testing::in_child([] {
    // Alone here: the per-frame world system the backdrop is ordered after is not built.
    engine::schedule_labels_require_known(false);
    testing::use_test_game_disc();
    args_set_process(testing::run_args({}));
    (void)settings_store_reload();
    courses_reset_current();
    engine::App app;
    boot_plugin_build(app);
    title_plugin(app);
    World& world = app.world();
    // The menus, effects and pad plugins are not built here, so their resources are put in by hand
    // for the title's systems to use.
    world.insert_resource(MenuState{});
    world.insert_resource(FxPrims{});
    world.insert_resource(PadInput{});
    world.run_schedule(BOOT_SCHEDULE);
    // Applies changes the boot schedule may have queued, so that the check below sees the
    // resources they create.
    world.apply_commands();
    ASSERT_TRUE(world.has_resource<TitleRes>());
    world.run_schedule(engine::schedules::UPDATE);
    // The fade of VBlank 0 and an empty picture.
    EXPECT_EQ(world.resource<FxPrims>().prims.size(), 1u);
    ASSERT_TRUE(world.resource<TitlePrims>().prims);
    // On a race course the title's systems stand still, whatever is left behind.
    const std::string race = course_race_list().front().name;
    boot_relaunch(world, testing::run_args({"--course", race, "--skip-title"}));
    // TitleRes is put back on the race course on purpose: the systems must stop because of the
    // course and not because their resource is missing.
    world.insert_resource(title_res_built());
    // Removes the fade quad left from the title, so any quad found below would be a new one.
    world.resource_mut<FxPrims>().prims.clear();
    world.run_schedule(engine::schedules::UPDATE);
    EXPECT_TRUE(world.resource<FxPrims>().prims.empty());
    // No picture at all, unlike the empty list that the title course gave above.
    EXPECT_FALSE(world.resource<TitlePrims>().prims);
  });
}

}  // namespace
}  // namespace title_screen_test
}  // namespace gw::game
