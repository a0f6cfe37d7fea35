// The race screenshot: the request from the arguments, its frame count and exit, and the PNG
// writer with its failures.
#include "services/shot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/img.hpp"
#include "base/files.hpp"
#include "engine/app/time.hpp"
#include "engine/render/plugin.hpp"
#include "shell/startup.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace shot_test {
namespace {

namespace fs = std::filesystem;
using engine::render::PixelFormat;
using Bytes = std::vector<std::uint8_t>;

// A 2 x 1 picture: one red pixel with alpha 0, one half-transparent green one.
const Bytes RGBA = {200, 10, 20, 0, 30, 220, 40, 128};
// The same two pixels with the first and third byte of each swapped and alpha left in place.
const Bytes BGRA = {20, 10, 200, 0, 40, 220, 30, 128};
// What a saved file should hold: alpha raised to 255 and the colours as captured. The
// half-transparent pixel stays 30, 220, 40 and is not darkened by its alpha.
const Bytes OPAQUE_RGBA = {200, 10, 20, 255, 30, 220, 40, 255};

// The writer has to reorder BGRA bytes and overwrite alpha, so both captures end in the same PNG
// bytes. Comparing with `OPAQUE_RGBA` as well rules out that both are wrong in the same way.
TEST(ShotPng, BgraAndRgbaCapturesOfOnePictureGiveIdenticalOpaqueFiles) {
  const auto from_rgba = shot_png_bytes({RGBA, 2, 1, PixelFormat::Rgba8Srgb});
  const auto from_bgra = shot_png_bytes({BGRA, 2, 1, PixelFormat::Bgra8Srgb});
  ASSERT_TRUE(from_rgba.has_value()) << from_rgba.error();
  ASSERT_TRUE(from_bgra.has_value()) << from_bgra.error();
  EXPECT_EQ(*from_rgba, *from_bgra);
  EXPECT_EQ(*from_rgba, assets::png_encode_rgba(2, 1, OPAQUE_RGBA).value());
}

TEST(ShotPng, SavesTheFileOrSaysWhyNot) {
  testkit::TempDir dir;
  const fs::path good = dir.path() / "shot.png";
  ASSERT_TRUE(shot_save_png({RGBA, 2, 1, PixelFormat::Rgba8Srgb}, good).has_value());
  EXPECT_EQ(base::read_file(good).value(), assets::png_encode_rgba(2, 1, OPAQUE_RGBA).value());

  // The parent folder `no` does not exist. The writer must report this and not create the folder,
  // and the message has to name the path.
  const fs::path missing = dir.path() / "no" / "shot.png";
  const auto failed = shot_save_png({RGBA, 2, 1, PixelFormat::Rgba8Srgb}, missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("shot: cannot write " + missing.string() + ": "))
      << failed.error();
  EXPECT_FALSE(fs::exists(missing));

  // A picture of 0 x 0 is refused with its own message, although the target path was writable a
  // moment ago.
  const auto empty = shot_save_png({{}, 0, 0, PixelFormat::Rgba8Srgb}, good);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "shot: no pixels in the picture for " + good.string());
}

TEST(ShotRequestArgs, PathAndSignedTickNumber) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> path;
    std::int64_t at;
  };
  // The tick is 30 unless `--shot-at` holds a complete signed number that fits 64 bits; `12a`, a
  // lone `+` and the twenty-digit value all fall back to it. The first `--shot-at` wins, so 60
  // then 9 gives 60. The path and the tick are read independently and in either order, and a final
  // `--shot` names no path.
  const Case cases[] = {
      {{"gw-game"}, std::nullopt, 30},
      {{"gw-game", "--shot", "a.png"}, "a.png", 30},
      {{"gw-game", "--shot-at", "-5", "--shot", "a.png"}, "a.png", -5},
      {{"gw-game", "--shot-at", "+7"}, std::nullopt, 7},
      {{"gw-game", "--shot-at", "+"}, std::nullopt, 30},
      {{"gw-game", "--shot-at", "12a"}, std::nullopt, 30},
      {{"gw-game", "--shot-at", ""}, std::nullopt, 30},
      {{"gw-game", "--shot-at", "99999999999999999999"}, std::nullopt, 30},
      {{"gw-game", "--shot-at", "60", "--shot-at", "9"}, std::nullopt, 60},
      {{"gw-game", "--shot"}, std::nullopt, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ShotRequest r = shot_request_from_args(c.args);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.at, c.at);
    EXPECT_EQ(r.state, 0);
  }
}

// An application with the request, a race at a chosen app_tick, and a system that keeps what
// the shot system sends.
struct ShotApp {
  // The catching system stores `this`, so a ShotApp must stay where it was built and not be copied
  // or moved.
  engine::App app;
  std::vector<engine::render::ScreenshotRequest> requests;
  std::vector<std::pair<std::size_t, engine::AppExit>> exits;  // frame, exit
  std::size_t frame = 0;

  explicit ShotApp(ShotRequest request) {
    app.add_message<engine::render::ScreenshotRequest>();
    app.insert_resource(std::move(request));
    app.insert_resource(RaceRes{});
    app.add_system(engine::schedules::UPDATE, "shot_request_run", shot_request_run);
    // Runs after the shot system in the same schedule, so a message is recorded in the frame that
    // sent it. Without that order the frame numbers the tests compare could be off. Requests are
    // moved out so that a test can call their callback later.
    app.add_system(engine::schedules::UPDATE, "catch",
                   [this](engine::World& w) {
                     for (auto& r : w.read_messages<engine::render::ScreenshotRequest>())
                       requests.push_back(std::move(r));
                     for (const auto& e : w.read_messages<engine::AppExit>())
                       exits.emplace_back(frame, e);
                   })
        .after("shot_request_run");
  }
  // `frame` goes up after each update, so while an update runs it holds that frame's number
  // counted from 0. It carries on across calls: after `frames(3)` the next update is frame 3.
  void frames(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, ++frame) app.update();
  }
  const ShotRequest& request() { return app.world().resource<ShotRequest>(); }
};

ShotRequest request_at(std::int64_t at, std::string path) {
  ShotRequest r;
  r.path = std::move(path);
  r.at = at;
  return r;
}

// Walks through a complete run. Frames 0 to 2 are below the wanted tick, frame 3 sends the
// request, frames 4 to 32 wait, and the exit follows in frames 33 and 34.
TEST(ShotRequestRun, ShootsAtTheTickThenExitsThirtyFramesLaterWithTheWritersResult) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "out.png";
  ShotApp s(request_at(5, path.string()));
  s.app.world().resource_mut<RaceRes>().app_tick = 4;
  s.frames(3);
  EXPECT_TRUE(s.requests.empty());
  EXPECT_EQ(s.request().state, 0);

  s.app.world().resource_mut<RaceRes>().app_tick = 5;
  s.frames(1);  // frame 3: the request
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.request().state, 1);
  // The test plays the renderer's part by handing over the pixels itself. The file exists as soon
  // as the callback returns, so the writing happens inside it and not in a later frame.
  s.requests[0].callback(RGBA, 2, 1, PixelFormat::Rgba8Srgb);
  EXPECT_TRUE(fs::exists(path));
  // Twenty-nine frames bring the state to its exit value but send nothing yet; the thirtieth sends
  // the first exit.
  s.frames(29);
  EXPECT_EQ(s.request().state, SHOT_EXIT_STATE);
  EXPECT_TRUE(s.exits.empty());
  s.frames(2);
  ASSERT_EQ(s.exits.size(), 2u) << "the exit is sent again every frame";
  EXPECT_EQ(s.exits[0].first, 33u);  // 30 frames after the request
  EXPECT_EQ(s.exits[0].second, engine::AppExit::success());
  EXPECT_EQ(s.requests.size(), 1u) << "one screenshot a run";
}

// The tick has to be reached or passed, not matched exactly: 0 is already past -5. The callback is
// never called here, so no file is written.
TEST(ShotRequestRun, ANegativeTickShootsOnTheFirstFrame) {
  ShotApp s(request_at(-5, "unused.png"));
  s.app.world().resource_mut<RaceRes>().app_tick = 0;
  s.frames(1);
  EXPECT_EQ(s.requests.size(), 1u);
}

// A write error must not be lost: the callback prints it, and the exit sent 30 frames later
// carries code 1. The failure does not shorten the wait, since exactly one exit is seen after
// frames 1 to 30.
TEST(ShotRequestRun, AFailedWriteEndsTheRunWithCodeOne) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "missing" / "out.png";
  ShotApp s(request_at(0, path.string()));
  s.frames(1);
  ASSERT_EQ(s.requests.size(), 1u);
  ::testing::internal::CaptureStderr();
  s.requests[0].callback(RGBA, 2, 1, PixelFormat::Rgba8Srgb);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("shot: cannot write " + path.string() + ": ")) << err;
  s.frames(30);
  ASSERT_EQ(s.exits.size(), 1u);
  EXPECT_EQ(s.exits[0].second, engine::AppExit::error(1));
}

// An empty picture counts as one that arrived but failed. The run ends after the usual 30 frames
// with code 1, not after the long wait for a missing picture.
TEST(ShotRequestRun, AnEmptyPictureEndsTheRunWithCodeOne) {
  ShotApp s(request_at(0, "never.png"));
  s.frames(1);
  ::testing::internal::CaptureStderr();
  s.requests[0].callback({}, 0, 0, PixelFormat::Rgba8Srgb);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "shot: no pixels in the picture for never.png\n");
  s.frames(30);
  ASSERT_EQ(s.exits.size(), 1u);
  EXPECT_EQ(s.exits[0].second, engine::AppExit::error(1));
  EXPECT_FALSE(fs::exists("never.png"));
}

// Without a callback the wait goes beyond the usual 30 frames. The request is sent in frame 0,
// frames 1 to 298 stay quiet, and frame 300 prints one message and exits with code 1, so a run
// can't hang on a picture that never comes.
TEST(ShotRequestRun, WaitsForThePictureThenGivesUpAfterThreeHundredFrames) {
  ShotApp s(request_at(0, "late.png"));
  s.frames(1);
  s.frames(298);
  EXPECT_TRUE(s.exits.empty()) << "no picture yet: no exit";
  ::testing::internal::CaptureStderr();
  s.frames(2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "shot: no picture arrived 300 frames after the request for late.png\n");
  ASSERT_EQ(s.exits.size(), 1u);
  EXPECT_EQ(s.exits[0].first, 300u);
  EXPECT_EQ(s.exits[0].second, engine::AppExit::error(1));
}

// The tick of 0 is already due, so the missing path alone must hold the system back. Forty frames
// are enough to pass the normal exit after 30.
TEST(ShotRequestRun, NothingWithoutAPath) {
  ShotRequest r;
  r.at = 0;
  ShotApp s(std::move(r));
  s.frames(40);
  EXPECT_TRUE(s.requests.empty());
  EXPECT_TRUE(s.exits.empty());
}

// The stepped clock needs `--shot` with a path. `--fps-log` and `--latency-log` turn it off again,
// since measurements against a clock of fixed steps would say nothing about real time.
TEST(ShotClock, OnlyAShotRunThatMeasuresNoRealTimeStepsItsClock) {
  struct Case {
    std::vector<std::string> args;
    bool stepped;
  };
  const Case cases[] = {
      {{"gw-game"}, false},
      {{"gw-game", "--shot", "a.png"}, true},
      {{"gw-game", "--shot-at", "5", "--shot", "a.png"}, true},
      {{"gw-game", "--shot"}, false},  // no path: no shot
      {{"gw-game", "--fx-shots", "out", "300"}, false},
      {{"gw-game", "--shot", "a.png", "--fps-log", "10"}, false},
      {{"gw-game", "--shot", "a.png", "--latency-log", "10"}, false},
  };
  for (const Case& c : cases) {
    // The first case has just the program path, so index 1 must not be read without checking the
    // size.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
    EXPECT_EQ(shot_clock_wanted(c.args), c.stepped);
  }
}

// Whatever the real clock does, each frame moves the stepped clock by one display frame: at
// 60 Hz every frame after the first runs one fixed step with nothing left over, at 30 Hz every
// other frame does and the frames between fall halfway.
TEST(ShotClock, EveryFrameRunsTheSameFixedStepsAndLeavesTheSameShare) {
  struct Case {
    double hz;
    std::vector<int> steps;
    std::vector<float> share;
  };
  // At 30 Hz a step is two display frames long: frame 1 leaves half a step, frame 2 completes it
  // and leaves 0, and so on. Frame 0 moves no time in either case.
  const Case cases[] = {
      {60, {0, 1, 1, 1, 1}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
      {30, {0, 0, 1, 0, 1}, {0.0f, 0.5f, 0.0f, 0.5f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    engine::App app;
    shot_clock_install(app);
    app.add_plugin(engine::time_plugin);
    app.world().resource_mut<engine::FixedTime>().set_timestep_hz(c.hz);
    int steps = 0;
    app.add_system(engine::schedules::FIXED_UPDATE, "count", [&steps](engine::World&) { ++steps; });
    for (std::size_t frame = 0; frame < c.steps.size(); ++frame) {
      // The counter runs on through all frames, so the count before the update is subtracted to
      // get this frame's own steps. Checking just the total would miss a frame with two steps next
      // to one with none.
      const int before = steps;
      app.update();
      EXPECT_EQ(steps - before, c.steps[frame]) << frame;
      EXPECT_NEAR(app.world().resource<engine::FixedTime>().overstep_fraction(), c.share[frame],
                  1e-6f)
          << frame;
    }
  }
}

}  // namespace
}  // namespace shot_test
}  // namespace gw::game
