// game/screens/menuupdate.cpp: the menus' per-frame update.
#include "screens/menuupdate.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "audio/audio.hpp"
#include "audio/movie.hpp"
#include "audio/sfx.hpp"
#include "engine/app/time.hpp"
#include "screens/loading.hpp"
#include "screens/save.hpp"
#include "services/courses.hpp"
#include "services/loadphase.hpp"
#include "services/pad.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"
#include "sim/queries.hpp"
#include "sim/save_store.hpp"

namespace gw::game {

namespace {

// Played on opening the pause menu and on asking for a new menu track.
constexpr MenuSound MENU_UPDATE_CONFIRM{15, 0x1800, 96, 96};

// Starts one menu sound directly on the sound driver; without sound state or a driver the request
// is silently dropped.
void menu_update_play(engine::World& world, const MenuSound& sound) {
  SfxState* sfx = world.get_resource_mut<SfxState>();
  if (sfx == nullptr || !sfx->driver) return;
  audio::sound_key_on(*sfx->driver, static_cast<std::int32_t>(sound.sound),
                      static_cast<std::int32_t>(sound.pitch), static_cast<std::int16_t>(sound.left),
                      static_cast<std::int16_t>(sound.right));
}

// A live race that has not finished: the only race START pauses.
bool menu_update_race_running(const engine::World& world) {
  const RaceRes* race = world.get_resource<RaceRes>();
  if (race == nullptr) return false;
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race->source);
  // The kart list is checked before the phase is asked for, so a missing or empty session counts
  // as not running.
  if (live == nullptr || *live == nullptr || (*live)->session.karts.empty()) return false;
  return !std::holds_alternative<sim::RacePhaseFinished>(sim::session_race_phase((*live)->session));
}

// Step 4: START pressed in a race opens the pause menu. True when the frame ends here.
bool menu_update_pause_step(engine::World& world, MenuState& s, const MenuUpdateEnv& env,
                            const PadInput& pads) {
  // A false result lets the frame carry on to the page step. Once these tests pass, the result is
  // true whether or not START was pressed, so a running race with no page open skips the rest of
  // the update.
  if (s.page.tag != MenuPageTag::None || env.course_id == COURSE_TITLE ||
      env.course_id == COURSE_ENDING || env.tool_run || env.demo ||
      !menu_update_race_running(world))
    return false;
  // In split screen player 2 adds the START bit and nothing else. The merged word is also what
  // gets remembered, so if one player already holds START, a press by the other is not a new one.
  std::uint16_t held = pads.held[0];
  if (const SplitScreen* split = world.get_resource<SplitScreen>(); split && split->value != 0)
    held |= static_cast<std::uint16_t>(pads.held[1] & PAD_START);
  // Only the change from released to held opens the menu; keeping START down does not trigger it
  // again.
  if ((held & PAD_START) != 0 && (s.p1_previous_pad & PAD_START) == 0) {
    menus_goto_page(s, menu_page(MenuPageTag::Pause));
    if (SfxState* sfx = world.get_resource_mut<SfxState>())
      sfx_play(*sfx, static_cast<std::int32_t>(MENU_UPDATE_CONFIRM.sound),
               static_cast<std::int32_t>(MENU_UPDATE_CONFIRM.pitch),
               static_cast<std::int32_t>(MENU_UPDATE_CONFIRM.left),
               static_cast<std::int32_t>(MENU_UPDATE_CONFIRM.right));
    if (const MixerHandle* mixer = world.get_resource<MixerHandle>())
      music_request_send(*mixer, MENU_MUSIC_PAUSE);
    return true;
  }
  s.p1_previous_pad = held;
  return true;
}

// Step 10: a menu track is asked for again only when it is not the one playing.
void menu_update_track(engine::World& world, MenuState& s, std::uint16_t track) {
  MusicDirector* music = world.get_resource_mut<MusicDirector>();
  if (music == nullptr) return;
  // All three conditions must hold to leave the music alone: the same track number is requested
  // again if playback has stopped or the menu music flag is off.
  if (music->playing && s.menu_music_on != 0 && s.menu_music_track == track) return;
  menu_update_play(world, MENU_UPDATE_CONFIRM);
  s.menu_music_on = 1;
  s.menu_music_track = track;
  music_slots_replace(*music, track);
}

// Step 12: the MEMORY CARD page's save (0) or load (1) and the message it shows.
void menu_update_card(MenuState& s, const MenuUpdateSave& save, std::uint8_t action) {
  // Values above 1 mean no card action and leave a message already on show untouched.
  if (action > 1) return;
  std::uint32_t text = 0;
  if (action == 0) {
    text = save.write_forced() ? CARD_TEXT_SAVED_WITH : CARD_TEXT_SAVED_WITHOUT;
  } else if (save.reload()) {
    // The copy is replaced before the slot's time is looked up, because the time shown must come
    // from the newly loaded save. A failed load changes neither.
    s.save_copy = save.unlock_all_copy();
    if (s.current_slot)
      s.course_time = sim::save_slot_time(s.save_copy, s.current_slot->world, s.current_slot->slot);
    text = CARD_TEXT_LOADED;
  } else {
    text = CARD_TEXT_LOAD_FAILED;
  }
  s.card_message_state = 2;
  s.card_message_text = text;
  // The end is an absolute menu clock value: at clock 1000 the message runs until 1120, two
  // seconds at 60 VBlanks a second.
  s.card_message_until = s.menu_clock + CARD_MESSAGE_VBLANKS;
}

// Step 15: a race start (or a leave) writes the progress first; a course it has just opened is
// started instead of the chosen one, except in a league, whose courses are fixed.
void menu_update_start(const MenuState& s, const MenuUpdateEnv& env, const MenuStep& step) {
  // A leave may carry no course, yet the replacement below applies to it too, so leaving outside a
  // league can also start a newly opened course. If the opened course is not in the race list, the
  // original choice stands.
  std::optional<std::string> chosen = step.course;
  const sim::ProgressResult progress = env.save.progress_and_write();
  if (progress.changed && step.league == 0) {
    const std::span<const sim::CourseRow> races = env.races();
    const auto row = std::ranges::find(races, progress.course, &sim::CourseRow::id);
    if (row != races.end()) {
      spdlog::info("save: course {} opened; loading it", row->name);
      chosen = row->name;
    }
  }
  relaunch_pending_store(
      relaunch_args_rewrite(chosen, s.p1_character, s.p1_vehicle, step.league != 0), false, 0);
}

}  // namespace

// Floors towards minus infinity, so 2.9 gives 2 and -0.5 gives -1. The range is tested before the
// cast because converting an out-of-range float to an integer is undefined. The upper test uses
// 2147483648 since a float cannot hold 2147483647 exactly.
std::int32_t menus_whole_vblanks(float vblanks) {
  const float whole = std::floor(vblanks);
  if (std::isnan(whole)) return 0;
  if (whole >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (whole <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(whole);
}

std::int32_t menus_clock_advance(MenuState& s, float frame_secs) {
  // The carry keeps uneven frame times from losing VBlanks: with 0.9 carried, a frame of 0.02 s
  // adds 1.2, which makes 2.1, so 2 are counted and 0.1 stays for the next frame.
  s.menu_clock_fraction += frame_secs * 60.0f;
  const float whole = std::floor(s.menu_clock_fraction);
  s.menu_clock_fraction -= whole;
  // A fraction that is no number would stop both clocks for good.
  if (!std::isfinite(s.menu_clock_fraction)) s.menu_clock_fraction = 0.0f;
  // The count comes from the local value taken before the reset, so an infinite frame time still
  // saturates while a NaN counts as 0.
  const std::int32_t n = menus_whole_vblanks(whole);
  s.menu_clock += static_cast<std::uint32_t>(n);
  menus_script_clock.fetch_add(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
  return n;
}

std::vector<std::string> menus_reload_args(const MenuState& s, std::span<const std::string> current,
                                           const std::string& course_name) {
  // Only CourseSelect returns to a cursor cell: row 2, column 1 appends "--open-page" and
  // "courses:2,1", and course_name is ignored. The other pages reload the named course.
  if (s.page.tag != MenuPageTag::CourseSelect)
    return relaunch_args_rewrite_in(current, course_name, s.p1_character, s.p1_vehicle, false);
  std::vector<std::string> args =
      relaunch_args_rewrite_in(current, std::nullopt, s.p1_character, s.p1_vehicle, false);
  args.emplace_back("--open-page");
  args.push_back(fmt::format("courses:{},{}", s.cursor_row, s.cursor_col));
  return args;
}

// Runs the frame as a chain of gates, each of which may end it: movie, loading, race pause, no
// open page. Past those, the page step only reports its wishes in a MenuStep, and the code after
// it carries them out in a fixed order. MenuState must exist in the world.
void menus_update_at(engine::World& world, const MenuUpdateEnv& env) {
  const PadInput pads = [&world] {
    const PadInput* p = world.get_resource<PadInput>();
    return p != nullptr ? *p : PadInput{};
  }();
  MenuState& s = world.resource_mut<MenuState>();
  if (movie_pending()) {
    // Remembering the pad while input is ignored keeps a button held through the movie from
    // counting as a fresh press afterwards. Returning before the clock advance is what makes the
    // clocks stand still.
    s.p1_previous_pad = pads.held[0];
    return;
  }
  const engine::RealTime* real = world.get_resource<engine::RealTime>();
  menus_clock_advance(s, real != nullptr ? real->delta_secs() : 0.0f);
  const std::uint8_t phase = loading_phase();
  // Loading blocks input as well, but the clocks have already advanced, so scripts keep running
  // through these phases.
  if (phase >= 1 && phase <= 8) {
    s.p1_previous_pad = pads.held[0];
    return;
  }
  if (menu_update_pause_step(world, s, env, pads)) return;

  // The queue is emptied as it is taken, so each request is handled once, even when no driver is
  // there to play it.
  for (const MenuSound& sound : std::exchange(s.sound_requests, {})) menu_update_play(world, sound);
  if (s.page.tag == MenuPageTag::None) {
    s.p1_previous_pad = pads.held[0];
    return;
  }

  const MenuTables& t = env.tables();
  // Stored before the step, which receives player 1's word alone as an argument and can find
  // player 2's in the state.
  s.p2_held_pad = pads.held[1];
  const MenuStep step = env.step(s, t, pads.held[0]);

  // Storing the relaunch does not end the frame; the step's sounds, music and card action are
  // still carried out below.
  if (step.reload != 0) {
    const std::string course =
        s.page.tag == MenuPageTag::CourseSelect ? std::string() : env.course_name();
    relaunch_pending_store(menus_reload_args(s, args_current(), course), true, step.reload_movie);
  }
  for (const MenuSound& sound : step.sounds) menu_update_play(world, sound);
  if (step.menu_track_request != 0) menu_update_track(world, s, step.menu_track);
  if (s.music_cue_pending) {
    // Cleared before the director is looked up, so without a director the cue is dropped rather
    // than kept for later.
    s.music_cue_pending = false;
    if (MusicDirector* music = world.get_resource_mut<MusicDirector>())
      music_cue(*music, s.music_cue, 3);
  }
  menu_update_card(s, env.save, step.card_action);
  if (const MixerHandle* mixer = world.get_resource<MixerHandle>()) {
    if (step.volumes_changed != 0) {
      const MenuGains gains = menu_volume_gains(t, step.music_level, step.sound_level);
      audio_set_volumes(*mixer, gains.music, gains.effects);
    }
    if (step.music_resume != 0) music_request_send(*mixer, MENU_MUSIC_RESUME);
  }
  if (step.ending != 0) {
    // The ending takes precedence over a course start or leave in the same step, and the progress
    // write in menu_update_start is then not reached.
    relaunch_into_ending(s.p1_character, s.p1_vehicle);
    return;
  }
  if (step.course || step.leave != 0) menu_update_start(s, env, step);
}

// Binds the update to the real process by building a new environment each frame; menus_update_at
// reaches these services through it, so other callers can supply their own.
void menus_update(engine::World& world) {
  MenuUpdateEnv env;
  env.course_id = courses_current_row().id;
  env.tool_run = args_tool_mode();
  env.demo = args_demo_mode(env.course_id);
  env.tables = menu_tables_lazy_init;
  env.step = [](MenuState& s, const MenuTables& t, std::uint16_t held) {
    // Only the OPTIONS page counts its rows with the tool run and the stored save's byte 297.
    const bool options = s.page.tag == MenuPageTag::Options;
    const bool tool_run = options && args_tool_mode();
    // The save store is read just for OPTIONS outside a tool run; otherwise the step gets 0.
    return menus_input(s, t, held, tool_run,
                       options && !tool_run ? sim::save_store_byte_297() : std::uint8_t{0});
  };
  env.course_name = [] { return courses_current_row().name; };
  env.races = [] { return std::span<const sim::CourseRow>(course_race_list()); };
  // The order must match the fields of MenuUpdateSave: reload and write_forced have the same
  // signature, so swapping them would still compile and turn a save into a load.
  env.save = {save_progress_and_write, save_reload, save_write_forced, save_with_unlock_all};
  menus_update_at(world, env);
}

}  // namespace gw::game
