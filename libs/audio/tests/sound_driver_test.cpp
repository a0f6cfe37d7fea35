// Tests of the sound driver: pitch and volume of a voice start, voice allocation, slot sounds
// with glide and recovery, and the tick's frame count.
#include "audio/sound_driver.hpp"

#include <gtest/gtest.h>

#include "testkit/exe.hpp"
#include "testkit/exe_sound.hpp"
#include "testkit/game.hpp"
#include "testkit/sfx_fixture.hpp"
#include "testkit/vab.hpp"

namespace gw::audio {
namespace {

using testkit::Bytes;
using testkit::VabToneSpec;

// Returns a fresh config built from an image given only the sound tables; value() throws if the
// parse fails, so a broken fixture stops the calling test here instead of showing up as a wrong
// register later.
SoundDriverConfig standard_config() {
  testkit::ExeBuilder exe;
  testkit::put_sound_tables(exe);
  return sound_driver_config(exe.build()).value();
}

// VAG numbers count from 1 here, and 0 marks a tone that has no sample. Fields not set keep the
// defaults of VabToneSpec.
VabToneSpec tone(std::uint8_t priority, std::uint16_t vag) {
  VabToneSpec t;
  t.priority = priority;
  t.vag = vag;
  return t;
}

// Program 0: sounds 1 and 2 (priority 2, looping), 3 (priority 3, one block), 4 (priority 5,
// looping), 5 (no sample), 6 (priority 1, looping). Program 1: sound 129 (priority 0, VAG 2).
// Centre notes 60, so pitch 7680 plays at 0x1000.
VabBank test_bank() {
  testkit::VabSpec spec;
  // 56 samples make two ADPCM blocks that repeat from sample 0, so a voice on this sample keeps
  // sounding until something takes or silences it.
  const Bytes loop = testkit::spu_adpcm_encode(std::vector<std::int16_t>(56, 8000), 0);
  const Bytes shot = testkit::spu_adpcm_encode(std::vector<std::int16_t>(28, 8000));
  // The order fixes the numbers used by the tones below: the loop is VAG 1 and the single block is
  // VAG 2.
  spec.vags = {loop, shot};
  testkit::VabProgramSpec p0;
  p0.number = 0;
  p0.tones = {tone(2, 1), tone(2, 1), tone(3, 2), tone(5, 1), tone(2, 0), tone(1, 1)};
  testkit::VabProgramSpec p1;
  p1.number = 1;
  p1.tones = {tone(0, 2)};
  spec.programs = {p0, p1};
  const auto files = testkit::vab_write(spec);
  return vab_parse(files.vh, files.vb).value();
}

SoundDriver test_driver() { return sound_driver_new(test_bank(), standard_config()); }

// The expected start register of a sample. The sizes at indexes 0 to vag - 1 are added to the
// sample base, and the byte address is then shifted right by 3 because the register counts in
// units of 8 bytes; the base 0x1010 alone would give 0x202.
std::uint16_t vag_start(const SoundDriver& d, std::size_t vag) {
  std::uint32_t at = d.config.sample_base;
  for (std::size_t k = 0; k < vag; ++k) at += d.bank.vag_sizes[k];
  return static_cast<std::uint16_t>(at >> 3);
}

TEST(SoundDriverConfig, PitchTablesFromTheExecutable) {
  testkit::ExeBuilder exe;
  exe.standard_tables();
  const Bytes file = exe.build();
  const auto c = sound_driver_config(file);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->semitone[0], 0x8000);
  EXPECT_EQ(c->semitone[11], testkit::semitone_entry(11));
  EXPECT_EQ(c->fine[127], testkit::fine_entry(127));
  EXPECT_EQ(c->voice_count, 24u);
  EXPECT_EQ(c->sample_base, 0x1010u);
  EXPECT_EQ(c->master_volume, 96);
  // The size limit is exact: one byte short is refused, while the minimum itself is enough.
  EXPECT_FALSE(sound_driver_config(std::span(file).first(SOUND_EXE_MIN_SIZE - 1)).has_value());
  EXPECT_TRUE(sound_driver_config(std::span(file).first(SOUND_EXE_MIN_SIZE)).has_value());
}

TEST(SoundDriver, BankBodyGoesToSoundRamAndIsCutAtItsEnd) {
  VabBank bank = test_bank();
  // The number of bytes between the sample base 0x1010 and the end of sound RAM. The body is made
  // 100 bytes longer than this, so a copy without a bound would run past the end.
  const std::size_t room = SPU_RAM_SIZE - 0x1010;
  bank.sample_data.assign(room + 100, 0);
  for (std::size_t i = 0; i < bank.sample_data.size(); ++i)
    bank.sample_data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The byte pattern starts at 1 and steps by 7, so neighbouring bytes differ. A copy that is off
  // by one then fails at one of the two ends, and the zero at 0x100F shows that nothing was
  // written below the base.
  const SoundDriver d = sound_driver_new(bank, standard_config());
  EXPECT_EQ(d.spu.ram[0x100F], 0);
  EXPECT_EQ(d.spu.ram[0x1010], bank.sample_data[0]);
  EXPECT_EQ(d.spu.ram[SPU_RAM_SIZE - 1], bank.sample_data[room - 1]);
}

TEST(SoundDriver, SoundNumbersNameProgramAndTone) {
  SoundDriver d = test_driver();
  // Pitch arguments hold the note times 128 plus the fine part, so 7680 is note 60, fine 0. The
  // return value is the voice number.
  EXPECT_EQ(sound_key_on(d, 1, 7680, 100, 100), 0);
  EXPECT_EQ(d.registers[0].start_address, vag_start(d, 1));
  EXPECT_EQ(d.registers[0].pitch, 0x1000);  // note 60, fine 0 at centre note 60
  // Sound n is tone (n - 1) % 128 of program (n - 1) / 128: 129 gives program 1, tone 0, and 1
  // gives program 0, tone 0.
  EXPECT_EQ(sound_key_on(d, 129, 7680, 100, 100), 1);
  EXPECT_EQ(d.registers[1].start_address, vag_start(d, 2));
  EXPECT_EQ(d.voices[1].priority, 0);
  EXPECT_EQ(d.key_on_mask, 0b11u);
  // No such tone, no sample, no sound number: nothing changes.
  const auto voices = d.voices;
  // 5 is the tone without a sample; 33 and 200 name tones 32 and 71, which programs 0 and 1 do not
  // have; 0 and -5 lie below the first number; 128 * 128 + 1 would be program 128.
  for (const std::int32_t n : {5, 33, 200, 0, -5, 128 * 128 + 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(sound_key_on(d, n, 7680, 100, 100), -1);
  }
  EXPECT_EQ(d.key_on_mask, 0b11u);
  for (std::size_t v = 0; v < SPU_VOICES; ++v) EXPECT_EQ(d.voices[v].age, voices[v].age);
}

TEST(SoundDriver, PitchFromNoteAndFine) {
  const SoundDriverConfig c = standard_config();
  // Multiplies the semitone and fine factors, keeps the high 16 bits and shifts right by k with
  // rounding, which is what the added 1 << (k - 1) does. The centre octave has k = 2: (2 + 0x4000)
  // >> 2 = 0x1000. Each octave lower adds 1 to k, and the "octave" numbers in the case names are
  // -k.
  const auto expect = [&](std::int32_t k, std::size_t t, std::size_t f) {
    return static_cast<std::uint16_t>(
        ((1u << (k - 1)) + ((std::uint32_t{c.semitone[t]} * c.fine[f]) >> 16)) >> k);
  };
  struct Case {
    const char* name;
    std::int16_t note;
    std::int16_t fine;
    std::uint16_t pitch;
  };
  // The edges are where the formula changes. From 24 semitones up the pitch is held at 0x3FFF. A
  // fine sum outside 0..127 carries into the note, so fine -1 becomes one semitone lower with fine
  // 127. At k = 15 the rounding still gives (0x4000 + 0x4000) >> 15 = 1, and at k = 16 the result
  // is 0. From k = 32 a 32-bit shift would be undefined in C++, so those cases pin the result to
  // 0.
  const Case cases[] = {
      {"centre note", 60, 0, static_cast<std::uint16_t>((2 + ((0x8000u * 0x8000u) >> 16)) >> 2)},
      {"octave up", 72, 0, expect(1, 0, 0)},
      {"23 above", 83, 0, expect(1, 11, 0)},
      {"24 above", 84, 0, 0x3FFF},
      {"40 above", 100, 0, 0x3FFF},
      {"fine 64", 60, 64, expect(2, 0, 64)},
      {"fine sum -1", 60, -1, expect(3, 11, 127)},
      {"fine sum 128", 60, 128, expect(2, 1, 0)},
      {"octave -15", 60 - 12 * 13, 0, 1},
      {"octave -16", 60 - 12 * 14, 0, 0},
      {"octave -31", 60 - 12 * 29, 0, 0},
      {"octave -32", 60 - 12 * 30, 0, 0},
      {"octave -33", 60 - 12 * 31, 0, 0},
      {"octave -2000", -24000, 0, 0},
  };
  EXPECT_EQ(cases[0].pitch, 0x1000);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SoundDriver d = test_driver();
    // Starts voice 3 directly, without allocation, so only the pitch calculation decides the
    // register.
    sound_voice_start(d, 3, KeyOnRequest{0, 0, k.note, k.fine, 100, 100});
    EXPECT_EQ(d.registers[3].pitch, k.pitch);
  }
}

TEST(SoundDriver, VolumesAndPans) {
  struct Case {
    const char* name;
    std::int16_t left, right;
    std::uint16_t out_left, out_right;
  };
  // Level 100 with every volume byte 127 and the bank's master 127: 100 × 16383 / 127 = 12900.
  const Case cases[] = {
      {"equal: pan 64", 100, 100, 12900, 12900},
      {"left louder: pan 32", 100, 50, 12900, 12900 * 32 / 63},
      {"right louder: pan 95", 50, 100, 12900 * 32 / 63, 12900},
      {"all 127", 127, 127, 0x3FFF, 0x3FFF},
      {"silent", 0, 0, 0, 0},
      {"left silent", 0, 100, 0, 12900},
      // A pan would divide by 0 here; the level is 0 either way.
      {"left 0, right negative", 0, -5, 0, 0},
      {"left negative, right 0", -5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundDriver d = test_driver();
    // The request's two volumes become one level, the louder side, and a pan. For 100 and 50 the
    // pan is 64 * 50 / 100 = 32, which leaves the right side 12900 * 32 / 63 = 6552; pan 95
    // mirrors this on the left, since 127 - 95 = 32.
    sound_voice_start(d, 0, KeyOnRequest{0, 0, 60, 0, c.left, c.right});
    EXPECT_EQ(d.registers[0].volume_left, c.out_left);
    EXPECT_EQ(d.registers[0].volume_right, c.out_right);
    EXPECT_EQ(d.registers[0].changes, REG_ALL);
  }
  // Tone and program pans apply before the request's; mono takes the louder side.
  SoundDriver d = test_driver();
  // Pan 0 silences the right side and pan 127 the left. With one on the tone and the other on the
  // program both sides end at 0, which shows that the pans multiply and do not replace each other.
  d.bank.tones[0].pan = 0;
  d.bank.programs[0].pan = 127;
  sound_voice_start(d, 0, KeyOnRequest{0, 0, 60, 0, 100, 100});
  EXPECT_EQ(d.registers[0].volume_left, 0);
  EXPECT_EQ(d.registers[0].volume_right, 0);
  // A new driver drops the edited pans, which would otherwise keep both sides at 0 in the mono
  // check.
  d = test_driver();
  d.config.mono = true;
  sound_voice_start(d, 0, KeyOnRequest{0, 0, 60, 0, 100, 50});
  EXPECT_EQ(d.registers[0].volume_right, 12900);
}

TEST(SoundDriver, KeyOnScalesRequestVolumesByTheMaster) {
  SoundDriver d = test_driver();
  // The master volume is 96: 128 * 96 >> 7 = 96, and 170 * 96 >> 7 = 127 with the fraction cut.
  // Driver e gets these values directly, so equal registers prove the scaling.
  sound_key_on(d, 1, 7680, 128, 170);  // 96 and 127 after × 96 >> 7
  SoundDriver e = test_driver();
  sound_voice_start(e, 0, KeyOnRequest{0, 0, 60, 0, 96, 127});
  EXPECT_EQ(d.registers[0].volume_left, e.registers[0].volume_left);
  EXPECT_EQ(d.registers[0].volume_right, e.registers[0].volume_right);
}

TEST(SoundDriver, ReleaseShiftAddition) {
  SoundDriver d = test_driver();
  d.bank.tones[0].adsr2 = 0xABCD;  // release shift 13
  d.config.release_shift_add = 30;
  sound_voice_start(d, 0, KeyOnRequest{0, 0, 60, 0, 100, 100});
  // The shift is the low 5 bits. 13 + 30 = 43 is held at 31, turning 0xCD into 0xDF; without the
  // limit the sum would carry into the bits above the field.
  EXPECT_EQ(d.registers[0].adsr2, 0xABDF);
  EXPECT_EQ(d.registers[0].adsr1, d.bank.tones[0].adsr1);
}

TEST(SoundDriver, FreeVoicesLowestFirst) {
  SoundDriver d = test_driver();
  EXPECT_EQ(sound_key_on(d, 1, 7680, 100, 100), 0);
  EXPECT_EQ(sound_key_on(d, 1, 7680, 100, 100), 1);
  // Bit 2 reserves voice 2, so the next search passes over it and takes voice 3.
  d.config.reserved_voices = 0b100;
  EXPECT_EQ(sound_key_on(d, 1, 7680, 100, 100), 3);
  // Every voice ages at each allocation, free ones too, except a reserved one.
  EXPECT_EQ(d.voices[0].age, 2);
  EXPECT_EQ(d.voices[2].age, 2);
  EXPECT_EQ(d.voices[4].age, 3);
}

TEST(SoundDriver, AllVoicesBusyWithHigherPriority) {
  SoundDriver d = test_driver();
  for (std::int32_t v = 0; v < 24; ++v) ASSERT_EQ(sound_key_on(d, 4, 7680, 100, 100), v);
  const auto voices = d.voices;
  // Sound 1 has priority 2 and every voice holds priority 5, so nothing can be taken. A failed
  // request must also leave the ages alone, or it would disturb later choices between voices.
  EXPECT_EQ(sound_key_on(d, 1, 7680, 100, 100), -1);
  for (std::size_t v = 0; v < SPU_VOICES; ++v) EXPECT_EQ(d.voices[v].age, voices[v].age);
  // Equal priority may take one.
  EXPECT_EQ(sound_key_on(d, 4, 7680, 100, 100), 0);
}

TEST(SoundDriver, VoiceStealingByPriorityEnvelopeAndAge) {
  struct Case {
    const char* name;
    // Runs once all 24 voices hold priority-2 sounds, and changes just the state being compared.
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*setup)(SoundDriver&);
    std::int32_t voice;
  };
  const Case cases[] = {
      {"the oldest", [](SoundDriver&) {}, 0},
      {"first on equal age",
       [](SoundDriver& d) {
         for (DriverVoice& v : d.voices) v.age = 5;
       },
       0},
      {"older later voice",
       [](SoundDriver& d) {
         for (DriverVoice& v : d.voices) v.age = 5;
         d.voices[9].age = 6;
       },
       9},
      {"lower envelope before age", [](SoundDriver& d) { d.voices[7].envelope_seen = 0x100; }, 7},
      {"lower priority first", [](SoundDriver& d) { d.voices[20].priority = 1; }, 20},
      {"inactive but not silent counts by priority",
       [](SoundDriver& d) {
         d.voices[4].active = false;
         d.voices[4].priority = 0;
       },
       4},
      {"inactive and silent is free",
       [](SoundDriver& d) {
         d.voices[12].active = false;
         d.voices[12].envelope_seen = 0;
         d.voices[3].priority = 0;
       },
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundDriver d = test_driver();
    // After this loop voice v has age 23 - v, so voice 0 is the oldest. That makes 0 the answer by
    // age, and a case that expects another voice shows a rule ranking above age: a free voice
    // first, then lower priority, then lower envelope.
    for (std::int32_t v = 0; v < 24; ++v) ASSERT_EQ(sound_key_on(d, 1, 7680, 100, 100), v);
    c.setup(d);
    EXPECT_EQ(sound_key_on(d, 2, 7680, 100, 100), c.voice);
    EXPECT_EQ(d.voices[static_cast<std::size_t>(c.voice)].age, 0);
    EXPECT_EQ(d.voices[static_cast<std::size_t>(c.voice)].priority, 2);
  }
}

TEST(SoundDriver, KeyOnTakingASlotsVoiceRestartsTheSlot) {
  SoundDriver d = test_driver();
  // Slots are handed out from the highest index down, so the id 7 and the slot index 7 agree here
  // only by coincidence. The result of sound_slot_play is the scaled level, not a voice.
  EXPECT_GT(sound_slot_play(d, 7, 1, 7680, 100, 0, 1), 0);  // slot 7, priority 2, voice 0
  ASSERT_EQ(d.slots[7].voice, 0);
  ASSERT_EQ(sound_key_on(d, 2, 7680, 100, 100), 1);  // priority 2
  // Priority 5 puts voices 2 to 23 out of reach of the priority-2 and priority-3 sounds below,
  // leaving voices 0 and 1 to compete for.
  for (std::int32_t v = 2; v < 24; ++v) ASSERT_EQ(sound_key_on(d, 4, 7680, 100, 100), v);
  // Priority 3 takes voice 0 (the older of the two priority-2 voices); the slot's sound moves
  // to voice 1, the only one its priority may take.
  EXPECT_EQ(sound_key_on(d, 3, 7680, 100, 100), 1);
  EXPECT_EQ(d.voices[0].priority, 3);
  EXPECT_EQ(d.registers[0].start_address, vag_start(d, 2));
  EXPECT_EQ(d.slots[7].voice, 1);
  EXPECT_EQ(d.registers[1].start_address, vag_start(d, 1));
  EXPECT_EQ(d.registers[1].volume_left, 75 * 16383 / 127);  // slot volume 100 → request 75
  // Taken again with nowhere to go: the slot is left without a voice.
  EXPECT_EQ(sound_key_on(d, 3, 7680, 100, 100), 1);
  EXPECT_EQ(d.slots[7].voice, -1);
  // Nothing more was lost: the slots that had no voice are left alone.
  for (std::size_t j = 0; j < 7; ++j) EXPECT_EQ(d.slots[j].voice, -1) << j;
}

TEST(SoundDriver, SlotTakingAnotherSlotsVoiceRestartsThatSlot) {
  SoundDriver d = test_driver();
  sound_slot_play(d, 1, 1, 7680, 100, 0, 1);  // slot 7, priority 2, voice 0
  ASSERT_EQ(sound_key_on(d, 2, 7680, 100, 100), 1);
  for (std::int32_t v = 2; v < 24; ++v) ASSERT_EQ(sound_key_on(d, 4, 7680, 100, 100), v);
  // Slot 6's priority-3 sound takes voice 0; slot 7 moves to voice 1, and slot 6, the owner of
  // the allocation, keeps voice 0.
  EXPECT_GT(sound_slot_play(d, 2, 3, 7680, 100, 0, 1), 0);
  EXPECT_EQ(d.slots[6].voice, 0);
  EXPECT_EQ(d.slots[7].voice, 1);
  EXPECT_EQ(d.registers[1].start_address, vag_start(d, 1));
}

TEST(SoundDriver, SlotLevelsAndNoFreeSlot) {
  SoundDriver d = test_driver();
  // The level is the volume, held to 0..150, times the master 96 and shifted right by 7: 100 gives
  // 75, 150 gives 112 and 50 gives 37.
  EXPECT_EQ(sound_slot_play(d, 1, 1, 7680, 100, 0, 1), 75);
  EXPECT_EQ(d.slots[7].id, 1);                                // the highest free slot
  EXPECT_EQ(sound_slot_play(d, 1, 1, 7680, 400, 0, 1), 112);  // 150 at most
  EXPECT_EQ(sound_slot_play(d, 1, 1, 7680, 0, 0, 1), 0);
  EXPECT_EQ(sound_slot_play(d, 2, 1, 7680, -3, 0, 1), 0);
  // Id 2 already has slot 6, so ids 3 to 8 fill the other six slots. Id 9 then finds none and gets
  // -1.
  for (std::int32_t id = 2; id <= 8; ++id) EXPECT_EQ(sound_slot_play(d, id, 1, 7680, 50, 0, 1), 37);
  EXPECT_EQ(sound_slot_play(d, 9, 1, 7680, 50, 0, 1), -1);
  // A running slot's volume goes straight to its registers as level × 64.
  sound_driver_update(d);
  EXPECT_EQ(sound_slot_play(d, 1, 1, 7680, 100, 0, 1), 75);
  EXPECT_EQ(d.registers[static_cast<std::size_t>(d.slots[7].voice)].volume_left, 75 * 64);
}

TEST(SoundDriver, SlotSilencedAndFreedOnTheSeventhUpdate) {
  SoundDriver d = test_driver();
  sound_slot_play(d, 3, 1, 7680, 100, 0, 1);
  const std::int16_t voice = d.slots[7].voice;
  ASSERT_EQ(voice, 0);
  for (int u = 1; u <= 6; ++u) {
    sound_driver_update(d);
    EXPECT_EQ(d.slots[7].voice, voice) << u;
    // A request sets the countdown to 6 and each update takes one off. The sixth update leaves 0
    // with the voice still held; the seventh finds 0 and frees the slot.
    EXPECT_EQ(d.slots[7].countdown, 6 - u);
  }
  EXPECT_NE(d.spu.voices[0].volume_left, 0);
  sound_driver_update(d);
  EXPECT_EQ(d.slots[7].voice, -1);
  // Restarted on program 0's first tone at volume 0.
  EXPECT_EQ(d.spu.voices[0].volume_left, 0);
  EXPECT_EQ(d.spu.voices[0].volume_right, 0);
  // The voice is keyed on again at volume 0, not keyed off, so its envelope is in attack although
  // nothing can be heard.
  EXPECT_EQ(d.spu.voices[0].envelope_phase, EnvelopePhase::Attack);
}

TEST(SoundDriver, SlotRequestedEveryTickKeepsItsVoice) {
  SoundDriver d = test_driver();
  // Forty ticks are far more than the seven that free an unrequested slot, so the voice survives
  // only because each request renews the countdown.
  for (int t = 0; t < 40; ++t) {
    sound_slot_play(d, 3, 1, 7680, 100, 0, 1);
    sound_driver_update(d);
    EXPECT_EQ(d.slots[7].voice, 0);
  }
}

TEST(SoundDriver, SlotChangingSoundMovesToANewVoice) {
  SoundDriver d = test_driver();
  sound_slot_play(d, 3, 1, 7680, 100, 0, 1);
  sound_driver_update(d);
  sound_slot_play(d, 3, 6, 7680, 100, 0, 1);
  // Slots store the sound number counted from 0, so sound 6 is kept as 5.
  EXPECT_EQ(d.slots[7].sound, 5);
  EXPECT_EQ(d.slots[7].voice, 1);
  EXPECT_EQ(d.registers[0].volume_left, 0);  // the old voice silenced
}

TEST(SoundDriver, GlideMovesInTenths) {
  SoundDriver d = test_driver();
  const std::int32_t p = 6000, q = 7000;
  sound_slot_play(d, 1, 1, p, 100, 10, 1);
  const auto v = static_cast<std::size_t>(d.slots[7].voice);
  // The first request glides from p to p, so the pitch stands still while these ten calls use up
  // its ten steps. Only after that is a new target accepted.
  for (int r = 1; r <= 10; ++r) {
    sound_slot_play(d, 1, 1, 9999, 100, 10, 1);  // not used: the glide is still running
    EXPECT_EQ(d.slots[7].pitch, p) << r;
  }
  sound_slot_play(d, 1, 1, q, 100, 10, 1);
  EXPECT_EQ(d.slots[7].target_pitch, q);
  EXPECT_EQ(d.slots[7].pitch, p);
  for (int r = 1; r <= 10; ++r) {
    sound_slot_play(d, 1, 1, 1234, 100, 10, 1);
    // Step r of ten between p and q: the first gives (6000 * 9 + 7000) / 10 = 6100.
    const std::int32_t expect = (p * (10 - r) + q * r) / 10;
    EXPECT_EQ(d.slots[7].pitch, expect) << r;
    // No update runs in this test, so the slot request itself must write the pitch to the sound
    // processor, as a quarter of the slot's value: 6100 becomes 1525.
    EXPECT_EQ(d.spu.voices[v].pitch, expect / 4) << r;
  }
  EXPECT_EQ(d.slots[7].pitch, q);
}

TEST(SoundDriver, GlideStepTwoAndGlideZero) {
  SoundDriver d = test_driver();
  sound_slot_play(d, 1, 1, 6000, 100, 10, 2);
  sound_slot_play(d, 1, 1, 6000, 100, 10, 2);
  // The first request sets ten steps and the second takes two off.
  EXPECT_EQ(d.slots[7].glide_left, 8);
  SoundDriver e = test_driver();
  sound_slot_play(e, 1, 1, 6000, 100, 0, 1);
  for (const std::int32_t p : {6100, 5000, 8000}) {
    sound_slot_play(e, 1, 1, p, 100, 0, 1);
    EXPECT_EQ(e.slots[7].pitch, p);
  }
}

TEST(SoundDriver, UpdateFlushesRegistersAndKeysOn) {
  SoundDriver d = test_driver();
  sound_key_on(d, 1, 7680, 100, 50);
  sound_driver_update(d);
  const SpuVoice& v = d.spu.voices[0];
  EXPECT_EQ(v.pitch, 0x1000);
  EXPECT_EQ(v.start_address, vag_start(d, 1));
  EXPECT_EQ(v.volume_left, d.registers[0].volume_left);
  EXPECT_EQ(v.envelope_phase, EnvelopePhase::Attack);
  // The start register counts in units of 8 bytes, while the voice holds a byte address. Nothing
  // has been rendered yet, so the voice is still at its first block.
  EXPECT_EQ(v.block_address, vag_start(d, 1) * 8u);
  EXPECT_EQ(d.registers[0].changes, 0);
  EXPECT_EQ(d.key_on_mask, 0u);
  EXPECT_EQ(d.tick_counter, 1u);
}

TEST(SoundDriver, SilentVoiceFreedAfterFifteenTicks) {
  SoundDriver d = test_driver();
  sound_key_on(d, 3, 7680, 100, 100);  // one block, then silence
  std::vector<std::int16_t> out;
  sound_driver_tick(d, out);
  EXPECT_TRUE(d.voices[0].active);
  // The block's 28 samples end well within the 735 frames of the first tick, yet the driver keeps
  // the voice active until its envelope history is silent throughout.
  EXPECT_EQ(d.spu.voices[0].envelope_phase, EnvelopePhase::Off);
  // Seen silent from the first tick on (its update comes before the key-on): entries 1..15 after
  // fifteen ticks, entry 0 at the sixteenth.
  for (int t = 0; t < 14; ++t) sound_driver_tick(d, out);
  EXPECT_TRUE(d.voices[0].active);
  sound_driver_tick(d, out);
  EXPECT_FALSE(d.voices[0].active);
  EXPECT_EQ(sound_key_on(d, 1, 7680, 100, 100), 0);
}

TEST(SoundDriver, TicksRender735Or736Frames) {
  SoundDriver d = test_driver();
  std::vector<std::int16_t> out;
  sound_driver_tick(d, out);
  EXPECT_EQ(out.size(), 2u * 735u);
  // Each tick adds 44100 * 1001 to the accumulator and renders one frame per 60000, keeping the
  // rest. The first leaves 44100; the second reaches 88200 beyond its 735 frames, which gives one
  // more frame and leaves 28200. After 1000 ticks the division is exact, so no drift builds up.
  EXPECT_EQ(d.frame_accumulator, 44100u);
  sound_driver_tick(d, out);
  EXPECT_EQ(out.size(), 2u * (735u + 736u));
  EXPECT_EQ(d.frame_accumulator, 28200u);
  for (int t = 2; t < 1000; ++t) sound_driver_tick(d, out);
  EXPECT_EQ(out.size(), 2u * 735735u);
  EXPECT_EQ(d.frame_accumulator, 0u);
}

TEST(SoundDriver, TestGameBankPlaysTheSoundsOfTheGame) {
  const auto files = testkit::test_game_files();
  const Bytes* vh = nullptr;
  const Bytes* vb = nullptr;
  const Bytes* exe = nullptr;
  // The loop variable must stay a reference: the three pointers refer to elements of files and are
  // used after the loop, where pointers into a copy would dangle.
  for (const auto& f : files) {
    if (f.path == "SFX/SFX_6.VH") vh = &f.bytes;
    if (f.path == "SFX/SFX_6.VB") vb = &f.bytes;
    if (f.path == "ZQVX_518.26") exe = &f.bytes;
  }
  ASSERT_TRUE(vh && vb && exe);
  auto bank = vab_parse(*vh, *vb);
  ASSERT_TRUE(bank.has_value()) << debug(bank.error());
  const auto config = sound_driver_config(*exe);
  ASSERT_TRUE(config.has_value());
  // The bank is moved into the driver, so later checks have to read d.bank and not bank.
  SoundDriver d = sound_driver_new(std::move(*bank), *config);
  // The title's press-start sounds and an engine slot: all audible within two ticks.
  EXPECT_GE(sound_key_on(d, 36, 5000, 128, 128), 0);
  EXPECT_GE(sound_key_on(d, 15, 6144, 96, 96), 0);
  EXPECT_GT(sound_slot_play(d, 0, 2, 5200, 96, 0, 2), 0);
  std::vector<std::int16_t> out;
  sound_driver_tick(d, out);
  sound_driver_tick(d, out);
  std::int32_t peak = 0;
  for (const std::int16_t s : out) peak = std::max<std::int32_t>(peak, std::abs(s));
  EXPECT_GT(peak, 1000);
  // Every sound of the bank has a sample.
  ASSERT_EQ(d.bank.tones.size(), static_cast<std::size_t>(testkit::SFX_SOUNDS));
  for (const VabTone& t : d.bank.tones) EXPECT_NE(t.vag, 0);
}

}  // namespace
}  // namespace gw::audio
