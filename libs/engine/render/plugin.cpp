// libs/engine/render/plugin.cpp: extraction of the frame from the world, and the renderer's
// start, window following, screenshots and drawing as systems.
#include "engine/render/plugin.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "engine/app/runner.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"

namespace gw::engine::render {

// Runs the renderer as systems of the app: one turns the world's cameras and visible meshes into a
// plain Frame, the next hands that frame to the renderer, and one at shutdown ends it. The first
// draw starts the renderer on the primary window or offscreen and stores it in a RenderContext
// resource. If the settings ask for pipelined rendering, a Worker thread draws each submitted
// frame, and the main thread touches the renderer only while that worker is idle. Each draw
// therefore waits first, then registers new passes, queues screenshots, collects the after-present
// calls and submits or renders directly.
ViewHookId ViewHooks::add(ViewHook hook) {
  return add_pass(GamePass{"view_hook", {},
                           [hook = std::move(hook)](PassDevice&, const ViewContext& view) {
                             hook(view);
                           },
                           {}});
}

// The id is the entry's position in `passes`, and draw() registers new entries by index, so the
// list may only grow once ids are handed out.
ViewHookId ViewHooks::add_pass(GamePass pass) {
  passes.push_back(std::move(pass));
  return ViewHookId{static_cast<std::uint32_t>(passes.size() - 1)};
}

Frame extract_frame(World& world) {
  Frame frame;
  world.query<const Camera, const GlobalTransform>().each(
      [&](Entity e, const Camera& camera, const GlobalTransform& global) {
        const RenderLayers layers = render_layers_of(world, e);
        if (layers == RenderLayers::none()) return;  // on no layer: nothing could meet it
        Camera out = camera;
        out.transform = global.to_matrix();
        out.layers = layers;
        frame.cameras.push_back(std::move(out));
      });
  world.query<const MeshHandle, const MaterialHandle, const GlobalTransform>().each(
      [&](Entity e, const MeshHandle& mesh, const MaterialHandle& material,
          const GlobalTransform& global) {
        // An entity without the component counts as visible; one that has it with `visible` false
        // is dropped.
        const InheritedVisibility* visibility = world.get<InheritedVisibility>(e);
        if (visibility != nullptr && !visibility->visible) return;
        const RenderLayers layers = render_layers_of(world, e);
        if (layers == RenderLayers::none()) return;
        // Weak copies: the entity's handles keep the assets alive, the frame only names them.
        frame.items.push_back(DrawItem{mesh.weak(), material.weak(), global.to_matrix(), layers});
      });
  return frame;
}

// The render thread: draws one frame at a time from its own copy of the frame and stores that
// share the main thread's assets, so the main thread may change the world while it draws (an
// asset changed meanwhile is copied before the change; nothing else is).
struct RenderContext::Worker {
  // Screenshots finished on the render thread, handed to their callbacks on the main thread.
  struct Mailbox {
    std::mutex mutex;
    std::vector<std::function<void()>> ready;
  };

  // Keeps a reference to the renderer, so that object must stay at its address and outlive the
  // thread.
  Worker(Renderer& r, TargetId t) : renderer(r), target(t), thread([this] { loop(); }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // A frame already handed over is still drawn: loop() tests `busy` first, draws, and leaves on
  // its next turn. `stop` is set under the mutex, so the thread cannot miss it between its test
  // and its sleep.
  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    thread.join();
  }

  void wait_idle() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return !busy; });
  }
  // Blocks while the thread still draws the frame before. The members are filled under the lock
  // with `busy` false, when loop() does not read them; setting `busy` hands them to the render
  // thread until it clears the flag.
  void submit(Frame f, const AssetStores& stores, std::vector<std::function<void()>> after) {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return !busy; });
    frame = std::move(f);
    presented = std::move(after);
    meshes.share_from(stores.meshes);
    images.share_from(stores.images);
    materials.share_from(stores.materials);
    busy = true;
    lock.unlock();
    wake.notify_all();
  }
  // The returned callback holds the mailbox by shared pointer, not the worker. It copies the bytes
  // because the span points into a readback buffer that is destroyed as soon as the callback
  // returns.
  ScreenshotCallback forward(ScreenshotCallback callback) const {
    return [box = mailbox, cb = std::move(callback)](std::span<const std::uint8_t> bytes,
                                                      std::uint32_t w, std::uint32_t h,
                                                      PixelFormat f) {
      std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
      std::lock_guard lock(box->mutex);
      box->ready.push_back([cb, copy = std::move(copy), w, h, f] { cb(copy, w, h, f); });
    };
  }
  // Swaps the list out first, so the callbacks run without the lock and the render thread can post
  // meanwhile.
  void deliver() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(mailbox->mutex);
      ready.swap(mailbox->ready);
    }
    for (const auto& call : ready) call();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return busy || stop; });
      if (!busy) return;  // stopping, nothing left to draw
      // Draws without the lock; `busy` alone keeps the main thread off the frame and stores, since
      // submit() and wait_idle() wait for it to drop.
      lock.unlock();
      renderer.render(frame, AssetStores{meshes, images, materials}, target);
      for (const auto& call : presented) call();
      presented.clear();
      // The frame's bytes are on their way to the GPU: let go, so later changes copy nothing.
      meshes.clear();
      images.clear();
      materials.clear();
      lock.lock();
      // Cleared after the shared stores are released, so whoever returns from wait_idle() finds
      // nothing shared any more.
      busy = false;
      wake.notify_all();
    }
  }

  Renderer& renderer;
  TargetId target;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::mutex mutex;
  std::condition_variable wake;
  bool busy = false, stop = false;
  Frame frame;
  std::vector<std::function<void()>> presented;
  Assets<Mesh> meshes;
  Assets<Image> images;
  Assets<Material> materials;
  std::thread thread;  // last: starts once everything above exists
};

void RenderContext::wait_idle() {
  if (worker) worker->wait_idle();
}

namespace {

struct Started {
  std::unique_ptr<Renderer> renderer;
  TargetId target;
};

// Builds instance, surface, device and renderer in that order. Up to the device, a failure undoes
// by hand what exists; from the Renderer on, destroying it takes the device down too.
std::expected<Started, std::string> start_on_window(const Window& window) {
  auto extensions = window.vulkan_instance_extensions();
  if (!extensions) return std::unexpected(extensions.error());
  InstanceBuilder ib;
  ib.extensions.assign(extensions->begin(), extensions->end());
  auto instance = ib.build();
  if (!instance) return std::unexpected(to_string(instance.error()));
  auto surface = window.create_vulkan_surface(instance->handle);
  if (!surface) {
    destroy(*instance);
    return std::unexpected(surface.error());
  }
  // The surface was made from the instance, so it has to go first.
  const auto give_up = [&](std::string text) {
    vkDestroySurfaceKHR(instance->handle, *surface, nullptr);
    destroy(*instance);
    return std::unexpected(std::move(text));
  };
  auto physical = PhysicalDeviceSelector{instance->handle, *surface}.select();
  if (!physical) return give_up(to_string(physical.error()));
  auto device = DeviceBuilder{*instance, *physical, true}.build();
  if (!device) return give_up(to_string(device.error()));

  Started out{std::make_unique<Renderer>(*device), {}};
  const WindowSize size = window.physical_size();
  // The renderer owns the surface from here on, also when the swapchain fails.
  auto target = out.renderer->create_window_target(*surface, static_cast<std::uint32_t>(size.width),
                                                   static_cast<std::uint32_t>(size.height),
                                                   window.vsync());
  if (!target) return std::unexpected(to_string(target.error()));
  out.target = *target;
  return out;
}

std::expected<Started, std::string> start_offscreen(std::uint32_t width, std::uint32_t height) {
  auto renderer = Renderer::create_headless();
  if (!renderer) return std::unexpected(renderer.error());
  Started out{std::move(*renderer), {}};
  out.target = out.renderer->create_offscreen(width, height);
  return out;
}

// Starts the renderer on the window, or offscreen; false (logged, exit sent) when it cannot.
bool start(World& world) {
  RenderContext ctx;
  std::expected<Started, std::string> started;
  if (const PrimaryWindow* primary = world.get_resource<PrimaryWindow>()) {
    const WindowSize size = primary->window.physical_size();
    ctx.window = true;
    ctx.width = static_cast<std::uint32_t>(size.width);
    ctx.height = static_cast<std::uint32_t>(size.height);
    ctx.vsync = primary->window.vsync();
    started = start_on_window(primary->window);
  } else {
    const WindowSettings* s = world.get_resource<WindowSettings>();
    const WindowSettings settings = s == nullptr ? WindowSettings{} : *s;
    // A size below one pixel cannot make an image; one pixel is the least that can.
    ctx.width = static_cast<std::uint32_t>(settings.width < 1 ? 1 : settings.width);
    ctx.height = static_cast<std::uint32_t>(settings.height < 1 ? 1 : settings.height);
    started = start_offscreen(ctx.width, ctx.height);
  }
  if (!started) {
    spdlog::error("cannot start the renderer: {}", started.error());
    world.send(AppExit::error(1));
    return false;
  }
  ctx.renderer = std::move(started->renderer);
  ctx.target = started->target;
  const WindowSettings* settings = world.get_resource<WindowSettings>();
  if (settings != nullptr && settings->pipelined_rendering) {
    // Set before the thread exists, because the call waits on the renderer's frames itself.
    ctx.renderer->set_frames_in_flight(2);
    // The worker refers to the Renderer object, which stays in place when the unique_ptr moves
    // into the resource below.
    ctx.worker = std::make_shared<RenderContext::Worker>(*ctx.renderer, ctx.target);
  }
  world.insert_resource(std::move(ctx));
  return true;
}

// Follows the window's size (0 while minimised) and vsync setting.
void follow_window(World& world, RenderContext& ctx) {
  if (!ctx.window) return;
  const PrimaryWindow* primary = world.get_resource<PrimaryWindow>();
  if (primary == nullptr) return;
  const WindowSize size = primary->window.physical_size();
  const auto w = static_cast<std::uint32_t>(size.width);
  const auto h = static_cast<std::uint32_t>(size.height);
  const bool vsync = primary->window.vsync();
  // Compared with what was sent last, so a steady window does not cause a swapchain rebuild.
  if (w == ctx.width && h == ctx.height && vsync == ctx.vsync) return;
  ctx.width = w;
  ctx.height = h;
  ctx.vsync = vsync;
  ctx.renderer->configure_window_target(ctx.target, w, h, vsync);
}

void draw(World& world) {
  struct State {
    bool failed = false;
  };
  // Remembers a failed start, so it is neither tried nor logged again on later frames.
  State& state = world.local<State>();
  // Read before the failure test, so requests are taken in even when there is no renderer to serve
  // them.
  std::vector<ScreenshotRequest> shots = world.read_messages<ScreenshotRequest>();
  if (state.failed) return;
  if (!world.has_resource<RenderContext>() && !start(world)) {
    state.failed = true;
    return;
  }
  RenderContext& ctx = world.resource_mut<RenderContext>();
  // From here on the renderer is this thread's: the render thread has finished its frame.
  ctx.wait_idle();
  if (ctx.worker) ctx.worker->deliver();
  follow_window(world, ctx);

  const ViewHooks& hooks = world.resource<ViewHooks>();
  // `hook_ids` grows in step with `hooks.passes`: with 2 ids known and 3 passes listed, only index
  // 2 is registered.
  for (std::size_t i = ctx.hook_ids.size(); i < hooks.passes.size(); ++i)
    ctx.hook_ids.push_back(ctx.renderer->add_pass(hooks.passes[i]));
  // Runs after wait_idle(), because a pass's record function reads this data on the render thread.
  for (const auto& handoff : hooks.frame_handoffs) handoff();

  Frame& frame = world.resource_mut<ExtractedFrame>().frame;
  // Replaces each ViewHooks index by the renderer's id. An index without an entry is dropped here,
  // while the renderer would stop on an unknown id. This relies on a freshly extracted frame:
  // running it twice would translate ids that were already translated.
  for (Camera& camera : frame.cameras) {
    std::vector<ViewHookId> ids;
    for (const ViewHookId id : camera.view_hooks)
      if (id.index < ctx.hook_ids.size()) ids.push_back(ctx.hook_ids[id.index]);
    camera.view_hooks = std::move(ids);
  }
  for (ScreenshotRequest& shot : shots) {
    ScreenshotCallback callback = std::move(shot.callback);
    // With a worker the renderer finishes readbacks on the render thread, so the callback is
    // routed through the mailbox to come back to this one.
    if (ctx.worker) callback = ctx.worker->forward(std::move(callback));
    ctx.renderer->request_screenshot(ctx.target, std::move(callback));
  }
  std::vector<std::function<void()>> presented;
  // A step may return an empty function, which means there is nothing to do after the present.
  for (const AfterPresentStep& step : world.resource<AfterPresent>().steps)
    if (std::function<void()> call = step(world)) presented.push_back(std::move(call));
  const AssetStores stores{world.resource<Assets<Mesh>>(), world.resource<Assets<Image>>(),
                           world.resource<Assets<Material>>()};
  if (ctx.worker) {
    ctx.worker->submit(frame, stores, std::move(presented));
  } else {
    ctx.renderer->render(frame, stores, ctx.target);
    for (const auto& call : presented) call();
  }
}

// The order matters. finish() completes the frames in flight and runs their readbacks; with a
// worker those only fill the mailbox, so deliver() has to follow, and the resource goes last.
void shut_down(World& world) {
  RenderContext* ctx = world.get_resource_mut<RenderContext>();
  if (ctx == nullptr) return;
  ctx->wait_idle();
  ctx->renderer->finish();
  if (ctx->worker) ctx->worker->deliver();
  world.remove_resource<RenderContext>();
}

}  // namespace

void add_after_present(App& app, AfterPresentStep step) {
  app.world().resource_mut<AfterPresent>().steps.push_back(std::move(step));
}

void render_plugin(App& app) {
  app.init_resource<AfterPresent>();
  app.init_asset<Mesh>();
  app.init_asset<Image>();
  app.init_asset<Material>();
  app.init_resource<ViewHooks>();
  app.init_resource<ExtractedFrame>();
  app.add_message<ScreenshotRequest>();
  app.insert_schedule_after(schedules::LAST, RENDER_SCHEDULE);
  app.add_system(RENDER_SCHEDULE, EXTRACT_SYSTEM, [](World& world) {
    world.resource_mut<ExtractedFrame>().frame = extract_frame(world);
  });
  // Explicitly after extraction: draw() changes the extracted frame in place, so it must see this
  // frame's and not the one before.
  app.add_system(RENDER_SCHEDULE, DRAW_SYSTEM, draw).after(EXTRACT_SYSTEM);
  app.add_schedule(schedules::SHUTDOWN);
  app.add_system(schedules::SHUTDOWN, "render::shut_down", shut_down);
}

}  // namespace gw::engine::render
