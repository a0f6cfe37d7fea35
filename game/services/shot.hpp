// game/services/shot.hpp: the race screenshot: `--shot PATH` takes one picture of the window once
// the tick driver has run `--shot-at` times, writes it as a PNG file and ends the run; and the
// screenshot writer every tool that saves a picture uses.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/app/time.hpp"
#include "engine/render/plugin.hpp"
#include "engine/render/renderer.hpp"

namespace gw::game {

/// A captured picture as the renderer hands it over: rows top to bottom, four bytes a pixel.
struct ShotPicture {
  std::span<const std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  engine::render::PixelFormat format = engine::render::PixelFormat::Rgba8Srgb;
};

/// The picture as opaque 8-bit RGBA PNG bytes: blue and red swapped back for a BGRA picture,
/// every alpha 255. "shot: no pixels in the picture" for an empty one, or the encoder's error.
std::expected<std::vector<std::uint8_t>, std::string> shot_png_bytes(const ShotPicture& picture);

/// Writes the picture as a PNG file at `path`, creating or replacing it. Errors: "shot: no pixels
/// in the picture for {path}", "shot: cannot write {path}: {error}".
std::expected<void, std::string> shot_save_png(const ShotPicture& picture,
                                               const std::filesystem::path& path);

/// What the writer of a requested screenshot reports back: 0 written, 1 failed.
struct ShotOutcome {
  std::optional<int> exit_code;
};

/// A request for the next picture of the window, written once to `path` as a PNG file; the result
/// goes to `outcome`, and a failure prints its message after `prefix` to standard error.
engine::render::ScreenshotRequest shot_request_to(std::string path,
                                                  std::shared_ptr<ShotOutcome> outcome,
                                                  std::string prefix = "");

/// Frames after the request at which the run gives up waiting for the picture.
inline constexpr std::uint32_t SHOT_WAIT_LIMIT = 300;
/// The state at which the exit is sent (states 1 to 29 count frames after the request).
inline constexpr std::uint8_t SHOT_EXIT_STATE = 30;

/// The run's screenshot request (a resource in every run).
struct ShotRequest {
  std::optional<std::string> path;  ///< none without --shot
  std::int64_t at = 30;             ///< shoot once app_tick >= at (a negative value: at once)
  std::uint8_t state = 0;           ///< 0 waiting; 1..29 frames counted; 30 exit requested
  std::uint32_t frames = 0;         ///< display frames since the request
  std::shared_ptr<ShotOutcome> outcome = std::make_shared<ShotOutcome>();
};

/// The request from the arguments: "--shot" PATH and "--shot-at" N (a signed decimal number with
/// an optional sign; 30 when missing or unreadable).
ShotRequest shot_request_from_args(std::span<const std::string> args);

/// Display frames a second of the clock a --shot run steps.
inline constexpr double SHOT_FRAME_HZ = 60.0;

/// The clock of a --shot run: it moves on by one display frame of SHOT_FRAME_HZ each frame
/// instead of following the real clock. Every run of the same race then takes the same fixed
/// steps in each frame and blends its last two ticks alike, so it takes the same picture.
struct ShotClock {
  std::shared_ptr<engine::Duration> now = std::make_shared<engine::Duration>(0);
};

/// Whether the run steps its clock: a --shot run that measures no real time (neither
/// "--fps-log" nor "--latency-log").
bool shot_clock_wanted(std::span<const std::string> args);

/// Puts a ShotClock in place as the application's TimeSource (before the default plugins, which
/// keep one that is there) and adds the system that moves it on at the end of every frame.
void shot_clock_install(engine::App& app);

/// Update: asks for the screenshot once the driver's app_tick reaches `at`, counts 29 frames, then
/// ends the run with the writer's result; with no picture 300 frames after the request it prints
/// "shot: no picture arrived 300 frames after the request for {path}" and exits with 1.
void shot_request_run(engine::World& world);

}  // namespace gw::game
