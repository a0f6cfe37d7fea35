// The game window, the picture window and the clipboard on a real (or virtual) display.
#include "engine/platform/window.hpp"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "engine/platform/desktop.hpp"
#include "engine/platform/events.hpp"
#include "engine/platform/picture_window.hpp"
#include "engine/platform/tests/sdl_test_support.hpp"
#include "engine/render/device.hpp"

namespace gw::engine {
namespace {

// Exercises Window, PictureWindow and the clipboard against a live display. Most windows are
// opened without Vulkan; the tests that need a surface switch it on and go through expect_surface,
// which builds an instance and creates a surface on it. A display server applies size changes in
// its own time, so those checks pump through eventually until the size arrives or two seconds
// pass. Close requests and typing are pushed as SDL events and then collected by pump, poll or
// wait.
WindowConfig plain(const char* title, int w, int h) {
  WindowConfig c;
  c.title = title;
  c.width = w;
  c.height = h;
  c.vulkan = false;
  return c;
}

TEST(Window, OpensWithTitleAndSizeAndResizes) {
  auto pump = EventPump::init();
  ASSERT_TRUE(pump.has_value()) << pump.error();
  auto window = Window::open(plain("gw window test", 640, 360));
  ASSERT_TRUE(window.has_value()) << window.error();

  EXPECT_EQ(window->title(), "gw window test");
  window->set_title("renamed ✓");
  EXPECT_EQ(window->title(), "renamed ✓");
  EXPECT_EQ(window->logical_size(), (WindowSize{640, 360}));
  // Equal logical and physical sizes, and the factor of 1 below, presume a display without
  // scaling.
  EXPECT_EQ(window->physical_size(), (WindowSize{640, 360}));
  EXPECT_EQ(window->scale_factor(), 1.0f);
  EXPECT_FALSE(window->minimised());

  window->resize(800, 450);
  EXPECT_TRUE(test::eventually([&] { pump->pump(&*window); },
                               [&] {
                                 return window->physical_size() == WindowSize{800, 450};
                               }));
  EXPECT_EQ(window->logical_size(), (WindowSize{800, 450}));

  EXPECT_TRUE(window->vsync());
  // This changes a stored preference and asks nothing of SDL, so the result can be checked at
  // once.
  window->set_vsync(false);
  EXPECT_FALSE(window->vsync());
}

TEST(Window, BorderlessFullScreenAndBack) {
  auto pump = EventPump::init();
  ASSERT_TRUE(pump.has_value()) << pump.error();
  auto window = Window::open(plain("gw full screen", 320, 200));
  ASSERT_TRUE(window.has_value()) << window.error();
  SDL_Rect display{};
  // Display 0 supplies the expected size, so the check presumes that the window opens there.
  ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);

  ASSERT_TRUE(window->set_fullscreen(true).has_value());
  EXPECT_TRUE(window->fullscreen());
  EXPECT_TRUE(test::eventually([&] { pump->pump(&*window); },
                               [&] {
                                 return window->physical_size() == WindowSize{display.w, display.h};
                               }));
  ASSERT_TRUE(window->set_fullscreen(false).has_value());
  EXPECT_FALSE(window->fullscreen());
}

TEST(Window, CloseRequestIsReported) {
  auto pump = EventPump::init();
  ASSERT_TRUE(pump.has_value()) << pump.error();
  auto window = Window::open(plain("gw close", 320, 200));
  ASSERT_TRUE(window.has_value()) << window.error();
  pump->pump(&*window);
  EXPECT_FALSE(window->close_requested());
  // on_event compares window ids, so a close event with a foreign id must leave the flag unset.
  test::push_window_close(window->sdl_id() + 1000);  // another window's
  pump->pump(&*window);
  EXPECT_FALSE(window->close_requested());
  test::push_window_close(window->sdl_id());
  pump->pump(&*window);
  EXPECT_TRUE(window->close_requested());
  window->clear_close_request();
  EXPECT_FALSE(window->close_requested());
}

// An instance as the renderer builds it (validation on in this program), and a surface on it.
void expect_surface(const Window& window) {
  const auto extensions = window.vulkan_instance_extensions();
  ASSERT_TRUE(extensions.has_value()) << extensions.error();
  render::InstanceBuilder builder;
  // The instance must be created with the extensions SDL lists for this window, or no surface can
  // be made on it.
  builder.extensions.assign(extensions->begin(), extensions->end());
  auto instance = builder.build();
  ASSERT_TRUE(instance.has_value()) << render::to_string(instance.error());
  const auto surface = window.create_vulkan_surface(instance->handle);
  EXPECT_TRUE(surface.has_value()) << surface.error();
  // The expectation above doesn't stop the function, so the value is read just when there is one
  // and the instance is destroyed either way.
  if (surface) {
    EXPECT_NE(*surface, VK_NULL_HANDLE);
    // Vulkan requires a surface to be destroyed before the instance it was created from.
    vkDestroySurfaceKHR(instance->handle, *surface, nullptr);
  }
  render::destroy(*instance);
}

TEST(Window, GivesTheRendererAVulkanSurface) {
  WindowConfig config = plain("gw vulkan", 320, 200);
  config.vulkan = true;
  auto window = Window::open(config);
  ASSERT_TRUE(window.has_value()) << window.error();
  const auto extensions = window->vulkan_instance_extensions();
  ASSERT_TRUE(extensions.has_value()) << extensions.error();
  ASSERT_FALSE(extensions->empty());
  // VK_KHR_surface is the base that the platform's own surface extension builds on.
  EXPECT_STREQ(extensions->front(), VK_KHR_SURFACE_EXTENSION_NAME);
  expect_surface(*window);
}

TEST(PictureWindow, ShowsThePictureScaledAndReportsTypedCharacters) {
  // Declared outside the block because the window's destruction at the closing brace is part of
  // the test, and the events are compared after it.
  std::vector<PictureEvent> events;
  {
    auto window = PictureWindow::open("gw picture", 960, 540);
    ASSERT_TRUE(window.has_value()) << window.error();
    std::vector<std::uint8_t> picture(480 * 270 * 4);
    for (std::size_t p = 0; p < 480 * 270; ++p) {
      // p % 480 is the column, so columns 0 to 239 are reddish and 240 to 479 bluish; pixel 720 is
      // column 240 of the second row. Unequal red and blue values would reveal swapped channels.
      const bool left = p % 480 < 240;
      picture[p * 4 + 0] = left ? 200 : 10;
      picture[p * 4 + 1] = 20;
      picture[p * 4 + 2] = left ? 30 : 220;
      picture[p * 4 + 3] = 255;
    }
    window->show(picture, 480, 270);
    int w = 0;
    int h = 0;
    const auto shown = window->read_pixels(w, h);
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 540);
    const auto at = [&](int x, int y) {
      // Four bytes per pixel in rows of 960: (10, 10) starts at byte (10 x 960 + 10) x 4 = 38440.
      const auto* px =
          &shown[(static_cast<std::size_t>(y) * 960 + static_cast<std::size_t>(x)) * 4];
      return std::array<int, 3>{px[0], px[1], px[2]};
    };
    EXPECT_EQ(at(10, 10), (std::array<int, 3>{200, 20, 30}));
    // The picture is doubled in size, so x = 479 shows source column 239 and x = 480 shows column
    // 240. Exact colours on both sides of the edge mean that scaling doesn't blend neighbours.
    EXPECT_EQ(at(479, 539), (std::array<int, 3>{200, 20, 30}));
    EXPECT_EQ(at(480, 0), (std::array<int, 3>{10, 20, 220}));

    window->poll();  // what the display server sent on opening
    // One text event holding two characters must become two Char events, with the bytes C3 A9
    // decoded to 0xE9.
    test::push_text("a\xC3\xA9");
    test::push_key(SDL_SCANCODE_RETURN, true);
    test::push_key(SDL_SCANCODE_RETURN, false);
    test::push_key(SDL_SCANCODE_V, true, KMOD_LCTRL);
    test::push_key(SDL_SCANCODE_V, true);  // a plain V types through text input only
    test::push_key(SDL_SCANCODE_BACKSPACE, true);
    test::push_key(SDL_SCANCODE_KP_ENTER, true);
    test::push_key(SDL_SCANCODE_ESCAPE, true);
    events = window->wait(std::chrono::seconds(2));
  }
  using K = PictureEvent::Kind;
  // Eight pushed events give seven characters: the text gives two, while the release of Return and
  // the plain V give none. Ctrl+V arrives as 22, V being the 22nd letter, and keypad Enter as 13,
  // the same as Return.
  EXPECT_EQ(events, (std::vector<PictureEvent>{{K::Char, U'a'},
                                               {K::Char, 0xE9},
                                               {K::Char, 13},
                                               {K::Char, 22},
                                               {K::Char, 8},
                                               {K::Char, 13},
                                               {K::Char, 27}}));
  // Closed, the picture window leaves SDL's video to start afresh for the game's window.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  WindowConfig config = plain("gw after the picker", 320, 200);
  config.vulkan = true;
  // Opening a Vulkan window now shows that video can be started a second time in the same process.
  auto game = Window::open(config);
  ASSERT_TRUE(game.has_value()) << game.error();
  expect_surface(*game);
}

TEST(PictureWindow, CloseButtonIsReported) {
  auto window = PictureWindow::open("gw picture close", 320, 180);
  ASSERT_TRUE(window.has_value()) << window.error();
  window->poll();
  test::push_window_close(window->sdl_id() + 1000);  // another window's
  test::push_window_close(window->sdl_id());
  // The foreign close event leaves no entry, so the list holds a single Close.
  EXPECT_EQ(window->poll(), (std::vector<PictureEvent>{{PictureEvent::Kind::Close, 0}}));
}

TEST(Clipboard, TextRoundTrip) {
  auto pump = EventPump::init();
  ASSERT_TRUE(pump.has_value()) << pump.error();
  // The non-ASCII character and the CR LF pair must come back unchanged.
  ASSERT_TRUE(set_clipboard_text("/discs/game ✓.cue\r\nsecond line"));
  EXPECT_EQ(clipboard_text(), "/discs/game ✓.cue\r\nsecond line");
  ASSERT_TRUE(set_clipboard_text(""));
  // An empty clipboard is reported as having no text, not as an empty string.
  EXPECT_EQ(clipboard_text(), std::nullopt);
}

}  // namespace
}  // namespace gw::engine
