// testkit/sfx_fixture.cpp: the test game's effects bank, its samples made by formula.
#include "testkit/sfx_fixture.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace gw::testkit {
namespace {

constexpr double RATE = 44100.0;

using Pcm = std::vector<std::int16_t>;

std::int16_t sample(double v) { return static_cast<std::int16_t>(std::lround(v)); }

// Two periods of a buzz of 14 blocks each (112.5 Hz), looping from the first block.
Pcm engine_buzz() {
  Pcm pcm(2 * 14 * 28);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const double ph = 2.0 * std::numbers::pi * static_cast<double>(i % 392) / 392.0;
    pcm[i] = sample(9000.0 * std::sin(ph) + 4000.0 * std::sin(2 * ph) + 2500.0 * std::sin(3 * ph));
  }
  return pcm;
}

// Noise from a fixed generator, shaped by `envelope` (1 at the start).
Pcm noise(std::size_t n, double amplitude, double decay_per_second) {
  Pcm pcm(n);
  std::uint32_t seed = 0x1234567;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double white = static_cast<double>(seed >> 16) / 32768.0 - 1.0;
    pcm[i] =
        sample(amplitude * white * std::exp(-decay_per_second * static_cast<double>(i) / RATE));
  }
  return pcm;
}

// A sine sweeping from f0 to f1 Hz over `seconds`, fading out.
Pcm sweep(double f0, double f1, double seconds, double amplitude) {
  const auto n = static_cast<std::size_t>(seconds * RATE);
  Pcm pcm(n);
  double phase = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(n);
    phase += 2.0 * std::numbers::pi * (f0 + (f1 - f0) * x) / RATE;
    pcm[i] = sample(amplitude * (1.0 - x) * std::sin(phase));
  }
  return pcm;
}

}  // namespace

VabSpec sfx_bank_spec() {
  VabSpec spec;
  const Pcm engine = engine_buzz();
  const Pcm hiss = noise(14 * 28, 6000.0, 0.0);
  const Pcm beep = sweep(880.0, 880.0, 0.15, 14000.0);
  const Pcm chirp = sweep(400.0, 1600.0, 0.2, 12000.0);
  const Pcm burst = noise(6615, 16000.0, 25.0);
  const Pcm thud = sweep(90.0, 50.0, 0.2, 20000.0);
  spec.vags = {spu_adpcm_encode(engine, 0), spu_adpcm_encode(hiss, 0), spu_adpcm_encode(beep),
               spu_adpcm_encode(chirp),     spu_adpcm_encode(burst),   spu_adpcm_encode(thud)};

  Adsr env;
  env.release_shift = 10;
  const std::uint16_t adsr1 = adsr_word1(env), adsr2 = adsr_word2(env);
  for (std::uint8_t p = 0; p < SFX_SOUNDS / 16; ++p) {
    VabProgramSpec prog;
    prog.number = p;
    for (int t = 0; t < 16; ++t) {
      const int n = 16 * p + t + 1;  // the sound number this record answers for program 0
      VabToneSpec tone;
      tone.adsr1 = adsr1;
      tone.adsr2 = adsr2;
      tone.centre_note = 48;  // pitch 6144 plays at the recorded rate
      tone.priority = 2;
      if (n <= 7) {
        tone.vag = 1, tone.priority = 1, tone.centre_note = 40;  // engines, pitch 5120
      } else if (n == 27) {
        tone.vag = 2, tone.priority = 1, tone.centre_note = 43;  // wheels, pitch 5500
      } else {
        tone.vag = static_cast<std::uint16_t>(3 + n % 4);
        if (n == 9 || n == 35 || n == 36) tone.priority = 3;  // countdown and title
      }
      prog.tones.push_back(tone);
    }
    spec.programs.push_back(std::move(prog));
  }
  return spec;
}

std::vector<GameFile> sfx_files() {
  VabFiles f = vab_write(sfx_bank_spec());
  std::vector<GameFile> files;
  files.push_back(GameFile{"SFX/SFX_6.VH", std::move(f.vh)});
  files.push_back(GameFile{"SFX/SFX_6.VB", std::move(f.vb)});
  return files;
}

}  // namespace gw::testkit
