// libs/engine/render/renderer.cpp: GPU resources, pipelines and the per-camera frame recording.
// One or two frames are in flight. Each frame in flight has its own command buffer, fence and
// per-frame memory; what the host rewrites while an earlier frame may still read it (mesh
// buffers, material uniforms and sets) is kept in two copies, and GPU objects an asset change
// replaces are destroyed only once the frame recorded when they were replaced has finished.
#include "engine/render/renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <glm/gtc/matrix_inverse.hpp>
#include <map>
#include <set>
#include <tuple>

#include "base/fault.hpp"
#include "base/log.hpp"
#include "render_builtin_shaders.hpp"

namespace gw::engine::render {

namespace {

// Turns a Frame of cameras and items into Vulkan commands for an offscreen image or a window's
// swapchain. render() takes a frame slot once its last frame has finished, brings the GPU copies
// of meshes, textures and materials in line with the stores, and sorts each camera's items into
// opaque, mask and blend lists. A camera's draws are replayed from its last recording or recorded
// anew, then its game passes run on top. Screenshots are copied into buffers and handed over when
// the slot is next waited for. Frame serials tell what the GPU has finished, the epoch which
// recordings are stale.
constexpr VkFormat DEPTH_FORMAT = VK_FORMAT_D32_SFLOAT;
constexpr VkDeviceSize EXTENSION_OFFSET = 256;  // the largest offset alignment Vulkan allows
// Two uniform blocks share one buffer: the 32 bytes of MaterialUniform at offset 0 and one vec4
// for an extension at 256, so 256 + 16 = 272 bytes. The gap lets the second block be bound by
// offset whatever alignment the device asks for.
constexpr VkDeviceSize MATERIAL_BUFFER_SIZE = EXTENSION_OFFSET + 16;
// Twelve floats of 4 bytes make a stride of 48. The attribute offsets 0, 12, 24 and 32 in
// pipeline() and the order of values in sync_mesh() have to change together with it.
constexpr std::uint32_t VERTEX_FLOATS = 12;  // position 3, normal 3, uv 2, colour 4
constexpr std::uint32_t MAX_FRAMES_IN_FLIGHT = 2;
constexpr std::string_view PASS_NAMES[] = {"opaque", "mask", "blend", "view_hooks"};
// Ties the table to the enum: a PassId added without a name stops the build instead of reading
// past the array in name().
static_assert(std::size(PASS_NAMES) == static_cast<std::size_t>(PassId::Count));
constexpr std::string_view SWAPCHAIN_ERROR_NAMES[] = {"SurfaceQueryFailed", "NoSurfaceFormat",
                                                      "CreateFailed", "ExtensionMissing"};
static_assert(std::size(SWAPCHAIN_ERROR_NAMES) == static_cast<std::size_t>(SwapchainError::Count));

// Copied byte for byte into the uniform buffer, so the layout has to match the shaders' block.
// sync_material() puts the alpha cutoff into params.x and leaves the other three at 0.
struct MaterialUniform {
  glm::vec4 base_color;
  glm::vec4 params;
};
static_assert(sizeof(MaterialUniform) == 32);

// One mat4 and six vec4: 64 + 6 * 16 = 160 bytes. Directions and colours take a whole vec4 too, so
// that the C++ offsets agree with the shader's uniform layout without hidden padding. Each camera
// writes one of these at its index times view_stride.
struct ViewUniform {
  glm::mat4 view_proj;
  glm::vec4 camera_position;
  glm::vec4 fog_color;
  glm::vec4 fog_range;
  glm::vec4 ambient;
  glm::vec4 light_direction;
  glm::vec4 light_color;
};
static_assert(sizeof(ViewUniform) == 160);

// The standard material's specialization constants (constant_id 0..3 in standard.glsl).
struct Specialization {
  std::uint32_t alpha_mode;
  // Boolean specialization constants are 32 bits wide in Vulkan, hence VkBool32 and not bool.
  VkBool32 unlit;
  VkBool32 fog;
  std::uint32_t samples;
};
constexpr std::array<VkSpecializationMapEntry, 4> SPECIALIZATION_ENTRIES{{
    {0, offsetof(Specialization, alpha_mode), sizeof(std::uint32_t)},
    {1, offsetof(Specialization, unlit), sizeof(VkBool32)},
    {2, offsetof(Specialization, fog), sizeof(VkBool32)},
    {3, offsetof(Specialization, samples), sizeof(std::uint32_t)},
}};

struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Stays mapped for the buffer's whole life. The memory is host coherent, so writes through it
  // need no flush.
  void* mapped = nullptr;
  VkDeviceSize size = 0;
};

struct GpuImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{};
  std::uint32_t mips = 1;
  VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
  bool initialized = false;  // left VK_IMAGE_LAYOUT_UNDEFINED until first use
};

// Two copies of what the host rewrites in place, so a rewrite never touches bytes a frame still
// in flight reads: the current copy is rewritten when no unfinished frame used it, else the
// other one (which the frame before last used at most) becomes current. With one frame in
// flight the second copy is never made.
template <class T>
struct TwoCopies {
  std::array<T, MAX_FRAMES_IN_FLIGHT> copies{};
  std::array<std::uint64_t, MAX_FRAMES_IN_FLIGHT> used{};  // the last frame that read each
  std::uint32_t current = 0;

  const T& now() const { return copies[current]; }
  // Example with two frames in flight: frame 7 is being recorded, `completed` is 5 and the current
  // copy was read by frame 6. As 6 > 5, the other copy becomes current. Frame 7 could only begin
  // once frame 5 had finished, so that copy is free. It may hold older values than the one before
  // it, so the caller has to bring all of it up to date.
  T& for_writing(std::uint64_t completed) {
    if (used[current] > completed) current ^= 1;
    return copies[current];
  }
  // Has to be called for each copy a frame draws from; otherwise for_writing() would hand out
  // bytes the GPU still reads.
  void mark_used(std::uint64_t frame) { used[current] = frame; }
};

struct MeshBuffers {
  Buffer vertices, indices;
  std::uint32_t index_count = 0;
};

// GPU copies are kept per store slot; `handle` (weak) names the asset a copy was made from.
struct GpuMesh {
  MeshHandle handle;
  std::uint64_t version = 0;
  TwoCopies<MeshBuffers> buffers;
  // False while the asset in the slot fails mesh_problem(). The version is stored all the same, so
  // this flag is what keeps a matching version from passing for a usable mesh.
  bool valid = false;
};

struct GpuTexture {
  ImageHandle handle;
  std::uint64_t version = 0;
  GpuImage image;
  VkSampler sampler = VK_NULL_HANDLE;
  Filter filter = Filter::Linear;
  // Changes when the view or the sampler is replaced, not when only the pixels are. Materials
  // compare it with `bound_texture` to see whether their descriptor set still names the right
  // objects.
  std::uint64_t serial = 0;
  bool valid = false;
};

// One copy of what a material binds: its uniform buffer and the descriptor set that points to it.
// Texture serials count up from 1, so the initial `bound_texture` matches none and a new set gets
// its texture written on first use.
struct MaterialSet {
  Buffer uniform;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::uint64_t version = 0;                 // of the material the uniform holds
  std::uint64_t bound_texture = UINT64_MAX;  // serial of the texture in binding 1
};

struct GpuMaterial {
  MaterialHandle handle;
  std::uint64_t version = 0;
  TwoCopies<MaterialSet> sets;
  Material material;
  bool present = false;
};

// GPU objects replaced or freed while a frame in flight may still use them; destroyed once the
// frame they were retired in has finished.
struct Retired {
  std::vector<Buffer> buffers;
  std::vector<GpuImage> images;
  std::vector<VkSampler> samplers;
  std::vector<std::pair<VkDescriptorPool, VkDescriptorSet>> sets;
};

// Shared by all cameras of a target that use the same sample count; each camera clears the depth
// before it draws.
struct Attachments {
  GpuImage msaa_color;  // only when samples > 1
  GpuImage depth;
};

struct Target {
  bool alive = false;
  bool window = false;
  VkExtent2D extent{};
  VkFormat format = VK_FORMAT_UNDEFINED;
  PixelFormat pixel_format = PixelFormat::Rgba8Srgb;
  GpuImage offscreen;
  // Holds the target's colour for reading while the target itself is written: as the starting
  // picture of a multisampled camera that does not clear, and as the input of each game pass.
  GpuImage copy;
  VkDescriptorPool copy_pool = VK_NULL_HANDLE;
  VkDescriptorSet copy_set = VK_NULL_HANDLE;
  std::map<std::uint32_t, Attachments> attachments;  // by sample count
  std::vector<ScreenshotCallback> screenshots;
  // Window targets.
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<VkImage> images;
  std::vector<VkImageView> views;
  // One per swapchain image rather than per frame: the presentation engine may wait on it until
  // that image is acquired again, which a frame's fence does not tell.
  std::vector<VkSemaphore> rendered;
  std::array<VkSemaphore, MAX_FRAMES_IN_FLIGHT> acquired{};  // one per frame in flight
  // What the window asked for last. When the surface reports an extent of its own,
  // build_swapchain() uses that instead.
  VkExtent2D requested{};
  bool vsync = true;
  // Set by a new size or vsync setting and by a swapchain that is out of date or suboptimal; the
  // next render() rebuilds before it begins a frame.
  bool dirty = false;
};

// A screenshot on its way. The buffer belongs to this entry and not to Retired: run_readbacks()
// reads it, calls back and destroys it.
struct Readback {
  Buffer buffer;
  std::uint32_t width = 0, height = 0;
  PixelFormat format = PixelFormat::Rgba8Srgb;
  ScreenshotCallback callback;
};

// One draw command of a camera: `instances` items with the same pipeline, material and mesh
// whose transforms follow one another from `first_instance` on in the frame's transforms.
struct DrawCmd {
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkBuffer vertices = VK_NULL_HANDLE, indices = VK_NULL_HANDLE;
  std::uint32_t index_count = 0;
  std::uint32_t first_instance = 0;
  std::uint32_t instances = 1;
  float depth_bias = 0;
  std::uint32_t pass = 0;  // index into the pass table, for its recording time
  bool operator==(const DrawCmd&) const = default;
};

// What else a camera's recorded draws depend on.
struct CameraHeader {
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t samples = 1;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  VkDescriptorSet copy_set = VK_NULL_HANDLE;  // not null: the target's copy is drawn first
  VkDescriptorSet view_set = VK_NULL_HANDLE;
  std::uint32_t view_offset = 0;
  // Compared like the other fields, so a raised epoch alone makes a recording stale. Handles are
  // not enough: Vulkan may give a new object the handle value of a destroyed one.
  std::uint64_t epoch = 0;
  bool operator==(const CameraHeader&) const = default;
};

// A camera's draws recorded once into a secondary command buffer and replayed while they stay
// the same: moving items only change the transforms buffer, so a steady scene records nothing.
struct CameraRecording {
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  CameraHeader header;
  std::vector<DrawCmd> draws;
  bool valid = false;
};

// What one frame in flight owns; reused once that frame has finished.
struct FrameSlot {
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  // True from submit() until wait_slot(). A fence that was reset and not submitted again would be
  // waited for without end, so wait_slot() tests this first.
  bool in_flight = false;
  std::uint64_t serial = 0;  // the frame recorded in it last
  Buffer staging;            // image uploads
  VkDeviceSize staging_used = 0;
  Buffer ring;  // per-frame vertices and uniforms of passes
  VkDeviceSize ring_used = 0;
  std::vector<VkDescriptorPool> pools;  // game passes' sets, reset every frame
  // The pool allocate_in() tries first; those before it were found to have no room earlier in this
  // frame.
  std::size_t pools_used = 0;
  Buffer views;       // one ViewUniform per camera
  Buffer transforms;  // one matrix per drawn item and camera
  VkDescriptorPool view_pool = VK_NULL_HANDLE;
  VkDescriptorSet view_set = VK_NULL_HANDLE;
  std::vector<Readback> readbacks;
  Retired retired;
  // Kept per slot because a command buffer must not be recorded again while its frame runs, and
  // because the draws bind this slot's own view set.
  std::vector<CameraRecording> cameras;  // by camera index in the frame
};

// Everything that is fixed when a pipeline is built and differs between materials or cameras. The
// fragment stage is compared by the address of its words, so equal code at two addresses gives two
// pipelines.
struct PipelineKey {
  const std::uint32_t* fragment = nullptr;  // null: the standard fragment stage
  AlphaModeKind alpha = AlphaModeKind::Opaque;
  bool double_sided = false;
  bool bias = false;
  bool unlit = false;
  bool fog = false;  // the material's fog and the camera's both on
  std::uint32_t samples = 1;
  VkFormat format = VK_FORMAT_UNDEFINED;
  auto operator<=>(const PipelineKey&) const = default;
};

VkFormat vk_format(PixelFormat f) {
  return f == PixelFormat::Bgra8Srgb ? VK_FORMAT_B8G8R8A8_SRGB : VK_FORMAT_R8G8B8A8_SRGB;
}

// Vulkan's sample flags have the value of the count itself, 4 samples being flag 4, so the cast
// holds for the powers of two the enum names.
VkSampleCountFlagBits sample_bits(std::uint32_t n) { return static_cast<VkSampleCountFlagBits>(n); }

// Waits for all earlier commands and makes their writes visible to all later ones; broad, but
// callers need not name stages. With `from` UNDEFINED the old contents may be lost, so pass that
// only for an image whose contents are no longer needed.
void image_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkImageAspectFlags aspect, std::uint32_t mips = 1) {
  VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, mips, 0, 1};
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// For images that stay in the GENERAL layout: ordering earlier writes before later reads and
// writes is enough there, and no transition is needed.
void memory_barrier(VkCommandBuffer cmd) {
  VkMemoryBarrier2 b{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  VkDependencyInfo dep{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &b;
  vkCmdPipelineBarrier2(cmd, &dep);
}

}  // namespace

std::string_view name(PassId pass) { return PASS_NAMES[static_cast<std::size_t>(pass)]; }

// The inverse of name(): an exact, case-sensitive match against the table, whose index is the enum
// value. Unknown text gives nullopt.
std::optional<PassId> parse_pass_id(std::string_view text) {
  for (std::size_t i = 0; i < std::size(PASS_NAMES); ++i)
    if (PASS_NAMES[i] == text) return static_cast<PassId>(i);
  return std::nullopt;
}
std::string_view name(SwapchainError e) {
  return SWAPCHAIN_ERROR_NAMES[static_cast<std::size_t>(e)];
}

struct Renderer::Impl {
  Device dev;
  VkDevice d = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  std::array<FrameSlot, MAX_FRAMES_IN_FLIGHT> slots;
  std::uint32_t frames_in_flight = 1;
  std::uint64_t next_serial = 1;
  // Raised in wait_slot() and passed to TwoCopies::for_writing(), which takes a copy last read by
  // a later frame as still in use.
  std::uint64_t completed = 0;  // every frame up to this one has finished
  FrameSlot* frame_slot = nullptr;  // the slot being recorded
  VkCommandBuffer cmd = VK_NULL_HANDLE;  // its command buffer
  // Goes up whenever an object a recorded draw may name is destroyed or a material's set is
  // rewritten, so recordings made before are not replayed.
  std::uint64_t epoch = 1;

  VkDescriptorSetLayout view_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout material_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout copy_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipelineLayout copy_pipeline_layout = VK_NULL_HANDLE;
  VkShaderModule standard_vert = VK_NULL_HANDLE;
  VkShaderModule standard_frag = VK_NULL_HANDLE;
  VkShaderModule fullscreen_vert = VK_NULL_HANDLE;
  VkShaderModule copy_frag = VK_NULL_HANDLE;
  // Keyed by the address of the SPIR-V words and kept until shutdown. The words must therefore
  // stay where they are, and their address must not be reused for other code.
  std::map<const std::uint32_t*, VkShaderModule> extension_modules;
  std::map<PipelineKey, VkPipeline> pipelines;
  std::map<std::pair<std::uint32_t, VkFormat>, VkPipeline> copy_pipelines;
  std::vector<VkDescriptorPool> descriptor_pools;

  // The distance between two cameras' ViewUniforms, rounded up so that each start is a legal
  // dynamic offset.
  VkDeviceSize view_stride = 0;

  VkSampler copy_sampler = VK_NULL_HANDLE;
  GpuTexture white;
  const AssetStores* recording_stores = nullptr;  // the stores of the frame being recorded
  // Deques: growing them keeps references to earlier entries valid within a frame.
  std::deque<GpuMesh> meshes;
  std::deque<GpuTexture> textures;
  std::deque<GpuMaterial> materials;
  std::uint64_t next_texture_serial = 1;
  // Problems reported so far by kind, store slot and version, so a broken asset is logged once per
  // version and not every frame.
  std::set<std::tuple<int, std::uint32_t, std::uint64_t>> logged;

  // Per frame, kept to reuse their memory: each item's GPU copies, and a camera's draw lists.
  std::vector<std::pair<const GpuMesh*, const GpuMaterial*>> resolved;
  std::vector<DrawCmd> draws;  // a camera's, before they are compared with its last recording
  // One visible item with its GPU copies for the camera being recorded. `view_z` is negative in
  // front of the camera and serves to sort the blend list.
  struct Prepared {
    const DrawItem* item;
    const GpuMesh* mesh;
    const GpuMaterial* material;
    float view_z;
  };
  std::array<std::vector<Prepared>, 3> lists;  // opaque, mask, blend

  std::vector<Target> targets;
  RenderStats stats;
  std::array<PassState, static_cast<std::size_t>(PassId::Count)> passes{
      PassState{PassId::Opaque}, PassState{PassId::Mask}, PassState{PassId::Blend},
      PassState{PassId::ViewHooks}};

  explicit Impl(Device device) : dev(device), d(device.handle) { init(); }
  ~Impl() { shutdown(); }

  // ---- resources ----------------------------------------------------------------------------

  Buffer create_buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    Buffer b;
    b.size = size;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan forbids buffers of size 0, so at least 4 bytes are created, while b.size keeps the
    // size that was asked for.
    info.size = std::max<VkDeviceSize>(size, 4);
    info.usage = usage;
    vk_check(vkCreateBuffer(d, &info, nullptr, &b.buffer), "vkCreateBuffer");
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(d, b.buffer, &req);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    // Host visible and coherent for every buffer made here: the CPU writes straight through
    // `mapped`, and submitting the queue makes those writes visible to the GPU.
    alloc.memoryTypeIndex =
        memory_type(dev, req.memoryTypeBits,
                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    vk_check(vkAllocateMemory(d, &alloc, nullptr, &b.memory), "vkAllocateMemory");
    count_allocation();
    vk_check(vkBindBufferMemory(d, b.buffer, b.memory, 0), "vkBindBufferMemory");
    vk_check(vkMapMemory(d, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped), "vkMapMemory");
    return b;
  }

  void count_allocation() {
    ++stats.allocations_made;
    ++stats.live_allocations;
  }
  // A null handle means the memory was never allocated; leaving early keeps `live_allocations` in
  // step with count_allocation().
  void free_memory(VkDeviceMemory memory) {
    if (!memory) return;
    vkFreeMemory(d, memory, nullptr);
    --stats.live_allocations;
  }

  // Destroys at once, so no unfinished frame may use the buffer; retire() is the way for one that
  // might be in use. The reset at the end makes a second call do nothing.
  void destroy_buffer(Buffer& b) {
    if (b.buffer) vkDestroyBuffer(d, b.buffer, nullptr);
    free_memory(b.memory);
    b = Buffer{};
  }

  // Destroyed once the frame being recorded has finished (and so every frame before it). What is
  // retired may be named by a recording, directly or through a set: none made before is replayed.
  void retire(Buffer& b) {
    // The slot being recorded takes ownership, which needs `frame_slot` to be set; init() sees to
    // that by running the first upload as a frame.
    if (b.buffer) frame_slot->retired.buffers.push_back(b);
    b = Buffer{};
    ++epoch;
  }
  void retire(GpuImage& img) {
    if (img.image) frame_slot->retired.images.push_back(img);
    img = GpuImage{};
    ++epoch;
  }
  void retire(VkSampler& sampler) {
    if (sampler) frame_slot->retired.samplers.push_back(sampler);
    sampler = VK_NULL_HANDLE;
    ++epoch;
  }
  // To be called once the slot's frame has finished. Sets are freed one by one, which their pools
  // allow because allocate_set() creates them with the free flag.
  void destroy_retired(Retired& r) {
    for (Buffer& b : r.buffers) destroy_buffer(b);
    for (GpuImage& img : r.images) destroy_image(img);
    for (VkSampler sampler : r.samplers) vkDestroySampler(d, sampler, nullptr);
    for (auto [pool, set] : r.sets) vkFreeDescriptorSets(d, pool, 1, &set);
    r = Retired{};
  }

  // Makes the image with device-local memory of its own and a view over all its levels. It is
  // still in the UNDEFINED layout afterwards, so the first use has to transition it.
  GpuImage create_image(VkExtent2D extent, VkFormat format, VkImageUsageFlags usage,
                        std::uint32_t samples, std::uint32_t mips = 1) {
    GpuImage img;
    img.format = format;
    img.extent = extent;
    img.mips = mips;
    img.samples = sample_bits(samples);
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {extent.width, extent.height, 1};
    info.mipLevels = mips;
    info.arrayLayers = 1;
    info.samples = img.samples;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    vk_check(vkCreateImage(d, &info, nullptr, &img.image), "vkCreateImage");
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d, img.image, &req);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex =
        memory_type(dev, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    vk_check(vkAllocateMemory(d, &alloc, nullptr, &img.memory), "vkAllocateMemory");
    count_allocation();
    vk_check(vkBindImageMemory(d, img.image, img.memory, 0), "vkBindImageMemory");
    img.view = create_view(img.image, format, mips);
    return img;
  }

  VkImageView create_view(VkImage image, VkFormat format, std::uint32_t mips = 1) {
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    // A view names one kind of aspect; DEPTH_FORMAT is the one depth format used here, anything
    // else counts as colour.
    const VkImageAspectFlags aspect =
        format == DEPTH_FORMAT ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    view.subresourceRange = {aspect, 0, mips, 0, 1};
    VkImageView out;
    vk_check(vkCreateImageView(d, &view, nullptr, &out), "vkCreateImageView");
    return out;
  }

  void destroy_image(GpuImage& img) {
    if (img.view) vkDestroyImageView(d, img.view, nullptr);
    if (img.image) vkDestroyImage(d, img.image, nullptr);
    free_memory(img.memory);
    img = GpuImage{};
  }

  VkShaderModule create_module(std::span<const std::uint32_t> words) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = words.size_bytes();
    info.pCode = words.data();
    VkShaderModule m;
    vk_check(vkCreateShaderModule(d, &info, nullptr, &m), "vkCreateShaderModule");
    return m;
  }

  // A set from the first pool of `pools`, from `next` on, that has room, or from a new pool
  // added to them; `next` is left at the pool that gave it.
  std::pair<VkDescriptorPool, VkDescriptorSet> allocate_in(std::vector<VkDescriptorPool>& pools,
                                                           std::size_t& next,
                                                           VkDescriptorSetLayout set_layout,
                                                           VkDescriptorPoolCreateFlags flags) {
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorSetCount = 1;
    info.pSetLayouts = &set_layout;
    VkDescriptorSet set;
    for (; next < pools.size(); ++next) {
      info.descriptorPool = pools[next];
      const VkResult r = vkAllocateDescriptorSets(d, &info, &set);
      if (r == VK_SUCCESS) return {info.descriptorPool, set};
      // A full or fragmented pool only means trying the next one; any other error goes to
      // vk_check().
      if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL)
        vk_check(r, "vkAllocateDescriptorSets");
    }
    // Each count is shared by all sets of one pool, up to 256 sets. A layout that asks for more of
    // one type than listed, say 300 sampled images against 256, can fail even in a fresh pool.
    const std::array<VkDescriptorPoolSize, 6> sizes{{
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 512},
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 256},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 4},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 256},
        {VK_DESCRIPTOR_TYPE_SAMPLER, 64},
    }};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool.flags = flags;
    pool.maxSets = 256;
    pool.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    pool.pPoolSizes = sizes.data();
    VkDescriptorPool p;
    vk_check(vkCreateDescriptorPool(d, &pool, nullptr, &p), "vkCreateDescriptorPool");
    pools.push_back(p);
    // Leaves the caller at the new pool, so its next request does not go through the full ones
    // again.
    next = pools.size() - 1;
    info.descriptorPool = p;
    vk_check(vkAllocateDescriptorSets(d, &info, &set), "vkAllocateDescriptorSets");
    return {p, set};
  }

  // Sets that live as long as their owner; sets freed with a material are taken again before a
  // new pool is made.
  std::pair<VkDescriptorPool, VkDescriptorSet> allocate_set(VkDescriptorSetLayout set_layout) {
    // Starts at the first pool on each call, since a freed set may have left room in an early one.
    std::size_t first = 0;
    return allocate_in(descriptor_pools, first, set_layout,
                       VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
  }

  VkDescriptorSetLayout create_set_layout(std::span<const VkDescriptorSetLayoutBinding> bindings) {
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout out;
    vk_check(vkCreateDescriptorSetLayout(d, &info, nullptr, &out), "vkCreateDescriptorSetLayout");
    return out;
  }

  VkSampler create_sampler(Filter filter) {
    VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    const bool nearest = filter == Filter::Nearest;
    s.magFilter = s.minFilter = nearest ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
    s.mipmapMode = nearest ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    s.minLod = 0;
    // Above any level count an image reaches, so the image's own mips are the limit.
    s.maxLod = 32;
    // Without the device feature, Anisotropic ends up as plain linear filtering with linear mips.
    // With it, the level is 16 or the device's limit, whichever is lower.
    if (filter == Filter::Anisotropic && dev.anisotropy) {
      s.anisotropyEnable = VK_TRUE;
      s.maxAnisotropy = std::min(16.0f, dev.physical.properties.limits.maxSamplerAnisotropy);
    }
    VkSampler out;
    vk_check(vkCreateSampler(d, &s, nullptr, &out), "vkCreateSampler");
    return out;
  }

  // ---- setup --------------------------------------------------------------------------------

  void init() {
    // The reset flag lets each command buffer be recorded again by itself; begin() and
    // record_draws() both rely on it.
    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = dev.physical.queue_family;
    vk_check(vkCreateCommandPool(d, &pool, nullptr, &command_pool), "vkCreateCommandPool");
    const VkShaderStageFlags both = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // Set 0, one per frame slot. Binding 0 takes a dynamic offset, so a single set serves all
    // cameras of a frame; binding 1 holds the transforms, which the vertex stage reads.
    const std::array<VkDescriptorSetLayoutBinding, 2> view_bindings{{
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, both, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
    }};
    // Set 1, one per material copy: the standard values, the base colour texture, and at binding
    // 100 the vec4 of a material extension.
    const std::array<VkDescriptorSetLayoutBinding, 3> material_bindings{{
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, both, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {100, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, both, nullptr},
    }};
    const std::array<VkDescriptorSetLayoutBinding, 1> copy_bindings{{
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
    }};
    view_layout = create_set_layout(view_bindings);
    material_layout = create_set_layout(material_bindings);
    copy_layout = create_set_layout(copy_bindings);

    // The position in this array is the set number that record_draws() binds to: 0 for the view, 1
    // for the material.
    const std::array<VkDescriptorSetLayout, 2> sets{view_layout, material_layout};
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = static_cast<std::uint32_t>(sets.size());
    pl.pSetLayouts = sets.data();
    vk_check(vkCreatePipelineLayout(d, &pl, nullptr, &pipeline_layout), "vkCreatePipelineLayout");
    VkPipelineLayoutCreateInfo cpl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    cpl.setLayoutCount = 1;
    cpl.pSetLayouts = &copy_layout;
    vk_check(vkCreatePipelineLayout(d, &cpl, nullptr, &copy_pipeline_layout),
             "vkCreatePipelineLayout");

    standard_vert = create_module(builtin::standard_vert());
    standard_frag = create_module(builtin::standard_frag());
    fullscreen_vert = create_module(builtin::fullscreen_vert());
    copy_frag = create_module(builtin::copy_frag());

    copy_sampler = create_sampler(Filter::Nearest);
    if (dev.messenger)
      set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
          vkGetInstanceProcAddr(dev.instance, "vkSetDebugUtilsObjectNameEXT"));
    const VkDeviceSize align =
        std::max<VkDeviceSize>(dev.physical.properties.limits.minUniformBufferOffsetAlignment, 16);
    // Rounds 160 bytes up to the alignment: with 64 it is (160 + 63) / 64 * 64 = 192, with 256 it
    // is 256.
    view_stride = (sizeof(ViewUniform) + align - 1) / align * align;
    for (FrameSlot& slot : slots) {
      VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      alloc.commandPool = command_pool;
      alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      alloc.commandBufferCount = 1;
      vk_check(vkAllocateCommandBuffers(d, &alloc, &slot.cmd), "vkAllocateCommandBuffers");
      VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      vk_check(vkCreateFence(d, &fence_info, nullptr, &slot.fence), "vkCreateFence");
      // Only allocated here; ensure_frame_buffers() writes its two bindings before the first
      // camera is recorded, as the buffers do not exist yet.
      std::tie(slot.view_pool, slot.view_set) = allocate_set(view_layout);
    }

    // The texture of materials without one: white, so the multiply changes nothing.
    Image w;
    w.width = w.height = 1;
    w.format = ImageFormat::Rgba8Unorm;
    w.filter = Filter::Nearest;
    w.mips = {{255, 255, 255, 255}};
    // The upload runs as a frame of its own, with serial 1, because reserving staging memory and
    // retiring objects both need a slot being recorded.
    begin();
    upload_texture(white, w);
    submit_and_wait();
  }

  void set_frames_in_flight(std::uint32_t n) {
    // The slot is picked by serial modulo this count, so the count may only change when no frame
    // is running. Out of range values are clamped: 0 becomes 1 and 5 becomes 2.
    wait_all();
    frames_in_flight = std::clamp<std::uint32_t>(n, 1, MAX_FRAMES_IN_FLIGHT);
  }

  // Waits for the GPU, lets the game passes tear down while the device still works, then destroys
  // users before what they use: targets and assets, slots, pipelines, modules, pools, layouts, and
  // the device at the end.
  void shutdown() {
    // The handle is cleared at the end of a run, so a second call returns here.
    if (!d) return;
    wait_all();
    shut_down_passes();
    for (auto& t : targets) destroy_target_objects(t);
    for (auto& m : meshes) free_mesh(m);
    for (auto& t : textures) free_texture(t);
    for (auto& m : materials) free_material(m);
    free_texture(white);
    for (FrameSlot& slot : slots) {
      // The free functions above only retire their objects into a slot. They are destroyed here,
      // before the descriptor pools that the retired sets came from.
      destroy_retired(slot.retired);
      for (Buffer* b : {&slot.staging, &slot.ring, &slot.views, &slot.transforms})
        destroy_buffer(*b);
      for (VkDescriptorPool p : slot.pools) vkDestroyDescriptorPool(d, p, nullptr);
      vkDestroyFence(d, slot.fence, nullptr);
    }
    for (auto& [k, p] : pipelines) vkDestroyPipeline(d, p, nullptr);
    for (auto& [k, p] : copy_pipelines) vkDestroyPipeline(d, p, nullptr);
    for (auto& [k, m] : extension_modules) vkDestroyShaderModule(d, m, nullptr);
    for (VkShaderModule m : {standard_vert, standard_frag, fullscreen_vert, copy_frag})
      vkDestroyShaderModule(d, m, nullptr);
    vkDestroySampler(d, copy_sampler, nullptr);
    for (VkDescriptorPool p : descriptor_pools) vkDestroyDescriptorPool(d, p, nullptr);
    vkDestroyPipelineLayout(d, pipeline_layout, nullptr);
    vkDestroyPipelineLayout(d, copy_pipeline_layout, nullptr);
    for (auto l : {view_layout, material_layout, copy_layout})
      vkDestroyDescriptorSetLayout(d, l, nullptr);
    // Frees the primary and secondary command buffers along with it, which is why they are not
    // freed one by one.
    vkDestroyCommandPool(d, command_pool, nullptr);
    destroy(dev);
    d = VK_NULL_HANDLE;
  }

  // ---- game passes --------------------------------------------------------------------------

  std::optional<PassDevice> pass_device;  // set once the renderer that owns this exists
  std::vector<GamePass> game_passes;
  std::vector<VkPipeline> pass_pipelines;
  std::vector<VkPipelineLayout> pass_layouts;
  std::vector<VkDescriptorSetLayout> pass_set_layouts;
  std::vector<VkSampler> pass_samplers;
  std::map<std::string, std::pair<GpuImage, VkImageUsageFlags>> pass_images;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;

  // Debug names reach tools and validation messages; only with the debug extension on.
  void name_object(VkObjectType type, std::uint64_t handle, const std::string& label) {
    if (!set_object_name || label.empty()) return;
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = label.c_str();
    set_object_name(d, &info);
  }
  template <class H>
  void name(VkObjectType type, H handle, const std::string& label) {
    name_object(type, reinterpret_cast<std::uint64_t>(handle), label);
  }

  // Compiles a module on first use of these words and shares it afterwards, also with material
  // extensions, as both use the same map.
  VkShaderModule module_for(std::span<const std::uint32_t> spirv) {
    auto it = extension_modules.find(spirv.data());
    if (it == extension_modules.end())
      it = extension_modules.emplace(spirv.data(), create_module(spirv)).first;
    return it->second;
  }

  // Runs the set-up at once on the calling thread. The id is the index in `game_passes`, so that
  // list only grows while the renderer lives.
  ViewHookId add_pass(GamePass pass) {
    game_passes.push_back(std::move(pass));
    GamePass& p = game_passes.back();
    if (p.setup) p.setup(*pass_device);
    return ViewHookId{static_cast<std::uint32_t>(game_passes.size() - 1)};
  }

  // The renderer keeps the layout and destroys it in shut_down_passes(); the pass only borrows the
  // handle. Pipelines and samplers made for passes work the same way.
  VkDescriptorSetLayout pass_set_layout(const std::string& label,
                                        std::span<const VkDescriptorSetLayoutBinding> bindings) {
    VkDescriptorSetLayout l = create_set_layout(bindings);
    name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, l, label);
    pass_set_layouts.push_back(l);
    return l;
  }

  // The size of one tightly packed vertex attribute, used to place the next. A format missing here
  // is fatal, so supporting a new one means adding its size.
  static std::uint32_t format_bytes(VkFormat f) {
    switch (f) {
      case VK_FORMAT_R32_SFLOAT:
      case VK_FORMAT_R32_UINT:
      case VK_FORMAT_R8G8B8A8_UNORM:
        return 4;
      case VK_FORMAT_R32G32_SFLOAT:
        return 8;
      case VK_FORMAT_R32G32B32_SFLOAT:
        return 12;
      case VK_FORMAT_R32G32B32A32_SFLOAT:
        return 16;
      default:
        gw::base::fatal(fmt::format("pass vertex attribute format {} is not supported",
                                    static_cast<int>(f)));
    }
  }

  PassPipeline pass_pipeline(const PassPipelineDesc& desc) {
    PassPipeline out;
    const VkShaderStageFlags both = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    const VkPushConstantRange push{both, 0, desc.push_constant_bytes};
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = static_cast<std::uint32_t>(desc.set_layouts.size());
    pl.pSetLayouts = desc.set_layouts.data();
    // Vulkan does not accept a push constant range of size 0, so with no bytes asked for the range
    // is left out.
    pl.pushConstantRangeCount = desc.push_constant_bytes ? 1 : 0;
    pl.pPushConstantRanges = &push;
    vk_check(vkCreatePipelineLayout(d, &pl, nullptr, &out.layout), "vkCreatePipelineLayout");
    name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, out.layout, desc.label);
    pass_layouts.push_back(out.layout);

    const std::array<VkPipelineShaderStageCreateInfo, 2> stages{{
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
         VK_SHADER_STAGE_VERTEX_BIT, module_for(desc.vertex_spirv), "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
         VK_SHADER_STAGE_FRAGMENT_BIT, module_for(desc.fragment_spirv), "main", nullptr},
    }};
    const VkVertexInputBindingDescription binding{0, desc.vertex_stride,
                                                  VK_VERTEX_INPUT_RATE_VERTEX};
    std::vector<VkVertexInputAttributeDescription> attrs;
    std::uint32_t offset = 0;
    // Attribute i gets location i and starts where the one before ended: formats of 12, 8 and 4
    // bytes land at offsets 0, 12 and 20. The stride is taken from the description and not checked
    // against their sum.
    for (std::uint32_t i = 0; i < desc.vertex_attributes.size(); ++i) {
      attrs.push_back({i, 0, desc.vertex_attributes[i], offset});
      offset += format_bytes(desc.vertex_attributes[i]);
    }
    VkPipelineVertexInputStateCreateInfo vertex{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // A stride of 0 stands for no vertex buffer: the attributes are left out and the vertex shader
    // has to make its positions itself.
    if (desc.vertex_stride) {
      vertex.vertexBindingDescriptionCount = 1;
      vertex.pVertexBindingDescriptions = &binding;
      vertex.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attrs.size());
      vertex.pVertexAttributeDescriptions = attrs.data();
    }
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = sample_bits(desc.samples);
    // Left zeroed, so there is no depth test or write. That fits the undefined depth format given
    // to build_pipeline() below: these pipelines run in a rendering without a depth attachment.
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState blend{};
    blend.blendEnable = desc.blend.enabled ? VK_TRUE : VK_FALSE;
    blend.srcColorBlendFactor = desc.blend.src;
    blend.dstColorBlendFactor = desc.blend.dst;
    blend.colorBlendOp = desc.blend.op;
    blend.srcAlphaBlendFactor = desc.blend.src_alpha;
    blend.dstAlphaBlendFactor = desc.blend.dst_alpha;
    blend.alphaBlendOp = desc.blend.alpha_op;
    blend.colorWriteMask = desc.write_mask;
    const std::array<VkDynamicState, 2> dynamic{VK_DYNAMIC_STATE_VIEWPORT,
                                                VK_DYNAMIC_STATE_SCISSOR};
    out.pipeline = build_pipeline(stages, vertex, raster, ms, depth, blend, dynamic,
                                  desc.color_format, out.layout, VK_FORMAT_UNDEFINED);
    name(VK_OBJECT_TYPE_PIPELINE, out.pipeline, desc.label);
    pass_pipelines.push_back(out.pipeline);
    ++stats.pipelines;
    return out;
  }

  VkSampler pass_sampler(const std::string& label, Filter filter) {
    VkSampler s = create_sampler(filter);
    name(VK_OBJECT_TYPE_SAMPLER, s, label);
    pass_samplers.push_back(s);
    return s;
  }

  // Images are kept by label, so asking again with the same arguments gives the same image, and
  // two passes using one label share it. A new size, format or usage retires the old image.
  // `fresh` tells the caller that contents and layout are undefined and need a first transition.
  PassImage pass_image(const std::string& label, VkExtent2D extent, VkFormat format,
                       VkImageUsageFlags usage) {
    auto& [img, made_usage] = pass_images[label];
    const bool fresh = !img.image || img.extent.width != extent.width ||
                       img.extent.height != extent.height || img.format != format ||
                       made_usage != usage;
    if (fresh) {
      retire(img);
      img = create_image(extent, format, usage, 1);
      made_usage = usage;
      name(VK_OBJECT_TYPE_IMAGE, img.image, label);
      name(VK_OBJECT_TYPE_IMAGE_VIEW, img.view, label);
    }
    return PassImage{img.image, img.view, format, extent, fresh};
  }

  // Copies bytes into this slot's ring and returns where they landed. The slice is good for the
  // frame being recorded, since wait_slot() rewinds the ring.
  FrameSlice frame_data(std::span<const std::uint8_t> bytes) {
    const VkDeviceSize align =
        std::max<VkDeviceSize>(dev.physical.properties.limits.minUniformBufferOffsetAlignment, 16);
    Buffer& ring = frame_slot->ring;
    // Rounds up to the uniform alignment: with 100 bytes used and an alignment of 64, the next
    // data starts at (100 + 63) / 64 * 64 = 128.
    VkDeviceSize offset = (frame_slot->ring_used + align - 1) / align * align;
    if (offset + bytes.size() > ring.size) {
      // The full ring stays alive until this frame has been drawn; a larger one follows.
      retire(ring);
      // Twice what is needed now, and at least 64 KiB, so a frame that writes many slices outgrows
      // the ring only a few times.
      ring = create_buffer(std::max<VkDeviceSize>((offset + bytes.size()) * 2, 64 << 10),
                                 VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
                                     VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
      offset = 0;
    }
    std::memcpy(static_cast<std::uint8_t*>(ring.mapped) + offset, bytes.data(), bytes.size());
    frame_slot->ring_used = offset + bytes.size();
    return FrameSlice{ring.buffer, offset, bytes.size()};
  }

  VkDescriptorSet frame_set(VkDescriptorSetLayout set_layout) {
    // Flags of 0: these sets are not freed one by one but all at once, when wait_slot() resets the
    // pools. A set is therefore good for the current frame only.
    return allocate_in(frame_slot->pools, frame_slot->pools_used, set_layout, 0).second;
  }

  // Before the device goes: the passes tear down, then what they made is destroyed.
  void shut_down_passes() {
    for (GamePass& p : game_passes)
      if (p.teardown) p.teardown(*pass_device);
    for (VkPipeline p : pass_pipelines) vkDestroyPipeline(d, p, nullptr);
    for (VkPipelineLayout l : pass_layouts) vkDestroyPipelineLayout(d, l, nullptr);
    for (VkDescriptorSetLayout l : pass_set_layouts) vkDestroyDescriptorSetLayout(d, l, nullptr);
    for (VkSampler s : pass_samplers) vkDestroySampler(d, s, nullptr);
    for (auto& [label, entry] : pass_images) destroy_image(entry.first);
  }

  // ---- frame bracket ------------------------------------------------------------------------

  // Waits for the frame recorded in `slot` last, then frees what it retired, reuses its memory
  // and hands its screenshots over.
  void wait_slot(FrameSlot& slot) {
    // A slot that was never submitted, or was waited for already, skips the fence but still goes
    // through the clean-up below.
    if (slot.in_flight) {
      vk_check(vkWaitForFences(d, 1, &slot.fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
      vk_check(vkResetFences(d, 1, &slot.fence), "vkResetFences");
      slot.in_flight = false;
      // One queue: a frame's fence signals only once every frame submitted before it is done.
      completed = std::max(completed, slot.serial);
    }
    destroy_retired(slot.retired);
    // The GPU has finished with this slot's memory, so staging and ring are written from the start
    // again.
    slot.staging_used = 0;
    slot.ring_used = 0;
    for (VkDescriptorPool p : slot.pools)
      vk_check(vkResetDescriptorPool(d, p, 0), "vkResetDescriptorPool");
    slot.pools_used = 0;
    // The callbacks run on the calling thread, which is the render thread when a worker calls
    // render().
    run_readbacks(slot);
  }

  // Every frame in flight, oldest first.
  void wait_all() {
    std::array<FrameSlot*, MAX_FRAMES_IN_FLIGHT> order{};
    for (std::size_t i = 0; i < slots.size(); ++i) order[i] = &slots[i];
    // Oldest first, so screenshots reach their callbacks in frame order. A serial of 0 marks a
    // slot not used yet, which sorts to the front and has nothing to wait for.
    std::sort(order.begin(), order.end(),
              [](const FrameSlot* a, const FrameSlot* b) { return a->serial < b->serial; });
    for (FrameSlot* slot : order) wait_slot(*slot);
  }

  void run_readbacks(FrameSlot& slot) {
    // Callbacks may request new screenshots; take the list first.
    std::vector<Readback> done;
    done.swap(slot.readbacks);
    for (auto& r : done) {
      const auto* bytes = static_cast<const std::uint8_t*>(r.buffer.mapped);
      // Both pixel formats take 4 bytes per pixel, hence the factor. The span points into the
      // mapped buffer, which is destroyed right after the call, so a callback has to copy what it
      // keeps.
      r.callback(std::span<const std::uint8_t>(bytes, std::size_t{r.width} * r.height * 4), r.width,
                 r.height, r.format);
      destroy_buffer(r.buffer);
    }
  }

  // Starts recording the next frame in the slot whose frame is oldest, once that has finished.
  void begin() {
    // With two frames in flight serial 5 takes slot 1 and serial 6 slot 0, so the slot taken is
    // that of the frame two back. With one it is slot 0 each time, and begin() waits for the frame
    // just before.
    FrameSlot& slot = slots[next_serial % frames_in_flight];
    wait_slot(slot);
    slot.serial = next_serial++;
    frame_slot = &slot;
    cmd = slot.cmd;
    // Allowed only once the frame last recorded in it has finished, which wait_slot() has made
    // sure of.
    vk_check(vkResetCommandBuffer(cmd, 0), "vkResetCommandBuffer");
    VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk_check(vkBeginCommandBuffer(cmd, &info), "vkBeginCommandBuffer");
  }

  // Ends the commands and submits them with the slot's fence. A null semaphore is left out by
  // giving a count of 0; offscreen frames use neither.
  void submit(VkSemaphore wait = VK_NULL_HANDLE, VkSemaphore signal = VK_NULL_HANDLE) {
    vk_check(vkEndCommandBuffer(cmd), "vkEndCommandBuffer");
    VkCommandBufferSubmitInfo cb{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    cb.commandBuffer = cmd;
    VkSemaphoreSubmitInfo w{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    w.semaphore = wait;
    // The whole command buffer waits for the swapchain image, uploads included, so no command can
    // touch the image before it is released.
    w.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSemaphoreSubmitInfo s{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    s.semaphore = signal;
    s.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSubmitInfo2 info{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    info.commandBufferInfoCount = 1;
    info.pCommandBufferInfos = &cb;
    info.waitSemaphoreInfoCount = wait ? 1 : 0;
    info.pWaitSemaphoreInfos = &w;
    info.signalSemaphoreInfoCount = signal ? 1 : 0;
    info.pSignalSemaphoreInfos = &s;
    vk_check(vkQueueSubmit2(dev.queue, 1, &info, frame_slot->fence), "vkQueueSubmit2");
    frame_slot->in_flight = true;
  }

  // Also runs the callbacks of all finished readbacks before it returns, which read_pixels()
  // depends on.
  void submit_and_wait() {
    submit();
    wait_all();
  }

  // ---- assets -------------------------------------------------------------------------------

  template <class Vec>
  auto& slot(Vec& v, std::uint32_t index) {
    // Entries follow the store's slot ids: asking for id 7 on an empty list makes entries 0 to 7,
    // of which the first seven stay empty.
    if (index >= v.size()) v.resize(std::size_t{index} + 1);
    return v[index];
  }

  void log_problem(int kind, std::uint32_t index, std::uint64_t version, const std::string& text) {
    if (logged.insert({kind, index, version}).second)
      SPDLOG_WARN("render: {} {} skipped: {}", kind == 0 ? "mesh" : "image", index, text);
  }

  void free_mesh(GpuMesh& m) {
    for (MeshBuffers& b : m.buffers.copies) {
      retire(b.vertices);
      retire(b.indices);
    }
    // Clears the handle as well, so prune() passes over the slot until an asset is synced into it
    // again.
    m = GpuMesh{};
  }
  void free_texture(GpuTexture& t) {
    retire(t.image);
    retire(t.sampler);
    t = GpuTexture{};
  }
  void free_material(GpuMaterial& m) {
    for (MaterialSet& c : m.sets.copies) {
      retire(c.uniform);
      // The set is put aside rather than freed, because a frame in flight may have it bound. Its
      // uniform goes through retire(), which raises the epoch for both.
      if (c.set) frame_slot->retired.sets.emplace_back(c.pool, c.set);
    }
    m = GpuMaterial{};
  }

  // A buffer that holds at least `size` bytes: kept when it does, else replaced by one with room
  // to grow, so a mesh that changes size now and then does not reallocate every frame.
  void ensure_capacity(Buffer& b, VkDeviceSize size, VkBufferUsageFlags usage) {
    // Example: 100 vertices need 4800 bytes, so 7200 are allocated, and the mesh can grow to 150
    // vertices before the buffer is replaced. The old contents are not carried over, so the caller
    // writes the whole buffer again.
    if (b.buffer && b.size >= size) return;
    retire(b);
    b = create_buffer(std::max<VkDeviceSize>(size + size / 2, 64), usage);
  }

  // Returns null when the store has no such mesh or the mesh has a problem, and the item is then
  // not drawn. Otherwise the slot's copy is used as it is while handle and version match, or
  // rewritten.
  GpuMesh* sync_mesh(const Assets<Mesh>& store, const MeshHandle& h) {
    const Mesh* mesh = store.get(h);
    if (!mesh) return nullptr;
    GpuMesh& g = slot(meshes, h.id());
    const std::uint64_t version = store.version(h);
    if (g.handle == h && g.version == version) return g.valid ? &g : nullptr;
    // A new asset in the slot or a new version of the same one: both are rewritten in place when
    // they fit, in the copy no unfinished frame reads.
    g.handle = h.weak();
    // Stored before the check, so a mesh with a problem is not examined again until its version
    // changes.
    g.version = version;
    g.valid = false;
    if (auto problem = mesh_problem(*mesh)) {
      log_problem(0, h.id(), version, *problem);
      return nullptr;
    }
    MeshBuffers& b = g.buffers.for_writing(completed);
    const std::size_t n = mesh->positions.size();
    // An empty mesh still gets a buffer for one vertex, so a valid entry has real buffers; with no
    // indices record_camera() leaves it out.
    ensure_capacity(b.vertices, std::max<std::size_t>(n, 1) * VERTEX_FLOATS * sizeof(float),
                    VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    auto* v = static_cast<float*>(b.vertices.mapped);
    for (std::size_t i = 0; i < n; ++i, v += VERTEX_FLOATS) {
      const glm::vec3 p = mesh->positions[i];
      // A stream the mesh lacks gets a neutral value: normal +z, uv 0 and colour white. One vertex
      // layout, and so one set of pipelines, serves all meshes.
      const glm::vec3 nr = mesh->normals.empty() ? glm::vec3(0, 0, 1) : mesh->normals[i];
      const glm::vec2 uv = mesh->uvs.empty() ? glm::vec2(0) : mesh->uvs[i];
      const glm::vec4 c = mesh->colors.empty() ? glm::vec4(1) : mesh->colors[i];
      const float vals[VERTEX_FLOATS] = {p.x,  p.y,  p.z, nr.x, nr.y, nr.z,
                                         uv.x, uv.y, c.r, c.g,  c.b,  c.a};
      std::memcpy(v, vals, sizeof(vals));
    }
    b.index_count = static_cast<std::uint32_t>(mesh->indices.size());
    ensure_capacity(b.indices, std::max<std::size_t>(b.index_count, 1) * 4,
                    VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    if (b.index_count) std::memcpy(b.indices.mapped, mesh->indices.data(), b.index_count * 4);
    g.valid = true;
    return &g;
  }

  // Room for `size` bytes of staging this frame; the ring grows (with headroom) instead of a
  // buffer being made per upload, and is reused once the frame that read it has finished.
  // Returns the offset of the room in the slot's staging ring.
  VkDeviceSize reserve_staging(VkDeviceSize size) {
    Buffer& ring = frame_slot->staging;
    // Rounds up to 16 bytes, so 20 used bytes give (20 + 15) / 16 * 16 = 32. That covers Vulkan's
    // rule that a copy starts at a multiple of the texel size, 4 bytes for the formats here.
    VkDeviceSize offset = (frame_slot->staging_used + 15) / 16 * 16;
    if (offset + size > ring.size) {
      // The ring in use keeps its contents until this frame's copies ran; a larger one follows.
      retire(ring);
      // Twice the need and at least 1 MiB, so small uploads fit without another allocation.
      ring = create_buffer(std::max<VkDeviceSize>((offset + size) * 2, 1 << 20),
                           VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
      offset = 0;
    }
    frame_slot->staging_used = offset + size;
    return offset;
  }

  void upload_texture(GpuTexture& g, const Image& image) {
    const VkFormat format =
        image.format == ImageFormat::Rgba8Srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
    const auto mips = static_cast<std::uint32_t>(image.mips.size());
    // An image of the same format, size and level count is overwritten in place without a second
    // copy: the barrier before the upload makes it wait for reads by frames submitted earlier on
    // the same queue.
    const bool same_shape = g.image.image && g.image.format == format &&
                            g.image.extent.width == image.width &&
                            g.image.extent.height == image.height && g.image.mips == mips;
    if (!same_shape) {
      retire(g.image);
      g.image = create_image({image.width, image.height}, format,
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, 1, mips);
      g.serial = next_texture_serial++;  // materials rebind the new view
    }
    // The sampler depends on the filter alone, so changed pixels keep it. Replacing it gives a new
    // serial, as the materials' sets name it.
    if (!g.sampler || g.filter != image.filter) {
      retire(g.sampler);
      g.sampler = create_sampler(image.filter);
      g.filter = image.filter;
      g.serial = next_texture_serial++;
    }
    std::size_t total = 0;
    for (const auto& m : image.mips) total += m.size();
    VkDeviceSize offset = reserve_staging(total);
    // Taken after reserve_staging(), which may have put a larger buffer in its place.
    const Buffer& staging = frame_slot->staging;
    std::vector<VkBufferImageCopy> regions;
    std::uint32_t w = image.width, h = image.height;
    // Packs the levels one behind the other and gives each its copy region. The extent halves per
    // level and stops at 1: 8x2, 4x1, 2x1, 1x1.
    for (std::uint32_t i = 0; i < mips; ++i) {
      std::memcpy(static_cast<std::uint8_t*>(staging.mapped) + offset, image.mips[i].data(),
                  image.mips[i].size());
      VkBufferImageCopy r{};
      r.bufferOffset = offset;
      offset += image.mips[i].size();
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, i, 0, 1};
      r.imageExtent = {w, h, 1};
      regions.push_back(r);
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
    }
    // The previous contents are replaced whole.
    image_barrier(cmd, g.image.image, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT, mips);
    vkCmdCopyBufferToImage(cmd, staging.buffer, g.image.image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           static_cast<std::uint32_t>(regions.size()), regions.data());
    image_barrier(cmd, g.image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT, mips);
    g.valid = true;
  }

  // Falls back to the white texture for a material without an image, an image missing from the
  // store and one with a problem, so a material can be drawn in each of these cases.
  const GpuTexture& sync_texture(const Assets<Image>& store,
                                 const std::optional<ImageHandle>& handle) {
    if (!handle) return white;
    const Image* image = store.get(*handle);
    if (!image) return white;
    GpuTexture& g = slot(textures, handle->id());
    const std::uint64_t version = store.version(*handle);
    if (g.handle == *handle && g.version == version) return g.valid ? g : white;
    g.handle = handle->weak();
    g.version = version;
    g.valid = false;
    if (auto problem = image_problem(*image)) {
      log_problem(1, handle->id(), version, *problem);
      return white;
    }
    upload_texture(g, *image);
    return g;
  }

  // Brings a material and its texture up to date and returns its GPU entry, or null when the store
  // no longer has it. The uniform values and the texture binding are tracked apart in each copy,
  // so a change of one does not rewrite the other.
  GpuMaterial* sync_material(const AssetStores& stores, const MaterialHandle& h) {
    const Material* mat = stores.materials.get(h);
    if (!mat) return nullptr;
    GpuMaterial& g = slot(materials, h.id());
    const std::uint64_t version = stores.materials.version(h);
    if (!g.present || !(g.handle == h) || g.version != version) {
      if (!(g.handle == h))
        for (MaterialSet& c : g.sets.copies) c.version = 0;  // another material's values
      g.handle = h.weak();
      g.version = version;
      g.material = *mat;
      g.material.base_color_texture.reset();  // the store's material holds the image
      g.present = true;
    }
    // Looked at on every call, even for an unchanged material: the image can change by itself, and
    // a new serial here is the only sign of it.
    const GpuTexture& tex = sync_texture(stores.images, mat->base_color_texture);
    const MaterialSet& now = g.sets.now();
    // The usual way out: the current copy holds this version and names this texture, so nothing is
    // written.
    if (now.set && now.version == version && now.bound_texture == tex.serial) return &g;
    // The uniform and the set stay; a new material in the slot only rewrites them, in the copy
    // no unfinished frame reads.
    MaterialSet& c = g.sets.for_writing(completed);
    // First use of this copy. Bindings 0 and 100 are written here once and stay, as the uniform
    // buffer lives as long as the set; later changes only write into the buffer.
    if (!c.set) {
      c.uniform = create_buffer(MATERIAL_BUFFER_SIZE, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
      std::tie(c.pool, c.set) = allocate_set(material_layout);
      const VkDescriptorBufferInfo ubo{c.uniform.buffer, 0, sizeof(MaterialUniform)};
      const VkDescriptorBufferInfo ext{c.uniform.buffer, EXTENSION_OFFSET, 16};
      std::array<VkWriteDescriptorSet, 2> writes{};
      for (auto& w : writes) {
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = c.set;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      }
      writes[0].dstBinding = 0;
      writes[0].pBufferInfo = &ubo;
      writes[1].dstBinding = 100;
      writes[1].pBufferInfo = &ext;
      vkUpdateDescriptorSets(d, 2, writes.data(), 0, nullptr);
    }
    // New values alone do not raise the epoch: a recording binds the set, and the GPU reads the
    // buffer when the commands run.
    if (c.version != version) {
      MaterialUniform u{};
      u.base_color = mat->base_color;
      u.params = {mat->alpha_mode.cutoff, 0, 0, 0};
      std::memcpy(c.uniform.mapped, &u, sizeof(u));
      // Without an extension the block is written as zeros, so values of an earlier material in
      // the slot do not remain.
      const glm::vec4 ext = mat->extension ? mat->extension->uniform : glm::vec4(0);
      std::memcpy(static_cast<std::uint8_t*>(c.uniform.mapped) + EXTENSION_OFFSET, &ext, 16);
      c.version = version;
    }
    if (c.bound_texture != tex.serial) {
      const VkDescriptorImageInfo info{tex.sampler, tex.image.view,
                                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = c.set;
      w.dstBinding = 1;
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      w.pImageInfo = &info;
      vkUpdateDescriptorSets(d, 1, &w, 0, nullptr);
      c.bound_texture = tex.serial;
      ++epoch;  // recordings that bound this set are out of date
    }
    return &g;
  }

  // Frees the GPU copies of assets that left their stores, once the frames in flight are done
  // with them.
  void prune(const AssetStores& stores) {
    // Has to run after begin(), since freeing retires into the slot being recorded, and it comes
    // before resolve_items(), so that assets still in use are synced into what remains.
    for (GpuMesh& m : meshes)
      if (m.handle.valid() && !stores.meshes.contains(m.handle)) free_mesh(m);
    for (GpuTexture& t : textures)
      if (t.handle.valid() && !stores.images.contains(t.handle)) free_texture(t);
    for (GpuMaterial& m : materials)
      if (m.present && !stores.materials.contains(m.handle)) free_material(m);
  }

  // ---- pipelines ----------------------------------------------------------------------------

  VkPipeline pipeline(const PipelineKey& key) {
    // Pipelines are kept until shutdown and built on first use, so the first frame that shows a
    // new combination pays for its compilation.
    if (auto it = pipelines.find(key); it != pipelines.end()) return it->second;
    VkShaderModule frag = standard_frag;
    if (key.fragment) {
      auto it = extension_modules.find(key.fragment);
      // build_draws() adds the module before it asks for the pipeline; getting here without one
      // means a caller skipped that step.
      if (it == extension_modules.end()) gw::base::fatal("material extension module missing");
      frag = it->second;
    }
    // Constants are fixed when the pipeline is built, which is why each of them is part of the key
    // as well. Only the fragment stage receives them.
    const Specialization constants{static_cast<std::uint32_t>(key.alpha), key.unlit, key.fog,
                                   key.samples};
    const VkSpecializationInfo specialization{
        static_cast<std::uint32_t>(SPECIALIZATION_ENTRIES.size()), SPECIALIZATION_ENTRIES.data(),
        sizeof(constants), &constants};
    const std::array<VkPipelineShaderStageCreateInfo, 2> stages{{
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
         VK_SHADER_STAGE_VERTEX_BIT, standard_vert, "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
         VK_SHADER_STAGE_FRAGMENT_BIT, frag, "main", &specialization},
    }};
    const VkVertexInputBindingDescription binding{0, VERTEX_FLOATS * sizeof(float),
                                                  VK_VERTEX_INPUT_RATE_VERTEX};
    const std::array<VkVertexInputAttributeDescription, 4> attrs{{
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
        {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
        {2, 0, VK_FORMAT_R32G32_SFLOAT, 24},
        {3, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
    }};
    VkPipelineVertexInputStateCreateInfo vertex{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex.vertexBindingDescriptionCount = 1;
    vertex.pVertexBindingDescriptions = &binding;
    vertex.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attrs.size());
    vertex.pVertexAttributeDescriptions = attrs.data();

    // The two modes that mix with what is already drawn; they share the blend list in
    // record_camera().
    const bool blended = key.alpha == AlphaModeKind::Blend || key.alpha == AlphaModeKind::Add;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    if (key.alpha == AlphaModeKind::AlphaToCoverage) {
      // The shader's alpha only drives coverage; the target keeps its alpha of 1.
      blend.colorWriteMask &= ~VK_COLOR_COMPONENT_A_BIT;
    } else if (key.alpha == AlphaModeKind::Blend) {
      // Colour is mixed by the source's alpha. The target's alpha stays 1 where it was 1: with a
      // source alpha of 0.25 it becomes 0.25 + 1 * 0.75.
      blend.blendEnable = VK_TRUE;
      blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
      blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
      blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
      blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    } else if (key.alpha == AlphaModeKind::Add) {
      // Adds the source colour scaled by its alpha and keeps the target's alpha: 0 * source + 1 *
      // target.
      blend.blendEnable = VK_TRUE;
      blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
      blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
      blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
      blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    }
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = key.double_sided ? VK_CULL_MODE_NONE : VK_CULL_MODE_BACK_BIT;
    // With the negative-height viewport, counter-clockwise in y-up clip space stays
    // counter-clockwise for Vulkan's facing test.
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // Only the switch is part of the pipeline. The amount is dynamic state, so materials with
    // different biases can share one.
    raster.depthBiasEnable = key.bias ? VK_TRUE : VK_FALSE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = sample_bits(key.samples);
    // With a single sample there is no coverage to thin out, so it is off there, while the shader
    // still learns the mode and sample count through its constants.
    ms.alphaToCoverageEnable =
        key.alpha == AlphaModeKind::AlphaToCoverage && key.samples > 1 ? VK_TRUE : VK_FALSE;
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depth.depthTestEnable = VK_TRUE;
    // Blended surfaces are hidden by solid ones in front but write no depth, so they do not cut
    // each other off; their order comes from the sort in record_camera().
    depth.depthWriteEnable = blended ? VK_FALSE : VK_TRUE;
    // Depth is reversed, with larger values nearer and a clear value of 0. Equal depth passes, so
    // of two draws at the same depth the later one shows.
    depth.depthCompareOp = VK_COMPARE_OP_GREATER_OR_EQUAL;
    // Viewport and scissor are set while recording, so a resized window needs no new pipelines.
    const std::array<VkDynamicState, 3> dynamic{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                                VK_DYNAMIC_STATE_DEPTH_BIAS};
    VkPipeline p = build_pipeline(stages, vertex, raster, ms, depth, blend, dynamic, key.format,
                                  pipeline_layout);
    pipelines.emplace(key, p);
    ++stats.pipelines;
    return p;
  }

  // Draws the target's copy into a multisampled attachment. Kept by sample count and format, the
  // two things that must match the attachment.
  VkPipeline copy_pipeline(std::uint32_t samples, VkFormat format) {
    const auto key = std::make_pair(samples, format);
    if (auto it = copy_pipelines.find(key); it != copy_pipelines.end()) return it->second;
    const std::array<VkPipelineShaderStageCreateInfo, 2> stages{{
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
         VK_SHADER_STAGE_VERTEX_BIT, fullscreen_vert, "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
         VK_SHADER_STAGE_FRAGMENT_BIT, copy_frag, "main", nullptr},
    }};
    // Left empty: record_draws() asks for three vertices without a buffer, and the vertex shader
    // makes the positions.
    VkPipelineVertexInputStateCreateInfo vertex{
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineRasterizationStateCreateInfo raster{
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = sample_bits(samples);
    // No depth test or write, yet the pipeline is built with the default DEPTH_FORMAT, because it
    // runs inside the camera's rendering, which has a depth attachment.
    VkPipelineDepthStencilStateCreateInfo depth{
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = 0xF;
    const std::array<VkDynamicState, 2> dynamic{VK_DYNAMIC_STATE_VIEWPORT,
                                                VK_DYNAMIC_STATE_SCISSOR};
    VkPipeline p = build_pipeline(stages, vertex, raster, ms, depth, blend, dynamic, format,
                                  copy_pipeline_layout);
    copy_pipelines.emplace(key, p);
    ++stats.pipelines;
    return p;
  }

  // The part all pipelines share: triangle lists, one viewport, one scissor and one colour
  // attachment. The create info points at the caller's structures and at locals, which is enough,
  // as Vulkan reads them during the call only.
  VkPipeline build_pipeline(std::span<const VkPipelineShaderStageCreateInfo> stages,
                            const VkPipelineVertexInputStateCreateInfo& vertex,
                            const VkPipelineRasterizationStateCreateInfo& raster,
                            const VkPipelineMultisampleStateCreateInfo& ms,
                            const VkPipelineDepthStencilStateCreateInfo& depth,
                            const VkPipelineColorBlendAttachmentState& blend,
                            std::span<const VkDynamicState> dynamic, VkFormat format,
                            VkPipelineLayout layout, VkFormat depth_format = DEPTH_FORMAT) {
    VkPipelineInputAssemblyStateCreateInfo ia{
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineColorBlendStateCreateInfo cb{
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dyn.dynamicStateCount = static_cast<std::uint32_t>(dynamic.size());
    dyn.pDynamicStates = dynamic.data();
    // Dynamic rendering: the attachment formats are chained in here, and there is no render pass
    // object. They have to match the rendering the pipeline is used in.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &format;
    rendering.depthAttachmentFormat = depth_format;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = static_cast<std::uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertex;
    info.pInputAssemblyState = &ia;
    info.pViewportState = &vp;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &ms;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &cb;
    info.pDynamicState = &dyn;
    info.layout = layout;
    VkPipeline p;
    vk_check(vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &info, nullptr, &p),
             "vkCreateGraphicsPipelines");
    return p;
  }

  // ---- targets ------------------------------------------------------------------------------

  Target& target(TargetId id) {
    if (id.index >= targets.size() || !targets[id.index].alive)
      gw::base::fatal(fmt::format("render target {} does not exist", id.index));
    return targets[id.index];
  }

  void create_target_images(Target& t) {
    // The colour is copied to `copy`, sampled by game passes and read back for screenshots, which
    // is what these three usages allow.
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                    VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // A window draws into its swapchain's images, so only an offscreen target gets a colour image
    // of its own; both kinds get the copy.
    if (!t.window)
      t.offscreen =
          create_image(t.extent, t.format, usage | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 1);
    t.copy = create_image(t.extent, t.format, usage, 1);
    std::tie(t.copy_pool, t.copy_set) = allocate_set(copy_layout);
    // The copy stays in the GENERAL layout, in which it can be both written by copies and sampled,
    // so the set can name that layout for good.
    const VkDescriptorImageInfo info{copy_sampler, t.copy.view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = t.copy_set;
    w.dstBinding = 0;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &info;
    vkUpdateDescriptorSets(d, 1, &w, 0, nullptr);
  }

  // Destroys at once instead of retiring, so no frame that uses the target may still run:
  // build_swapchain() waits for the device first, and destroy_target() and shutdown() wait for all
  // frames.
  void destroy_target_images(Target& t) {
    ++epoch;  // recordings name the copy's set
    destroy_image(t.offscreen);
    destroy_image(t.copy);
    if (t.copy_set) vkFreeDescriptorSets(d, t.copy_pool, 1, &t.copy_set);
    t.copy_set = VK_NULL_HANDLE;
    for (auto& [n, a] : t.attachments) {
      destroy_image(a.msaa_color);
      destroy_image(a.depth);
    }
    t.attachments.clear();
  }

  // The images belong to the swapchain and are only forgotten here. The views were made by
  // build_swapchain() and have to go before it. With no swapchain this does nothing.
  void destroy_swapchain(Target& t) {
    for (VkImageView v : t.views) vkDestroyImageView(d, v, nullptr);
    for (VkSemaphore s : t.rendered) vkDestroySemaphore(d, s, nullptr);
    t.views.clear();
    t.rendered.clear();
    t.images.clear();
    if (t.swapchain) vkDestroySwapchainKHR(d, t.swapchain, nullptr);
    t.swapchain = VK_NULL_HANDLE;
  }

  void destroy_target_objects(Target& t) {
    destroy_target_images(t);
    if (t.window) {
      destroy_swapchain(t);
      for (VkSemaphore s : t.acquired)
        if (s) vkDestroySemaphore(d, s, nullptr);
      // After the swapchain, which was made from it. The target owns the surface, so this is where
      // it ends.
      if (t.surface) vkDestroySurfaceKHR(dev.instance, t.surface, nullptr);
    }
    // Leaves `alive` false, so target() refuses the id from now on. The entry keeps its place, and
    // other targets' ids stay right.
    t = Target{};
  }

  // Made the first time a camera uses this sample count on the target, and dropped with the
  // target's images on a resize. Map entries keep their address, so the reference stays good while
  // others are added.
  Attachments& attachments(Target& t, std::uint32_t samples) {
    auto it = t.attachments.find(samples);
    if (it != t.attachments.end()) return it->second;
    Attachments a;
    // Sampling and copying are allowed so that game passes can read the depth after the camera's
    // draws.
    a.depth = create_image(t.extent, DEPTH_FORMAT,
                           VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
                               VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                           samples);
    if (samples > 1)
      a.msaa_color = create_image(t.extent, t.format, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, samples);
    return t.attachments.emplace(samples, a).first->second;
  }

  // (Re)creates a window target's swapchain for its requested size. False while the size is 0.
  std::expected<bool, SetupError<SwapchainError>> build_swapchain(Target& t) {
    using Err = SetupError<SwapchainError>;
    VkSurfaceCapabilitiesKHR caps;
    VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(dev.physical.handle, t.surface, &caps);
    if (r != VK_SUCCESS) return std::unexpected(Err{SwapchainError::SurfaceQueryFailed, r, {}});
    VkExtent2D extent = caps.currentExtent;
    // This value means that the surface leaves the size to the swapchain. The requested size is
    // then clamped to its limits: 5000 against a maximum of 4096 gives 4096.
    if (extent.width == UINT32_MAX) {
      extent.width =
          std::clamp(t.requested.width, caps.minImageExtent.width, caps.maxImageExtent.width);
      extent.height =
          std::clamp(t.requested.height, caps.minImageExtent.height, caps.maxImageExtent.height);
    }
    // The target's images are destroyed right below, so nothing submitted may still use them.
    vk_check(vkDeviceWaitIdle(d), "vkDeviceWaitIdle");
    destroy_target_images(t);
    // Either size being 0 counts as minimised. No swapchain is kept then, render() skips the
    // target while its extent is 0, and configure_window_target() marks it dirty again when the
    // size changes.
    if (extent.width == 0 || extent.height == 0 || t.requested.width == 0 ||
        t.requested.height == 0) {
      destroy_swapchain(t);
      t.extent = {0, 0};
      t.dirty = false;
      return false;
    }
    std::uint32_t count = 0;
    r = vkGetPhysicalDeviceSurfaceFormatsKHR(dev.physical.handle, t.surface, &count, nullptr);
    if (r != VK_SUCCESS) return std::unexpected(Err{SwapchainError::SurfaceQueryFailed, r, {}});
    std::vector<VkSurfaceFormatKHR> formats(count);
    r = vkGetPhysicalDeviceSurfaceFormatsKHR(dev.physical.handle, t.surface, &count,
                                             formats.data());
    if (r != VK_SUCCESS) return std::unexpected(Err{SwapchainError::SurfaceQueryFailed, r, {}});
    std::optional<VkSurfaceFormatKHR> chosen;
    // The first match in the surface's order wins. Both formats are sRGB, so the GPU encodes on
    // writing and shaders put out linear colour.
    for (const auto& f : formats)
      if ((f.format == VK_FORMAT_B8G8R8A8_SRGB || f.format == VK_FORMAT_R8G8B8A8_SRGB) &&
          f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR && !chosen)
        chosen = f;
    if (!chosen) return std::unexpected(Err{SwapchainError::NoSurfaceFormat, VK_SUCCESS, {}});
    // Screenshots and view hooks copy the presented image.
    const VkImageUsageFlags copy_usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if ((caps.supportedUsageFlags & copy_usage) != copy_usage)
      return std::unexpected(
          Err{SwapchainError::CreateFailed, VK_SUCCESS, "surface images cannot be copied"});
    r = vkGetPhysicalDeviceSurfacePresentModesKHR(dev.physical.handle, t.surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    if (r == VK_SUCCESS)
      r = vkGetPhysicalDeviceSurfacePresentModesKHR(dev.physical.handle, t.surface, &count,
                                                    modes.data());
    if (r != VK_SUCCESS) return std::unexpected(Err{SwapchainError::SurfaceQueryFailed, r, {}});
    // FIFO is the one present mode each Vulkan surface has to offer, so it serves as the fallback
    // as well as for vsync.
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    if (!t.vsync) {
      // Goes on after a match, so the later entry wins: mailbox when both are offered.
      for (VkPresentModeKHR m : {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR})
        if (std::find(modes.begin(), modes.end(), m) != modes.end()) mode = m;
    }
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = t.surface;
    // At least two images, or more when the surface demands it: a minimum of 1 gives 2, a minimum
    // of 3 gives 3. A maximum of 0 means no upper limit, hence the test below.
    info.minImageCount = std::max(2u, caps.minImageCount);
    if (caps.maxImageCount) info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
    info.imageFormat = chosen->format;
    info.imageColorSpace = chosen->colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | copy_usage;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = mode;
    info.clipped = VK_TRUE;
    // Lets the driver take over from the old swapchain. It must exist until the new one is made,
    // so it is destroyed only after the call.
    info.oldSwapchain = t.swapchain;
    VkSwapchainKHR swapchain;
    r = vkCreateSwapchainKHR(d, &info, nullptr, &swapchain);
    if (r != VK_SUCCESS) return std::unexpected(Err{SwapchainError::CreateFailed, r, {}});
    destroy_swapchain(t);
    t.swapchain = swapchain;
    vk_check(vkGetSwapchainImagesKHR(d, swapchain, &count, nullptr), "vkGetSwapchainImagesKHR");
    t.images.resize(count);
    vk_check(vkGetSwapchainImagesKHR(d, swapchain, &count, t.images.data()),
             "vkGetSwapchainImagesKHR");
    for (VkImage img : t.images) {
      t.views.push_back(create_view(img, chosen->format));
      VkSemaphoreCreateInfo s{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
      VkSemaphore sem;
      vk_check(vkCreateSemaphore(d, &s, nullptr, &sem), "vkCreateSemaphore");
      t.rendered.push_back(sem);
    }
    t.format = chosen->format;
    t.pixel_format =
        chosen->format == VK_FORMAT_B8G8R8A8_SRGB ? PixelFormat::Bgra8Srgb : PixelFormat::Rgba8Srgb;
    t.extent = extent;
    t.dirty = false;
    create_target_images(t);
    SPDLOG_INFO("render: swapchain {}x{}, {} images, {}", extent.width, extent.height, count,
                mode == VK_PRESENT_MODE_FIFO_KHR      ? "fifo (vsync)"
                : mode == VK_PRESENT_MODE_MAILBOX_KHR ? "mailbox"
                                                      : "immediate");
    return true;
  }

  // ---- recording ----------------------------------------------------------------------------

  void ensure_initialized(GpuImage& img, VkImageLayout layout) {
    // Gives an image its first layout. The flag only says that this happened, not which layout, so
    // all uses of one image have to agree on it; the callers here use GENERAL.
    if (img.initialized) return;
    image_barrier(
        cmd, img.image, VK_IMAGE_LAYOUT_UNDEFINED, layout,
        img.format == DEPTH_FORMAT ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT);
    img.initialized = true;
  }

  // Both images have to be in the GENERAL layout and of this extent. A copy is not allowed inside
  // a rendering, so this comes before it begins or after it ends.
  void copy_whole(VkImage from, VkImage to, VkExtent2D extent) {
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    region.extent = {extent.width, extent.height, 1};
    vkCmdCopyImage(cmd, from, VK_IMAGE_LAYOUT_GENERAL, to, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  }

  // The draw commands of one pass's list, appended to `out`, each item's transform written to
  // the frame's transforms; an item that repeats the draw before it (same pipeline, material and
  // mesh) joins it as one more instance.
  void build_draws(const std::vector<Prepared>& list, std::uint32_t pass, std::uint32_t samples,
                   VkFormat format, bool camera_fog, std::uint32_t& next_transform,
                   std::vector<DrawCmd>& out) {
    auto* transforms = static_cast<glm::mat4*>(frame_slot->transforms.mapped);
    const GpuMaterial* last_material = nullptr;
    VkPipeline pl = VK_NULL_HANDLE;
    for (const Prepared& p : list) {
      const Material& m = p.material->material;
      // Neighbours with the same material reuse the pipeline without a lookup. Samples, format and
      // camera fog are fixed for the whole call, so the material is all that can change the key.
      if (p.material != last_material) {
        PipelineKey key;
        key.fragment = m.extension ? m.extension->fragment_spirv.data() : nullptr;
        // pipeline() expects the module to be there already, so it is made here on first sight of
        // an extension.
        if (key.fragment && !extension_modules.contains(key.fragment))
          extension_modules.emplace(key.fragment, create_module(m.extension->fragment_spirv));
        key.alpha = m.alpha_mode.kind;
        key.double_sided = m.double_sided;
        key.bias = m.depth_bias != 0.0f;
        key.unlit = m.unlit;
        // Fog needs both sides. Folding them into one flag spares a pipeline variant for cases
        // that would look the same.
        key.fog = camera_fog && m.fog_enabled;
        key.samples = samples;
        key.format = format;
        pl = pipeline(key);
        last_material = p.material;
      }
      const MeshBuffers& mesh = p.mesh->buffers.now();
      // Counts on through the passes and cameras of a frame, so each entry has a matrix of its
      // own: after 3 entries the next goes to index 3. ensure_frame_buffers() made room for every
      // item in every camera.
      const std::uint32_t index = next_transform++;
      transforms[index] = p.item->transform;
      DrawCmd c{pl,    p.material->sets.now().set, mesh.vertices.buffer, mesh.indices.buffer,
                mesh.index_count, index, 1, m.depth_bias, pass};
      if (!out.empty()) {
        DrawCmd& prev = out.back();
        c.first_instance = prev.first_instance;
        c.instances = prev.instances + 1;
        if (c == prev && prev.first_instance + prev.instances == index) {
          prev = c;
          continue;
        }
        c.first_instance = index;
        c.instances = 1;
      }
      out.push_back(c);
    }
  }

  // Records a camera's draws into its secondary command buffer, binding only what differs from
  // the draw before.
  void record_draws(CameraRecording& rec) {
    // Allocated on first use and kept with the slot; later recordings overwrite the same buffer.
    if (!rec.cmd) {
      VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      alloc.commandPool = command_pool;
      alloc.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
      alloc.commandBufferCount = 1;
      vk_check(vkAllocateCommandBuffers(d, &alloc, &rec.cmd), "vkAllocateCommandBuffers");
    }
    const CameraHeader& h = rec.header;
    // A secondary buffer that runs inside a dynamic rendering has to state the formats and sample
    // count it will meet there. They must equal those record_camera() begins the rendering with.
    VkCommandBufferInheritanceRenderingInfo rendering{
        VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &h.format;
    rendering.depthAttachmentFormat = DEPTH_FORMAT;
    rendering.rasterizationSamples = sample_bits(h.samples);
    VkCommandBufferInheritanceInfo inheritance{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
    inheritance.pNext = &rendering;
    VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // No one-time flag, because the buffer is run again in later frames. It needs no
    // simultaneous-use flag either: it belongs to one slot, whose last frame has finished.
    info.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
    info.pInheritanceInfo = &inheritance;
    const VkCommandBuffer c = rec.cmd;
    // Beginning the buffer again drops its old commands, which the command pool's reset flag
    // permits.
    vk_check(vkBeginCommandBuffer(c, &info), "vkBeginCommandBuffer");

    // A secondary buffer inherits no viewport or scissor from the primary one, so both are set
    // here.
    const VkRect2D scissor{{static_cast<std::int32_t>(h.x), static_cast<std::int32_t>(h.y)},
                           {h.width, h.height}};
    vkCmdSetScissor(c, 0, 1, &scissor);
    const auto x = static_cast<float>(h.x), y = static_cast<float>(h.y);
    const auto w = static_cast<float>(h.width), hh = static_cast<float>(h.height);
    if (h.copy_set) {
      // The multisampled attachment starts as the copy of what the target holds.
      const VkViewport full{x, y, w, hh, 0, 1};
      vkCmdSetViewport(c, 0, 1, &full);
      vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, copy_pipeline(h.samples, h.format));
      vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, copy_pipeline_layout, 0, 1,
                              &h.copy_set, 0, nullptr);
      vkCmdDraw(c, 3, 1, 0, 0);
    }
    // Negative height: clip-space +y is up, framebuffer origin top-left.
    const VkViewport viewport{x, y + hh, w, -hh, 0, 1};
    vkCmdSetViewport(c, 0, 1, &viewport);
    // The offset picks this camera's ViewUniform out of the buffer that all cameras of the slot
    // share.
    vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, 1, &h.view_set,
                            1, &h.view_offset);
    // Starts from null, so the first draw binds everything; after that only what changes is bound.
    // The view set at index 0 stays bound, as the material pipelines share one layout.
    VkPipeline pipeline_bound = VK_NULL_HANDLE;
    VkDescriptorSet set_bound = VK_NULL_HANDLE;
    VkBuffer vertices_bound = VK_NULL_HANDLE, indices_bound = VK_NULL_HANDLE;
    float bias_set = 0;
    for (const DrawCmd& draw : rec.draws) {
      if (draw.pipeline != pipeline_bound) {
        vkCmdBindPipeline(c, VK_PIPELINE_BIND_POINT_GRAPHICS, draw.pipeline);
        pipeline_bound = draw.pipeline;
      }
      // Reverse-Z: a larger depth is nearer, so a positive bias pulls the surface forward.
      if (draw.depth_bias != 0.0f && draw.depth_bias != bias_set) {
        vkCmdSetDepthBias(c, draw.depth_bias, 0.0f, 0.0f);
        bias_set = draw.depth_bias;
      }
      if (draw.set != set_bound) {
        vkCmdBindDescriptorSets(c, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 1, 1,
                                &draw.set, 0, nullptr);
        set_bound = draw.set;
      }
      if (draw.vertices != vertices_bound) {
        const VkDeviceSize offset = 0;
        vkCmdBindVertexBuffers(c, 0, 1, &draw.vertices, &offset);
        vertices_bound = draw.vertices;
      }
      if (draw.indices != indices_bound) {
        vkCmdBindIndexBuffer(c, draw.indices, 0, VK_INDEX_TYPE_UINT32);
        indices_bound = draw.indices;
      }
      vkCmdDrawIndexed(c, draw.index_count, draw.instances, 0, 0, draw.first_instance);
    }
    vk_check(vkEndCommandBuffer(c), "vkEndCommandBuffer");
    rec.valid = true;
    ++stats.recordings;
  }

  // The slot's view uniforms and transforms hold `cameras` cameras of `items` items each.
  void ensure_frame_buffers(std::size_t cameras, std::size_t items) {
    FrameSlot& f = *frame_slot;
    // Counts all cameras of the frame, inactive ones too, because a camera's offset comes from its
    // index in the frame. An empty frame still gets room for one.
    const VkDeviceSize views = std::max<std::size_t>(cameras, 1) * view_stride;
    const VkDeviceSize transforms = std::max<std::size_t>(cameras * items, 1) * sizeof(glm::mat4);
    // Large enough buffers are kept, and with them the set and the recordings that bind it.
    if (f.views.size >= views && f.transforms.size >= transforms) return;
    // The slot's last frame has finished: its buffers can go at once.
    if (f.views.size < views) {
      destroy_buffer(f.views);
      // Room for at least 8 cameras, so adding a few does not replace the buffer.
      f.views = create_buffer(std::max(views, 8 * view_stride), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    }
    if (f.transforms.size < transforms) {
      destroy_buffer(f.transforms);
      // Half as much again as needed: 1000 matrices of 64 bytes take 96000 bytes, which lasts up
      // to 1500.
      f.transforms = create_buffer(transforms + transforms / 2, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    }
    // The range is one ViewUniform; the dynamic offset moves it to the camera's place. The
    // transforms are bound whole.
    const VkDescriptorBufferInfo view_info{f.views.buffer, 0, sizeof(ViewUniform)};
    const VkDescriptorBufferInfo transform_info{f.transforms.buffer, 0, VK_WHOLE_SIZE};
    std::array<VkWriteDescriptorSet, 2> writes{};
    for (auto& w : writes) {
      w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      w.dstSet = f.view_set;
      w.descriptorCount = 1;
    }
    writes[0].dstBinding = 0;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
    writes[0].pBufferInfo = &view_info;
    writes[1].dstBinding = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[1].pBufferInfo = &transform_info;
    vkUpdateDescriptorSets(d, 2, writes.data(), 0, nullptr);
    // Updating a set invalidates command buffers that bind it, so the slot's recordings must not
    // be replayed.
    ++epoch;
  }

  std::uint32_t supported_samples(std::uint32_t requested) const {
    // The highest supported count that does not exceed the request: 6 gives 4 when the device has
    // it, else 2 or 1. Testing a bit against the count works because each flag equals its count.
    for (std::uint32_t n : {8u, 4u, 2u})
      if (n <= requested && (dev.physical.sample_counts & n)) return n;
    return 1;
  }

  void record_camera(Target& t, VkImage color, VkImageView color_view, const Camera& cam,
                     std::uint32_t cam_index, const Frame& frame, std::uint32_t& next_transform) {
    Viewport vp = cam.viewport.value_or(Viewport{0, 0, t.extent.width, t.extent.height});
    // Comes first, because the unsigned subtractions below would wrap around for an origin outside
    // the target.
    if (vp.x >= t.extent.width || vp.y >= t.extent.height) return;
    // Cuts the rectangle to the target: x 600 and width 400 on a target 800 wide leave a width of
    // 200.
    vp.width = std::min(vp.width, t.extent.width - vp.x);
    vp.height = std::min(vp.height, t.extent.height - vp.y);
    if (vp.width == 0 || vp.height == 0) return;
    const std::uint32_t samples = supported_samples(cam.msaa_samples);
    Attachments& att = attachments(t, samples);

    // The camera's transform leads from its own space to the world, so the inverse leads from the
    // world into view space.
    const glm::mat4 view = glm::inverse(cam.transform);
    const glm::mat4 projection = projection_matrix(cam.projection, static_cast<float>(vp.width),
                                                   static_cast<float>(vp.height));
    const glm::mat4 view_proj = projection * view;
    ViewUniform u{};
    u.view_proj = view_proj;
    // The fourth column of a transform is its translation, here the camera's place in the world.
    u.camera_position = glm::vec4(glm::vec3(cam.transform[3]), 1);
    if (cam.fog) {
      u.fog_color = cam.fog->color;
      // The shader gets 1 / span, so it need not divide: start 10 and end 60 give 0.02. An end not
      // beyond the start would divide by zero or turn negative, so factor and switch are set to 0
      // instead.
      const float span = cam.fog->end - cam.fog->start;
      u.fog_range = span > 0 ? glm::vec4{cam.fog->start, 1 / span, cam.fog->end, 1}
                             : glm::vec4{cam.fog->start, 0, cam.fog->end, 0};
    }
    u.ambient = glm::vec4(cam.lighting.ambient, 0);
    u.light_direction = glm::vec4(cam.lighting.direction, 0);
    u.light_color = glm::vec4(cam.lighting.color, 0);
    // By the camera's index in the frame and not its drawing order, so its offset, and with it its
    // recording, stays when the order changes.
    const VkDeviceSize view_offset = cam_index * view_stride;
    std::memcpy(static_cast<std::uint8_t*>(frame_slot->views.mapped) + view_offset, &u,
                sizeof(u));

    // Sort the visible items into the three draw passes.
    std::vector<Prepared>& opaque = lists[0];
    std::vector<Prepared>& mask = lists[1];
    std::vector<Prepared>& blend = lists[2];
    for (auto& list : lists) list.clear();
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
      const DrawItem& item = frame.items[i];
      if (!cam.layers.intersects(item.layers)) continue;
      // Same index as the item: resolve_items() filled `resolved` in the order of frame.items.
      const auto [mesh, mat] = resolved[i];
      // Leaves out items whose mesh or material could not be synced, and meshes without indices,
      // which would draw nothing.
      if (!mesh || !mat || mesh->buffers.now().index_count == 0) continue;
      // The third row of the view matrix times the item's origin: its z in view space without
      // transforming the rest. Only the origin counts, not the mesh's extent.
      const float z = glm::dot(glm::vec4(view[0][2], view[1][2], view[2][2], view[3][2]),
                               item.transform[3]);
      switch (mat->material.alpha_mode.kind) {
        case AlphaModeKind::Opaque:
          opaque.push_back({&item, mesh, mat, z});
          break;
        // Both cut holes and still write depth, so they share a list and need no sorting.
        case AlphaModeKind::Mask:
        case AlphaModeKind::AlphaToCoverage:
          mask.push_back({&item, mesh, mat, z});
          break;
        case AlphaModeKind::Blend:
        case AlphaModeKind::Add:
          blend.push_back({&item, mesh, mat, z});
          break;
      }
    }
    // Back to front: the most negative view-space z first.
    std::stable_sort(blend.begin(), blend.end(),
                     [](const Prepared& a, const Prepared& b) { return a.view_z < b.view_z; });

    // The draws, replayed from the last frame in this slot when nothing they name changed.
    draws.clear();
    for (std::uint32_t i = 0; i < lists.size(); ++i) {
      PassState& pass = passes[i];
      // A disabled pass adds no draws, so the list differs from the recorded one, and the camera
      // is recorded again without it.
      if (!pass.enabled) continue;
      const auto start = std::chrono::steady_clock::now();
      build_draws(lists[i], i, samples, t.format, cam.fog.has_value(), next_transform, draws);
      pass.last_cpu_time += std::chrono::steady_clock::now() - start;
    }
    // No clear colour means that the camera draws over what the target holds, such as the picture
    // of a camera before it.
    const bool keep = !cam.clear_color.has_value();
    if (frame_slot->cameras.size() <= cam_index) frame_slot->cameras.resize(cam_index + 1);
    CameraRecording& rec = frame_slot->cameras[cam_index];
    // Built after the draws, so it carries the epoch as this frame's syncing left it. The copy's
    // set is named only for a multisampled camera that keeps the picture, which makes
    // record_draws() draw that picture first.
    const CameraHeader header{t.format,
                              samples,
                              vp.x,
                              vp.y,
                              vp.width,
                              vp.height,
                              samples > 1 && keep ? t.copy_set : VK_NULL_HANDLE,
                              frame_slot->view_set,
                              static_cast<std::uint32_t>(view_offset),
                              epoch};
    if (!rec.valid || !(rec.header == header) || rec.draws != draws) {
      const auto start = std::chrono::steady_clock::now();
      rec.header = header;
      // Swapped rather than copied: the recording keeps the new list, and `draws` gets the old
      // one's memory to fill for the next camera.
      rec.draws.swap(draws);
      record_draws(rec);
      // Recording is shared by the passes; the first enabled one carries it.
      for (PassState& pass : passes)
        if (pass.enabled && pass.id != PassId::ViewHooks) {
          pass.last_cpu_time += std::chrono::steady_clock::now() - start;
          break;
        }
    }

    // Depth stays in the GENERAL layout, so it can be an attachment here and be read by game
    // passes without a transition.
    ensure_initialized(att.depth, VK_IMAGE_LAYOUT_GENERAL);
    if (samples > 1) {
      // Nothing is carried over in this image between cameras, so each starts from undefined
      // contents: they are cleared or covered by the copy.
      image_barrier(cmd, att.msaa_color.image, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT);
      if (keep) {
        // The multisampled attachment starts as a copy of what the target holds.
        memory_barrier(cmd);
        // Needed because the multisampled attachment cannot load from the single-sampled target.
        // The recording samples this copy at its start.
        copy_whole(color, t.copy.image, t.extent);
      }
    }
    // Lets writes by earlier cameras and by the copy above finish before this camera reads or
    // writes the same images.
    memory_barrier(cmd);

    VkRenderingAttachmentInfo color_att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    if (samples > 1) {
      color_att.imageView = att.msaa_color.view;
      color_att.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      color_att.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
      color_att.resolveImageView = color_view;
      color_att.resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
      // When the picture is kept, the recording's first draw supplies the contents, so loading
      // would be wasted.
      color_att.loadOp = keep ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_CLEAR;
      // Only the resolved result is kept; the samples themselves are not needed after the
      // rendering.
      color_att.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    } else {
      color_att.imageView = color_view;
      color_att.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      color_att.loadOp = keep ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
      color_att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    if (cam.clear_color) {
      const glm::vec4 c = *cam.clear_color;
      // The clear's alpha is fixed at 1, whatever the camera's colour says.
      color_att.clearValue.color = {{c.r, c.g, c.b, 1.0f}};
    }
    VkRenderingAttachmentInfo depth_att{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    depth_att.imageView = att.depth.view;
    depth_att.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    depth_att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Stored although the camera is done with it, because game passes get the depth image.
    depth_att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // With reversed depth 0 is the far end, so anything drawn in range passes the first test.
    depth_att.clearValue.depthStencil = {0.0f, 0};
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    // Declares that the draws come from a secondary buffer; with this flag no draw may be recorded
    // directly between begin and end.
    ri.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
    ri.renderArea = {{static_cast<std::int32_t>(vp.x), static_cast<std::int32_t>(vp.y)},
                     {vp.width, vp.height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &color_att;
    ri.pDepthAttachment = &depth_att;
    vkCmdBeginRendering(cmd, &ri);
    vkCmdExecuteCommands(cmd, 1, &rec.cmd);
    vkCmdEndRendering(cmd);

    PassState& hook_pass = passes[static_cast<std::size_t>(PassId::ViewHooks)];
    if (!hook_pass.enabled || cam.view_hooks.empty()) return;
    const auto start = std::chrono::steady_clock::now();
    for (ViewHookId id : cam.view_hooks) {
      // draw() in the plugin drops unknown ids beforehand; a frame given directly to the renderer
      // has to list ids that add_pass() returned.
      if (id.index >= game_passes.size())
        gw::base::fatal(fmt::format("view hook {} does not exist", id.index));
      // Each pass gets a fresh copy of the colour, so the second sees what the first drew, and a
      // pass can sample the copy while it writes the target. The barriers order the earlier
      // drawing, the copy and the pass.
      memory_barrier(cmd);
      copy_whole(color, t.copy.image, t.extent);
      memory_barrier(cmd);
      ViewContext ctx;
      ctx.device = d;
      ctx.gpu = &dev;
      ctx.cmd = cmd;
      ctx.extent = t.extent;
      ctx.viewport = vp;
      ctx.color_format = t.format;
      ctx.color = color;
      ctx.color_view = color_view;
      ctx.color_copy = t.copy.image;
      ctx.color_copy_view = t.copy.view;
      ctx.depth = att.depth.image;
      ctx.depth_view = att.depth.view;
      ctx.depth_samples = sample_bits(samples);
      ctx.view = view;
      ctx.projection = projection;
      ctx.view_proj = view_proj;
      // Points into the frame being rendered, so a pass may use it during its record call and not
      // keep it.
      ctx.camera = &cam;
      if (const GamePass& pass = game_passes[id.index]; pass.record) pass.record(*pass_device, ctx);
      memory_barrier(cmd);
    }
    // CPU time of recording, summed over the cameras of the frame; it says nothing about GPU time.
    hook_pass.last_cpu_time += std::chrono::steady_clock::now() - start;
  }

  // Records a copy of the colour image into a mapped buffer of 4 bytes per pixel, 1920000 bytes
  // for 800x600. The bytes are ready once the slot's fence has signalled, so the callback waits in
  // the slot until wait_slot() runs it.
  void queue_readback(Target& t, VkImage color, ScreenshotCallback callback) {
    Readback r;
    r.width = t.extent.width;
    r.height = t.extent.height;
    r.format = t.pixel_format;
    r.callback = std::move(callback);
    r.buffer = create_buffer(std::size_t{r.width} * r.height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    memory_barrier(cmd);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {r.width, r.height, 1};
    vkCmdCopyImageToBuffer(cmd, color, VK_IMAGE_LAYOUT_GENERAL, r.buffer.buffer, 1, &region);
    memory_barrier(cmd);
    frame_slot->readbacks.push_back(std::move(r));
  }

  // The GPU copies of every item's mesh and material, made or brought up to date once a frame
  // (null when the item cannot be drawn).
  void resolve_items(const Frame& frame, const AssetStores& stores) {
    // Every item is resolved once here, before any camera, so cameras that see the same item share
    // the result. The pointers lead into deques, which may grow later in the frame without moving
    // their entries.
    resolved.resize(frame.items.size());
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
      const DrawItem& item = frame.items[i];
      GpuMesh* mesh = sync_mesh(stores.meshes, item.mesh);
      GpuMaterial* material = sync_material(stores, item.material);
      // What this frame reads is not rewritten in place until it has finished.
      if (mesh) mesh->buffers.mark_used(frame_slot->serial);
      if (material) material->sets.mark_used(frame_slot->serial);
      resolved[i] = {mesh, material};
    }
  }

  // The GPU copy of a store image for a game pass, brought up to date as materials' are.
  std::optional<StoreImage> store_image(const ImageHandle& h) {
    // Works only during a frame, because the upload is recorded into that frame's commands and the
    // stores are borrowed from render().
    if (!recording_stores)
      gw::base::fatal("a store image was asked for while no frame is recorded");
    if (!recording_stores->images.get(h)) return std::nullopt;
    const GpuTexture& g = sync_texture(recording_stores->images, h);
    // sync_texture() answers with the white texture for an image it cannot use; a pass is told
    // that there is none instead.
    if (&g == &white) return std::nullopt;
    return StoreImage{g.image.view, g.sampler, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      g.image.extent};
  }

  // Lends the stores to store_image() for the length of this call. The pointer is cleared
  // afterwards, as it refers to the caller's object.
  void render(const Frame& frame, const AssetStores& stores, TargetId id) {
    recording_stores = &stores;
    render_with_stores(frame, stores, id);
    recording_stores = nullptr;
  }

  void render_with_stores(const Frame& frame, const AssetStores& stores, TargetId id) {
    Target& t = target(id);
    // Before begin(), since the rebuild waits for the device and destroys the target's images,
    // which must not happen with a frame half recorded.
    if (t.window && t.dirty) {
      auto built = build_swapchain(t);
      if (!built)
        gw::base::fatal(fmt::format("swapchain rebuild failed: {}", to_string(built.error())));
    }
    // Nothing is begun or submitted, and screenshots asked for stay queued in the target until a
    // frame is drawn.
    if (t.extent.width == 0 || t.extent.height == 0) return;  // minimised window
    begin();
    prune(stores);
    resolve_items(frame, stores);
    // Reset once per frame, because each camera adds its share.
    for (auto& p : passes) p.last_cpu_time = std::chrono::nanoseconds{0};

    VkImage color = t.offscreen.image;
    VkImageView color_view = t.offscreen.view;
    std::uint32_t image_index = 0;
    VkSemaphore acquired = VK_NULL_HANDLE;
    if (t.window) {
      // The slot's position gives the semaphore. It can be used again because begin() has waited
      // for the frame that waited on it last.
      acquired = t.acquired[static_cast<std::size_t>(frame_slot - slots.data())];
      const VkResult r = vkAcquireNextImageKHR(d, t.swapchain, UINT64_MAX, acquired,
                                               VK_NULL_HANDLE, &image_index);
      if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        // The uploads recorded so far still run; the fence then covers what this frame retired.
        submit();
        // No image was acquired, so the semaphore stays unsignalled, and nothing waits on it or is
        // presented. Screenshots stay queued for a later frame, which rebuilds the swapchain
        // first.
        t.dirty = true;
        return;
      }
      // A suboptimal swapchain still gives an image and signals the semaphore, so this frame is
      // drawn and the next one rebuilds.
      if (r == VK_SUBOPTIMAL_KHR)
        t.dirty = true;
      else
        vk_check(r, "vkAcquireNextImageKHR");
      color = t.images[image_index];
      color_view = t.views[image_index];
      // A window image's earlier contents are not kept from frame to frame.
      image_barrier(cmd, color, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
                    VK_IMAGE_ASPECT_COLOR_BIT);
    } else {
      ensure_initialized(t.offscreen, VK_IMAGE_LAYOUT_GENERAL);
    }
    ensure_initialized(t.copy, VK_IMAGE_LAYOUT_GENERAL);

    std::vector<std::uint32_t> order;
    // Sorts indices rather than cameras, as the index decides a camera's uniform offset and
    // recording. The sort below is stable, so cameras of equal order draw as listed.
    for (std::uint32_t i = 0; i < frame.cameras.size(); ++i)
      if (frame.cameras[i].active) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return frame.cameras[a].order < frame.cameras[b].order;
    });
    ensure_frame_buffers(frame.cameras.size(), frame.items.size());
    // Shared by all cameras, so that each one's transforms follow those of the camera before.
    std::uint32_t next_transform = 0;
    for (std::uint32_t i : order)
      record_camera(t, color, color_view, frame.cameras[i], i, frame, next_transform);

    // After the last camera and before the image changes to the present layout, so a screenshot
    // shows the finished picture.
    for (auto& cb : t.screenshots) queue_readback(t, color, std::move(cb));
    t.screenshots.clear();

    if (t.window) {
      image_barrier(cmd, color, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                    VK_IMAGE_ASPECT_COLOR_BIT);
      // Waits for the acquired image and signals the semaphore of that image, which the present
      // below waits for.
      submit(acquired, t.rendered[image_index]);
      VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      present.waitSemaphoreCount = 1;
      present.pWaitSemaphores = &t.rendered[image_index];
      present.swapchainCount = 1;
      present.pSwapchains = &t.swapchain;
      present.pImageIndices = &image_index;
      const VkResult r = vkQueuePresentKHR(dev.queue, &present);
      // The frame itself has been submitted by now, so a stale swapchain only asks for a rebuild
      // on the next render().
      if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR)
        t.dirty = true;
      else
        vk_check(r, "vkQueuePresentKHR");
    } else {
      submit();
    }
  }
};

Renderer::Renderer(Device device) : impl_(std::make_unique<Impl>(device)) {
  // Filled in here because it needs the finished Renderer, which Impl does not know of. add_pass()
  // and the teardown at shutdown both use it.
  impl_->pass_device.emplace(*this);
}
Renderer::~Renderer() = default;

// Sets up instance and device without a surface, for offscreen targets. On a failure the instance
// is destroyed here; on success the Renderer takes the device over and destroys it at shutdown.
std::expected<std::unique_ptr<Renderer>, std::string> Renderer::create_headless() {
  auto instance = InstanceBuilder{}.build();
  if (!instance) return std::unexpected("instance: " + to_string(instance.error()));
  auto physical = PhysicalDeviceSelector{instance->handle}.select();
  if (!physical) {
    destroy(*instance);
    return std::unexpected("device selection: " + to_string(physical.error()));
  }
  auto device = DeviceBuilder{*instance, *physical}.build();
  if (!device) {
    destroy(*instance);
    return std::unexpected("device: " + to_string(device.error()));
  }
  return std::make_unique<Renderer>(*device);
}

const Device& Renderer::device() const { return impl_->dev; }

TargetId Renderer::create_offscreen(std::uint32_t width, std::uint32_t height, PixelFormat format) {
  // An image needs at least one pixel each way. Unlike a window, an offscreen target has no
  // minimised state, so 0 is an error by the caller.
  if (width == 0 || height == 0)
    gw::base::fatal(fmt::format("offscreen target of {}x{} pixels", width, height));
  Target t;
  t.alive = true;
  t.extent = {width, height};
  t.pixel_format = format;
  t.format = vk_format(format);
  impl_->create_target_images(t);
  impl_->targets.push_back(std::move(t));
  return TargetId{static_cast<std::uint32_t>(impl_->targets.size() - 1)};
}

// Takes over the surface in every case: it is destroyed here when the device lacks the swapchain
// extension, by destroy_target_objects() when the swapchain cannot be made, and otherwise with the
// target.
std::expected<TargetId, SetupError<SwapchainError>> Renderer::create_window_target(
    VkSurfaceKHR surface, std::uint32_t width, std::uint32_t height, bool vsync) {
  if (!impl_->dev.swapchain) {
    vkDestroySurfaceKHR(impl_->dev.instance, surface, nullptr);
    return std::unexpected(SetupError<SwapchainError>{SwapchainError::ExtensionMissing, VK_SUCCESS,
                                                      VK_KHR_SWAPCHAIN_EXTENSION_NAME});
  }
  Target t;
  t.alive = true;
  t.window = true;
  t.surface = surface;
  t.requested = {width, height};
  t.vsync = vsync;
  VkSemaphoreCreateInfo s{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  // One for each possible slot, also while one frame is in flight, so set_frames_in_flight() can
  // raise the count later.
  for (VkSemaphore& sem : t.acquired)
    vk_check(vkCreateSemaphore(impl_->d, &s, nullptr, &sem), "vkCreateSemaphore");
  // A size of 0 is not an error: the result is false, and the target exists without a swapchain
  // until it is given a size.
  auto built = impl_->build_swapchain(t);
  if (!built) {
    impl_->destroy_target_objects(t);
    return std::unexpected(built.error());
  }
  impl_->targets.push_back(std::move(t));
  return TargetId{static_cast<std::uint32_t>(impl_->targets.size() - 1)};
}

void Renderer::configure_window_target(TargetId id, std::uint32_t width, std::uint32_t height,
                                       bool vsync) {
  Target& t = impl_->target(id);
  // An offscreen target has a fixed size, so the call does nothing for it.
  if (!t.window) return;
  if (t.requested.width != width || t.requested.height != height || t.vsync != vsync) {
    t.requested = {width, height};
    t.vsync = vsync;
    // Only marks the target. The rebuild waits for the next render(), so several changes in
    // between cost one rebuild.
    t.dirty = true;
  }
}

void Renderer::destroy_target(TargetId id) {
  Target& t = impl_->target(id);
  // Waits for all frames, because the target's objects are destroyed at once and not retired.
  finish();
  impl_->destroy_target_objects(t);
}

VkExtent2D Renderer::target_extent(TargetId id) const { return impl_->target(id).extent; }

ViewHookId Renderer::register_view_hook(ViewHook hook) {
  // A plain hook becomes a pass with only a record function, so both kinds share one list and one
  // range of ids.
  return add_pass(GamePass{"view_hook", {},
                           [hook = std::move(hook)](PassDevice&, const ViewContext& ctx) {
                             hook(ctx);
                           },
                           {}});
}

ViewHookId Renderer::add_pass(GamePass pass) { return impl_->add_pass(std::move(pass)); }

// From here on PassDevice only forwards to Impl, which owns what a pass creates and frees it at
// shutdown. The calls for frame data, frame sets and store images need a frame being recorded.
VkDevice PassDevice::device() const { return renderer_.impl_->d; }
const Device& PassDevice::gpu() const { return renderer_.impl_->dev; }
VkDescriptorSetLayout PassDevice::set_layout(
    const std::string& label, std::span<const VkDescriptorSetLayoutBinding> bindings) {
  return renderer_.impl_->pass_set_layout(label, bindings);
}
PassPipeline PassDevice::pipeline(const PassPipelineDesc& desc) {
  return renderer_.impl_->pass_pipeline(desc);
}
VkSampler PassDevice::sampler(const std::string& label, Filter filter) {
  return renderer_.impl_->pass_sampler(label, filter);
}
PassImage PassDevice::image(const std::string& label, VkExtent2D extent, VkFormat format,
                            VkImageUsageFlags usage) {
  return renderer_.impl_->pass_image(label, extent, format, usage);
}
FrameSlice PassDevice::frame_data(std::span<const std::uint8_t> bytes) {
  return renderer_.impl_->frame_data(bytes);
}
VkDescriptorSet PassDevice::frame_set(VkDescriptorSetLayout layout) {
  return renderer_.impl_->frame_set(layout);
}
std::optional<StoreImage> PassDevice::store_image(const ImageHandle& image) {
  return renderer_.impl_->store_image(image);
}

void Renderer::request_screenshot(TargetId id, ScreenshotCallback callback) {
  // Waits in the target until a frame of it is recorded, and from then on in that frame's slot
  // until the GPU is done.
  impl_->target(id).screenshots.push_back(std::move(callback));
}

void Renderer::render(const Frame& frame, const AssetStores& stores, TargetId target) {
  impl_->render(frame, stores, target);
}

// Returns when the GPU has finished every submitted frame. Pending screenshot callbacks run inside
// this call, on the calling thread.
void Renderer::finish() { impl_->wait_all(); }

void Renderer::set_frames_in_flight(std::uint32_t frames) { impl_->set_frames_in_flight(frames); }
std::uint32_t Renderer::frames_in_flight() const { return impl_->frames_in_flight; }

// Reads back what an offscreen target holds now, in a small frame of its own, and waits for it. A
// window target gives an empty result, as its images are not kept after presenting.
std::vector<std::uint8_t> Renderer::read_pixels(TargetId id) {
  Target& t = impl_->target(id);
  std::vector<std::uint8_t> out;
  if (t.window || t.extent.width == 0) return out;
  impl_->begin();
  impl_->ensure_initialized(t.offscreen, VK_IMAGE_LAYOUT_GENERAL);
  // The callback writes to a local by reference, which holds because submit_and_wait() runs it
  // before this function returns.
  impl_->queue_readback(t, t.offscreen.image,
                        [&out](std::span<const std::uint8_t> bytes, std::uint32_t, std::uint32_t,
                               PixelFormat) { out.assign(bytes.begin(), bytes.end()); });
  impl_->submit_and_wait();
  return out;
}

// A view of the renderer's own array and not a copy: changes made through it, such as to
// `enabled`, act on the next frame.
std::span<PassState> Renderer::passes() { return impl_->passes; }

RenderStats Renderer::stats() const { return impl_->stats; }

void Renderer::set_pass_enabled(PassId pass, bool enabled) {
  impl_->passes[static_cast<std::size_t>(pass)].enabled = enabled;
}

std::uint32_t Renderer::supported_samples(std::uint32_t requested) const {
  return impl_->supported_samples(requested);
}

}  // namespace gw::engine::render
