// libs/engine/render/renderer.hpp: the renderer: uploads assets, draws a Frame's cameras onto a
// target (offscreen image or window swapchain) in ordered named passes, runs per-view hooks and
// hands screenshots to callbacks.
#pragma once

#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/render/assets.hpp"
#include "engine/render/device.hpp"
#include "engine/render/frame.hpp"
#include "engine/render/pass.hpp"

namespace gw::engine::render {

enum class PixelFormat : std::uint8_t { Rgba8Srgb, Bgra8Srgb };

struct TargetId {
  std::uint32_t index = UINT32_MAX;
  bool operator==(const TargetId&) const = default;
};

/// A pass that only records (no objects of its own): `register_view_hook`.
using ViewHook = std::function<void(const ViewContext&)>;

/// Receives the final image: tightly packed rows, top to bottom, 4 bytes a pixel.
using ScreenshotCallback =
    std::function<void(std::span<const std::uint8_t> bytes, std::uint32_t width,
                       std::uint32_t height, PixelFormat format)>;

/// The passes drawn for each camera, in this order.
enum class PassId : std::uint8_t { Opaque, Mask, Blend, ViewHooks, Count };
/// "opaque", "mask", "blend", "view_hooks".
std::string_view name(PassId pass);
std::optional<PassId> parse_pass_id(std::string_view text);

struct PassState {
  PassId id;
  bool enabled = true;
  /// Preparing and recording its draws in the last frame, all cameras (a camera's recording is
  /// counted in its first enabled pass, and costs nothing when replayed).
  std::chrono::nanoseconds last_cpu_time{0};
};

/// What the renderer holds and has made, for tests and tools that watch for growth.
struct RenderStats {
  std::uint64_t allocations_made = 0;  ///< device memory allocations since the start
  std::uint32_t live_allocations = 0;  ///< device memory allocations held now
  std::uint32_t pipelines = 0;         ///< graphics pipelines built (each kept for reuse)
  std::uint64_t recordings = 0;  ///< cameras' draws recorded (not counting those replayed)
};

enum class SwapchainError : std::uint8_t {
  SurfaceQueryFailed,
  NoSurfaceFormat,
  CreateFailed,
  ExtensionMissing,
  Count
};
std::string_view name(SwapchainError e);

class Renderer {
 public:
  /// Takes ownership of `device` (built by the builder steps).
  explicit Renderer(Device device);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  /// All three setup steps without a window: a real GPU when present, else the software driver.
  static std::expected<std::unique_ptr<Renderer>, std::string> create_headless();

  const Device& device() const;

  /// An offscreen colour target (sampled, copyable) of any size.
  TargetId create_offscreen(std::uint32_t width, std::uint32_t height,
                            PixelFormat format = PixelFormat::Rgba8Srgb);
  /// A window target on `surface` (which the renderer owns from then on, also when this fails:
  /// it is destroyed with the target). vsync on = FIFO; off =
  /// MAILBOX or IMMEDIATE when offered.
  std::expected<TargetId, SetupError<SwapchainError>> create_window_target(VkSurfaceKHR surface,
                                                                           std::uint32_t width,
                                                                           std::uint32_t height,
                                                                           bool vsync);
  /// New size (physical pixels; 0 while minimised: frames are skipped) or vsync for a window.
  void configure_window_target(TargetId target, std::uint32_t width, std::uint32_t height,
                               bool vsync);
  void destroy_target(TargetId target);
  VkExtent2D target_extent(TargetId target) const;

  ViewHookId register_view_hook(ViewHook hook);
  /// Registers a game pass and runs its set-up now; its id goes into `Camera::view_hooks`.
  ViewHookId add_pass(GamePass pass);

  /// Screenshot of the next frame rendered to `target`; the callback runs once that frame is done
  /// (during a later render() or finish()).
  void request_screenshot(TargetId target, ScreenshotCallback callback);

  /// Uploads what changed in the stores, then draws every active camera of `frame`, in order, and
  /// presents when the target is a window. Items whose mesh or material is missing or unsound are
  /// skipped (logged once per asset version). Pass the same stores on every call: GPU copies
  /// are kept by store slot and version, rewritten in place when the size allows, and freed once
  /// their asset has left its store.
  void render(const Frame& frame, const AssetStores& stores, TargetId target);

  /// Waits for the GPU and runs pending screenshot callbacks.
  void finish();

  /// How many frames may be in flight: 1 (the default: `render` first waits for the frame
  /// before) or 2 (it records the next frame while the GPU still draws the one before, waiting
  /// only for the one before that). Waits for the GPU first; other values are clamped.
  void set_frames_in_flight(std::uint32_t frames);
  std::uint32_t frames_in_flight() const;

  /// Reads an offscreen target's current pixels (waits for the GPU); empty for a window target,
  /// whose images are read through request_screenshot.
  std::vector<std::uint8_t> read_pixels(TargetId target);

  std::span<PassState> passes();
  RenderStats stats() const;
  void set_pass_enabled(PassId pass, bool enabled);

  /// Camera sample count after lowering to what the device supports (1, 2, 4 or 8 requested).
  std::uint32_t supported_samples(std::uint32_t requested) const;

  struct Impl;

 private:
  friend class PassDevice;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gw::engine::render
