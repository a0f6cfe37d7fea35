// libs/audio/sound_driver.cpp: voice allocation, voice start (pitch, volumes, pans), slot sounds
// with glide and recovery, and the driver tick.
#include "audio/sound_driver.hpp"

#include <algorithm>

namespace gw::audio {
namespace {

// Six updates count a slot down to 0 and the seventh silences its voice, so a caller that keeps a
// sound going must ask again before then.
constexpr std::int32_t SLOT_COUNTDOWN = 6;
constexpr std::int32_t SLOT_VOLUME_MAX = 150;
constexpr std::int32_t REQUEST_VOLUME_MAX = 160;
constexpr std::int32_t RECOVERY_PASSES = 64;
constexpr std::int16_t NO_VOICE = -1;

// C++ division truncates toward zero, while the pitch arithmetic needs negative differences to
// fall into the semitone or octave below. With -5 and 128 the quotient 0 becomes -1, and floor_mod
// then gives 123, a valid table index.
std::int32_t floor_div(std::int32_t a, std::int32_t b) {
  const std::int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int32_t floor_mod(std::int32_t a, std::int32_t b) { return a - floor_div(a, b) * b; }

std::size_t voice_limit(const SoundDriver& d) {
  return std::min<std::size_t>(d.config.voice_count, SPU_VOICES);
}

bool reserved(const SoundDriver& d, std::size_t v) {
  return ((d.config.reserved_voices >> v) & 1u) != 0;
}

// A request volume scaled by the master volume into the 0..127 range of the volume formula.
std::int16_t scaled_volume(const SoundDriver& d, std::int32_t volume) {
  return static_cast<std::int16_t>(
      std::min((volume * d.config.master_volume) >> 7, REQUEST_VOLUME_MAX));
}

// The request for sound number minus one `sound` at pitch p (note × 128 + fine); none when the
// number names no program (below sound 1, or past program 127).
std::optional<KeyOnRequest> sound_request(std::int64_t sound, std::int32_t p, std::int16_t left,
                                          std::int16_t right) {
  if (sound < 0 || sound / 128 >= static_cast<std::int64_t>(VAB_PROGRAMS)) return std::nullopt;
  return KeyOnRequest{static_cast<std::int16_t>(sound / 128),
                      static_cast<std::int16_t>(sound % 128),
                      static_cast<std::int16_t>(p / 128),
                      static_cast<std::int16_t>(p % 128),
                      left,
                      right};
}

// The index of the request's tone record, or none when the program or tone does not exist.
std::optional<std::size_t> tone_index(const SoundDriver& d, std::int32_t program,
                                      std::int32_t tone) {
  if (program < 0 || program >= static_cast<std::int32_t>(VAB_PROGRAMS)) return std::nullopt;
  const std::int64_t t =
      std::int64_t{d.bank.programs[static_cast<std::size_t>(program)].tone_block} *
          static_cast<std::int64_t>(VAB_TONES_PER_PROGRAM) +
      tone;
  if (t < 0 || t >= static_cast<std::int64_t>(d.bank.tones.size())) return std::nullopt;
  return static_cast<std::size_t>(t);
}

// Splits the distance from the tone's centre note into octave, semitone and 1/128 semitone: the
// two tables give the factor within an octave and a right shift applies the octave. A distance of
// -1 is octave -1, semitone 11, hence a shift of 3; from 24 semitones above the centre on, the
// pitch is pinned to 0x3FFF.
std::uint16_t voice_pitch(const SoundDriverConfig& c, const VabTone& tone, const KeyOnRequest& r) {
  const std::int32_t s = tone.fine_tune + r.fine;
  const std::int32_t g = r.note - tone.centre_note + floor_div(s, 128);
  const std::int32_t f = floor_mod(s, 128);
  const std::int32_t octave = floor_div(g, 12) - 2;
  if (octave >= 0) return 0x3FFF;
  const std::int32_t k = -octave;
  // (2^(k-1) + x) >> k with x below 2^16 is 0 from k = 17 on; shifts of 32 or more are not
  // taken at all.
  if (k >= 32) return 0;
  const std::uint32_t x =
      (static_cast<std::uint32_t>(c.semitone[static_cast<std::size_t>(floor_mod(g, 12))]) *
       c.fine[static_cast<std::size_t>(f)]) >>
      16;
  return static_cast<std::uint16_t>(((std::uint64_t{1} << (k - 1)) + x) >> k);
}

// Only one side is reduced. Pans 63 and 64 both leave the two sides at full (× 63 / 63), 0
// silences the right and 127 the left.
void apply_pan(std::int64_t& left, std::int64_t& right, std::int64_t pan) {
  if (pan < 64) {
    right = right * pan / 63;
  } else {
    left = left * (127 - pan) / 63;
  }
}

// Slots that lost voice `voice` to an allocation made for `owner` (a slot, or -1) start their
// sound again; a slot that takes another voice in turn may have taken it from a third.
std::int32_t recover_slots(SoundDriver& d, std::int32_t voice, std::int32_t owner) {
  // Each allocation may take a voice from yet another slot, so the search goes on with that voice
  // and its new owner, and a further pass looks at the slots already gone by. The pass limit stops
  // slots that keep taking voices from each other.
  bool changed = true;
  for (std::int32_t pass = 0; pass < RECOVERY_PASSES && changed; ++pass) {
    changed = false;
    for (std::size_t j = 0; j < SOUND_SLOTS; ++j) {
      SoundSlot& s = d.slots[j];
      if (s.voice != voice || static_cast<std::int32_t>(j) == owner) continue;
      const auto r = sound_request(s.sound, s.pitch, scaled_volume(d, s.volume_left),
                                   scaled_volume(d, s.volume_right));
      s.voice = r ? sound_voice_alloc(d, *r) : NO_VOICE;
      changed = true;
      // A slot that found no other voice took none from anybody: nothing more was lost.
      if (s.voice < 0) return voice;
      voice = s.voice;
      owner = static_cast<std::int32_t>(j);
    }
  }
  return voice;
}

// Restarts the voice on program 0's first tone at volume 0, which ends what it played.
void silence_voice(SoundDriver& d, std::int32_t voice) {
  // The restart goes around sound_voice_alloc, so the voice keeps its priority, and it counts as
  // active until the idle history frees it. Nothing happens when that tone has no sample.
  if (voice < 0 || voice >= static_cast<std::int32_t>(SPU_VOICES)) return;
  const auto t = tone_index(d, 0, 0);
  if (!t || d.bank.tones[*t].vag == 0) return;
  sound_voice_start(d, static_cast<std::size_t>(voice), KeyOnRequest{0, 0, 34, 0, 0, 0});
}

}  // namespace

std::optional<SoundDriverConfig> sound_driver_config(std::span<const std::uint8_t> exe) {
  if (exe.size() < SOUND_EXE_MIN_SIZE) return std::nullopt;
  const auto u16_at = [&](std::size_t at) {
    return static_cast<std::uint16_t>(exe[at] | exe[at + 1] << 8);
  };
  SoundDriverConfig c;
  for (std::size_t i = 0; i < c.semitone.size(); ++i)
    c.semitone[i] = u16_at(SOUND_SEMITONE_OFFSET + 2 * i);
  for (std::size_t i = 0; i < c.fine.size(); ++i) c.fine[i] = u16_at(SOUND_FINE_OFFSET + 2 * i);
  return c;
}

SoundDriver sound_driver_new(VabBank bank, const SoundDriverConfig& config) {
  SoundDriver d{std::move(bank), spu_new(), config};
  if (config.sample_base < SPU_RAM_SIZE) {
    const std::size_t room = SPU_RAM_SIZE - config.sample_base;
    const std::size_t n = std::min(room, d.bank.sample_data.size());
    std::copy_n(d.bank.sample_data.begin(), n, d.spu.ram.begin() + config.sample_base);
  }
  return d;
}

std::int32_t sound_key_on(SoundDriver& d, std::int32_t n, std::int32_t p, std::int16_t left,
                          std::int16_t right) {
  const auto r =
      sound_request(std::int64_t{n} - 1, p, scaled_volume(d, left), scaled_volume(d, right));
  if (!r) return -1;
  const std::int16_t voice = sound_voice_alloc(d, *r);
  if (voice < 0) return -1;
  // A slot that held this voice is restarted on another if one can be had; the return value is
  // then the voice taken by the last such restart, not the one this sound plays on.
  return recover_slots(d, voice, -1);
}

std::int32_t sound_slot_play(SoundDriver& d, std::int32_t id, std::int32_t n, std::int32_t p,
                             std::int32_t volume, std::int32_t glide, std::int32_t step) {
  std::optional<std::size_t> index;
  // A slot keeps its id after its voice is gone, so an id returns to its old slot if no other id
  // took it; otherwise a voiceless slot is used, from the last one down.
  for (std::size_t j = 0; j < SOUND_SLOTS && !index; ++j)
    if (d.slots[j].id == id) index = j;
  for (std::size_t j = SOUND_SLOTS; j-- > 0 && !index;)
    if (d.slots[j].voice == NO_VOICE) index = j;
  if (!index) return -1;
  // Returning before the countdown is renewed lets a sound whose volume has dropped to 0 run out
  // by itself in sound_driver_update.
  if (volume <= 0) return 0;
  SoundSlot& slot = d.slots[*index];
  const std::int32_t level_in = std::min(volume, SLOT_VOLUME_MAX);
  const std::int64_t sound = std::int64_t{n} - 1;
  const auto sound16 = static_cast<std::int16_t>(sound);
  if (slot.id == id && slot.sound != sound16 && slot.countdown > 0) {
    silence_voice(d, slot.voice);
    slot.voice = NO_VOICE;
  }
  slot.id = id;
  slot.sound = sound16;
  slot.volume_left = slot.volume_right = static_cast<std::int16_t>(level_in);
  slot.countdown = SLOT_COUNTDOWN;
  const std::int32_t level = scaled_volume(d, level_in);

  if (slot.voice < 0 || slot.voice >= static_cast<std::int16_t>(SPU_VOICES)) {
    const std::int16_t v = scaled_volume(d, level);
    const auto r = sound_request(sound, p, v, v);
    slot.voice = r ? sound_voice_alloc(d, *r) : NO_VOICE;
    // All three pitches start equal, so the first glide period is flat. The level is returned even
    // if no voice was found; the slot then stays voiceless and the next request for it tries
    // again.
    slot.pitch = slot.target_pitch = slot.previous_target = static_cast<std::int16_t>(p);
    slot.glide_left = static_cast<std::int16_t>(glide);
    if (slot.voice >= 0) recover_slots(d, slot.voice, static_cast<std::int32_t>(*index));
    return level;
  }

  const auto v = static_cast<std::size_t>(slot.voice);
  VoiceRegs& regs = d.registers[v];
  regs.volume_left = regs.volume_right = static_cast<std::uint16_t>(level * 64);
  // Adding the flag rather than assigning it keeps the other changes of a start that still waits
  // for the tick.
  regs.changes |= REG_VOLUMES;
  // A new p is accepted only when the running glide has used up its count; until then requests
  // just advance it by step.
  if (slot.glide_left <= 0) {
    slot.previous_target = slot.target_pitch;
    slot.target_pitch = static_cast<std::int16_t>(p);
    slot.glide_left = static_cast<std::int16_t>(glide);
  } else {
    slot.glide_left =
        static_cast<std::int16_t>(std::max<std::int64_t>(std::int64_t{slot.glide_left} - step, 0));
  }
  if (glide != 0) {
    const std::int64_t left = slot.glide_left;
    // Moves linearly from the previous target to the target as the count falls: from 6400 to 6912
    // with glide 4 and step 1, successive requests give 6400, 6528, 6656, 6784 and 6912.
    slot.pitch = static_cast<std::int16_t>(
        (slot.previous_target * left + slot.target_pitch * (std::int64_t{glide} - left)) / glide);
  } else {
    slot.pitch = slot.target_pitch;
  }
  // Straight into the processor, not through the registers: heard from the next frame.
  d.spu.voices[v].pitch = static_cast<std::uint16_t>(slot.pitch / 4);
  return level;
}

std::int16_t sound_voice_alloc(SoundDriver& d, const KeyOnRequest& r) {
  const auto t = tone_index(d, r.program, r.tone);
  if (!t || d.bank.tones[*t].vag == 0) return NO_VOICE;
  const auto np = static_cast<std::int16_t>(static_cast<std::int8_t>(d.bank.tones[*t].priority));
  // The bar starts at the new tone's own priority, so a busy voice of higher priority is left
  // alone. Among the rest the lowest priority loses first, then the lowest envelope, then the
  // greatest age. For a request of priority 5, voices (5, level 300), (3, 9000) and (3, 2000) are
  // chosen in turn and the last is kept.
  std::int16_t bar = np;
  std::uint16_t best_envelope = 0xFFFF;
  std::int16_t best_age = 0;
  std::optional<std::size_t> chosen;
  const std::size_t count = voice_limit(d);
  for (std::size_t v = 0; v < count; ++v) {
    if (reserved(d, v)) continue;
    const DriverVoice& dv = d.voices[v];
    // A free voice ends the search at once, whatever its priority; being inactive is not enough,
    // the level last seen must also be 0.
    if (!dv.active && dv.envelope_seen == 0) {
      chosen = v;
      break;
    }
    const auto envelope = static_cast<std::uint16_t>(dv.envelope_seen);
    const auto age = static_cast<std::int16_t>(dv.age);
    if (dv.priority < bar ||
        (dv.priority == bar &&
         (envelope < best_envelope || (envelope == best_envelope && age > best_age)))) {
      bar = dv.priority;
      best_envelope = envelope;
      best_age = age;
      chosen = v;
    }
  }
  if (!chosen) return NO_VOICE;
  // Age counts successful allocations, not time; a failed one has already returned and ages
  // nothing.
  for (std::size_t v = 0; v < count; ++v)
    if (!reserved(d, v)) d.voices[v].age = static_cast<std::uint16_t>(d.voices[v].age + 1);
  d.voices[*chosen].age = 0;
  d.voices[*chosen].priority = np;
  sound_voice_start(d, *chosen, r);
  return static_cast<std::int16_t>(*chosen);
}

void sound_voice_start(SoundDriver& d, std::size_t voice, const KeyOnRequest& r) {
  const auto t = tone_index(d, r.program, r.tone);
  if (voice >= SPU_VOICES || !t) return;
  const VabTone& tone = d.bank.tones[*t];
  const VabProgram& program = d.bank.programs[static_cast<std::size_t>(r.program)];

  // The request's two volumes as a level and a pan (64 the centre). Where a divisor would be 0
  // the level is 0 as well, so the pan cannot matter: it stays centred.
  std::int32_t request_pan = 64, level = r.left;
  if (r.left > r.right) {
    request_pan = r.left != 0 ? r.right * 64 / r.left : 64;
  } else if (r.left < r.right) {
    // The xor mirrors the ratio into the upper half: left 50, right 100 gives 32, then 95, and
    // apply_pan scales the left side by 32 / 63.
    request_pan = r.right != 0 ? (r.left * 64 / r.right) ^ 0x7F : 64;
    level = r.right;
  }

  DriverVoice& dv = d.voices[voice];
  dv.active = true;
  dv.age = 0;
  dv.envelope_seen = 0x7FFF;
  // The next update reads envelope levels before it keys this voice on, so old silent entries left
  // in the history could free the voice at the very tick it starts.
  for (std::uint32_t& mask : d.idle_history) mask &= ~(1u << voice);

  std::uint16_t start = 0;
  if (tone.vag != 0 && tone.vag < d.bank.vag_sizes.size()) {
    std::uint64_t at = d.config.sample_base;
    // Samples lie back to back, so one starts after the sizes of all entries before it. The
    // register counts 8-byte units: address 0x1010 is stored as 0x202, and spu_key_on multiplies
    // by 8 again.
    for (std::size_t k = 0; k < tone.vag; ++k) at += d.bank.vag_sizes[k];
    start = static_cast<std::uint16_t>(at >> 3);
  }

  // The clamp keeps the sum inside the five-bit shift field: 30 + 4 becomes 31 instead of spilling
  // into the bit that selects an exponential release.
  const std::int32_t release = std::clamp((tone.adsr2 & 0x1F) + d.config.release_shift_add, 0, 31);
  const auto adsr2 =
      static_cast<std::uint16_t>((tone.adsr2 & ~0x1Fu) | static_cast<std::uint32_t>(release));

  // Four volume bytes of 127 give 0x3FFF.
  const std::int64_t base1 = std::int64_t{level} * d.bank.master_volume * 16383 / 16129;
  const std::int64_t base = std::int64_t{tone.volume} * program.volume * base1 / 16129;
  std::int64_t left = base, right = base;
  apply_pan(left, right, tone.pan);
  apply_pan(left, right, program.pan);
  apply_pan(left, right, request_pan);
  if (d.config.mono) left = right = std::max(left, right);

  VoiceRegs& regs = d.registers[voice];
  regs.volume_left = static_cast<std::uint16_t>(left);
  regs.volume_right = static_cast<std::uint16_t>(right);
  regs.pitch = voice_pitch(d.config, tone, r);
  regs.start_address = start;
  regs.adsr1 = tone.adsr1;
  regs.adsr2 = adsr2;
  regs.changes = REG_ALL;
  d.key_on_mask |= 1u << voice;
  // The update drops a key-on whose key-off bit is also set, so an older key-off has to be cleared
  // for this start to be heard.
  d.key_off_mask &= ~(1u << voice);
}

void sound_driver_update(SoundDriver& d) {
  for (SoundSlot& s : d.slots) {
    if (s.voice == NO_VOICE) continue;
    if (s.countdown < 1) {
      silence_voice(d, s.voice);
      s.voice = NO_VOICE;
      s.countdown = 0;
    } else {
      --s.countdown;
    }
  }

  d.idle_index = (d.idle_index + 1) % SOUND_IDLE_HISTORY;
  std::uint32_t& idle = d.idle_history[d.idle_index];
  idle = 0;
  for (std::size_t v = 0; v < SPU_VOICES; ++v) {
    d.voices[v].envelope_seen = static_cast<std::int16_t>(d.spu.voices[v].envelope_level);
    if (d.spu.voices[v].envelope_level == 0) idle |= 1u << v;
  }
  // Silent in fifteen of the sixteen entries (the last is not looked at): the voice is free.
  std::uint32_t silent_long = ~0u;
  for (std::size_t e = 0; e + 1 < SOUND_IDLE_HISTORY; ++e) silent_long &= d.idle_history[e];
  for (std::size_t v = 0; v < SPU_VOICES; ++v)
    if (((silent_long >> v) & 1u) != 0) d.voices[v].active = false;

  // A key-off marked after a start in the same tick cancels that start.
  d.key_on_mask &= ~d.key_off_mask;

  // Registers go out before the key-ons because spu_key_on decodes its first block from the start
  // address set here. Only flagged groups are copied, so a pitch that sound_slot_play wrote
  // straight into the processor survives when no start is waiting.
  for (std::size_t v = 0; v < SPU_VOICES; ++v) {
    VoiceRegs& regs = d.registers[v];
    SpuVoice& sv = d.spu.voices[v];
    if ((regs.changes & REG_VOLUMES) != 0) {
      sv.volume_left = regs.volume_left;
      sv.volume_right = regs.volume_right;
    }
    if ((regs.changes & REG_PITCH) != 0) sv.pitch = regs.pitch;
    if ((regs.changes & REG_START) != 0) sv.start_address = regs.start_address;
    if ((regs.changes & REG_ADSR) != 0) {
      sv.adsr1 = regs.adsr1;
      sv.adsr2 = regs.adsr2;
    }
    regs.changes = 0;
  }

  for (std::size_t v = 0; v < SPU_VOICES; ++v)
    if (((d.key_off_mask >> v) & 1u) != 0) spu_key_off(d.spu, v);
  for (std::size_t v = 0; v < SPU_VOICES; ++v)
    if (((d.key_on_mask >> v) & 1u) != 0) spu_key_on(d.spu, v);

  d.key_on_mask = d.key_off_mask = 0;
  d.tick_counter += 1;
}

void sound_driver_tick(SoundDriver& d, std::vector<std::int16_t>& out) {
  sound_driver_update(d);
  // The remainder carries over so the rate holds on average: from 0 the first four ticks render
  // 735, 736, 736 and 735 frames, leaving 44100, 28200, 12300 and 56400.
  const std::uint64_t a = d.frame_accumulator + SOUND_FRAMES_PER_TICK_NUM;
  d.frame_accumulator = a % SOUND_FRAMES_PER_TICK_DEN;
  spu_render(d.spu, static_cast<std::uint32_t>(a / SOUND_FRAMES_PER_TICK_DEN), out);
}

}  // namespace gw::audio
