// game/shell/scenes.cpp: the front end's scenes in the race world.
#include "shell/scenes.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "audio/audio.hpp"
#include "base/fault.hpp"
#include "hud/hud.hpp"
#include "karts/karts.hpp"
#include "screens/charselect.hpp"
#include "screens/gallery.hpp"
#include "screens/save.hpp"
#include "services/courses.hpp"
#include "services/crash.hpp"
#include "services/settings.hpp"
#include "shell/driver.hpp"
#include "sim/camera_step.hpp"
#include "sim/gallery.hpp"
#include "sim/grid.hpp"
#include "sim/save.hpp"
#include "sim/save_store.hpp"
#include "sim/step.hpp"

namespace gw::game {

namespace {

constexpr std::uint8_t COURSE_ENDING_ID = 29;

// The scene override's game modes: what the camera does in each scene.
constexpr std::uint16_t SCENE_COURSE_GRID = 12;
// These modes go into the second member of camera_mode_override, next to a flag that turns the
// override on and a row.
constexpr std::uint16_t SCENE_GALLERY = 13;
constexpr std::uint16_t SCENE_PRESENTATION = 18;
constexpr std::uint16_t SCENE_ENDING = 21;

// The gallery's save bytes: its cursor row and column.
constexpr std::size_t SAVE_GALLERY_ROW = 510;
constexpr std::size_t SAVE_GALLERY_COLUMN = 511;

// The buttons whose presses keep a test drive going.
constexpr PadWord TEST_DRIVE_ACTIVE =
    PAD_START | PAD_UP | PAD_RIGHT | PAD_DOWN | PAD_LEFT | PAD_TRIANGLE;

// The music director's status bit of a playing track.
constexpr std::uint32_t MUSIC_PLAYING = 0x100;

// A fault inside a scene step ends the run as a failed session step does.
template <class F>
void scene_step(F&& step) {
  // Only TickFault is turned into a failed tick; other exceptions pass through. Steps hand back
  // results by assigning to variables their lambda captures.
  try {
    step();
  } catch (const base::TickFault& fault) {
    crash_tick_failed(fmt::format(
        "simulation tick failed: {}",
        sim::session_error_debug({sim::SessionErrorKind::OutOfScope, fault.text})));
  }
}

void camera_only(sim::SimSession& s, std::uint32_t vblanks) {
  scene_step([&] { sim::session_camera_only_step(s, vblanks); });
}

// The kart lists of a scene: the driver owns them; the new list becomes this tick's.
template <class Kart>
void scene_karts(engine::World& world, const std::vector<Kart>& karts) {
  KartRecords* records = world.get_resource_mut<KartRecords>();
  if (records == nullptr) return;
  // The old list moves to `previous` before the new one is built. A moved-from vector has no
  // guaranteed content, hence the clear. Records for which karts_entry gives nothing are left out.
  records->frozen = true;
  records->previous = std::move(records->current);
  records->current.clear();
  for (const Kart& k : karts)
    if (auto entry = karts_entry(k.record, static_cast<std::uint8_t>(k.slot)))
      records->current.push_back(std::move(*entry));
}

// A scene ends the tick itself: the race's lap summary is not shown over it.
void scene_tick_ended(engine::World& world) {
  if (HudFrame* frame = world.get_resource_mut<HudFrame>())
    frame->summary.state = SUMMARY_ABSENT;
}

void course_grid(sim::SimSession& s, const MenuState& menus, std::uint32_t vblanks) {
  // The levels are taken from the executable once and kept in the session, so later ticks reuse
  // them.
  if (!s.grid_levels) s.grid_levels = sim::course_grid_levels(courses_exe_text());
  // Openness is judged on the menus' copy of the save, not on the store itself.
  const auto open = [&menus](std::uint8_t world, std::uint8_t slot) {
    return sim::save_check_slot_open(menus.save_copy, world, slot);
  };
  scene_step([&] {
    s.grid_quads = sim::course_grid_quads(
        *s.grid_levels, s.world.tables.sin, menus.cursor_row,
        static_cast<std::int8_t>(menus.cursor_col), static_cast<std::int32_t>(vblanks),
        s.camera1.race_camera.eye[1], static_cast<std::int32_t>(s.race.frame_counter), open);
  });
}

// Pages with karts (or the camera alone) over the course: the race stands still.
void menu_scene(engine::World& world, sim::SimSession& s, const MenuState* menus,
                std::uint32_t vblanks) {
  camera_only(s, vblanks);
  // Pages with no karts of their own still pass this empty list on, which removes the karts of an
  // earlier scene.
  std::vector<PreviewKart> karts;
  if (menus != nullptr && menus->page.tag == MenuPageTag::CharSelect) {
    std::optional<std::vector<std::uint8_t>> second;
    // The second preview exists only with two players selecting; otherwise `second` stays empty.
    if (menus->select_players == 2)
      second = menus_kart_preview(s, menus->p2_character, menus->p2_vehicle);
    karts = menus_preview_models(*menus, s, second);
  } else if (menus != nullptr && menus->page.tag == MenuPageTag::Standings &&
             menus->league_in_progress) {
    karts = menus_league_karts(*menus->league_in_progress, menus->page.payload == 1, s,
                               menus->menu_clock);
  }
  scene_karts(world, karts);
}

void store_gallery_cursor(std::uint8_t row, std::uint8_t column) {
  // Both bytes are written inside one access to the store, so row and column change together.
  sim::save_store_with([&](sim::SaveStore& store) {
    sim::save_set_u8(store.block, SAVE_GALLERY_ROW, row);
    sim::save_set_u8(store.block, SAVE_GALLERY_COLUMN, column);
  });
}

// The gallery's presses once it takes them: the cursor, the sounds, the choice of a racer for a
// test drive and the way out. True when the gallery is left.
bool gallery_presses(MenuState& m, sim::GalleryScene& g, sim::SimSession& s, PadWord p1,
                     PadWord presses, bool music, std::uint32_t progress, const SceneEnv& env) {
  // The old row decides the cursor sound. Up and down pressed together from row 2 go to 1 and back
  // to 2, so nothing sounds. The limits keep the row within 0 to 4.
  const std::uint8_t row = g.row;
  if ((presses & (PAD_UP | PAD_DOWN)) != 0) {
    if ((presses & PAD_UP) != 0 && g.row > 0) --g.row;
    if ((presses & PAD_DOWN) != 0 && g.row <= 3) ++g.row;
    g.idle = 0;
  }
  if ((presses & (PAD_LEFT | PAD_RIGHT)) != 0) {
    // Left wins over right; the gallery's own step keeps the column on the wall.
    g.column = static_cast<std::uint8_t>(g.column + ((presses & PAD_LEFT) != 0 ? -1 : 1));
    g.idle = 0;
  }
  if (g.row != row) m.sound_requests.push_back(MENU_SOUND_CURSOR);
  // Each button counts only while the other is not held, so pressing both in the same tick neither
  // leaves nor chooses.
  const bool back = (presses & PAD_TRIANGLE) != 0 && (p1 & PAD_CROSS) == 0;
  const bool choose = (presses & PAD_CROSS) != 0 && (p1 & PAD_TRIANGLE) == 0;
  if (back || choose) m.sound_requests.push_back(MENU_SOUND_CONFIRM);
  sim::GalleryInput result;
  scene_step([&] { result = sim::gallery_input(g, s.race, s, choose, back, music, progress); });
  if (result.column_changed) m.sound_requests.push_back(MENU_SOUND_CURSOR);
  // The code's two bytes are split between the announcement's fields: 0x0203 gives 0x0300 for the
  // first and 0x02 for the second.
  if (result.show)
    s.race.announcements.push_back(
        sim::Announcement{static_cast<std::uint16_t>((result.show_code & 0xFF) << 8),
                          static_cast<std::uint8_t>(result.show_code >> 8)});
  // Stored after gallery_input, so the saved column is the settled one. A tool run leaves the save
  // alone.
  if (!env.tool_run) store_gallery_cursor(g.row, g.column);
  if (result.select_unlocked) {
    const std::uint8_t racer = result.selected_character;
    const sim::SaveBlock& save = m.save_copy;
    // The vehicle list is built from the racer's bits in the save copy. The last value presets the
    // previous pad word with all 16 bits set, so buttons still held from the gallery are not
    // presses on the first test drive tick.
    m.test_drive_state = TestDriveState{
        sim::gallery_character_vehicles(
            s, racer, [&](std::uint8_t v) { return sim::save_course_bit(save, racer, v); }),
        0, 0, 0xFFFF};
    m.test_drive_changed = 0;
    m.test_drive_character = racer;
    menus_goto_page(m, menu_page(MenuPageTag::TestDrive));
    m.flow_stage = RACE_REQUEST_TEST_DRIVE;
  }
  // The save is written out only on leaving; until then cursor moves just change the store.
  // Closing the page and asking for a restart hands the course back to a race.
  if (result.leave) {
    if (!env.tool_run) save_write();
    m.page = menu_page(MenuPageTag::None);
    m.flow_stage = RACE_REQUEST_RESTART;
    return true;
  }
  return false;
}

void gallery_run(engine::World& world, sim::SimSession& s, MenuState& m, PadWord p1,
                 std::uint32_t vblanks, const SceneEnv& env) {
  s.race.vblanks = vblanks;
  const std::uint32_t progress = sim::save_progress_word(m.save_copy);
  sim::GalleryScene g;
  PadWord presses = 0;
  // Tag 1 marks a gallery already running. Any other value starts one at the saved cursor with the
  // input delay reset and no presses for this tick.
  if (m.sub_view.tag != 1) {
    const auto [row, column] = sim::save_store_pair_510();
    scene_step([&] { g = sim::gallery_new(s.race, s, row, column); });
    m.gallery_count = 0;
  } else {
    g = m.sub_view.scene;
    // Only newly pressed buttons count: 0b0110 now after 0b0010 before gives 0b0100.
    presses = static_cast<PadWord>(p1 & ~m.tick_previous_pad);
  }
  // Updated after the presses are worked out, and during the delay too, so a button held through
  // the delay does not act when it ends.
  m.tick_previous_pad = p1;
  const bool music = (env.music & MUSIC_PLAYING) != 0;
  bool leaving = false;
  // The delay counts VBlanks rather than ticks, so its length does not depend on the tick rate.
  // Presses made before it is over are dropped.
  if (m.gallery_count < GALLERY_INPUT_DELAY)
    m.gallery_count += vblanks;
  else
    leaving = gallery_presses(m, g, s, p1, presses, music, progress, env);
  // The scene advances after the presses, so the cell, the camera and the models below all use
  // this tick's cursor.
  scene_step([&] { sim::gallery_tick(g, s.race, s); });
  // The cell's measure adds nothing: its value is half the character's own word.
  scene_step([&] {
    s.gallery_cell = sim::gallery_cell(g, s, music, [](std::uint8_t) { return 0; });
  });
  // Must be set before the camera step, which would otherwise run with the course-grid values that
  // front_end_scenes_in wrote earlier in the tick.
  s.camera_mode_override = {1, SCENE_GALLERY, g.row};
  camera_only(s, vblanks);
  std::vector<sim::GalleryModel> models;
  scene_step([&] { models = sim::gallery_select(g, s, progress); });
  // Gives the models the `slot` and `record` names scene_karts reads. The records are held by
  // reference, so `models` must outlive `karts`.
  struct Entry {
    std::uint32_t slot;
    const std::vector<std::uint8_t>& record;
  };
  std::vector<Entry> karts;
  for (const sim::GalleryModel& model : models) karts.push_back(Entry{model.cell, model.record});
  scene_karts(world, karts);
  // Cleanup waits until the last tick's scene has been built. Resetting the sub-view makes the
  // next visit start a new gallery; otherwise the changed scene is put back for the next tick.
  if (leaving) {
    s.camera_mode_override.flag = 0;
    s.gallery_cell.reset();
    m.sub_view = MenuSubView{};
  } else {
    m.sub_view = MenuSubView{1, std::move(g)};
  }
}

void test_drive_run(MenuState& m, PadWord p1, std::uint32_t vblanks) {
  // The state must be present; the caller checks it. The reference dies with each reset below, so
  // both exits finish with `drive` before resetting.
  TestDriveState& drive = *m.test_drive_state;
  const auto presses = static_cast<PadWord>(p1 & ~drive.previous_pad);
  drive.previous_pad = p1;
  drive.idle = (presses & TEST_DRIVE_ACTIVE) != 0 ? 0 : drive.idle + vblanks;
  // An empty list counts as one entry, which keeps the remainders below from dividing by zero.
  const std::size_t n = drive.entries.empty() ? 1 : drive.entries.size();
  const std::size_t before = drive.position;
  std::size_t i = before;
  // Start steps forward and select back, both wrapping: with 3 entries, select at 0 gives (0 + 3 -
  // 1) % 3 = 2. Pressed together they cancel out.
  if ((presses & PAD_START) != 0) i = (i + 1) % n;
  if ((presses & PAD_SELECT) != 0) i = (i + n - 1) % n;
  drive.position = static_cast<std::uint8_t>(i);
  // A new set-up is requested only when the position really moves, so a list of one entry never
  // asks for one.
  if (i != before) {
    m.sound_requests.push_back(MENU_SOUND_CONFIRM);
    m.test_drive_changed = 1;
    m.flow_stage = RACE_REQUEST_TEST_DRIVE;
  }
  if ((p1 & PAD_CROSS) == 0 && (presses & PAD_TRIANGLE) != 0) {
    m.sound_requests.push_back(MENU_SOUND_CONFIRM);
    m.test_drive_state.reset();
    // Clearing the sub-view makes the gallery start anew from the saved cursor instead of resuming
    // the scene it was left in.
    m.sub_view = MenuSubView{};
    menus_goto_page(m, menu_page(MenuPageTag::Gallery));
  } else if (drive.idle > TEST_DRIVE_IDLE_LIMIT) {
    // Running out of time closes the menus and asks for a restart, instead of going back to the
    // gallery.
    m.test_drive_state.reset();
    m.page = menu_page(MenuPageTag::None);
    m.flow_stage = RACE_REQUEST_RESTART;
  }
}

}  // namespace

SceneEnv scene_env() { return {args_tool_mode(), courses_current_row().id, music_status()}; }

// Returns false when a scene has used up the tick and true when none has. The facts about the run
// come in through `env`, so the choice of scene depends only on what is passed.
bool front_end_scenes_in(engine::World& world, LiveRace& race, PadWord p1, const SceneEnv& env) {
  sim::SimSession& s = race.session;
  const std::uint32_t vblanks = session_vblanks(s);
  const MenuState* menus = world.get_resource<MenuState>();
  // Copied because gallery_run may change the page; the tests below must all see the page this
  // tick began with.
  const MenuPage page = menus != nullptr ? menus->page : MenuPage{};
  const bool course_select = page.tag == MenuPageTag::CourseSelect;
  // Written anew each tick, which also switches off an override left by an earlier scene. Later
  // assignments win, so the ending course overrules the presentation page.
  s.camera_mode_override = {course_select ? std::uint8_t{1} : std::uint8_t{0}, SCENE_COURSE_GRID,
                            menus != nullptr ? menus->cursor_row : std::uint8_t{0}};
  if (page.tag == MenuPageTag::Presentation) s.camera_mode_override = {1, SCENE_PRESENTATION, 0};
  if (course_select)
    course_grid(s, *menus, vblanks);
  else
    s.grid_quads.clear();
  const bool ending = env.course == COURSE_ENDING_ID;
  if (ending) s.camera_mode_override = {1, SCENE_ENDING, 0};

  // The gallery is tested first and so also wins on the ending course, where any other page gets
  // the menu scene.
  if (page.tag == MenuPageTag::Gallery) {
    gallery_run(world, s, world.resource_mut<MenuState>(), p1, vblanks, env);
  } else if (menu_page_over_course(page) || ending) {
    menu_scene(world, s, menus, vblanks);
  } else {
    // A test drive is not a scene: its buttons are handled here, but the result is still true,
    // because the session itself has to keep running.
    if (page.tag == MenuPageTag::TestDrive && menus->test_drive_state)
      test_drive_run(world.resource_mut<MenuState>(), p1, vblanks);
    return true;
  }
  scene_tick_ended(world);
  return false;
}

bool front_end_scenes(engine::World& world, LiveRace& race, PadWord p1) {
  return front_end_scenes_in(world, race, p1, scene_env());
}

}  // namespace gw::game
