// game/shell/rumble.cpp: the rumble plugin.
#include "shell/rumble.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <variant>

#include "engine/app/time.hpp"
#include "services/courses.hpp"
#include "services/racestate.hpp"
#include "sim/queries.hpp"

namespace gw::game {

namespace {

// The generator below uses only shifts and exclusive-ors, so a seed of 0 would stay 0 for good;
// this value replaces it.
constexpr std::uint32_t RUMBLE_SEED_START = 0x2545F491;
// About half a second at 60 VBlanks a second.
constexpr std::int32_t RUMBLE_PULSE_VBLANKS = 31;

// Whole VBlanks as a 32-bit count: saturating, NaN counting as none.
std::int32_t rumble_whole_vblanks(float vblanks) {
  // The limits are compared as floats before the cast, because converting an out-of-range float to
  // an integer is undefined. 2147483648.0f is exact, while the largest 32-bit integer has no exact
  // float.
  const float whole = std::floor(vblanks);
  if (std::isnan(whole)) return 0;
  if (whole >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (whole <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(whole);
}

void rumble_pulse_start(RumbleState& st, std::size_t p, std::uint32_t strength) {
  // Remaining and duration start equal, so the first fade gives the full strength.
  st.pulse_strength[p] = strength;
  st.pulse_remaining[p] = RUMBLE_PULSE_VBLANKS;
  st.pulse_duration[p] = RUMBLE_PULSE_VBLANKS;
}

void rumble_pulse_clear(RumbleState& st, std::size_t p) {
  st.pulse_strength[p] = 0;
  st.pulse_remaining[p] = 0;
  st.pulse_duration[p] = 0;
}

// One player on the CONTROLLERS page: the switch-on pulse, the random pulses (player 1 with the
// cursor on the vibration row) and the fading of the running pulse.
std::uint8_t rumble_controllers_player(RumbleState& st, std::size_t p, bool on, bool random,
                                       std::int32_t vblanks) {
  // The earlier value tells three cases apart: 0 was off, 1 was on, 2 means the page was not open
  // last frame. Only a change from 0 gives the switch-on pulse; coming from 2 with the setting on
  // just records 1.
  const std::uint8_t previous = st.seen_setting[p];
  st.seen_setting[p] = on ? 1 : 0;
  if (!on) {
    rumble_pulse_clear(st, p);
    return 0;
  }
  if (previous == 0) {
    rumble_pulse_start(st, p, 0xFF);
  } else if (previous == 1 && random && st.pulse_remaining[p] == 0) {
    // A xorshift step, taken only while the random pulses are enabled and no pulse is running. The
    // new seed is kept even when the draw starts nothing.
    std::uint32_t seed = st.pulse_seed;
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    st.pulse_seed = seed;
    const std::uint32_t b = seed & 0xFF;
    // Eight of the 256 byte values start a pulse, with strengths 0x80 to 0x83: a draw of 5 gives 2
    // | 0x80 = 0x82.
    if (b <= 7) rumble_pulse_start(st, p, (b >> 1) | 0x80);
  }
  std::uint8_t intensity = 0;
  if (st.pulse_remaining[p] > 0) {
    // The strength falls in proportion to the time left: 255 * 31 / 31 gives 255, sent as 254, and
    // with 30 left it gives 246. Clearing bit 0 keeps the on/off motor out of the test pulses.
    const std::int64_t fade = std::int64_t{st.pulse_strength[p]} * st.pulse_remaining[p] /
                              std::max(st.pulse_duration[p], 1);
    intensity = static_cast<std::uint8_t>(fade & 0xFE);
    // Time is taken off after the intensity is worked out, so even a long first frame sends the
    // pulse at full strength once.
    st.pulse_remaining[p] =
        static_cast<std::int32_t>(std::max<std::int64_t>(std::int64_t{st.pulse_remaining[p]} - vblanks, 0));
  }
  return intensity;
}

}  // namespace

std::array<std::uint8_t, 2> rumble_intensities(RumbleState& st, const RumbleFrame& frame) {
  // Whole VBlanks are used now and the rest carried: a frame of 0.02 s adds 1.2, so n is 1 and 0.2
  // stays for the next frame.
  st.vblank_fraction += frame.frame_secs * 60.0f;
  const std::int32_t n = rumble_whole_vblanks(st.vblank_fraction);
  st.vblank_fraction -= static_cast<float>(n);
  if (st.pulse_seed == 0) st.pulse_seed = RUMBLE_SEED_START;

  std::array<std::uint8_t, 2> out{};
  const Settings& settings = frame.settings != nullptr ? *frame.settings : settings_get();
  const bool vibration_1 = settings_bool(settings, "vibration", true);
  const bool vibration_2 = settings_bool(settings, "vibration_2", true);
  // An open CONTROLLERS page takes over both bytes, and the race's own are not looked at.
  if (frame.page.tag == MenuPageTag::Controllers) {
    out[0] = rumble_controllers_player(st, 0, vibration_1, frame.cursor_row == 1, n);
    out[1] = rumble_controllers_player(st, 1, vibration_2, false, n);
    return out;
  }
  for (std::size_t p = 0; p < 2; ++p) {
    // Marking the setting as 2 keeps a later visit to the page from pulsing merely because
    // vibration is on.
    st.seen_setting[p] = 2;
    rumble_pulse_clear(st, p);
  }
  if (frame.race_bytes) {
    if (vibration_1) out[0] = (*frame.race_bytes)[0];
    if (frame.race_players >= 2 && vibration_2) out[1] = (*frame.race_bytes)[1];
  }
  return out;
}

std::vector<engine::GamepadRumble> rumble_requests(RumbleState& st,
                                                   std::array<std::uint8_t, 2> intensities,
                                                   std::span<const std::uint64_t> pad_ids) {
  std::vector<engine::GamepadRumble> out;
  for (std::size_t p = 0; p < 2; ++p) {
    const std::uint8_t byte = intensities[p];
    if (byte == st.sent_intensity[p]) continue;
    // Recorded before the pad check, so a pad connected later gets nothing until the byte next
    // changes.
    st.sent_intensity[p] = byte;
    if (p >= pad_ids.size()) continue;
    // The pads have no stop request of their own: an empty rumble ends the running one.
    out.push_back({pad_ids[p], engine::Rumble{}});
    // The upper seven bits scale the first strength and bit 0 switches the second fully on: 0x83
    // gives 130/254, about 0.51, and 1.0.
    if (byte != 0)
      out.push_back({pad_ids[p], engine::Rumble{static_cast<float>(byte & 0xFE) / 254.0f,
                                                (byte & 1) != 0 ? 1.0f : 0.0f,
                                                std::chrono::seconds(5)}});
  }
  return out;
}

void rumble_update_at(engine::World& world, std::uint8_t course_id, bool demo, bool tool_run) {
  RumbleFrame frame;
  if (const engine::RealTime* real = world.get_resource<engine::RealTime>())
    frame.frame_secs = real->delta_secs();
  const MenuState* menus = world.get_resource<MenuState>();
  if (menus != nullptr) {
    frame.page = menus->page;
    frame.cursor_row = menus->cursor_row;
    if (menus->pending_settings) frame.settings = &*menus->pending_settings;
  }
  // With no pending copy the world's Settings are used; if those are absent too,
  // rumble_intensities falls back to settings_get.
  if (frame.settings == nullptr) frame.settings = world.get_resource<Settings>();
  if (const RaceRes* race = world.get_resource<RaceRes>()) {
    const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&race->source);
    if (live != nullptr && *live != nullptr && frame.page.tag == MenuPageTag::None &&
        course_id != COURSE_TITLE && !demo && !tool_run) {
      const sim::SimSession& session = (*live)->session;
      // A finished race leaves race_bytes empty, which brings both intensities to 0 and so stops a
      // running rumble.
      if (!std::holds_alternative<sim::RacePhaseFinished>(sim::session_race_phase(session))) {
        frame.race_bytes = session.rumble_out;
        frame.race_players = session.race.players;
      }
    }
  }

  RumbleState& st = world.resource_mut<RumbleState>();
  const std::array<std::uint8_t, 2> intensities = rumble_intensities(st, frame);
  std::vector<std::uint64_t> pad_ids;
  if (const engine::Gamepads* pads = world.get_resource<engine::Gamepads>()) {
    for (const engine::GamepadState& pad : pads->pads) pad_ids.push_back(pad.id);
    // Players are matched to pads by ascending id, whatever order the pads are listed in.
    std::ranges::sort(pad_ids);
  }
  for (engine::GamepadRumble& request : rumble_requests(st, intensities, pad_ids))
    world.send(std::move(request));
}

void rumble_update(engine::World& world) {
  const std::uint8_t course = courses_current_row().id;
  rumble_update_at(world, course, args_demo_mode(course), args_tool_mode());
}

void rumble_plugin(engine::App& app) {
  // The state must exist before the system runs, since rumble_update_at takes it as a required
  // resource.
  app.init_resource<RumbleState>();
  app.add_system(engine::schedules::UPDATE, "rumble_update", rumble_update);
}

}  // namespace gw::game
