// The whole program playing a logo movie on the test game's whole disc, with no display and SDL's
// disk audio driver: the --movie-shot picture is the kit's frame it names, placed at its row and
// darkened by that frame's fade level, and the movie's tone is heard before the title's music.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "audio/movie.hpp"
#include "shell/tests/e2e/game_run.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe_xa.hpp"
#include "testkit/game.hpp"
#include "testkit/str.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/tone.hpp"
#include "video/mdec.hpp"
#include "video/movie_stream.hpp"

namespace movie_e2e {
namespace {

namespace fs = std::filesystem;
namespace testkit = gw::testkit;
namespace video = gw::video;
using gw::game::testing::environment_with;
using gw::game::testing::GameRun;

// Picture `number` of movie `movie` as the kit encoded it, decoded, placed from image row
// `first_row` and darkened for its fade step.
std::vector<std::uint8_t> expected_picture(std::uint8_t movie, std::uint32_t first_row,
                                           std::uint32_t number) {
  const testkit::RgbPicture pic = testkit::test_pattern(320, 240, number - 1 + 5u * movie);
  std::vector<std::uint8_t> rgb;
  EXPECT_TRUE(video::mdec_decode_frame(video::mdec_init(), testkit::mdec_encode_frame(pic, 8), 320,
                                       240, rgb)
                  .has_value());
  std::vector<std::uint8_t> out = gw::game::movie_picture_layout(rgb, 320, 240, first_row);
  video::MovieFade fade{24, 0, movie, false};
  gw::game::movie_darken(out, video::movie_fade_step(fade, number, false).picture);
  return out;
}

constexpr std::size_t WINDOW = 4410;  // 0.1 s

std::optional<std::size_t> first_window_with(const std::vector<float>& left, double hz) {
  for (std::size_t w = 0; (w + 1) * WINDOW <= left.size(); ++w)
    if (testkit::tone_power(std::span(left).subspan(w * WINDOW, WINDOW), hz) > 0.3) return w;
  return std::nullopt;
}

// Each logo movie alone: the shot is the picture it names (movie 29's placed 24 rows down, the
// rows above it black), and the movie's tone is heard before the title's music.
TEST(MovieE2e, TheShotIsTheNamedPictureAndTheMovieIsHeardFirst) {
  struct Case {
    std::uint8_t movie;
    std::uint32_t first_row;
    const char* line;
    double tone;
  };
  const Case cases[] = {{28, 0, "movie 0x1c: /FMV/LOGO_A.STR (24 frames)", 330.0},
                        {29, 24, "movie 0x1d: /FMV/LOGO_B.STR (24 frames)", 495.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.movie});
    testkit::TempDir data;
    const fs::path shot = data.path() / "m.png";
    const fs::path raw = data.path() / "disk.raw";
    const GameRun run = gw::game::testing::run_game_on(
        gw::game::testing::whole_game_cue().string(), data.path(),
        {"--movie", std::to_string(c.movie), "--movie-shot", shot.string(), "--movie-shot-at",
         "5"},
        "resolution = 320x240\n",
        environment_with({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
                          "GWR_LOG=info"},
                         {"SDL_DISKAUDIODELAY"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;

    std::smatch m;
    const std::regex line("movie: shot at frame ([0-9]+) -> (.*)");
    ASSERT_TRUE(std::regex_search(run.err, m, line)) << run.err;
    const auto number = static_cast<std::uint32_t>(std::stoul(m[1].str()));
    EXPECT_GE(number, 5u);
    EXPECT_LE(number, 24u);
    EXPECT_EQ(m[2].str(), shot.string());
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;

    const auto png = gw::game::testing::png_load(shot);
    ASSERT_TRUE(png.has_value());
    ASSERT_EQ(png->width, 320u);
    ASSERT_EQ(png->height, 240u);
    bool black_above = true;
    for (std::uint32_t y = 0; y < c.first_row; ++y)
      for (std::uint32_t x = 0; x < 320; ++x)
        black_above = black_above && (png->at(x, y)[0] | png->at(x, y)[1] | png->at(x, y)[2]) == 0;
    EXPECT_TRUE(black_above);
    const std::vector<std::uint8_t> want = expected_picture(c.movie, c.first_row, number);
    int worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
      if (i % 4 != 3) worst = std::max(worst, std::abs(int{png->rgba[i]} - int{want[i]}));
    EXPECT_LE(worst, 2) << "picture " << number;

    const auto samples = testkit::read_disk_audio(raw);
    ASSERT_TRUE(samples.has_value()) << samples.error();
    const std::vector<float> left = testkit::stereo_channel(*samples, 0);
    const auto movie_at = first_window_with(left, c.tone);
    ASSERT_TRUE(movie_at.has_value()) << "the movie's tone is never heard";
    const auto title_at = first_window_with(left, testkit::standard_track_tone(7));
    if (title_at) {
      EXPECT_GT(*title_at, *movie_at);
    }
  }
}

}  // namespace
}  // namespace movie_e2e
