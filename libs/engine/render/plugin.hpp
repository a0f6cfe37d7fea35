// libs/engine/render/plugin.hpp: the renderer in the framework: camera and mesh components,
// asset stores and hooks as resources, and the step after `Last` that extracts a Frame from the
// world and draws it onto the window or an offscreen target.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/render/frame.hpp"
#include "engine/render/renderer.hpp"

namespace gw::engine::render {

/// The frame label the renderer adds right after `Last`: extraction, then drawing.
inline constexpr char RENDER_SCHEDULE[] = "Render";
inline constexpr char EXTRACT_SYSTEM[] = "render::extract";
inline constexpr char DRAW_SYSTEM[] = "render::draw";

// Components. A camera entity has a `Camera` and a Transform; its `transform` and `layers`
// fields are filled at extraction from the entity's GlobalTransform and RenderLayers component
// (none: layer 0), so set those on the entity rather than on the camera. A drawn entity has a
// `MeshHandle`, a `MaterialHandle` and a Transform; it is skipped while its InheritedVisibility
// is false. An entity with `RenderLayers::none()` is on no layer: never drawn, or a camera that
// draws nothing.

/// The passes and hooks run after a camera's main pass. `add` and `add_pass` give the id to
/// list in `Camera::view_hooks`; the renderer learns of new ones at its next frame (a pass's
/// set-up runs then). `frame_handoffs` move each pass's extracted data into the frame the
/// renderer draws, once the renderer has finished the one before.
struct ViewHooks {
  std::vector<GamePass> passes;
  std::vector<std::function<void()>> frame_handoffs;
  ViewHookId add(ViewHook hook);
  ViewHookId add_pass(GamePass pass);
};

/// A game pass with data taken from the world every frame: `extract` runs in the `Render` step
/// after the frame's extraction (a resource and components copied into a `Data`), and `record`
/// sees that frame's `Data` for every camera listing the pass (on the render thread with
/// pipelined rendering). `setup` and `teardown` as in `GamePass`.
template <class Data>
struct GamePassWith {
  std::string label;
  std::function<Data(World&)> extract;
  std::function<void(PassDevice&)> setup;
  std::function<void(PassDevice&, const Data&, const ViewContext&)> record;
  std::function<void(PassDevice&)> teardown;
};

/// Steps at a frame's end. Each one runs in the `Render` step after the frame's extraction and
/// returns what to do once that frame was drawn and presented (or nothing): the call runs right
/// after the present, on the render thread with pipelined rendering, so it takes with it what it
/// needs of the world. A frame the renderer never drew (it could not start) makes no call.
using AfterPresentStep = std::function<std::function<void()>(World&)>;

struct AfterPresent {
  std::vector<AfterPresentStep> steps;
};

/// Adds a step at the frame's end (after `render_plugin`).
void add_after_present(App& app, AfterPresentStep step);

/// A message: hand the next frame's final image to `callback` (bytes, size, format) once the GPU
/// has finished it, during a later frame or at shutdown.
struct ScreenshotRequest {
  ScreenshotCallback callback;
};

/// The last frame extraction built; kept for inspection and tools. Once drawn, its cameras'
/// `view_hooks` hold the renderer's ids rather than the `ViewHooks` indices.
struct ExtractedFrame {
  Frame frame;
};

/// The running renderer and its target, a resource from the first drawn frame on (or never, when
/// the renderer could not start: that is logged and ends the application with code 1).
///
/// With pipelined rendering the renderer records on its own thread, one frame behind, with two
/// frames in flight (the GPU may still draw the frame before): view hooks run on that thread,
/// screenshot callbacks still run on the main thread (during a frame after the image was
/// finished). The render thread reads the asset stores through views that share their assets,
/// so handing a frame over copies no meshes or images. Touch `renderer` outside the draw system
/// only after `wait_idle()`.
struct RenderContext {
  struct Worker;

  std::unique_ptr<Renderer> renderer;
  TargetId target;
  bool window = false;                   ///< a window's swapchain rather than an offscreen image
  std::uint32_t width = 0, height = 0;  ///< the window size the swapchain was last given
  bool vsync = true;
  std::vector<ViewHookId> hook_ids;  ///< the renderer's id of each ViewHooks entry
  std::shared_ptr<Worker> worker;    ///< the render thread when pipelined (destroyed first)

  /// Waits until the render thread has finished the frame it was given (no-op without one).
  void wait_idle();
};

/// Registers a game pass of a plugin (after `render_plugin`); returns the id for
/// `Camera::view_hooks`.
template <class Data>
ViewHookId add_game_pass(App& app, GamePassWith<Data> pass) {
  struct Frames {
    Data pending{}, current{};
  };
  auto frames = std::make_shared<Frames>();
  ViewHooks& hooks = app.world().resource_mut<ViewHooks>();
  hooks.frame_handoffs.push_back([frames] { frames->current = std::move(frames->pending); });
  const ViewHookId id = hooks.add_pass(GamePass{
      pass.label, std::move(pass.setup),
      [frames, record = std::move(pass.record)](PassDevice& device, const ViewContext& view) {
        if (record) record(device, frames->current, view);
      },
      std::move(pass.teardown)});
  app.add_system(RENDER_SCHEDULE, "render::extract " + pass.label,
                 [frames, extract = std::move(pass.extract)](World& world) {
                   if (extract) frames->pending = extract(world);
                 })
      .after(EXTRACT_SYSTEM)
      .before(DRAW_SYSTEM);
  return id;
}

/// The cameras and visible items of the world as the renderer's plain frame.
Frame extract_frame(World& world);

/// The renderer's plugin: the stores `Assets<Mesh>`, `Assets<Image>` and `Assets<Material>`
/// (assets no strong handle refers to are freed in `Last`, their GPU copies at the next frame),
/// `ViewHooks`, `AfterPresent`, `ExtractedFrame`, the screenshot message, and the `Render` label
/// with its two systems. The target is the `PrimaryWindow` when there is one, else an offscreen
/// image of the WindowSettings' size (1280 x 720 without settings).
void render_plugin(App& app);

}  // namespace gw::engine::render
