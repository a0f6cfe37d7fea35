// libs/engine/render/pass.hpp: game passes: a pass a plugin registers with the renderer, which
// builds its pipelines once the device exists, records it for each camera that lists it, gives
// it per-frame memory that is reused from frame to frame, and tears it down before the device
// goes.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/render/assets.hpp"
#include "engine/render/device.hpp"
#include "engine/render/frame.hpp"

namespace gw::engine::render {

/// What a pass may touch for one camera. During the call the target's colour image
/// (single-sampled, already resolved), its copy (taken just before the call) and the camera's
/// depth image (with the camera's sample count) are all in VK_IMAGE_LAYOUT_GENERAL, and must be
/// left so. The renderer puts full memory barriers before and after the pass.
struct ViewContext {
  VkDevice device = VK_NULL_HANDLE;
  const Device* gpu = nullptr;  ///< for memory types and limits of the pass's own resources
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkExtent2D extent{};  ///< of the whole target
  Viewport viewport;    ///< the camera's rectangle
  VkFormat color_format = VK_FORMAT_UNDEFINED;
  VkImage color = VK_NULL_HANDLE;
  VkImageView color_view = VK_NULL_HANDLE;
  VkImage color_copy = VK_NULL_HANDLE;
  VkImageView color_copy_view = VK_NULL_HANDLE;
  VkImage depth = VK_NULL_HANDLE;  ///< VK_FORMAT_D32_SFLOAT, reverse-Z
  VkImageView depth_view = VK_NULL_HANDLE;
  VkSampleCountFlagBits depth_samples = VK_SAMPLE_COUNT_1_BIT;
  glm::mat4 view{1.0f};        ///< camera from world
  glm::mat4 projection{1.0f};  ///< clip from camera (Vulkan clip space, +y up)
  glm::mat4 view_proj{1.0f};   ///< clip from world
  const Camera* camera = nullptr;
};

/// A colour blend state for a pass pipeline; `none()` writes the fragment as it is. Any factors
/// and operations the device has, reverse subtract included.
struct BlendState {
  bool enabled = false;
  VkBlendFactor src = VK_BLEND_FACTOR_ONE, dst = VK_BLEND_FACTOR_ZERO;
  VkBlendOp op = VK_BLEND_OP_ADD;
  VkBlendFactor src_alpha = VK_BLEND_FACTOR_ONE, dst_alpha = VK_BLEND_FACTOR_ZERO;
  VkBlendOp alpha_op = VK_BLEND_OP_ADD;

  static BlendState none() { return {}; }
  /// colour = src x F op dst x B; alpha the same unless given.
  static BlendState color(VkBlendFactor src, VkBlendFactor dst, VkBlendOp op) {
    return {true, src, dst, op, src, dst, op};
  }
  BlendState with_alpha(VkBlendFactor s, VkBlendFactor d, VkBlendOp o) const {
    BlendState b = *this;
    b.src_alpha = s;
    b.dst_alpha = d;
    b.alpha_op = o;
    return b;
  }
};

/// A graphics pipeline of a pass: no depth test, a triangle list, one colour attachment.
struct PassPipelineDesc {
  std::string label;  ///< debug name of the pipeline and its layout
  std::span<const std::uint32_t> vertex_spirv;
  std::span<const std::uint32_t> fragment_spirv;
  std::vector<VkDescriptorSetLayout> set_layouts;
  std::uint32_t push_constant_bytes = 0;  ///< vertex and fragment stages
  std::uint32_t vertex_stride = 0;        ///< bytes; 0: no vertex buffer
  /// Attribute formats at locations 0, 1, ..., packed one after the other in a vertex.
  std::vector<VkFormat> vertex_attributes;
  BlendState blend;
  VkColorComponentFlags write_mask = 0xF;
  VkFormat color_format = VK_FORMAT_UNDEFINED;
  std::uint32_t samples = 1;
};

struct PassPipeline {
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
};

/// An image of a pass, kept by label and made again when its size or format changes.
struct PassImage {
  VkImage image = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{};
  bool fresh = false;  ///< made by this call: its layout is still undefined
};

/// Bytes written into this frame's memory, to bind as vertex, index or uniform buffer.
struct FrameSlice {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
};

/// An image of the framework's image store as the GPU holds it for the frame being recorded:
/// its view (every mip) and a sampler with the image's own filter, for a combined image sampler
/// in `layout`.
struct StoreImage {
  VkImageView view = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  VkExtent2D extent{};
};

class Renderer;

/// The renderer's side of a pass: objects made here belong to the renderer and are destroyed
/// after the pass's tear-down; per-frame memory and descriptor sets are reused every frame
/// (they grow, with room to spare, only when a frame needs more than any before).
class PassDevice {
 public:
  explicit PassDevice(Renderer& renderer) : renderer_(renderer) {}

  VkDevice device() const;
  const Device& gpu() const;

  VkDescriptorSetLayout set_layout(const std::string& label,
                                   std::span<const VkDescriptorSetLayoutBinding> bindings);
  PassPipeline pipeline(const PassPipelineDesc& desc);
  VkSampler sampler(const std::string& label, Filter filter);
  PassImage image(const std::string& label, VkExtent2D extent, VkFormat format,
                  VkImageUsageFlags usage);

  /// Copies `bytes` into this frame's memory (aligned for uniform use); valid until the frame
  /// has been drawn.
  FrameSlice frame_data(std::span<const std::uint8_t> bytes);
  template <class T>
  FrameSlice frame_value(const T& value) {
    return frame_data({reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)});
  }
  /// A descriptor set for this frame only.
  VkDescriptorSet frame_set(VkDescriptorSetLayout layout);

  /// The GPU copy of a store image, valid until the frame has been drawn. A new or changed
  /// image is uploaded here, which records a copy into the command buffer: ask in `record`
  /// before beginning rendering, never inside it. Nothing when the handle refers to no image
  /// or the image cannot be used (`image_problem`, logged once per version). Only while a
  /// frame is recorded; asking at any other time stops the program.
  std::optional<StoreImage> store_image(const ImageHandle& image);

 private:
  Renderer& renderer_;
};

/// A pass registered with `Renderer::add_pass`: `setup` runs once the device exists (layouts,
/// pipelines, samplers), `record` for every camera that lists the pass's id in `view_hooks`, and
/// `teardown` before the device goes. Any of them may be empty.
struct GamePass {
  std::string label;
  std::function<void(PassDevice&)> setup;
  std::function<void(PassDevice&, const ViewContext&)> record;
  std::function<void(PassDevice&)> teardown;
};

}  // namespace gw::engine::render
