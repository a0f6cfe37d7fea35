// game/screens/ending.cpp: the ending's frame: the bonus menu's input, then the credits, the menu
// or "PRESS START" as the flat picture the HUD draws over the ending scene.
#include "screens/ending.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "assets/hud_items.hpp"
#include "assets/hud_text.hpp"
#include "audio/sfx.hpp"
#include "screens/leaguepages.hpp"
#include "screens/title.hpp"
#include "services/boot.hpp"
#include "services/courses.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

namespace {

// Turns the pad and the session's VBlank counter into a flat list of prims, once a frame on the
// ending course. ending_run gathers the tables, the save's byte and two callbacks into an
// EndingEnv; ending_run_at takes the input first and then builds the picture from the EndingState
// that input has just changed, so a press shows in the same frame. The line heights drive both
// layout and timing: the end of the scroll and the start of the blinking follow from their sum.
constexpr std::uint8_t ENDING_BLEND_SEE_THROUGH = 0x00;
constexpr std::int32_t ENDING_ROW_FIRST_BATTLE = 3;
constexpr std::uint32_t ENDING_LEAVE_COLOUR = 0x1F1FFF;  // red 255, green 31, blue 31

// Needs the byte to be exactly 3, not just bits 0 and 1 set. A line without text compares unequal
// to "?" and stays a plain gap.
bool ending_line_is_picture(const sim::CreditLine& line, std::uint8_t unlock) {
  return unlock == 3 && line.text == "?";
}

// Dark at the top of the screen, bright at the bottom; the kind picks the hue (0xBBGGRR).
std::uint32_t ending_line_colour(std::uint8_t kind, std::int32_t y) {
  // k runs from 0 at the top edge to 255 at the bottom: y = 120 gives 128, and y = 240 would give
  // 256, hence the cap. Lines partly above the screen have a negative y and take 0.
  const std::uint32_t k = y < 0 ? 0u : static_cast<std::uint32_t>(std::min(256 * y / 240, 255));
  // Red and blue trade places as y changes while green stays fixed: at y = 120 a kind 1 line has
  // red 127, green 48, blue 128.
  if (kind == 1) return (255 - k) | 48u << 8 | k << 16;
  if (kind == 0) return k | 96u << 8 | (255 - k) << 16;
  return k | 144u << 8 | (255 - k) << 16;
}

std::uint8_t ending_line_font(std::uint8_t kind) { return kind == 1 || kind == 2 ? kind : 0; }

// The picture's centre below a line's top.
std::int32_t ending_picture_drop(std::uint8_t kind) {
  if (kind == 1) return 12;
  if (kind == 2) return 6;
  return 8;
}

const sim::SimSession* ending_live_session(const engine::World& world) {
  const RaceRes* race = world.get_resource<RaceRes>();
  return race != nullptr ? race_live_session(*race) : nullptr;
}

// Sound is optional: without the state, its bank or a play callback the input goes on silently.
// Calling an empty std::function would throw, hence the last test.
void ending_sound(engine::World& world, const EndingEnv& env, const MenuSound& sound) {
  SfxState* sfx = world.get_resource_mut<SfxState>();
  if (sfx != nullptr && sfx->bank && env.play) env.play(*sfx, sound);
}

// One frame of the bonus menu's input with player 1's held word.
void ending_input(engine::World& world, const EndingEnv& env, std::uint16_t held) {
  EndingState& e = world.resource_mut<EndingState>();
  const std::uint16_t pressed = menu_presses(e.prev_pad, held);
  // Stored before the first early return, so every path leaves this frame's word for the next
  // comparison.
  e.prev_pad = held;
  if (!e.menu_open) {
    // START opens the menu at any time, also while the credits still scroll. The cursor is not
    // reset, so a reopened menu stands on the row it was left on.
    if ((pressed & PAD_START) == 0) return;
    ending_sound(world, env, MENU_SOUND_CONFIRM);
    e.menu_open = true;
    return;
  }
  // One action a frame, in a fixed order: TRIANGLE wins over the directions, and the directions
  // win over CROSS.
  if ((pressed & PAD_TRIANGLE) != 0) {
    ending_sound(world, env, MENU_SOUND_CONFIRM);
    e.menu_open = false;
    return;
  }
  if ((pressed & (PAD_UP | PAD_DOWN)) != 0) {
    // UP and DOWN together cancel to a step of 0. The cursor stops at both ends instead of
    // wrapping, and only a real move makes a sound.
    const std::int32_t step = ((pressed & PAD_DOWN) != 0 ? 1 : 0) - ((pressed & PAD_UP) != 0 ? 1 : 0);
    const std::int32_t next = std::clamp(e.cursor + step, 0, ENDING_ROW_LEAVE);
    if (next != e.cursor) {
      e.cursor = next;
      ending_sound(world, env, MENU_SOUND_CURSOR);
    }
    return;
  }
  if ((pressed & PAD_CROSS) == 0) return;
  // Sounds before the row is looked at, so CROSS on a closed entry is heard too, though it does
  // nothing else.
  ending_sound(world, env, MENU_SOUND_CONFIRM);
  const MenuState* menus = world.get_resource<MenuState>();
  const std::uint8_t character = menus != nullptr ? menus->p1_character : 0;
  const std::uint8_t vehicle = menus != nullptr ? menus->p1_vehicle : 0;
  // Input ends only with a relaunch the loading screen took: one it dropped (a load still under
  // way) leaves the menu usable, so the player can choose again.
  if (e.cursor == ENDING_ROW_LEAVE) {
    e.finished = env.request && env.request(std::nullopt, character, vehicle);
    return;
  }
  // The last row has returned above, so the cursor is 0 to 5 here and indexes ENDING_ENTRY_COURSES
  // within its bounds.
  const auto entry = static_cast<std::size_t>(e.cursor);
  if (!ending_entry_open(env.unlock, entry)) return;
  const auto name = league_course_name(env.races, ENDING_ENTRY_COURSES[entry]);
  if (!name) return;
  spdlog::info("the end: {} -> its course menu", *name);
  e.finished = env.request && env.request(name, character, vehicle);
}

}  // namespace

// Also the step from one line to the next in ending_picture, so changing a height moves the text
// and shifts both the scroll's end and the "PRESS START" time.
std::int32_t ending_line_height(std::uint8_t kind) {
  if (kind == 1) return 27;
  if (kind == 2) return 15;
  return 19;
}

std::int32_t ending_credits_height(const sim::CreditsTable& credits) {
  std::int32_t sum = 0;
  for (const sim::CreditLine& line : credits.lines) sum += ending_line_height(line.style);
  return sum;
}

std::int32_t ending_scroll_end(const sim::CreditsTable& credits) {
  // The first line stands at 240 - t / 2, so the last line's bottom reaches the top edge at this
  // t. With a height of 100 the end is 680: the first line is then at -100 and the text ends at 0.
  return 2 * ending_credits_height(credits) + 480;
}

std::int32_t ending_press_start_from(const sim::CreditsTable& credits) {
  // A multiple of 60, so the blinking starts with its visible part. A height of 100 gives 370 / 30
  // = 12, thus 720, against a scroll end of 680; rounding down loses at most 58 VBlanks of the 60
  // in hand.
  return (ending_credits_height(credits) + 270) / 30 * 60;
}

bool ending_entry_open(std::uint8_t unlock, std::size_t entry) {
  return (unlock & (entry < 3 ? 1u : 2u)) != 0;
}

std::vector<MenuLine> ending_menu_lines(const EndingState& state, const MenuTables& tables,
                                       const sim::CreditsTable& credits, std::uint8_t unlock) {
  std::vector<MenuLine> rows;
  for (std::size_t i = 0; i < ENDING_ENTRY_COURSES.size(); ++i) {
    std::string text = "?";
    if (ending_entry_open(unlock, i)) {
      text = credits.entry_names[i];
      // Reached only for an open entry, so a closed one stays "?" even under the cursor and
      // doesn't reveal its kind.
      if (static_cast<std::int32_t>(i) == state.cursor)
        text = fmt::format("{} - {}", text,
                           static_cast<std::int32_t>(i) < ENDING_ROW_FIRST_BATTLE ? "RACE"
                                                                                  : "BATTLE");
    }
    rows.push_back(MenuLine{std::move(text)});
  }
  // Must come last: the row's index has to equal ENDING_ROW_LEAVE, which ending_input tests the
  // cursor against.
  rows.push_back(MenuLine{ending_list_last_text(tables),
                          menu_line_word(ENDING_LEAVE_COLOUR, assets::HUD_OPAQUE)});
  return rows;
}

std::vector<assets::HudPrim> ending_picture(const EndingState& state, const MenuTables& tables,
                                            const sim::CreditsTable& credits, std::uint8_t unlock,
                                            std::uint32_t t) {
  const std::uint8_t blend = state.menu_open ? ENDING_BLEND_SEE_THROUGH : assets::HUD_OPAQUE;
  // Widened to 64 bits because t is unsigned and the limit signed; a plain comparison would
  // convert the limit to unsigned.
  const bool scrolling = std::int64_t{t} < ending_scroll_end(credits);
  std::vector<assets::HudSprite> sprites;
  std::optional<std::int32_t> picture_y;
  if (scrolling) {
    // The text rises half a pixel a VBlank from the bottom edge.
    auto y = static_cast<std::int32_t>(240 - std::int64_t{t} / 2);
    for (const sim::CreditLine& line : credits.lines) {
      // The position is kept for after the loop, since the picture is built as a prim of its own
      // and not as a sprite. If several lines matched, the last would win.
      if (ending_line_is_picture(line, unlock)) {
        picture_y = y + ending_picture_drop(line.style);
      } else if (line.text && y >= -32 && y <= 255) {
        // The colour is worked out from this frame's y, so a line changes hue as it rises.
        const auto text = assets::hud_text_tinted(
            tables.hud, *line.text, 256, y, assets::HUD_ALIGN_TOP, ending_line_font(line.style), 0,
            blend, ending_line_colour(line.style, y));
        sprites.insert(sprites.end(), text.begin(), text.end());
      }
      y += ending_line_height(line.style);
    }
  }
  if (state.menu_open) {
    const auto back = menu_prompt_second(tables, 256, 30, 0, false);
    const auto confirm = menu_prompt_first(tables, 256, 210, 0, false);
    const std::vector<MenuLine> rows = ending_menu_lines(state, tables, credits, unlock);
    const auto list =
        menu_list_lines(tables, rows, static_cast<std::uint32_t>(state.cursor), 120, t);
    for (const auto* part : {&back, &confirm, &list})
      sprites.insert(sprites.end(), part->begin(), part->end());
  } else if (std::int64_t{t} >= ending_press_start_from(credits) && t % 60 <= 44) {
    // Shown for 45 VBlanks of every 60 (remainders 0 to 44) and hidden for the other 15.
    const auto start =
        assets::hud_text(tables.hud, "PRESS START", 256, 210, 0, 0, 4, assets::HUD_OPAQUE);
    sprites.insert(sprites.end(), start.begin(), start.end());
  }
  std::vector<assets::HudPrim> prims;
  assets::hud_push_sprites(prims, sprites);
  if (picture_y) {
    if (const auto quad = assets::hud_sprite(tables.item_hud, 256, *picture_y, 28, 28, 0, 192, 128,
                                             55, 55, assets::HUD_NEUTRAL, 21, 11, blend))
      prims.emplace_back(*quad);
  }
  return prims;
}

void ending_run_at(engine::World& world, const EndingEnv& env) {
  const sim::SimSession* session = ending_live_session(world);
  // Leaves before anything is written, so TitlePrims keeps what it held.
  if (session == nullptr || env.tables == nullptr || env.credits == nullptr) return;
  // The ending course's ticks move only the camera: the VBlank counter they advance is
  // frame_counter, while vblank_total, which counts race ticks, stands still at 0.
  const std::uint32_t t = session->race.frame_counter;
  const PadInput* pads = world.get_resource<PadInput>();
  // After an accepted relaunch only the input stops; the picture is still built on the frames
  // until the ending goes away. A missing PadInput counts as no button held.
  if (!world.resource<EndingState>().finished)
    ending_input(world, env, pads != nullptr ? pads->held[0] : 0);
  auto prims =
      ending_picture(world.resource<EndingState>(), *env.tables, *env.credits, env.unlock, t);
  // Asks for the mutable resource only when the picture differs, so an unchanged frame doesn't
  // touch TitlePrims.
  if (world.resource<TitlePrims>().prims != prims)
    world.resource_mut<TitlePrims>().prims = std::move(prims);
}

void ending_run(engine::World& world) {
  // ending_run_at makes the same test, but here it comes before the two lazy initialisers, which a
  // frame without a session needn't start.
  if (ending_live_session(world) == nullptr) return;
  EndingEnv env;
  env.tables = &menu_tables_lazy_init();
  env.credits = &exe_credit_lines_lazy_init();
  env.races = course_race_list();
  env.unlock = sim::save_store_byte_297();
  env.play = [](SfxState& sfx, const MenuSound& sound) {
    sfx_play(sfx, static_cast<std::int32_t>(sound.sound), static_cast<std::int32_t>(sound.pitch),
             static_cast<std::int32_t>(sound.left), static_cast<std::int32_t>(sound.right));
  };
  env.request = [](const std::optional<std::string>& course, std::uint8_t character,
                   std::uint8_t vehicle) {
    return relaunch_request(course, character, vehicle, false);
  };
  ending_run_at(world, env);
}

void ending_reset(engine::World& world) { world.insert_resource(EndingState{}); }

void ending_plugin(engine::App& app) {
  // ending_run_at reads EndingState without asking whether it exists, so the reset must have run
  // before the system's first frame.
  boot_register(app, ending_reset);
  app.add_system(engine::schedules::UPDATE, "ending_run", ending_run).run_if(on_ending_course);
}

}  // namespace gw::game
