// bench/sound_bench.cpp: one sound-driver tick (register flush and 735 or 736 rendered frames)
// with all 24 voices sounding the test game's looping engine sample at pitches between its own
// and an octave above. The
// "realtime" counter is seconds of sound made per second of running: the real-time factor.
// Then the mixer: one 256-frame block with all three queues full, and the worst time the device's
// pull (1024 frames, 23 ms of sound) took over 10 s of real-time play while the music thread, a
// movie's sound and the effects all produce. Last the effects front end: one simulation tick's
// batch (two driver ticks) with eight one-shot requests and eight slot sounds, in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio/audio.hpp"
#include "audio/sfx.hpp"
#include "audio/sound_driver.hpp"
#include "disc/lib.hpp"
#include "sim/session.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/sfx_fixture.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/vab.hpp"

namespace {

using namespace gw::audio;

SoundDriver busy_driver() {
  const gw::testkit::VabFiles files = gw::testkit::vab_write(gw::testkit::sfx_bank_spec());
  gw::testkit::ExeBuilder exe;
  exe.standard_tables();
  SoundDriver d = sound_driver_new(vab_parse(files.vh, files.vb).value(),
                                   sound_driver_config(exe.build()).value());
  // Engine notes from the sample's own pitch up to an octave above it (pitch 0x1000..0x2000).
  for (std::int32_t v = 0; v < 24; ++v) sound_key_on(d, 1 + v % 7, 5120 + 64 * v, 100, 60 + v);
  std::vector<std::int16_t> out;
  sound_driver_tick(d, out);
  return d;
}

void BM_SoundDriverTick24Voices(benchmark::State& state) {
  SoundDriver d = busy_driver();
  std::vector<std::int16_t> out;
  out.reserve(2 * 736);
  std::int64_t frames = 0;
  for (auto _ : state) {
    out.clear();
    sound_driver_tick(d, out);
    frames += static_cast<std::int64_t>(out.size() / 2);
    benchmark::DoNotOptimize(out.data());
  }
  std::int32_t sounding = 0;
  for (const SpuVoice& v : d.spu.voices) sounding += v.envelope_phase != EnvelopePhase::Off;
  if (sounding != 24) state.SkipWithError("not every voice is sounding");
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundDriverTick24Voices);

// A sound that uses every sample value the mix can meet.
std::vector<std::uint32_t> busy_frames(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint32_t> f(n);
  for (std::uint32_t& x : f) x = seed = seed * 1664525u + 1013904223u;
  return f;
}

void BM_MixerStreamRefill(benchmark::State& state) {
  using namespace gw::game;
  auto shared = mixer_shared_create(true, false);
  shared->movie_level = 128;
  const MixerHandle handle{nullptr, shared};
  MixerStream stream{shared};
  constexpr std::size_t BLOCKS = 64;
  const auto frames = busy_frames(BLOCKS * MIX_BLOCK_FRAMES, 1);
  std::size_t left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      sfx_audio_push(handle, frames);
      movie_audio_push(handle, frames);
      std::lock_guard lock{shared->music_lock};
      frame_queue_push(shared->music, frames);
      left = BLOCKS;
      state.ResumeTiming();
    }
    mixer_stream_refill(stream);
    benchmark::DoNotOptimize(stream.out.data());
    --left;
  }
  if (shared->effects_short != 0 || shared->music_short != 0)
    state.SkipWithError("a block found a queue short");
  state.counters["frames"] = benchmark::Counter(
      static_cast<double>(state.iterations() * MIX_BLOCK_FRAMES), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixerStreamRefill);

void BM_MixerWorstFillWhileEveryProducerRuns(benchmark::State& state) {
  using namespace gw::game;
  using Clock = std::chrono::steady_clock;
  gw::testkit::TempDir folder;
  gw::testkit::DiscBuilder b;
  gw::testkit::ExeBuilder exe;
  gw::testkit::put_xa_file_list(exe, gw::testkit::STANDARD_XA_FILES);
  b.add_file("ZQVX_518.26", exe.build());
  for (auto& f : gw::testkit::standard_music_files()) b.add_stream(f.path, std::move(f.sectors));
  auto disc = gw::disc::disc_open(gw::testkit::write_disc(folder.path(), "m", b.build()).string());
  if (!disc) {
    state.SkipWithError("the music disc does not open");
    return;
  }
  constexpr std::size_t DEVICE_FRAMES = 1024;
  const auto period = std::chrono::duration<double>(DEVICE_FRAMES / 44100.0);
  const auto movie_sound = busy_frames(2352, 7);
  const auto effects = busy_frames(735, 9);
  for (auto _ : state) {
    auto shared = mixer_shared_create(true, false);
    shared->movie_level = 128;
    MusicThread music = music_thread_spawn(std::move(*disc), shared);
    const MixerHandle handle{music.channel, shared};
    music_request_send(handle, music_request(MusicCommand::PlayLoop, 9, 0x6C));
    std::atomic<bool> stop = false;
    // The movie's decode thread: a sector's sound whenever no more than 14700 frames wait.
    std::jthread movie{[&] {
      while (!stop) {
        if (movie_audio_queued(handle) <= 14700) movie_audio_push(handle, movie_sound);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }};
    // The main thread's effects: one display frame's worth, topping the queue up to 2048.
    std::jthread main_thread{[&] {
      while (!stop) {
        const std::size_t room = 2048 - std::min<std::size_t>(2048, sfx_queued(*shared));
        sfx_audio_push(handle, std::span(effects).first(std::min(room, effects.size())));
        std::this_thread::sleep_for(std::chrono::microseconds(16683));
      }
    }};
    MixerStream stream{shared};
    std::vector<float> device(DEVICE_FRAMES * 2);
    Clock::duration worst{};
    const auto start = Clock::now();
    auto due = start;
    while (Clock::now() - start < std::chrono::seconds(10)) {
      const auto t0 = Clock::now();
      stream.fill(device);
      worst = std::max(worst, Clock::now() - t0);
      due += std::chrono::duration_cast<Clock::duration>(period);
      std::this_thread::sleep_until(due);
    }
    stop = true;
    state.counters["worst_fill_us"] =
        std::chrono::duration<double, std::micro>(worst).count();
    state.counters["music_short"] = static_cast<double>(shared->music_short);
    state.counters["effects_short"] = static_cast<double>(shared->effects_short);
  }
}
BENCHMARK(BM_MixerWorstFillWhileEveryProducerRuns)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SfxTickEightRequestsEightSlots(benchmark::State& state) {
  using namespace gw::game;
  const gw::testkit::VabFiles files = gw::testkit::vab_write(gw::testkit::sfx_bank_spec());
  gw::testkit::ExeBuilder exe;
  exe.standard_tables();
  SfxState sfx = sfx_state_from_files(files.vh, files.vb, exe.build());
  if (!sfx.driver) {
    state.SkipWithError("the test bank does not load");
    return;
  }
  gw::sim::SimSession session;
  std::uint16_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    session.ticks += 1;
    gw::sim::SoundTick& batch = session.race.sound_queue.open(2);
    for (std::uint16_t i = 0; i < 8; ++i) {
      // One-shots over the test tones, and the engines and wheels held in slots 0..7.
      batch.requests.push_back({0, static_cast<std::uint16_t>(8 + (n + i) % 20), 6144, 90, 70, 0});
      const std::uint16_t sound = i < 7 ? static_cast<std::uint16_t>(1 + i) : 27;
      batch.requests.push_back(
          {1, i, sound, static_cast<std::uint16_t>(5120 + 16 * ((n + i) % 64)), 100, 4});
    }
    ++n;
    frame_queue_clear(sfx.frames);
    state.ResumeTiming();
    sfx_session_tick(sfx, session);
    benchmark::DoNotOptimize(sfx.frames.frames.data());
  }
}
BENCHMARK(BM_SfxTickEightRequestsEightSlots)->Unit(benchmark::kMicrosecond);

}  // namespace
