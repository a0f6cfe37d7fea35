// The platform runner on a real or virtual display: its window, input arriving a frame later,
// window frames through the renderer, resizing, and a close request ending the run.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "engine/app/runner.hpp"
#include "engine/app/transform.hpp"
#include "engine/platform/tests/sdl_test_support.hpp"
#include "engine/render/plugin.hpp"

namespace gw::engine {
namespace {

// Filled in by the script system and the screenshot callback during the run, and read by the
// checks once run() has returned.
struct Seen {
  std::string title;
  std::size_t key_frame = 0;  // the frame whose Keyboard had the key pressed
  std::string text;
  int shots = 0;
  std::vector<WindowSize> shot_sizes;
  std::array<std::uint8_t, 4> first_pixel{};
  render::PixelFormat format = render::PixelFormat::Rgba8Srgb;
};

void run_window_script(bool pipelined);

TEST(PlatformRunner, OpensTheWindowFeedsInputDrawsAndEndsOnClose) {
  // Both modes run the same script against the same expectations, so frame numbers, sizes and
  // pixels may not depend on where rendering happens.
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "on the render thread" : "on the main thread");
    run_window_script(pipelined);
  }
}

void run_window_script(bool pipelined) {
  App app;
  app.add_plugins(default_plugins());
  WindowSettings settings;
  settings.pipelined_rendering = pipelined;
  settings.title = "gw runner test";
  settings.width = 64;
  settings.height = 48;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);

  app.add_system(schedules::STARTUP, "camera", [](World& world) {
    render::Camera camera;
    camera.clear_color = render::color_from_srgb8(0x20, 0x40, 0x80);
    world.spawn(camera, Transform{});
  });

  // The system and each screenshot callback hold their own copy of this pointer, so the record
  // stays valid whichever of them is destroyed first.
  auto seen = std::make_shared<Seen>();
  auto shoot = [seen](World& world) {
    world.send(render::ScreenshotRequest{[seen](std::span<const std::uint8_t> bytes,
                                                std::uint32_t w, std::uint32_t h,
                                                render::PixelFormat f) {
      ++seen->shots;
      seen->shot_sizes.push_back({static_cast<int>(w), static_cast<int>(h)});
      if (bytes.size() >= 4) seen->first_pixel = {bytes[0], bytes[1], bytes[2], bytes[3]};
      seen->format = f;
    }});
  };
  app.add_system(schedules::UPDATE, "script", [seen, shoot](World& world) {
    struct Step {
      std::size_t frame = 0;
      bool resized = false, second_shot = false, closed = false;
    };
    // Kept by the world between runs of this system. The counter goes up before it is used, so the
    // first update is frame 1.
    Step& step = world.local<Step>();
    ++step.frame;
    Window& window = world.resource_mut<PrimaryWindow>().window;
    const KeyboardState& keys = world.resource<Keyboard>().state;
    // Zero means "not seen yet", so only the first press is recorded.
    if (keys.just_pressed(Key::A) && seen->key_frame == 0) seen->key_frame = step.frame;
    seen->text += keys.text;

    // These events are queued while frame 1 is already updating, so the keyboard shows them in
    // frame 2, which is the key_frame checked below.
    if (step.frame == 1) {
      seen->title = window.title();
      test::push_key(SDL_SCANCODE_A, true);
      test::push_text("é");
    }
    if (step.frame == 2) shoot(world);
    // From here each stage waits for the previous one's result instead of a fixed frame number.
    // The flags stop a stage from repeating while its condition still holds.
    if (seen->shots == 1 && !step.resized) {
      window.resize(40, 30);
      step.resized = true;
    }
    // Asking for the shot before the new size is in effect could capture another 64x48 image and
    // fail the second size check.
    if (step.resized && !step.second_shot && window.physical_size() == WindowSize{40, 30}) {
      shoot(world);
      step.second_shot = true;
    }
    if (seen->shots == 2 && !step.closed) {
      test::push_window_close(window.sdl_id());
      step.closed = true;
    }
    // If a shot or the resize never arrives, the run ends with error 3 and fails the exit check
    // rather than looping forever.
    if (step.frame > 500) world.send(AppExit::error(3));
  });

  EXPECT_EQ(app.run(), AppExit::success());
  EXPECT_EQ(seen->title, "gw runner test");
  EXPECT_EQ(seen->key_frame, 2u);
  EXPECT_EQ(seen->text, "é");
  // An assert, because the lines below index two entries.
  ASSERT_EQ(seen->shots, 2);
  EXPECT_EQ(seen->shot_sizes[0], (WindowSize{64, 48}));
  EXPECT_EQ(seen->shot_sizes[1], (WindowSize{40, 30}));
  // Only a camera is spawned, so the first pixel is the clear colour: 20 40 80 FF in RGBA order,
  // 80 40 20 FF in BGRA.
  const bool bgra = seen->format == render::PixelFormat::Bgra8Srgb;
  EXPECT_EQ(seen->first_pixel,
            (std::array<std::uint8_t, 4>{std::uint8_t(bgra ? 0x80 : 0x20), 0x40,
                                         std::uint8_t(bgra ? 0x20 : 0x80), 0xFF}));
  // The runner let go of the window and the renderer at the end.
  EXPECT_FALSE(app.world().has_resource<PrimaryWindow>());
  EXPECT_FALSE(app.world().has_resource<render::RenderContext>());
}

}  // namespace
}  // namespace gw::engine
