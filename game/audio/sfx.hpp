// game/audio/sfx.hpp: the sound-effects front end: the disc's effects bank on the emulated sound
// driver, run in step with the simulation's ticks during a live race and on the display clock
// elsewhere, and the rendered frames' way into the mixer's effects queue.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio.hpp"
#include "audio/sound_driver.hpp"
#include "audio/vab.hpp"
#include "engine/app/app.hpp"
#include "sim/session.hpp"

namespace gw::game {

/// The warning of a run without the effects bank.
inline constexpr char SFX_NO_BANK_WARNING[] =
    "sfx: no SFX/SFX_6 bank on the disc; sound effects off";
/// The local queue never holds more (0.5 s).
inline constexpr std::size_t SFX_QUEUE_LIMIT = 22050;
/// audio_tick tops the mixer's effects queue up to this many frames.
inline constexpr std::size_t SFX_MIXER_TOP_UP = 2048;
/// Driver ticks a second on the display clock, and at most this many in one frame.
inline constexpr float SFX_CLOCK_HZ = 60.0f;
inline constexpr std::int32_t SFX_CLOCK_MAX_TICKS = 8;

/// The effects bank, the driver and the frames rendered for the mixer. Built once; a soft
/// relaunch keeps it.
struct SfxState {
  /// Rendered frames waiting for the mixer, packed stereo.
  FrameQueue frames;
  /// What the driver renders into: left, right, left, right...
  std::vector<std::int16_t> render;
  std::optional<audio::VabBank> bank;
  /// Meaningful with a bank.
  audio::SoundDriverConfig config;
  /// Present exactly when the bank is.
  std::optional<audio::SoundDriver> driver;
  /// The session's tick counter at the previous fixed step.
  std::uint64_t last_session_tick = 0;
  /// Fractional driver ticks carried between display frames.
  float clock = 0.0f;
  /// Set by the menus on pages that run the driver on the display clock.
  bool real_time = false;
};

/// The state from the three files' bytes (none: missing or unreadable). Without a usable bank and
/// driver tables it has no bank and the one warning is logged.
SfxState sfx_state_from_files(const std::optional<std::vector<std::uint8_t>>& vh,
                              std::optional<std::vector<std::uint8_t>> vb,
                              const std::optional<std::vector<std::uint8_t>>& exe);
/// The state from the disc ("SFX/SFX_6.VH", "SFX/SFX_6.VB", the executable); the reading stops at
/// the first file that fails.
SfxState sfx_state_load();

/// A new driver on a copy of the bank (none without one); the frame queue emptied.
void sfx_driver_reset(SfxState& state);
/// A one-shot effect for the screens; nothing without a driver.
void sfx_play(SfxState& state, std::int32_t sound, std::int32_t pitch, std::int32_t left,
              std::int32_t right);

/// The session's pending sound batches through the driver: each batch's requests, then as many
/// driver ticks as it stands for. A session whose counter went back first resets the driver.
/// The session's list is left empty.
void sfx_session_tick(SfxState& state, sim::SimSession& session);
/// The display clock: `seconds` of real time as driver ticks, at most 8 in one call, the rest of a
/// whole tick beyond them dropped.
void sfx_clock_run(SfxState& state, float seconds);
/// Moves frames to the mixer's effects queue until it holds 2048; with the mixer disabled the
/// local queue is emptied instead.
void sfx_mixer_top_up(SfxState& state, const MixerHandle& mixer);

/// Fixed step, after the race tick: sfx_session_tick on a live race.
void sfx_tick(engine::World& world);
/// Per frame: the display clock while the menus ask for it or a movie is pending, then the
/// mixer's top-up.
void audio_tick(engine::World& world);

/// SfxPlugin: loads the bank, inserts SfxState and adds sfx_tick and audio_tick.
void sfx_plugin(engine::App& app);

}  // namespace gw::game
