// game/screens/title.cpp: the title's resources exist only while the title course runs; the reset
// takes them away at every relaunch and the start-up step builds them again on the title course.
#include "screens/title.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <memory>
#include <variant>

#include "audio/movie.hpp"
#include "audio/sfx.hpp"
#include "base/fault.hpp"
#include "base/text.hpp"
#include "disc/lib.hpp"
#include "engine/app/state.hpp"
#include "engine/app/time.hpp"
#include "engine/render/plugin.hpp"
#include "fx/effects.hpp"
#include "scene/sceneobjs.hpp"
#include "screens/loading.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/loadphase.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"
#include "services/shot.hpp"
#include "sim/exe.hpp"
#include "sim/save_store.hpp"
#include "sim/title.hpp"

namespace gw::game {

std::string debug(Screen screen) { return screen == Screen::Title ? "Title" : "Race"; }

// The code names and the code matcher are read from the text image, while the HUD tables are read
// from the whole file. The steps run in a fixed order and the first failure decides the message,
// so a file that fails both reports "exe: ...".
std::expected<TitleRes, std::string> title_res_from_exe(std::span<const std::uint8_t> exe) {
  const auto text = sim::exe_text_from_psx(exe);
  if (!text) return std::unexpected(fmt::format("exe: {}", text.error().text));
  TitleRes res;
  // The slots are listed one by one because they are not evenly spaced: the first five are 4 bytes
  // apart, the sixth lies 12 bytes after the fifth.
  res.code_names = exe_pointer_texts(
      *text,
      std::vector<std::uint32_t>(TITLE_CODE_NAME_SLOTS.begin(), TITLE_CODE_NAME_SLOTS.end()));
  auto hud = assets::hud_tables_from_exe(exe);
  if (!hud) return std::unexpected(std::string("HUD tables"));
  res.hud = std::move(*hud);
  res.codes = sim::title_code_matcher_new(*text);
  return res;
}

// Runs before Boot on each relaunch, so title_startup starts without a TitleRes from the previous
// run. TitlePrims is replaced rather than removed because title_press_start_at reads it without
// checking that it exists.
void title_reset(engine::World& world) {
  world.insert_resource(TitlePrims{});
  world.remove_resource<TitleRes>();
}

void title_startup(engine::World& world) {
  // Off the title course there is nothing to undo here, as title_reset has already removed
  // TitleRes.
  if (courses_current_row().id != COURSE_TITLE) return;
  const auto disc = disc::disc_open_default();
  if (!disc) base::fatal(fmt::format("open the disc: {}", disc::display(disc.error())));
  const auto exe = disc::disc_read_file(*disc, "ZQVX_518.26");
  if (!exe) base::fatal(fmt::format("read the executable: {}", disc::display(exe.error())));
  auto res = title_res_from_exe(*exe);
  if (!res) base::fatal(res.error());
  // The insert is only queued. run_boot applies the queue after the Boot schedule, and a caller
  // that runs the schedule by hand must call apply_commands before looking for TitleRes.
  world.commands().insert_resource(std::move(*res));
}

// ---- the title screen ------------------------------------------------------------------------

namespace {

constexpr std::uint8_t TITLE_BLEND_OPAQUE = 0x60;
// A multiple of 60, so the blink, which works on u % 60, begins with its full lit stretch.
constexpr std::uint32_t TITLE_BLINK_FROM = 600;
constexpr std::int32_t TITLE_CODE_MESSAGE_VBLANKS = 60;

// The live session of the run, when one runs.
const sim::SimSession* title_live_session_read(const engine::World& world) {
  const RaceRes* race = world.get_resource<RaceRes>();
  return race != nullptr ? race_live_session(*race) : nullptr;
}

// The session's VBlank counter (none without a live session).
std::optional<std::uint32_t> title_vblank(const engine::World& world) {
  const sim::SimSession* s = title_live_session_read(world);
  if (s == nullptr) return std::nullopt;
  return s->race.vblank_total;
}

}  // namespace

// Widened to 64 bits so that the product cannot wrap: at u = 536870912 a 32-bit 8u would be 0
// again and the fade would come back. Level 248 at u = 29 is the last one drawn; u = 30 gives 256.
std::int64_t title_fade_level(std::uint32_t u) { return 8 * std::int64_t{u} + 16; }

std::optional<std::int32_t> title_press_start_option(std::span<const std::string> args) {
  const auto value = args_value_in(args, "--title-press-start");
  if (!value) return std::nullopt;
  return base::parse_int<std::int32_t>(*value);
}

// One frame of the title: fade, "PRESS START", message countdown, code entry, picture, then START.
// The countdown comes before code entry so that a code accepted in this frame keeps its full 60
// VBlanks. Without a live session u is 0, so the fade stays at its first level, and neither the
// blinking text nor START works.
void title_press_start_at(engine::World& world, const TitleStartEnv& env) {
  if (!world.has_resource<TitleRes>()) return;
  const std::optional<std::uint32_t> live_u = title_vblank(world);
  const std::uint32_t u = live_u.value_or(0);
  const bool live = live_u.has_value();
  const PadInput* pads = world.get_resource<PadInput>();
  const std::uint16_t held = pads != nullptr ? pads->held[0] : 0;
  const bool page_open = world.resource<MenuState>().page.tag != MenuPageTag::None;
  TitleRes& res = world.resource_mut<TitleRes>();

  // The fade from black over the first 30 VBlanks.
  if (const std::int64_t level = title_fade_level(u); level <= 255) {
    if (FxPrims* fx = world.get_resource_mut<FxPrims>())
      fade_quad(*fx, static_cast<std::int32_t>(level), TITLE_FADE_ORDER);
  }

  // "PRESS START", 45 VBlanks on and 15 off.
  std::vector<assets::HudSprite> sprites;
  if (!page_open && live && u >= TITLE_BLINK_FROM && u % 60 <= 44)
    sprites = assets::hud_text(res.hud, "PRESS START", 256, 210, 0, 0, 4, TITLE_BLEND_OPAQUE);

  // The countdown follows the VBlank counter, not frames: going from u = 1000 to 1002 takes 2 off.
  // If the counter has gone back, the difference is held at 0, so the message is not prolonged.
  // This also runs while a page is open.
  const std::int64_t passed = std::max<std::int64_t>(std::int64_t{u} - res.last_vblank, 0);
  res.message_left = static_cast<std::int32_t>(std::max<std::int64_t>(res.message_left - passed, 0));
  res.last_vblank = static_cast<std::int32_t>(u);

  if (!page_open) {
    if (env.tool_run || env.movie || env.load_phase != 0) {
      // A code must be typed whole while entry is open: nothing typed before counts.
      res.codes.history.fill(0xFF);
      res.codes.latch = 1;
    } else {
      // Code entry gets the pad's own word, not the START that --title-press-start forces further
      // down. The returned number is 1-based, so code 2 has its name in code_names[1].
      if (const auto code = sim::title_cheat_input(res.codes, held)) {
        if (env.accept_code) env.accept_code(*code);
        if (SfxState* sfx = world.get_resource_mut<SfxState>(); sfx != nullptr && sfx->bank &&
                                                              env.play)
          env.play(*sfx, 36, 5000, 128);
        const std::string name =
            *code - 1 < res.code_names.size() ? res.code_names[*code - 1] : std::string();
        spdlog::info("title: cheat code {} ({})", *code, name);
        res.shown_code = static_cast<std::uint8_t>(*code);
        res.message_left = TITLE_CODE_MESSAGE_VBLANKS;
      }
      // Tested in the same frame that accepts a code, so the name appears at once. shown_code is 0
      // until a first code is accepted, and the size check guards the index.
      if (res.message_left >= 1 && res.shown_code >= 1 &&
          res.shown_code - 1u < res.code_names.size()) {
        const auto name = assets::hud_text(res.hud, res.code_names[res.shown_code - 1u], 256, 30,
                                           0, 1, res.shown_code == 6 ? 7 : 5, TITLE_BLEND_OPAQUE);
        sprites.insert(sprites.end(), name.begin(), name.end());
      }
    }
  }

  std::vector<assets::HudPrim> prims;
  assets::hud_push_sprites(prims, sprites);
  // The list is written only on a difference. After title_reset prims is none, which differs from
  // an empty list, so the first frame stores a list even when there is nothing to draw.
  if (world.resource<TitlePrims>().prims != prims)
    world.resource_mut<TitlePrims>().prims = std::move(prims);

  std::uint16_t w = held;
  // Compared in 64 bits, so a negative N is not turned into a huge unsigned number. N = 100 forces
  // START for u = 100 to 107.
  if (env.press_start_at && std::int64_t{*env.press_start_at} <= u &&
      u < std::int64_t{*env.press_start_at} + 8)
    w |= PAD_START;

  // START counts only on the frame it goes down. The first VBlank that accepts it is 32, just
  // after the fade has ended.
  if (live && u > 31 && !page_open && (w & PAD_START) != 0 && (res.prev_pad & PAD_START) == 0 &&
      !env.movie && env.load_phase == 0) {
    if (SfxState* sfx = world.get_resource_mut<SfxState>(); sfx != nullptr && sfx->bank && env.play)
      env.play(*sfx, 15, 6144, 96);
    spdlog::info("title: START -> main menu (counter {})", u);
    menus_goto_page(world.resource_mut<MenuState>(), menu_page(MenuPageTag::Main));
  }
  // Stored even when START was refused. A button held since u = 20 therefore does not open the
  // menu at 32; it has to be released and pressed again.
  world.resource_mut<TitleRes>().prev_pad = w;
}

// Fills the environment from the process-wide state and leaves the work to title_press_start_at,
// which can thus be driven with other values and callbacks.
void title_press_start(engine::World& world) {
  TitleStartEnv env;
  env.tool_run = args_tool_mode();
  env.movie = movie_pending();
  env.load_phase = loading_phase();
  env.press_start_at = title_press_start_option(args_current());
  // The code goes into the store before the save is written; the other way round the written save
  // would lack it.
  env.accept_code = [](std::uint32_t code) {
    sim::save_store_apply_code(code);
    save_write();
  };
  env.play = [](SfxState& sfx, std::int32_t sound, std::int32_t pitch, std::int32_t volume) {
    sfx_play(sfx, sound, pitch, volume, volume);
  };
  title_press_start_at(world, env);
}

void title_update(engine::World& world) {
  const sim::SimSession* session = title_live_session_read(world);
  if (session == nullptr || !session->world.scene_share) return;
  const auto points = session->world.scene_share->title_markers.with(
      [](const sim::TitleMarkers& m) { return sim::title_scene_points(m); });
  // Keyed by object index; if a slot occurs twice, the later height wins.
  std::map<std::uint64_t, std::int32_t> heights;
  for (const auto& [slot, h] : points) heights[slot] = h;
  std::vector<std::pair<engine::Entity, glm::vec3>> moves;
  world.query<const TrackObject, const engine::Transform>().each(
      [&](engine::Entity e, const TrackObject& object, const engine::Transform& t) {
        const auto it = heights.find(object.index);
        if (it == heights.end()) return;
        // Replaces the whole translation, so x and z become 0. Heights are scaled by 32 / 4096 and
        // negated: 256 gives y = -2. The product is taken in 64 bits to avoid overflow.
        const glm::vec3 at{0.0f, -static_cast<float>(std::int64_t{it->second} * 32) / 4096.0f,
                           0.0f};
        // Objects already in place are left alone, and the others are moved only after the query
        // has finished walking the transforms.
        if (t.translation != at) moves.emplace_back(e, at);
      });
  for (const auto& [e, at] : moves) world.get_mut<engine::Transform>(e)->translation = at;
}

std::vector<FxPrim> title_ripple_quads(std::span<const sim::RippleCell> points,
                                       const engine::GlobalTransform& camera, std::uint16_t tpage,
                                       std::uint16_t clut) {
  constexpr std::size_t SIDE = 10;
  std::vector<FxPrim> out;
  // Points past the first 100 are ignored. They are read row by row, so row 2, column 3 is
  // points[23].
  if (points.size() < SIDE * SIDE) return out;
  const auto corner = [&](std::size_t r, std::size_t c, float u, float v) {
    const sim::RippleCell& p = points[r * SIDE + c];
    // The point is scaled in the camera's own frame, with y and z negated, and then taken to world
    // space: (8, 4, 6) becomes (3, -2, -3) before the transform.
    const glm::vec3 at = camera.transform_point(glm::vec3{0.375f * static_cast<float>(p.x),
                                                          -0.5f * static_cast<float>(p.y),
                                                          -0.5f * static_cast<float>(p.z)});
    return FxCorner{u,
                    v,
                    at.x,
                    at.y,
                    at.z,
                    static_cast<float>(p.shade / 4) / 128.0f,
                    static_cast<float>(p.shade / 2) / 128.0f,
                    static_cast<float>(p.shade) / 128.0f};
  };
  out.reserve((SIDE - 1) * (SIDE - 1));
  for (std::size_t r = 0; r + 1 < SIDE; ++r) {
    for (std::size_t c = 0; c + 1 < SIDE; ++c) {
      // Cells start 28 texels apart but span 27, so neighbours do not share a texel. The last one,
      // c = 8, runs from 224 to 251 and stays within 8 bits.
      const auto u0 = static_cast<float>(28 * c);
      const auto v0 = static_cast<float>(28 * r);
      FxPrim q;
      // The corners go row by row, not around the edge: the two of row r, then the two of row r +
      // 1.
      q.corners = {corner(r, c, u0, v0), corner(r, c + 1, u0 + 27, v0),
                   corner(r + 1, c, u0, v0 + 27), corner(r + 1, c + 1, u0 + 27, v0 + 27)};
      glm::vec3 sum{0.0f};
      for (const FxCorner& k : q.corners) sum += glm::vec3{k.x, k.y, k.z};
      q.centre = sum / 4.0f;
      q.texture = 1;
      q.tpage = static_cast<std::uint16_t>(tpage & ~0x60u);
      q.clut = clut;
      q.depth_test = 1;
      // Player 1's far camera, behind everything else it draws.
      q.view = FX_VIEW_FAR;
      q.layer = -2;
      out.push_back(q);
    }
  }
  return out;
}

// Each missing input simply means no backdrop this frame: another page, no session or grid, a
// texture slot whose state is not 1, or no FxPrims.
void title_ripple(engine::World& world) {
  const MenuState* menus = world.get_resource<MenuState>();
  if (menus == nullptr || menus->page.tag != MenuPageTag::CourseSelect) return;
  const sim::SimSession* session = title_live_session_read(world);
  if (session == nullptr || !session->grid_levels) return;
  const FxTables* tables = world.get_resource<FxTables>();
  if (tables == nullptr || tables->tex_slots[TITLE_BACKDROP_SLOT].state != 1) return;
  const auto camera = world.query<const engine::GlobalTransform>().with<ChaseCamera>().entities();
  // Exactly one chase camera is needed, since the quads are placed in the frame of a single
  // camera.
  if (camera.size() != 1 || !world.has_resource<FxPrims>()) return;
  const TexSlot& slot = tables->tex_slots[TITLE_BACKDROP_SLOT];
  const auto points = sim::title_ripple_grid(*session->grid_levels, tables->sine);
  auto quads = title_ripple_quads(points, *world.get<engine::GlobalTransform>(camera.front()),
                                  slot.tpage, slot.clut);
  auto& prims = world.resource_mut<FxPrims>().prims;
  // Appended, not assigned: the same list also receives the fade quad.
  prims.insert(prims.end(), quads.begin(), quads.end());
}

namespace {

// The title shot's picture writer's report.
struct TitleShotOutcome {
  // Shared with the shot request, so the result can still be read here on a later frame.
  std::shared_ptr<ShotOutcome> outcome;
};

}  // namespace

std::optional<TitleShotArgs> title_shot_args(std::span<const std::string> args) {
  auto path = args_value_in(args, "--title-shot");
  const auto at = args_value_in(args, "--title-shot-at");
  if (!path || !at) return std::nullopt;
  const auto n = base::parse_int<std::int32_t>(*at);
  if (!n) return std::nullopt;
  return TitleShotArgs{std::move(*path), *n};
}

void title_shot_at(engine::World& world, const std::optional<TitleShotArgs>& shot) {
  if (!shot || !world.has_resource<TitleRes>()) return;
  const std::uint32_t u = title_vblank(world).value_or(0);
  TitleRes& res = world.resource_mut<TitleRes>();
  // u matters only until the count has started. The clock is paused from then on, so the count
  // goes by frames. Without a live session u is 0, and an N of 0 or less starts at once.
  if (res.shot_frames <= 0 && std::int64_t{u} < shot->at) return;
  if (auto* clock = world.get_resource_mut<engine::VirtualTime>()) clock->pause();
  res.shot_frames += 1;
  // The count passes 8 and 40 once each, so one picture is asked for and one exit is sent.
  if (res.shot_frames == TITLE_SHOT_PICTURE_FRAME) {
    auto outcome = std::make_shared<ShotOutcome>();
    world.insert_resource(TitleShotOutcome{outcome});
    world.send(shot_request_to(shot->path, std::move(outcome)));
  }
  if (res.shot_frames == TITLE_SHOT_EXIT_FRAME) {
    const auto* written = world.get_resource<TitleShotOutcome>();
    // An absent code means that no result has arrived. It does not equal 0, so it ends the run
    // with 1, and the message is printed here because no writer reported anything.
    const std::optional<int> code =
        written != nullptr ? written->outcome->exit_code : std::optional<int>{};
    if (code == 0) {
      world.send(engine::AppExit::success());
    } else {
      if (!code) fmt::print(stderr, "title shot: no picture arrived for {}\n", shot->path);
      world.send(engine::AppExit::error(1));
    }
  }
}

void title_shot(engine::World& world) { title_shot_at(world, title_shot_args(args_current())); }

// Needs boot_plugin_build first: boot_register stops the program without Resets, and title_startup
// is added to the Boot schedule created there.
void title_plugin(engine::App& app) {
  boot_register(app, title_reset);
  engine::init_state(app, settings_skip_title() ? Screen::Race : Screen::Title);
  app.add_system(BOOT_SCHEDULE, "title_startup", title_startup);
  namespace sched = engine::schedules;
  // Runs after title_press_start, so the frame's TitlePrims are already written when the picture
  // is asked for.
  app.add_system(sched::UPDATE, "title_shot", title_shot)
      .after("title_press_start")
      .run_if(on_title_course);
  app.add_system(sched::UPDATE, "title_press_start", title_press_start).run_if(on_title_course);
  app.add_system(sched::UPDATE, "title_update", title_update).run_if(on_title_course);
  // After the per-frame world system, which moves the camera the backdrop hangs from.
  app.add_system(sched::UPDATE, "title_ripple", title_ripple)
      .after("chase_cameras_follow")
      .run_if(on_title_course);
}

}  // namespace gw::game
