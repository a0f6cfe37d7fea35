// game/services/shot.cpp: the screenshot request of a run and the PNG writer.
#include "services/shot.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "assets/img.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "engine/render/plugin.hpp"
#include "services/racestate.hpp"
#include "services/settings.hpp"

namespace gw::game {

// Works on a copy because the picture's span is read-only. The result depends on `format` only for
// the channel order; alpha is overwritten either way.
std::expected<std::vector<std::uint8_t>, std::string> shot_png_bytes(const ShotPicture& picture) {
  if (picture.bytes.empty()) return std::unexpected("shot: no pixels in the picture");
  std::vector<std::uint8_t> rgba(picture.bytes.begin(), picture.bytes.end());
  const bool bgra = picture.format == engine::render::PixelFormat::Bgra8Srgb;
  // The bound `i + 4 <= size` leaves a trailing partial pixel untouched, so the swap and the alpha
  // write stay inside the buffer.
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    if (bgra) std::swap(rgba[i], rgba[i + 2]);
    rgba[i + 3] = 255;
  }
  auto png = assets::png_encode_rgba(picture.width, picture.height, rgba);
  if (!png) return std::unexpected(fmt::format("shot: {}", png.error().msg));
  return std::move(*png);
}

std::expected<void, std::string> shot_save_png(const ShotPicture& picture,
                                               const std::filesystem::path& path) {
  // Tested here as well as in shot_png_bytes, whose message has no path to name.
  if (picture.bytes.empty())
    return std::unexpected(fmt::format("shot: no pixels in the picture for {}", path.string()));
  const auto png = shot_png_bytes(picture);
  if (!png) return std::unexpected(png.error());
  if (const auto written = base::write_file_atomic(path, *png, "png.tmp"); !written)
    return std::unexpected(fmt::format("shot: cannot write {}: {}", path.string(),
                                       base::io_error_text(written.error())));
  return {};
}

engine::render::ScreenshotRequest shot_request_to(std::string path,
                                                  std::shared_ptr<ShotOutcome> outcome,
                                                  std::string prefix) {
  // The callback owns its path and prefix but shares `outcome` with the caller, which can
  // therefore read the result after the callback has run.
  return {[outcome = std::move(outcome), path = std::move(path), prefix = std::move(prefix)](
              std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
              engine::render::PixelFormat format) {
    if (outcome->exit_code) return;  // one picture per request
    const auto saved = shot_save_png(ShotPicture{bytes, width, height, format}, path);
    if (!saved) fmt::print(stderr, "{}{}\n", prefix, saved.error());
    outcome->exit_code = saved ? 0 : 1;
  }};
}

ShotRequest shot_request_from_args(std::span<const std::string> args) {
  ShotRequest request;
  request.path = args_value_in(args, "--shot");
  // A `--shot-at` with no argument after it leaves the default `at` in place.
  if (const auto at = args_value_in(args, "--shot-at"))
    request.at = base::parse_int<std::int64_t>(*at).value_or(30);
  return request;
}

bool shot_clock_wanted(std::span<const std::string> args) {
  // An option counts only when an argument follows it, so a trailing "--fps-log" does not turn the
  // stepped clock off.
  return args_value_in(args, "--shot") && !args_value_in(args, "--fps-log") &&
         !args_value_in(args, "--latency-log");
}

void shot_clock_install(engine::App& app) {
  const ShotClock clock;
  // The time source and the resource hold the same `now` pointer, so the step made through the
  // resource is what the application reads as time.
  app.insert_resource(engine::TimeSource{[now = clock.now] { return *now; }});
  app.insert_resource(clock);
  // The first frame reads 0; each frame done moves the clock on by one.
  app.add_system(engine::schedules::LAST, "shot_clock_step", [](engine::World& world) {
    *world.resource<ShotClock>().now += engine::duration_from_secs(1.0 / SHOT_FRAME_HZ);
  });
}

void shot_request_run(engine::World& world) {
  ShotRequest* request = world.get_resource_mut<ShotRequest>();
  if (request == nullptr || !request->path) return;
  if (request->state == 0) {
    const RaceRes* race = world.get_resource<RaceRes>();
    const std::uint64_t tick = race != nullptr ? race->app_tick : 0;
    // The sign is tested before the cast, since -1 as unsigned would be a tick never reached.
    // Without a RaceRes the tick is 0, so only `at` <= 0 shoots.
    if (request->at >= 0 && tick < static_cast<std::uint64_t>(request->at)) return;
    // Must come before the send, which hands this same pointer to the writer.
    request->outcome = std::make_shared<ShotOutcome>();
    world.send(shot_request_to(*request->path, request->outcome));
    request->state = 1;
    request->frames = 0;
    return;
  }
  request->frames += 1;
  // The request leaves state 1; 29 further calls bring it to 30, and the 30th is the first to look
  // at the outcome.
  if (request->state < SHOT_EXIT_STATE) {
    request->state += 1;
    return;
  }
  // Checked before the limit, so a picture that arrives by frame 300 still decides the exit code.
  if (const auto code = request->outcome->exit_code) {
    world.send(*code == 0 ? engine::AppExit::success() : engine::AppExit::error(1));
    return;
  }
  if (request->frames < SHOT_WAIT_LIMIT) return;
  // Equality prints the message once, while the error exit is sent again on each later call that
  // still finds no outcome.
  if (request->frames == SHOT_WAIT_LIMIT)
    fmt::print(stderr, "shot: no picture arrived {} frames after the request for {}\n",
               SHOT_WAIT_LIMIT, *request->path);
  world.send(engine::AppExit::error(1));
}

}  // namespace gw::game
