// libs/audio/sound_driver.hpp: the game's sound driver over the emulated sound processor: sounds
// keyed on by number, pitch and volumes onto one of 24 voices (by priority, envelope level and
// age), continuous sounds held in 8 slots with pitch glide, and one driver tick of register
// writes and 735 or 736 rendered frames (44144100 / 60000 on average).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/spu.hpp"
#include "audio/vab.hpp"

namespace gw::audio {

/// File offsets of the pitch tables in the game's executable, and the size that holds both.
inline constexpr std::size_t SOUND_SEMITONE_OFFSET = 653768;
inline constexpr std::size_t SOUND_FINE_OFFSET = 653792;
inline constexpr std::size_t SOUND_EXE_MIN_SIZE = SOUND_FINE_OFFSET + 256;
inline constexpr std::size_t SOUND_SLOTS = 8;
inline constexpr std::size_t SOUND_IDLE_HISTORY = 16;
/// Frames rendered per driver tick, as a fraction over 60000.
inline constexpr std::uint64_t SOUND_FRAMES_PER_TICK_NUM = 44144100;
inline constexpr std::uint64_t SOUND_FRAMES_PER_TICK_DEN = 60000;

struct SoundDriverConfig {
  std::array<std::uint16_t, 12> semitone{};
  std::array<std::uint16_t, 128> fine{};
  std::uint32_t voice_count = SPU_VOICES;
  /// A voice whose bit is set is never allocated and never aged.
  std::uint32_t reserved_voices = 0;
  /// Where the bank's sample data starts in sound RAM.
  std::uint32_t sample_base = 0x1010;
  /// 128 = unity.
  std::int16_t master_volume = 96;
  std::int16_t release_shift_add = 0;
  bool mono = false;
  bool operator==(const SoundDriverConfig&) const = default;
};

struct KeyOnRequest {
  std::int16_t program = 0;
  std::int16_t tone = 0;
  std::int16_t note = 0;
  std::int16_t fine = 0;
  std::int16_t left = 0;
  std::int16_t right = 0;
};

struct DriverVoice {
  std::uint16_t age = 0;
  /// The voice's envelope level seen at the last tick; 0x7FFF right after a start.
  std::int16_t envelope_seen = 0;
  std::int16_t priority = 0;
  bool active = false;
};

/// Change flags of VoiceRegs.
inline constexpr std::uint8_t REG_VOLUMES = 0x01;
inline constexpr std::uint8_t REG_PITCH = 0x04;
inline constexpr std::uint8_t REG_START = 0x08;
inline constexpr std::uint8_t REG_ADSR = 0x10;
/// Everything a voice start writes (bits 1 and 5 go with the others and are not read).
inline constexpr std::uint8_t REG_ALL = 0x3F;

/// A voice's registers waiting for the next tick.
struct VoiceRegs {
  std::uint16_t volume_left = 0;
  std::uint16_t volume_right = 0;
  std::uint16_t pitch = 0;
  std::uint16_t start_address = 0;
  std::uint16_t adsr1 = 0;
  std::uint16_t adsr2 = 0;
  std::uint8_t changes = 0;
};

/// A continuous sound held under an id.
struct SoundSlot {
  std::int32_t id = 0;
  /// The sound number minus one.
  std::int16_t sound = 0;
  std::int16_t pitch = 0;
  std::int16_t target_pitch = 0;
  std::int16_t previous_target = 0;
  std::int16_t glide_left = 0;
  /// Driver ticks left before the voice is silenced.
  std::int16_t countdown = 0;
  /// -1: none.
  std::int16_t voice = -1;
  std::int16_t volume_left = 0;
  std::int16_t volume_right = 0;
};

struct SoundDriver {
  VabBank bank;
  Spu spu;
  SoundDriverConfig config;
  std::array<DriverVoice, SPU_VOICES> voices{};
  std::array<VoiceRegs, SPU_VOICES> registers{};
  /// Masks of the voices found silent at each of the last 16 ticks, and the current entry.
  std::array<std::uint32_t, SOUND_IDLE_HISTORY> idle_history{};
  std::uint32_t idle_index = 0;
  std::array<SoundSlot, SOUND_SLOTS> slots{};
  std::uint64_t tick_counter = 0;
  /// Always below 60000.
  std::uint64_t frame_accumulator = 0;
  std::uint32_t key_on_mask = 0;
  std::uint32_t key_off_mask = 0;
};

/// The pitch tables from the executable file; none when the file is shorter than 654048 bytes.
std::optional<SoundDriverConfig> sound_driver_config(std::span<const std::uint8_t> exe);

/// A driver on a new processor whose sound RAM holds the bank's sample data from the sample
/// base on; a body longer than the RAM above the base is cut at its end.
SoundDriver sound_driver_new(VabBank bank, const SoundDriverConfig& config);

/// Plays sound n (1-based: program (n - 1) / 128, tone (n - 1) mod 128) at pitch p
/// (note × 128 + fine) with request volumes up to 170. Returns the voice taken last, or -1 when
/// the sound does not exist, has no sample or finds every voice busy with higher priority.
std::int32_t sound_key_on(SoundDriver& d, std::int32_t n, std::int32_t p, std::int16_t left,
                          std::int16_t right);

/// Keeps sound n going under `id`, gliding its pitch toward p over `glide` requests by `step`
/// each. Returns the slot's level, 0 when volume is 0 or less, -1 when no slot is free.
std::int32_t sound_slot_play(SoundDriver& d, std::int32_t id, std::int32_t n, std::int32_t p,
                             std::int32_t volume, std::int32_t glide, std::int32_t step);

/// Picks a voice for the request and starts it; -1 when none can be had or the request names
/// no tone with a sample.
std::int16_t sound_voice_alloc(SoundDriver& d, const KeyOnRequest& r);

/// Fills the voice's registers from the request and its tone and marks it for key-on.
void sound_voice_start(SoundDriver& d, std::size_t voice, const KeyOnRequest& r);

/// The register half of a tick: slot countdowns, idle tracking, register flush and key-ons.
void sound_driver_update(SoundDriver& d);

/// One driver tick: the update, then 735 or 736 frames appended to out.
void sound_driver_tick(SoundDriver& d, std::vector<std::int16_t>& out);

}  // namespace gw::audio
