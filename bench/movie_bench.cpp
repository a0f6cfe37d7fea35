// The movie player's two costs: pictures per second of the decode thread on the test game's movie
// (read, sound resampled, decoded, laid out and sent), and the per-frame system's time for a
// display frame that shows a new picture (fit, choice, fade, darkening, the copy into the image).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/movie.hpp"
#include "disc/lib.hpp"
#include "engine/app/runner.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/world.hpp"
#include "testkit/disc.hpp"
#include "testkit/str.hpp"
#include "testkit/tempdir.hpp"

namespace {

namespace game = gw::game;

struct MovieDisc {
  gw::testkit::TempDir dir;
  std::string cue;
  MovieDisc() {
    gw::testkit::DiscBuilder disc;
    for (auto& f : gw::testkit::standard_movie_files()) disc.add_stream(f.path, std::move(f.sectors));
    disc.add_file("FMV/FMV.BIN", gw::testkit::standard_fmv_bin());
    cue = gw::testkit::write_disc(dir.path(), "movies", disc.build()).string();
  }
};

const MovieDisc& movie_disc() {
  static const MovieDisc d;
  return d;
}

void BM_MovieDecodeThread(benchmark::State& state) {
  const auto& d = movie_disc();
  // A mixer that takes the sound and drops it, as with --no-audio.
  const game::MixerHandle mixer{nullptr, game::mixer_shared_create(false, false)};
  std::size_t pictures = 0;
  for (auto _ : state) {
    auto disc = gw::disc::disc_open(d.cue);
    if (!disc) {
      state.SkipWithError("disc");
      return;
    }
    auto [tx, rx] = game::movie_channel();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([&, disc = std::move(*disc), tx = std::move(tx)]() mutable {
      game::movie_decode_thread(std::move(disc), "FMV/COURSE03.STR", 0, mixer, std::move(tx),
                                stop);
    });
    for (;;) {
      auto got = game::movie_try_recv(rx);
      if (got) {
        ++pictures;
        benchmark::DoNotOptimize(got->pixels.data());
      } else if (got.error() == gw::base::RecvError::Closed) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
  }
  state.counters["pictures_per_s"] =
      benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MovieDecodeThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MoviePlaybackFrame(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);  // each run starts the movie anew and would log it
  gw::engine::World world;
  world.insert_resource(gw::engine::RealTime{});
  world.insert_resource(gw::engine::VirtualTime{});
  gw::engine::WindowSettings window;
  window.width = 1920;
  window.height = 1080;
  world.insert_resource(window);
  game::MovieRes res;
  res.queue = {3};
  res.table.resize(4);
  res.table[3] = gw::video::MovieEntry{"\\FMV\\LONG", "FMV/LONG.STR", 1'000'000'000};
  world.insert_resource(std::move(res));
  std::optional<game::MovieSender> sender;
  game::MovieThreads threads;
  threads.decode = [&](game::MovieStart, game::MovieSender tx, auto) { sender = std::move(tx); };
  world.insert_resource(std::move(threads));
  game::movie_screen_setup(world);
  world.apply_commands();
  game::movie_playback(world);  // starts the movie
  if (!sender) {
    state.SkipWithError("no movie started");
    return;
  }
  game::MoviePicture picture{std::vector<std::uint8_t>(game::MOVIE_PICTURE_BYTES, 200), 0.0, 20};
  for (auto _ : state) {
    state.PauseTiming();
    picture.number += 1;
    game::movie_send(*sender, picture);
    state.ResumeTiming();
    game::movie_playback(world);
  }
}
BENCHMARK(BM_MoviePlaybackFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
