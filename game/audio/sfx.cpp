// game/audio/sfx.cpp: the sound-effects front end. In a race the driver advances by the ticks
// each simulation batch stands for, never by the display clock, so the effects stay in step with
// the simulation whatever the frame rate.
#include "audio/sfx.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "audio/movie.hpp"
#include "audio/xa.hpp"
#include "disc/lib.hpp"
#include "engine/app/time.hpp"
#include "services/racestate.hpp"

namespace gw::game {

namespace {

constexpr char SFX_VH_FILE[] = "SFX/SFX_6.VH";
constexpr char SFX_VB_FILE[] = "SFX/SFX_6.VB";
// Kind 1 is a continuing slot sound; any other kind a one-shot key-on.
constexpr std::int16_t SFX_SLOT_KIND = 1;

// Renders `ticks` driver ticks (none for 0 or less) into the local queue, keeping its newest
// 22050 frames.
void sfx_render_ticks(SfxState& state, std::int32_t ticks) {
  // Without a driver nothing is rendered and the queue stays as it is.
  if (!state.driver) return;
  // The buffer gathers the output of all the ticks of one call, so it has to start empty or the
  // last call's samples would be queued again.
  state.render.clear();
  for (std::int32_t i = 0; i < ticks; ++i) audio::sound_driver_tick(*state.driver, state.render);
  // Two samples make one frame: 1470 samples are 735 frames.
  const std::size_t n = state.render.size() / 2;
  if (n == 0) return;
  const std::size_t start = state.frames.frames.size();
  state.frames.frames.resize(start + n);
  for (std::size_t i = 0; i < n; ++i)
    state.frames.frames[start + i] = audio::pack_frame(state.render[2 * i], state.render[2 * i + 1]);
  // The second argument is the count to keep: with 22000 frames waiting and 735 added, the oldest
  // 685 go.
  frame_queue_trim_front(state.frames, SFX_QUEUE_LIMIT);
}

// A slot sound also gets `step`, the length of its batch in ticks; a key-on takes no length. The
// values are narrowed to signed 16 bits first.
void sfx_request(audio::SoundDriver& d, const sim::SoundRequest& r, std::int32_t step) {
  const auto v = [&r](std::size_t i) { return static_cast<std::int16_t>(r[i]); };
  if (v(0) == SFX_SLOT_KIND)
    audio::sound_slot_play(d, v(1), v(2), v(3), v(4), v(5), step);
  else
    audio::sound_key_on(d, v(1), v(2), v(3), v(4));
}

}  // namespace

SfxState sfx_state_from_files(const std::optional<std::vector<std::uint8_t>>& vh,
                              std::optional<std::vector<std::uint8_t>> vb,
                              const std::optional<std::vector<std::uint8_t>>& exe) {
  SfxState state;
  // Bank and config are stored together or not at all, so a bank in the state has its config
  // beside it.
  if (vh && vb && exe) {
    auto bank = audio::vab_parse(*vh, std::move(*vb));
    const auto config = audio::sound_driver_config(*exe);
    if (bank && config) {
      state.bank = std::move(*bank);
      state.config = *config;
    }
  }
  if (!state.bank) spdlog::warn("{}", SFX_NO_BANK_WARNING);
  // Has to follow the bank and config, since the driver is built from both.
  sfx_driver_reset(state);
  return state;
}

SfxState sfx_state_load() {
  std::optional<std::vector<std::uint8_t>> files[3];
  if (auto disc = disc::disc_open_default()) {
    const char* names[3] = {SFX_VH_FILE, SFX_VB_FILE, MUSIC_EXE_FILE};
    for (std::size_t i = 0; i < 3; ++i) {
      auto bytes = disc::disc_read_file(*disc, names[i]);
      // This file and those after it stay empty, so sfx_state_from_files ends without a bank, just
      // as when no disc opens.
      if (!bytes) break;
      files[i] = std::move(*bytes);
    }
  }
  return sfx_state_from_files(files[0], std::move(files[1]), files[2]);
}

void sfx_driver_reset(SfxState& state) {
  if (state.bank)
    state.driver = audio::sound_driver_new(*state.bank, state.config);
  else
    state.driver.reset();
  // Frames the old driver rendered must not be heard after the reset.
  frame_queue_clear(state.frames);
}

void sfx_play(SfxState& state, std::int32_t sound, std::int32_t pitch, std::int32_t left,
              std::int32_t right) {
  if (state.driver)
    audio::sound_key_on(*state.driver, sound, pitch, static_cast<std::int16_t>(left),
                        static_cast<std::int16_t>(right));
}

void sfx_session_tick(SfxState& state, sim::SimSession& session) {
  // A counter that fell, say from 900 to 0, means another run of the session. The reset comes
  // before the batches, so their requests reach the new driver.
  if (session.ticks < state.last_session_tick) sfx_driver_reset(state);
  state.last_session_tick = session.ticks;
  sim::SoundQueue& batches = session.race.sound_queue;
  if (state.driver) {
    for (const sim::SoundTick& batch : batches) {
      const auto ticks = static_cast<std::int32_t>(batch.vblanks);
      // Requests go in before the batch's ticks are rendered, so they sound from its start.
      for (const sim::SoundRequest& r : batch.requests) sfx_request(*state.driver, r, ticks);
      sfx_render_ticks(state, ticks);
    }
  }
  // Emptied without a driver too, or the batches would pile up.
  batches.clear();
}

void sfx_clock_run(SfxState& state, float seconds) {
  // Steps of 0.04 s add 2.4 ticks each: 2 run and 0.4 is carried, then 2 with 0.8 carried, then 3.
  state.clock += seconds * SFX_CLOCK_HZ;
  const float whole = std::floor(state.clock);
  state.clock -= whole;
  // A frame time that is not a number (or infinite) would leave the carry NaN for the rest of
  // the run, and the display clock would never tick again.
  if (!std::isfinite(state.clock)) state.clock = 0.0f;
  std::int32_t ticks = 0;
  // Converting a float outside the integer's range is undefined, so NaN, huge and negative values
  // are sorted out before the cast.
  if (std::isnan(whole))
    ticks = 0;
  else if (whole >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
    ticks = std::numeric_limits<std::int32_t>::max();
  else if (whole > 0.0f)
    ticks = static_cast<std::int32_t>(whole);
  // A frame of 0.5 s is 30 ticks: 8 run, and the other 22 are lost because `clock` has already
  // given them up.
  sfx_render_ticks(state, std::min(ticks, SFX_CLOCK_MAX_TICKS));
}

void sfx_mixer_top_up(SfxState& state, const MixerHandle& mixer) {
  if (!mixer.shared->enabled) {
    frame_queue_clear(state.frames);
    return;
  }
  const std::size_t queued = sfx_queued(*mixer.shared);
  // The test keeps the unsigned subtraction from wrapping when the mixer holds more than the
  // target. With 1500 queued there is room for 548.
  const std::size_t room = queued >= SFX_MIXER_TOP_UP ? 0 : SFX_MIXER_TOP_UP - queued;
  const std::size_t n = std::min(room, frame_queue_size(state.frames));
  // Also covers an empty local queue, where `first` below could not be dereferenced.
  if (n == 0) return;
  const auto first = state.frames.frames.begin() + static_cast<std::ptrdiff_t>(state.frames.head);
  sfx_audio_push(mixer, std::span<const std::uint32_t>(&*first, n));
  // The span above points into this queue, so the frames are dropped only after the push.
  frame_queue_trim_front(state.frames, frame_queue_size(state.frames) - n);
}

void sfx_tick(engine::World& world) {
  const RaceRes* seen = world.get_resource<RaceRes>();
  if (seen == nullptr || !world.has_resource<SfxState>()) return;
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&seen->source);
  if (live == nullptr || !*live) return;  // a replayed trace makes no effects here
  RaceRes& race = world.resource_mut<RaceRes>();
  sfx_session_tick(world.resource_mut<SfxState>(),
                   std::get<std::unique_ptr<LiveRace>>(race.source)->session);
}

void audio_tick(engine::World& world) {
  if (!world.has_resource<SfxState>()) return;
  SfxState& state = world.resource_mut<SfxState>();
  if (state.real_time || movie_pending()) {
    // Without a clock resource zero seconds pass, which runs no tick and keeps the carry.
    const engine::RealTime* clock = world.get_resource<engine::RealTime>();
    sfx_clock_run(state, clock != nullptr ? clock->delta_secs() : 0.0f);
  }
  // Runs whether or not the display clock did, because the frames sfx_tick renders in a race reach
  // the mixer from here.
  if (const MixerHandle* mixer = world.get_resource<MixerHandle>())
    sfx_mixer_top_up(state, *mixer);
}

void sfx_plugin(engine::App& app) {
  app.insert_resource(sfx_state_load());
  app.add_system(engine::schedules::FIXED_UPDATE, "sfx_tick", sfx_tick).after("race_tick_driver");
  app.add_system(engine::schedules::UPDATE, "audio_tick", audio_tick);
}

}  // namespace gw::game
