// game/shell/rumble.hpp: the rumble plugin: the pads' vibration, which follows the race's own
// vibration bytes and gives test pulses while the CONTROLLERS page is open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/app/runner.hpp"
#include "screens/menus.hpp"
#include "services/settings.hpp"

namespace gw::game {

/// The pads' vibration state for the run (a soft relaunch keeps it); per player, player 1 first.
struct RumbleState {
  std::array<std::uint32_t, 2> pulse_strength{};  // the test pulse's vibration byte
  std::array<std::int32_t, 2> pulse_remaining{};  // VBlanks left
  std::array<std::int32_t, 2> pulse_duration{};   // VBlanks it lasts
  float vblank_fraction = 0.0f;                    // carried to the next frame
  std::uint32_t pulse_seed = 0;                    // 0 reads as 0x2545F491
  std::array<std::uint8_t, 2> sent_intensity{};    // the byte last sent to each pad
  std::array<std::uint8_t, 2> seen_setting{};      // last frame's setting on CONTROLLERS, else 2
  bool operator==(const RumbleState&) const = default;
};

/// What one frame of vibration reads besides its own state.
struct RumbleFrame {
  float frame_secs = 0.0f;
  MenuPage page;
  std::uint8_t cursor_row = 0;
  /// The settings in force: the menus' pending copy, else the process-wide record.
  const Settings* settings = nullptr;
  /// The race's vibration bytes when a race runs with no page open, not finished, away from
  /// the title, in neither the attract demo nor a tool run; and its player count.
  std::optional<std::array<std::uint8_t, 2>> race_bytes;
  std::uint16_t race_players = 1;
};

/// Advances the pulses by the frame's whole VBlanks and returns the two vibration bytes to send.
std::array<std::uint8_t, 2> rumble_intensities(RumbleState& st, const RumbleFrame& frame);

/// The requests that bring each pad to its byte, for the pads of `pad_ids` (player 1's first):
/// for a changed byte a stop, then (not for 0) a 5-second rumble of the byte's two motors. The
/// byte is recorded even for a player without a pad.
std::vector<engine::GamepadRumble> rumble_requests(RumbleState& st,
                                                   std::array<std::uint8_t, 2> intensities,
                                                   std::span<const std::uint64_t> pad_ids);

/// The per-frame system with the current course, the demo and the tool-run answers given.
void rumble_update_at(engine::World& world, std::uint8_t course_id, bool demo, bool tool_run);
void rumble_update(engine::World& world);

/// Registers RumbleState (all zero) and adds rumble_update to the per-frame update.
void rumble_plugin(engine::App& app);

}  // namespace gw::game
