// A window target on the software driver: swapchain creation, presenting, screenshots, resizing.
#include <SDL.h>
#include <SDL_vulkan.h>
#include <gtest/gtest.h>

#include "engine/render/renderer.hpp"

namespace gw::engine::render {
namespace {

// Holds what a screenshot callback delivered. The pixels are copied into `bytes` because a span
// owns nothing, so the checks can read them after the callback has returned. `calls` tells a
// missing delivery (0) from a repeated one (2 or more).
struct Shot {
  int calls = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
  PixelFormat format = PixelFormat::Rgba8Srgb;
};

// The returned callback keeps a reference to `shot`, so the Shot must stay alive until the
// renderer has delivered the picture; here both Shots outlive the `finish()` that follows their
// request.
ScreenshotCallback record(Shot& shot) {
  return [&shot](std::span<const std::uint8_t> bytes, std::uint32_t w, std::uint32_t h,
                 PixelFormat f) {
    ++shot.calls;
    shot.bytes.assign(bytes.begin(), bytes.end());
    shot.width = w;
    shot.height = h;
    shot.format = f;
  };
}

TEST(WindowTarget, PresentsFramesAndHandsOutScreenshots) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("render test", SDL_WINDOWPOS_UNDEFINED,
                                        SDL_WINDOWPOS_UNDEFINED, 64, 48, SDL_WINDOW_VULKAN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  unsigned count = 0;
  // The first call passes no array and only fetches the count; the second fills a vector of
  // exactly that size.
  ASSERT_TRUE(SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr)) << SDL_GetError();
  std::vector<const char*> names(count);
  ASSERT_TRUE(SDL_Vulkan_GetInstanceExtensions(window, &count, names.data()));
  InstanceBuilder ib;
  ib.extensions.assign(names.begin(), names.end());
  auto instance = ib.build();
  ASSERT_TRUE(instance.has_value()) << to_string(instance.error());
  // The surface comes before the device choice because the selector takes it as an input, next to
  // the instance that made it.
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  ASSERT_TRUE(SDL_Vulkan_CreateSurface(window, instance->handle, &surface)) << SDL_GetError();
  auto physical = PhysicalDeviceSelector{instance->handle, surface}.select();
  ASSERT_TRUE(physical.has_value()) << to_string(physical.error());
  auto device = DeviceBuilder{*instance, *physical, true}.build();
  ASSERT_TRUE(device.has_value()) << to_string(device.error());

  {
    // The inner scope ends the renderer's life before the window is destroyed and SDL shuts down.
    Renderer renderer(*device);
    auto target = renderer.create_window_target(surface, 64, 48, true);
    ASSERT_TRUE(target.has_value()) << to_string(target.error());
    EXPECT_EQ(renderer.target_extent(*target).width, 64u);
    EXPECT_EQ(renderer.target_extent(*target).height, 48u);

    Assets<Mesh> meshes;
    Assets<Image> images;
    Assets<Material> materials;
    const AssetStores assets{meshes, images, materials};
    Frame frame;
    Camera cam;
    cam.clear_color = color_from_srgb8(0x20, 0x40, 0x80);
    frame.cameras.push_back(cam);
    Shot shot;
    renderer.request_screenshot(*target, record(shot));
    // One request is followed by three frames, so a count of 1 shows that a request serves a
    // single frame and is then used up.
    for (int i = 0; i < 3; ++i) renderer.render(frame, assets, *target);
    renderer.finish();
    ASSERT_EQ(shot.calls, 1);
    // Rows are tightly packed at 4 bytes a pixel: 64 * 48 * 4 = 12288 bytes, with no padding.
    ASSERT_EQ(shot.bytes.size(), std::size_t{64} * 48 * 4);
    // Either channel order is accepted. The clear color 20 40 80 (hex) arrives as 20 40 80 FF in
    // RGBA and as 80 40 20 FF in BGRA.
    const bool bgra = shot.format == PixelFormat::Bgra8Srgb;
    EXPECT_EQ(shot.bytes[0], bgra ? 0x80 : 0x20);
    EXPECT_EQ(shot.bytes[1], 0x40);
    EXPECT_EQ(shot.bytes[2], bgra ? 0x20 : 0x80);
    EXPECT_EQ(shot.bytes[3], 0xFF);

    // vsync off and a new size: the swapchain is rebuilt before the next frame.
    SDL_SetWindowSize(window, 40, 30);
    renderer.configure_window_target(*target, 40, 30, false);
    Shot resized;
    renderer.request_screenshot(*target, record(resized));
    renderer.render(frame, assets, *target);
    renderer.finish();
    ASSERT_EQ(resized.calls, 1);
    // The width is compared with the target's own extent and not with 40, so the test does not
    // depend on the surface taking exactly the requested size.
    EXPECT_EQ(resized.width, renderer.target_extent(*target).width);
    EXPECT_EQ(resized.bytes.size(), std::size_t{resized.width} * resized.height * 4);

    // A minimised window (size 0) skips frames without failing.
    renderer.configure_window_target(*target, 0, 0, false);
    renderer.render(frame, assets, *target);
    EXPECT_EQ(renderer.target_extent(*target).width, 0u);
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
}  // namespace gw::engine::render
