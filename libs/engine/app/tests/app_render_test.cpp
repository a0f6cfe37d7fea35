// An application drawn through its entities into an offscreen target on the software driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/app/runner.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/render/plugin.hpp"
#include "engine/render/tests/heap_bytes.hpp"
#include "app_test_shaders.hpp"

namespace gw::engine {
namespace {

// Runs whole applications against the renderer without showing a window, and checks pixels,
// screenshots, call counts, memory and exit codes. A test sets up an App with plugins and, where
// it needs one, a scene or a custom pass, drives it with app.run or run_frames, and then reads the
// outcome from the world or from counters shared with its lambdas. The helpers make meshes, images
// and passes small enough for the expected bytes to be worked out by hand. Tests using run_frames
// bypass the platform runner, so their frames go offscreen whatever the settings say.
constexpr int W = 16, H = 16;

// What the screenshot callback delivers, shared between the callback and the test. The format
// starts as a value other than the expected one, so the later check passes only if the callback
// wrote it.
struct Shot {
  int calls = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
  render::PixelFormat format = render::PixelFormat::Bgra8Srgb;

  std::array<std::uint8_t, 4> at(int x, int y) const {  // y from the top row
    // Rows are packed without padding at four bytes a pixel: in a shot 16 wide, (1, 14) starts at
    // byte (14 * 16 + 1) * 4 = 900.
    const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    return {bytes.at(i), bytes.at(i + 1), bytes.at(i + 2), bytes.at(i + 3)};
  }
};

// A triangle over the lower-left half of a W x H pixel camera (counter-clockwise, y up).
render::Mesh lower_left_triangle() {
  render::Mesh m;
  // One unit is one pixel and y points up, so the slanted edge runs from the top left to the
  // bottom right corner of the image.
  m.positions = {{0, 0, 0}, {W, 0, 0}, {0, H, 0}};
  m.indices = {0, 1, 2};
  return m;
}

// Covers the whole view at z 1, nearer to the camera at z 10 than the triangle at z 0. A quad
// drawn by mistake would therefore hide both the red pixels and the clear colour.
render::Mesh full_quad() {
  render::Mesh m;
  m.positions = {{0, 0, 1}, {W, 0, 1}, {W, H, 1}, {0, H, 1}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// Without lighting the base colour reaches the target unchanged, which lets the tests compare
// exact bytes.
render::Material unlit(glm::vec4 color) {
  render::Material m;
  m.base_color = color;
  m.unlit = true;
  return m;
}

void draw_scene_and_check(bool pipelined);

// Both modes go through the same checks, so drawing on the render thread must give the same
// picture and the same extracted frame as drawing on the main one.
TEST(AppRender, DrawsEntitiesOffscreenAndHandsOutAScreenshot) {
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "on the render thread" : "on the main thread");
    draw_scene_and_check(pipelined);
  }
}

// Spawns a red triangle and two quads that must stay invisible, asks for a screenshot in the first
// frame and runs until it has arrived. Afterwards it checks one pixel inside the triangle, one
// outside, and what was extracted for the last frame.
void draw_scene_and_check(bool pipelined) {
  App app;
  app.add_plugins(default_plugins());
  WindowSettings settings;
  // This test uses app.run and so the platform runner, which would otherwise start the event pump
  // and try to open a window.
  settings.offscreen = true;
  settings.pipelined_rendering = pipelined;
  settings.width = W;
  settings.height = H;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);

  auto hook_calls = std::make_shared<int>(0);
  // The ViewHooks resource has to exist by now, so the render plugin is added first. The id is
  // needed before STARTUP, where the camera lists it.
  const render::ViewHookId hook = app.world().resource_mut<render::ViewHooks>().add(
      [hook_calls](const render::ViewContext&) { ++*hook_calls; });

  app.add_system(schedules::STARTUP, "scene", [hook](World& world) {
    auto& meshes = world.resource_mut<Assets<render::Mesh>>();
    auto& materials = world.resource_mut<Assets<render::Material>>();
    render::Camera camera;
    camera.clear_color = render::color_from_srgb8(0x20, 0x40, 0x80);
    // One world unit maps to one pixel, so the W x H meshes match the target's edges exactly.
    camera.projection = render::Orthographic{render::PixelScale{1}, {0, 0}, 0, 100};
    camera.view_hooks = {hook};
    world.spawn(camera, Transform::from_xyz(0, 0, 10));
    const render::MeshHandle triangle = meshes.add(lower_left_triangle());
    const render::MeshHandle quad = meshes.add(full_quad());
    world.spawn(triangle, materials.add(unlit({1, 0, 0, 1})), Transform{},
                Visibility::Inherited);
    // Neither of these may show: one hidden through its parent, one on another layer.
    const Entity parent = world.spawn(Transform{}, Visibility::Hidden);
    // The child itself is Inherited, so it stays out only if propagation carries the parent's
    // Hidden down to it.
    world.spawn_child(parent, quad, materials.add(unlit({0, 0, 1, 1})), Transform{},
                      Visibility::Inherited);
    // This quad is left out by the camera and not by extraction, so it still counts among the
    // frame's items below.
    world.spawn(quad, materials.add(unlit({0, 1, 0, 1})), Transform{},
                RenderLayers::layer(1));
  });

  auto shot = std::make_shared<Shot>();
  app.add_system(schedules::UPDATE, "script", [shot](World& world) {
    // The local value survives between runs of this system, so frame is 1 in the first update.
    std::size_t& frame = world.local<std::size_t>();
    ++frame;
    // Asked for once only, which is why exactly one callback is expected at the end.
    if (frame == 1)
      world.send(render::ScreenshotRequest{
          [shot](std::span<const std::uint8_t> bytes, std::uint32_t w, std::uint32_t h,
                 render::PixelFormat f) {
            ++shot->calls;
            // Copied out, because a span owns nothing and the bytes are read after the run has
            // ended.
            shot->bytes.assign(bytes.begin(), bytes.end());
            shot->width = w;
            shot->height = h;
            shot->format = f;
          }});
    if (shot->calls > 0) world.send(AppExit::success());
    // Bounds the run: if the screenshot never arrives, frame 11 ends it with code 2 and the test
    // fails instead of hanging.
    if (frame > 10) world.send(AppExit::error(2));
  });

  EXPECT_EQ(app.run(), AppExit::success());
  // An assertion that stops the test, since the pixel reads below need bytes that only the
  // callback supplies.
  ASSERT_EQ(shot->calls, 1);
  EXPECT_EQ(shot->width, std::uint32_t{W});
  EXPECT_EQ(shot->height, std::uint32_t{H});
  // The expected pixels below are written in red, green, blue, alpha order, so another format
  // would make them meaningless.
  ASSERT_EQ(shot->format, render::PixelFormat::Rgba8Srgb);
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(shot->at(1, H - 2), (Px{0xFF, 0, 0, 0xFF}));      // inside the triangle
  EXPECT_EQ(shot->at(W - 2, 1), (Px{0x20, 0x40, 0x80, 0xFF}));  // the clear colour
  // Only a lower bound, as the number of frames drawn before the screenshot arrives is left open.
  EXPECT_GE(*hook_calls, 1);

  const render::Frame& frame = app.world().resource<render::ExtractedFrame>().frame;
  ASSERT_EQ(frame.cameras.size(), 1u);
  EXPECT_EQ(frame.items.size(), 2u);  // the triangle and the layer-1 quad; the hidden one left out
}

TEST(AppRender, HeadlessFramesDrawToo) {
  App app;
  app.add_plugins(default_plugins());
  WindowSettings settings;
  settings.width = 4;
  settings.height = 2;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);
  // run_frames never opens a window: the renderer falls back to an offscreen target.
  EXPECT_EQ(run_frames(app, 2), AppExit::success());
  const render::RenderContext& ctx = app.world().resource<render::RenderContext>();
  EXPECT_FALSE(ctx.window);
  // The size comes from the window settings although no window was opened. Unequal sides would
  // reveal a swap of width and height.
  EXPECT_EQ(ctx.renderer->target_extent(ctx.target).width, 4u);
  EXPECT_EQ(ctx.renderer->target_extent(ctx.target).height, 2u);
}

// A screen change: every entity goes, and with the last handles its meshes, materials and
// images; their GPU copies are freed at the next frame, so nothing grows from scene to scene.
// The software driver fills pools of its own (about 20 MB) during the first scenes, so memory is
// compared with the highest level of the first 20 rebuilds.
// What a frame's end step takes at extraction travels with that frame: each drawn frame calls
// once, with its own number, also when the render thread draws it a frame later.
TEST(AppRender, AfterPresentStepsRunOncePerDrawnFrame) {
  for (const bool pipelined : {false, true}) {
    SCOPED_TRACE(pipelined ? "on the render thread" : "on the main thread");
    App app;
    app.add_plugins(default_plugins());
    WindowSettings settings;
    settings.width = 4;
    settings.height = 4;
    settings.pipelined_rendering = pipelined;
    app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);
    auto seen = std::make_shared<std::vector<int>>();  // the render thread writes, joined below
    app.add_system(schedules::UPDATE, "count", [](World& w) { ++w.resource_mut<int>(); });
    // The counter has to be there before the first frame, when the system above asks for it;
    // registering the system first does no harm.
    app.insert_resource(int{0});
    render::add_after_present(app, [seen](World& w) -> std::function<void()> {
      // Read at extraction and captured by value below. The returned step may run on the render
      // thread while the world is already at a later count, so it must not look at the world
      // itself.
      const int frame = w.resource<int>();
      if (frame == 2) return {};  // a step may skip a frame
      return [seen, frame] { seen->push_back(frame); };
    });
    EXPECT_EQ(run_frames(app, 4), AppExit::success());
    // Needed before seen is read: with pipelining, the last frame may still be drawing when
    // run_frames returns, and its step would be appending to the vector.
    app.world().resource_mut<render::RenderContext>().wait_idle();
    // Four frames with the second one skipped. A step that read the count late would show a wrong
    // number here, and one that ran twice would show a repeated one.
    EXPECT_EQ(*seen, (std::vector<int>{1, 3, 4}));
  }
}

// Builds and drops a scene of 500 entities 200 times, each entity with its own mesh, image and
// material. After every round the stores must be empty and the GPU allocations back at the level
// of the first round.
TEST(AppRender, SceneRebuildsGiveBackTheirMemory) {
  App app;
  app.add_plugins(default_plugins());
  WindowSettings settings;
  settings.width = 8;
  settings.height = 8;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);
  World& world = app.world();
  // The camera is not part of the scene list and lives through all rebuilds, so whatever it needs
  // belongs to the baseline.
  world.spawn(render::Camera{}, Transform::from_xyz(0, 0, 10));
  std::uint32_t live_after_first = 0;
  std::size_t early_heap = 0;
  for (int rebuild = 0; rebuild < 200; ++rebuild) {
    std::vector<Entity> scene;
    for (int i = 0; i < 500; ++i) {
      render::Material m = unlit({1, 1, 1, 1});
      m.base_color_texture = world.resource_mut<Assets<render::Image>>().add(render::Image{
          1, 1, render::ImageFormat::Rgba8Srgb, render::Filter::Nearest, {{1, 2, 3, 255}}});
      // The scene list keeps entity ids and no asset handles. The mesh and material handles go
      // with the entity, and the material in the store holds the one to the image.
      scene.push_back(world.spawn(world.resource_mut<Assets<render::Mesh>>().add(full_quad()),
                                  world.resource_mut<Assets<render::Material>>().add(m),
                                  Transform::from_xyz(static_cast<float>(i % 7), 0, 0)));
    }
    // One frame with the scene alive, so its assets really are extracted and uploaded before they
    // are dropped.
    ASSERT_EQ(run_frames(app, 1), AppExit::success());
    for (Entity e : scene) world.despawn(e);
    // Two frames: the first frees the unused assets in LAST, and the next lets the renderer
    // release their GPU copies before the counts are read.
    ASSERT_EQ(run_frames(app, 2), AppExit::success());
    EXPECT_EQ(world.resource<Assets<render::Mesh>>().size(), 0u);
    EXPECT_EQ(world.resource<Assets<render::Image>>().size(), 0u);
    EXPECT_EQ(world.resource<Assets<render::Material>>().size(), 0u);
    const render::RenderStats stats = world.resource<render::RenderContext>().renderer->stats();
    if (rebuild < 20) early_heap = std::max(early_heap, render::heap_bytes());
    if (rebuild == 0) live_after_first = stats.live_allocations;
    // The first round compares the baseline with itself; from the second on, a single allocation
    // left behind fails the test and names the round.
    ASSERT_EQ(stats.live_allocations, live_after_first) << "rebuild " << rebuild;
  }
  const std::size_t heap = render::heap_bytes();
  // The slack is 5 MiB. Spread over the 180 rebuilds after the first 20, that is 90,000 entities
  // at about 58 bytes each, so even a small leak per entity shows.
  EXPECT_LE(heap, early_heap + (std::size_t{5} << 20))
      << "first 20 rebuilds: " << early_heap << " bytes, after the last: " << heap;
}

// What the test pass draws with this frame: its colour F, taken from the world.
struct PassInput {
  glm::vec4 f{0, 0, 0, 1};
};

// Held through a shared_ptr outside the App, so the teardown that comes with the App's destruction
// can still be checked.
struct PassCounts {
  int setups = 0, teardowns = 0, records = 0;
  bool device_alive_at_teardown = false;
};

// Makes earlier writes to the image visible to whatever follows and leaves it in GENERAL, the
// layout copy_image and begin_drawing expect. Passing UNDEFINED as the old layout allows the
// contents to be discarded, so it suits only an image about to be overwritten.
void whole_image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  // Equal and ignored family indices mean that the image stays with its queue family.
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  // Covers one mip level and one array layer, so an image with more would be only partly
  // transitioned.
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// Copies raw texel data without colour conversion, so sRGB bytes arrive in a UNORM image as they
// are. Both images must be in GENERAL, and it has to be recorded outside of rendering.
void copy_image(VkCommandBuffer cmd, VkImage from, VkImage to, VkExtent2D extent) {
  VkImageCopy region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = region.srcSubresource;
  region.extent = {extent.width, extent.height, 1};
  vkCmdCopyImage(cmd, from, VK_IMAGE_LAYOUT_GENERAL, to, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
}

// Points binding 0 of `set` at a buffer or an image.
void write_binding_0(render::PassDevice& dev, VkDescriptorSet set, VkDescriptorType type,
                     const VkDescriptorBufferInfo* buffer, const VkDescriptorImageInfo* image) {
  // The caller passes the pointer that fits the type and null for the other, which Vulkan ignores
  // for that type. A set must not be rewritten while the GPU may still use it, so the passes ask
  // frame_set for one in each record.
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.descriptorCount = 1;
  write.descriptorType = type;
  write.pBufferInfo = buffer;
  write.pImageInfo = image;
  vkUpdateDescriptorSets(dev.device(), 1, &write, 0, nullptr);
}

// Starts rendering over the whole of `target` (kept, in VK_IMAGE_LAYOUT_GENERAL), clip y -1 at
// the top row, with `vertices` bound.
void begin_drawing(VkCommandBuffer cmd, VkImageView target, VkExtent2D extent,
                   const render::FrameSlice& vertices) {
  VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  color.imageView = target;
  color.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  // Keeps what the target already holds; clearing it would wipe the picture that the blend test
  // subtracts from and adds to.
  color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
  rendering.renderArea = {{0, 0}, extent};
  rendering.layerCount = 1;
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachments = &color;
  // The caller records its draws after this and must end the rendering itself before any copy.
  vkCmdBeginRendering(cmd, &rendering);
  const VkViewport viewport{0, 0, static_cast<float>(extent.width),
                            static_cast<float>(extent.height), 0, 1};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  // The scissor is the same rectangle as the render area, so nothing inside the extent is cut off.
  vkCmdSetScissor(cmd, 0, 1, &rendering.renderArea);
  vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &vertices.offset);
}

// A pass as the console effects need one: the frame's bytes copied into a working image without
// sRGB encoding, drawn over with fixed-function blending in that byte space (B - F on the left
// half, B + F/4 on the right), and copied back.
render::GamePassWith<PassInput> blend_test_pass(std::shared_ptr<PassCounts> counts) {
  // Filled by setup and read by record. Both lambdas hold the shared_ptr, so the objects last as
  // long as the pass does.
  struct Objects {
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    render::PassPipeline subtract, quarter_add;
  };
  auto objects = std::make_shared<Objects>();
  render::GamePassWith<PassInput> pass;
  pass.label = "blend_test";
  // Takes a copy from the world at extraction, so record works from this frame's value and never
  // needs the world.
  pass.extract = [](World& world) { return world.resource<PassInput>(); };
  pass.setup = [counts, objects](render::PassDevice& dev) {
    ++counts->setups;
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    objects->set_layout = dev.set_layout("blend_test_frame", {&binding, 1});
    render::PassPipelineDesc desc;
    desc.vertex_spirv = app_test_shaders::pass_vert();
    desc.set_layouts = {objects->set_layout};
    // Two floats of position and four of colour: 6 * 4 = 24 bytes, the layout of the rows in quads
    // below.
    desc.vertex_stride = 24;
    desc.vertex_attributes = {VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT};
    // Must match the working image. With UNORM the blend unit works on the stored values directly,
    // where an sRGB format would decode before blending and encode after it.
    desc.color_format = VK_FORMAT_R8G8B8A8_UNORM;
    desc.label = "blend_test_subtract";
    desc.fragment_spirv = app_test_shaders::pass_frag();
    // Reverse subtract takes the source from the destination, so with both factors at one a stored
    // 200 and an F of 40 give 160. The alpha factors keep the destination's alpha.
    desc.blend =
        render::BlendState::color(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE,
                                  VK_BLEND_OP_REVERSE_SUBTRACT)
            .with_alpha(VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD);
    objects->subtract = dev.pipeline(desc);
    // The same description is used again: set layout, vertex layout and target format carry over,
    // and only the label, the fragment shader and the blend state change.
    desc.label = "blend_test_quarter_add";
    desc.fragment_spirv = app_test_shaders::pass_frag_quarter();
    desc.blend = render::BlendState::color(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE,
                                           VK_BLEND_OP_ADD)
                     .with_alpha(VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD);
    objects->quarter_add = dev.pipeline(desc);
  };
  pass.record = [counts, objects](render::PassDevice& dev, const PassInput& input,
                                  const render::ViewContext& view) {
    ++counts->records;
    const render::PassImage work =
        dev.image("blend_test_work", view.extent, VK_FORMAT_R8G8B8A8_UNORM,
                  VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                      VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    // A fresh image has no contents and starts as UNDEFINED. A kept one was left in GENERAL by the
    // previous frame, and its old contents are replaced by the copy that follows.
    whole_image_barrier(view.cmd, work.image,
                        work.fresh ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_GENERAL);
    copy_image(view.cmd, view.color, work.image, view.extent);
    // Blending reads the destination, so the copied bytes have to be visible before drawing
    // starts.
    whole_image_barrier(view.cmd, work.image, VK_IMAGE_LAYOUT_GENERAL);

    // Two quads, clip space, white: the left half and the right half.
    const float quads[2][6][6] = {
        {{-1, -1, 1, 1, 1, 1}, {0, -1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1},
         {-1, -1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1}, {-1, 1, 1, 1, 1, 1}},
        {{0, -1, 1, 1, 1, 1}, {1, -1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1},
         {0, -1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1}}};
    const render::FrameSlice vertices = dev.frame_value(quads);
    // F goes into this frame's memory and is bound as the uniform buffer, so a value changed in
    // the world needs no new pipeline.
    const render::FrameSlice tint = dev.frame_value(input.f);
    const VkDescriptorSet set = dev.frame_set(objects->set_layout);
    const VkDescriptorBufferInfo info{tint.buffer, tint.offset, tint.size};
    write_binding_0(dev, set, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, &info, nullptr);

    begin_drawing(view.cmd, work.view, view.extent, vertices);
    std::uint32_t first = 0;
    // The order of the pipelines matches the order of the quads: vertices 0 to 5 are the left half
    // and get the subtraction, 6 to 11 the right half and get the addition.
    for (const render::PassPipeline* p : {&objects->subtract, &objects->quarter_add}) {
      vkCmdBindPipeline(view.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
      vkCmdBindDescriptorSets(view.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->layout, 0, 1, &set, 0,
                              nullptr);
      vkCmdDraw(view.cmd, 6, 1, first, 0);
      first += 6;
    }
    vkCmdEndRendering(view.cmd);
    // The blended colours must be written before the copy back reads them.
    whole_image_barrier(view.cmd, work.image, VK_IMAGE_LAYOUT_GENERAL);
    // Puts the bytes back without encoding, so the results of the byte arithmetic can be read from
    // the target directly.
    copy_image(view.cmd, work.image, view.color, view.extent);
  };
  pass.teardown = [counts](render::PassDevice& dev) {
    ++counts->teardowns;
    // A call on the device serves as the check: it can succeed only while the device still exists,
    // so teardown has to run before the renderer destroys it.
    counts->device_alive_at_teardown = vkDeviceWaitIdle(dev.device()) == VK_SUCCESS;
  };
  return pass;
}

// The plugins of an offscreen W x H run.
void add_offscreen_renderer(App& app) {
  app.add_plugins(default_plugins());
  // The offscreen flag stays false. Frames go offscreen because the callers use run_frames;
  // app.run would enter the platform runner instead.
  WindowSettings settings;
  settings.width = W;
  settings.height = H;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);
}

// A pixel-for-pixel camera that clears to `clear` and then runs `pass`.
void spawn_pass_camera(App& app, render::ViewHookId pass, glm::vec4 clear) {
  render::Camera camera;
  // The tests with this camera spawn no meshes, so the clear colour is the whole picture the pass
  // starts from.
  camera.clear_color = clear;
  camera.projection = render::Orthographic{render::PixelScale{1}, {0, 0}, 0, 100};
  camera.view_hooks = {pass};
  app.world().spawn(camera, Transform::from_xyz(0, 0, 10));
}

// Checks the blend arithmetic to the byte, that steady frames allocate nothing new, and that setup
// and teardown each happen once around many records.
TEST(AppRender, AGamePassBlendsInTheFramesByteSpace) {
  auto counts = std::make_shared<PassCounts>();
  {
    App app;
    add_offscreen_renderer(app);
    // The divisions give F as the byte values 40, 80 and 120, which keeps the expected results
    // whole numbers.
    app.insert_resource(PassInput{{40 / 255.0f, 80 / 255.0f, 120 / 255.0f, 1}});
    spawn_pass_camera(app, render::add_game_pass(app, blend_test_pass(counts)),
                      render::color_from_srgb8(200, 100, 52));

    ASSERT_EQ(run_frames(app, 3), AppExit::success());
    const render::RenderContext& ctx = app.world().resource<render::RenderContext>();
    // Taken after three frames, once the buffers and images made on first use exist; the next 20
    // frames must add none.
    const std::uint64_t made = ctx.renderer->stats().allocations_made;
    ASSERT_EQ(run_frames(app, 20), AppExit::success());
    EXPECT_EQ(ctx.renderer->stats().allocations_made, made) << "per-frame memory is reused";
    EXPECT_EQ(counts->setups, 1);
    // One camera and one record a frame: 3 + 20 = 23.
    EXPECT_EQ(counts->records, 23);
    EXPECT_EQ(counts->teardowns, 0);

    const std::vector<std::uint8_t> px = ctx.renderer->read_pixels(ctx.target);
    ASSERT_EQ(px.size(), std::size_t{W} * H * 4);
    const auto at = [&](int x, int y) {
      const std::size_t i = (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4;
      return std::array<std::uint8_t, 4>{px[i], px[i + 1], px[i + 2], px[i + 3]};
    };
    using Px = std::array<std::uint8_t, 4>;
    // Top, middle and bottom rows, each at the outer edges and on both sides of the seam. Left:
    // 200 - 40 = 160, 100 - 80 = 20, and 52 - 120 stops at 0. Right: 200 + 10 = 210, 100 + 20 =
    // 120, 52 + 30 = 82.
    for (int y : {0, H / 2, H - 1}) {
      SCOPED_TRACE(y);
      EXPECT_EQ(at(0, y), (Px{160, 20, 0, 255}));        // B - F, clamped at 0
      EXPECT_EQ(at(W / 2 - 1, y), (Px{160, 20, 0, 255}));
      EXPECT_EQ(at(W / 2, y), (Px{210, 120, 82, 255}));  // B + F/4
      EXPECT_EQ(at(W - 1, y), (Px{210, 120, 82, 255}));
    }
    // The next frame's data reaches the pass.
    app.world().resource_mut<PassInput>().f = {0, 0, 0, 1};
    // With F at zero both blends leave the picture as it is, so the first pixel returns to the
    // clear colour. A stale input would still give 160, 20, 0.
    ASSERT_EQ(run_frames(app, 1), AppExit::success());
    const std::vector<std::uint8_t> cleared = ctx.renderer->read_pixels(ctx.target);
    EXPECT_EQ((Px{cleared[0], cleared[1], cleared[2], cleared[3]}), (Px{200, 100, 52, 255}));
  }
  EXPECT_EQ(counts->setups, 1);
  // The closing scope above destroyed the App, and the shared counts outlive it.
  EXPECT_EQ(counts->teardowns, 1);
  EXPECT_TRUE(counts->device_alive_at_teardown);
}

struct PassTexture {
  render::ImageHandle image;
};

// Created by the test and shared with the pass, so the test can read the count of missing images
// after the frames.
struct SampledObjects {
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  render::PassPipeline pipeline;
  int missing = 0;  // frames the image was not there
};

// A pass that binds a store image in its own set and draws it over the whole view.
render::GamePassWith<PassTexture> sampling_test_pass(std::shared_ptr<SampledObjects> objects) {
  render::GamePassWith<PassTexture> pass;
  pass.label = "sampling_test";
  pass.extract = [](World& world) { return world.resource<PassTexture>(); };
  pass.setup = [objects](render::PassDevice& dev) {
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    objects->set_layout = dev.set_layout("sampling_test_page", {&binding, 1});
    render::PassPipelineDesc desc;
    desc.label = "sampling_test";
    desc.vertex_spirv = app_test_shaders::sampled_vert();
    desc.fragment_spirv = app_test_shaders::sampled_frag();
    desc.set_layouts = {objects->set_layout};
    // Two floats of position and two of texture coordinates: 4 * 4 = 16 bytes a vertex.
    desc.vertex_stride = 16;
    desc.vertex_attributes = {VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SFLOAT};
    desc.color_format = VK_FORMAT_R8G8B8A8_SRGB;  // the offscreen target's
    objects->pipeline = dev.pipeline(desc);
  };
  pass.record = [objects](render::PassDevice& dev, const PassTexture& input,
                          const render::ViewContext& view) {
    // The pipeline was built for this format and draws into the view directly, so the two must
    // agree. A failure returns from this lambda only and skips the draw, while the test itself
    // runs on.
    ASSERT_EQ(view.color_format, VK_FORMAT_R8G8B8A8_SRGB);
    const std::optional<render::StoreImage> page = dev.store_image(input.image);
    if (!page) {
      // Nothing is bound or drawn for this frame, so the view keeps what it held; the count tells
      // the test that this path was taken.
      ++objects->missing;
      return;
    }
    const VkDescriptorSet set = dev.frame_set(objects->set_layout);
    const VkDescriptorImageInfo info{page->sampler, page->view, page->layout};
    write_binding_0(dev, set, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, nullptr, &info);
    // Clip y -1 is the top row: texel row 0 lands there.
    const float quad[6][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {1, 1, 1, 1},
                              {-1, -1, 0, 0}, {1, 1, 1, 1},  {-1, 1, 0, 1}};
    const render::FrameSlice vertices = dev.frame_value(quad);

    // Draws straight into the view's own colour image, without the working copy that the blend
    // pass needs.
    begin_drawing(view.cmd, view.color_view, view.extent, vertices);
    vkCmdBindPipeline(view.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, objects->pipeline.pipeline);
    vkCmdBindDescriptorSets(view.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, objects->pipeline.layout, 0,
                            1, &set, 0, nullptr);
    vkCmdDraw(view.cmd, 6, 1, 0, 0);
    vkCmdEndRendering(view.cmd);
  };
  return pass;
}

// Takes the texels row by row from the top left, so 0 and 1 form the upper row. Nearest filtering
// keeps every enlarged texel one flat colour, and the single mip holds 2 * 2 * 4 = 16 bytes.
render::Image two_by_two(std::array<std::array<std::uint8_t, 4>, 4> texels) {
  render::Image image;
  image.width = 2;
  image.height = 2;
  image.filter = render::Filter::Nearest;
  image.mips.emplace_back();
  for (const auto& t : texels) image.mips[0].insert(image.mips[0].end(), t.begin(), t.end());
  return image;
}

// Stretches a 2 x 2 image over the 16 x 16 target, so each texel fills a quadrant of 8 x 8 pixels.
// The same handle is then given new contents, and finally contents that cannot be used.
TEST(AppRender, AGamePassSamplesAStoreImage) {
  using Px = std::array<std::uint8_t, 4>;
  auto objects = std::make_shared<SampledObjects>();
  App app;
  add_offscreen_renderer(app);
  const render::ImageHandle image = app.world().resource_mut<Assets<render::Image>>().add(
      two_by_two({Px{200, 100, 52, 255}, Px{10, 20, 30, 255}, Px{0, 255, 128, 255},
                  Px{90, 180, 240, 255}}));
  app.insert_resource(PassTexture{image});
  spawn_pass_camera(app, render::add_game_pass(app, sampling_test_pass(objects)),
                    render::color_from_srgb8(1, 2, 3));

  ASSERT_EQ(run_frames(app, 2), AppExit::success());
  const render::RenderContext& ctx = app.world().resource<render::RenderContext>();
  const auto quadrants = [&] {
    const std::vector<std::uint8_t> px = ctx.renderer->read_pixels(ctx.target);
    std::array<Px, 4> out{};
    // A readback of the wrong size returns zeros, which fail the comparison, instead of reading
    // past the end.
    if (px.size() != std::size_t{W} * H * 4) return out;
    const auto at = [&](int x, int y) {
      const std::size_t i = (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4;
      return Px{px[i], px[i + 1], px[i + 2], px[i + 3]};
    };
    // Every pixel of a quadrant must be its texel; a differing one is reported in its place.
    for (int q = 0; q < 4; ++q) {
      // Quadrants are numbered like the texels, left to right and then down: q = 1 starts at (8,
      // 0) and q = 3 at (8, 8).
      const int x0 = (q % 2) * W / 2, y0 = (q / 2) * H / 2;
      out[static_cast<std::size_t>(q)] = at(x0, y0);
      for (int y = y0; y < y0 + H / 2; ++y)
        for (int x = x0; x < x0 + W / 2; ++x)
          if (at(x, y) != at(x0, y0)) out[static_cast<std::size_t>(q)] = at(x, y);
    }
    return out;
  };
  EXPECT_EQ(quadrants(), (std::array<Px, 4>{Px{200, 100, 52, 255}, Px{10, 20, 30, 255},
                                            Px{0, 255, 128, 255}, Px{90, 180, 240, 255}}));

  // A changed image reaches the pass the next frame.
  *app.world().resource_mut<Assets<render::Image>>().get_mut(image) =
      two_by_two({Px{1, 2, 3, 255}, Px{4, 5, 6, 255}, Px{7, 8, 9, 255}, Px{250, 251, 252, 255}});
  ASSERT_EQ(run_frames(app, 1), AppExit::success());
  EXPECT_EQ(quadrants(), (std::array<Px, 4>{Px{1, 2, 3, 255}, Px{4, 5, 6, 255}, Px{7, 8, 9, 255},
                                            Px{250, 251, 252, 255}}));

  // An image that cannot be used is not handed out.
  render::Image broken = two_by_two({});
  // A 2 x 2 image needs 16 bytes, so with 3 the data no longer fits the stated size.
  broken.mips[0].resize(3);
  *app.world().resource_mut<Assets<render::Image>>().get_mut(image) = broken;
  ASSERT_EQ(run_frames(app, 1), AppExit::success());
  // Exactly one also shows that the three earlier frames did find the image.
  EXPECT_EQ(objects->missing, 1);
}

// Points the Vulkan loader at a driver that does not exist for the life of the object, with
// validation off (the loader's complaint would be counted as a validation message).
class NoDriver {
 public:
  // Saves the old values in the order of NAMES. They are copied into strings because setenv may
  // invalidate the pointer from getenv, and an unset variable is kept as nullopt, apart from an
  // empty one.
  NoDriver() {
    for (const char* name : NAMES) {
      const char* old = std::getenv(name);
      saved_.emplace_back(old == nullptr ? std::nullopt : std::optional<std::string>(old));
      // Compared as a string_view, since comparing two char pointers would test addresses and not
      // text.
      setenv(name, std::string_view(name) == render::VALIDATION_VARIABLE ? "0" : "/nonexistent/icd.json",
             1);
    }
  }
  // Restores by index, pairing saved_ with NAMES. A variable that was unset is removed again,
  // because leaving it empty would not be the same state for later tests.
  ~NoDriver() {
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
      if (saved_[i])
        setenv(NAMES[i], saved_[i]->c_str(), 1);
      else
        unsetenv(NAMES[i]);
    }
  }

 private:
  // The first two are the loader's newer and older variable for the list of drivers. Both are
  // overridden, so it does not matter which one the loader reads.
  static constexpr std::array<const char*, 3> NAMES{"VK_DRIVER_FILES", "VK_ICD_FILENAMES",
                                                     render::VALIDATION_VARIABLE};
  std::vector<std::optional<std::string>> saved_;
};

TEST(AppRender, ARendererThatCannotStartEndsTheRunWithCodeOne) {
  // Declared before the app and so destroyed after it: the environment stays changed for the app's
  // whole life.
  const NoDriver no_driver;
  App app;
  WindowSettings settings;
  settings.offscreen = true;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);
  app.add_system(schedules::UPDATE, "bound", [](World& world) {
    // A guard: if the failed start did not end the run, the sixth update would end it with code 2,
    // which the check for code 1 tells apart.
    if (++world.local<int>() > 5) world.send(AppExit::error(2));
  });
  auto presented = std::make_shared<int>(0);
  render::add_after_present(app, [presented](World&) { return [presented] { ++*presented; }; });
  EXPECT_EQ(app.run(), AppExit::error(1));
  EXPECT_FALSE(app.world().has_resource<render::RenderContext>());
  // The step was registered, but no frame was ever presented, so the function it returns must not
  // have run.
  EXPECT_EQ(*presented, 0);
}

// Headless runs choose SDL's dummy video driver: no window can show there, so the frames go to an
// offscreen image of the window's size while the event pump still runs.
TEST(AppRender, OnTheDummyVideoDriverFramesGoOffscreenAtTheWindowSize) {
  // on_window starts as true and the sizes as 0, so the checks pass only if the system really saw
  // a renderer context.
  struct Seen {
    bool pump = false, window = false, on_window = true;
    std::uint32_t width = 0, height = 0;
  };
  // Has to be set before app.run, where the runner starts SDL and picks the video driver.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  App app;
  app.add_plugins(default_plugins());
  WindowSettings settings;
  settings.width = 40;
  settings.height = 24;
  app.add_plugin(WindowPlugin{settings}).add_plugin(render::render_plugin);
  app.insert_resource(Seen{});
  app.add_system(schedules::UPDATE, "bound", [](World& world) {
    Seen& seen = world.resource_mut<Seen>();
    // Noted while the run is on, because the runner removes the pump and the window before it
    // returns.
    seen.pump = world.has_resource<PlatformEvents>();
    seen.window = world.has_resource<PrimaryWindow>();
    // The renderer starts with the first drawn frame.
    if (const auto* ctx = world.get_resource<render::RenderContext>()) {
      seen.on_window = ctx->window;
      seen.width = ctx->width;
      seen.height = ctx->height;
    }
    // UPDATE runs before the first frame is drawn, so the context can show up from the second
    // frame on, and the third leaves room for that.
    if (++world.local<int>() == 3) world.send(AppExit::success());
  });
  EXPECT_EQ(app.run(), AppExit::success());
  // The hint holds for the whole process, so it is taken back for the tests that follow.
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);

  const Seen& seen = app.world().resource<Seen>();
  EXPECT_TRUE(seen.pump);
  EXPECT_FALSE(seen.window);
  EXPECT_FALSE(seen.on_window);
  EXPECT_EQ(seen.width, 40u);
  EXPECT_EQ(seen.height, 24u);
}

}  // namespace
}  // namespace gw::engine
