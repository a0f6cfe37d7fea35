// libs/engine/render/device.hpp: Vulkan setup in builder steps (instance, physical device,
// logical device), each step with its own error enum and the failing VkResult beside it.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace gw::engine::render {

/// The enumerator name of a result, e.g. "VK_ERROR_DEVICE_LOST".
std::string_view result_name(VkResult result);

/// Ends the program through gw::base::fatal with "<what> failed: <result name>" unless `result`
/// is VK_SUCCESS. For calls whose failure leaves nothing sensible to do.
void vk_check(VkResult result, std::string_view what,
              const std::source_location& where = std::source_location::current());

enum class InstanceError : std::uint8_t {
  VulkanTooOld,
  ExtensionMissing,
  CreateFailed,
  LayerMissing,
  Count
};
enum class DeviceSelectError : std::uint8_t { EnumerateFailed, NoDevice, NoSuitableDevice, Count };
enum class DeviceError : std::uint8_t { CreateFailed, Count };

std::string_view name(InstanceError e);
std::string_view name(DeviceSelectError e);
std::string_view name(DeviceError e);

/// A failed setup step: what went wrong, the VkResult (VK_SUCCESS when none was involved) and a
/// detail such as the missing extension's name.
template <class E>
struct SetupError {
  E kind;
  VkResult result = VK_SUCCESS;
  std::string detail;
};

/// "<kind name>[: detail][ (VK_…)]", e.g. "ExtensionMissing: VK_KHR_surface".
template <class E>
std::string to_string(const SetupError<E>& e) {
  std::string s(name(e.kind));
  if (!e.detail.empty()) s += ": " + e.detail;
  if (e.result != VK_SUCCESS) {
    s += " (";
    s += result_name(e.result);
    s += ")";
  }
  return s;
}

struct Instance {
  VkInstance handle = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;  ///< with validation only
};

/// The environment variable that turns validation on for every instance the program builds
/// ("1"); the test programs of the GPU and the window set it.
inline constexpr char VALIDATION_VARIABLE[] = "GW_VULKAN_VALIDATION";
inline constexpr char VALIDATION_LAYER[] = "VK_LAYER_KHRONOS_validation";

/// Whether GW_VULKAN_VALIDATION asks for validation.
bool validation_requested();

/// Warnings and errors the validation layer reported in this process so far (each is also
/// logged as an error). Test programs fail when it is not zero at their end.
std::uint64_t validation_message_count();
/// The text of the first such message ("" while there is none).
std::string first_validation_message();

/// Step 1: a Vulkan 1.3 instance with the extensions the window layer needs (for a surface).
/// With `validation` the Khronos validation layer is on and a debug messenger counts and logs
/// its warnings and errors; a missing layer is `LayerMissing`.
struct InstanceBuilder {
  std::string app_name = "gw";
  std::vector<std::string> extensions;
  bool validation = validation_requested();
  std::expected<Instance, SetupError<InstanceError>> build() const;
};

/// Destroys an instance that has no device yet (its messenger too).
void destroy(Instance& instance);

struct PhysicalDevice {
  VkPhysicalDevice handle = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkPhysicalDeviceProperties properties{};
  VkSampleCountFlags sample_counts = VK_SAMPLE_COUNT_1_BIT;  ///< colour and depth both
};

/// Step 2: a Vulkan 1.3 device with dynamic rendering, synchronization2 and a graphics queue
/// (that can present to `surface` when given). Prefers a discrete GPU, then integrated, virtual,
/// and the software driver last.
struct PhysicalDeviceSelector {
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  std::expected<PhysicalDevice, SetupError<DeviceSelectError>> select() const;
};

struct Device {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  PhysicalDevice physical;
  VkDevice handle = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  bool anisotropy = false;
  bool swapchain = false;  ///< VK_KHR_swapchain enabled
};

/// Step 3: the logical device and its one graphics queue.
struct DeviceBuilder {
  Instance instance;
  PhysicalDevice physical;
  bool swapchain = false;
  std::expected<Device, SetupError<DeviceError>> build() const;
};

/// Destroys the device and the instance (and its messenger).
void destroy(Device& device);

/// The memory type index with `bits` allowed and `flags` set; fatal when none.
std::uint32_t memory_type(const Device& device, std::uint32_t bits, VkMemoryPropertyFlags flags);

}  // namespace gw::engine::render
