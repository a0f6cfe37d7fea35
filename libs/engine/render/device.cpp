// libs/engine/render/device.cpp: instance, physical-device choice and logical device.
#include "engine/render/device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/fault.hpp"
#include "base/log.hpp"

namespace gw::engine::render {

// Brings Vulkan up in three steps that feed each other: an instance, then the best-ranked physical
// device, then a logical device with one queue. Each step returns either its result or a
// SetupError holding a kind, the VkResult and a detail. A built Device carries the instance and
// messenger handles along, so destroying the Device ends everything in reverse order. Validation
// messages from any instance land in one mutex-guarded record, which the count and first-message
// functions read. The small helpers turn VkResult and error values into text or stop the program.
std::string_view result_name(VkResult result) {
  switch (result) {
// Stringizes the enumerator itself, so the text cannot differ from the case label, and the
// returned view points at a literal that lives as long as the program.
#define GW_RESULT(r) \
  case r:            \
    return #r;
    GW_RESULT(VK_SUCCESS)
    GW_RESULT(VK_NOT_READY)
    GW_RESULT(VK_TIMEOUT)
    GW_RESULT(VK_EVENT_SET)
    GW_RESULT(VK_EVENT_RESET)
    GW_RESULT(VK_INCOMPLETE)
    GW_RESULT(VK_ERROR_OUT_OF_HOST_MEMORY)
    GW_RESULT(VK_ERROR_OUT_OF_DEVICE_MEMORY)
    GW_RESULT(VK_ERROR_INITIALIZATION_FAILED)
    GW_RESULT(VK_ERROR_DEVICE_LOST)
    GW_RESULT(VK_ERROR_MEMORY_MAP_FAILED)
    GW_RESULT(VK_ERROR_LAYER_NOT_PRESENT)
    GW_RESULT(VK_ERROR_EXTENSION_NOT_PRESENT)
    GW_RESULT(VK_ERROR_FEATURE_NOT_PRESENT)
    GW_RESULT(VK_ERROR_INCOMPATIBLE_DRIVER)
    GW_RESULT(VK_ERROR_TOO_MANY_OBJECTS)
    GW_RESULT(VK_ERROR_FORMAT_NOT_SUPPORTED)
    GW_RESULT(VK_ERROR_FRAGMENTED_POOL)
    GW_RESULT(VK_ERROR_UNKNOWN)
    GW_RESULT(VK_ERROR_OUT_OF_POOL_MEMORY)
    GW_RESULT(VK_ERROR_INVALID_EXTERNAL_HANDLE)
    GW_RESULT(VK_ERROR_FRAGMENTATION)
    GW_RESULT(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS)
    GW_RESULT(VK_PIPELINE_COMPILE_REQUIRED)
    GW_RESULT(VK_ERROR_SURFACE_LOST_KHR)
    GW_RESULT(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
    GW_RESULT(VK_SUBOPTIMAL_KHR)
    GW_RESULT(VK_ERROR_OUT_OF_DATE_KHR)
    GW_RESULT(VK_ERROR_INCOMPATIBLE_DISPLAY_KHR)
    GW_RESULT(VK_ERROR_VALIDATION_FAILED_EXT)
    GW_RESULT(VK_ERROR_INVALID_SHADER_NV)
#undef GW_RESULT
    default:
      // Reached by any code not listed above; the number itself is not kept in the text.
      return "VK_RESULT_UNKNOWN";
  }
}

// Anything but VK_SUCCESS is fatal, including positive codes such as VK_INCOMPLETE or
// VK_SUBOPTIMAL_KHR, so calls that may return those need their own handling. `where` is passed on
// so that the report can point at the caller instead of this function.
void vk_check(VkResult result, std::string_view what, const std::source_location& where) {
  if (result != VK_SUCCESS)
    gw::base::fatal(fmt::format("{} failed: {}", what, result_name(result)), where);
}

namespace {
constexpr std::string_view INSTANCE_ERROR_NAMES[] = {"VulkanTooOld", "ExtensionMissing",
                                                     "CreateFailed", "LayerMissing"};
// The tables are indexed by enumerator value. The assert catches an enumerator added without a
// name, but not names in the wrong order, so keep both lists in the same order.
static_assert(std::size(INSTANCE_ERROR_NAMES) == static_cast<std::size_t>(InstanceError::Count));
constexpr std::string_view SELECT_ERROR_NAMES[] = {"EnumerateFailed", "NoDevice",
                                                   "NoSuitableDevice"};
static_assert(std::size(SELECT_ERROR_NAMES) == static_cast<std::size_t>(DeviceSelectError::Count));
constexpr std::string_view DEVICE_ERROR_NAMES[] = {"CreateFailed"};
static_assert(std::size(DEVICE_ERROR_NAMES) == static_cast<std::size_t>(DeviceError::Count));

// The debug messenger's tally: one for the process, since test programs judge the whole run.
// The layer may call from any thread that calls into Vulkan.
struct ValidationRecord {
  std::mutex mutex;
  std::uint64_t count = 0;
  std::string first;
};
// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
ValidationRecord& validation_record() {
  static ValidationRecord record;
  return record;
}

// Logs first and takes the lock only for the tally, so threads do not wait on each other's logging
// here. After messages A, B and C the count is 3 and `first` is still A.
VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(
    VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  const std::string text = data && data->pMessage ? data->pMessage : "(no text)";
  spdlog::error("vulkan validation: {}", text);
  ValidationRecord& r = validation_record();
  std::lock_guard lock(r.mutex);
  if (r.count++ == 0) r.first = text;
  // VK_FALSE lets the Vulkan call that triggered the message go on; VK_TRUE would ask the layer to
  // abort it.
  return VK_FALSE;
}

// Shared by the messenger that lives as long as the instance and by the create-info chain in
// InstanceBuilder::build, so both filter alike and report to the same callback.
VkDebugUtilsMessengerCreateInfoEXT messenger_info() {
  VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Performance advice is left out: images stay in the general layout on purpose (view hooks and
  // passes read and write them between the renderer's own steps).
  info.messageType =
      VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  info.pfnUserCallback = on_validation_message;
  return info;
}

// The function belongs to an extension, so its address is looked up through the instance, which
// must still be alive here. Null handles are skipped, which covers instances built without
// validation.
void destroy_messenger(VkInstance instance, VkDebugUtilsMessengerEXT messenger) {
  if (!instance || !messenger) return;
  const auto fn = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
      vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
  if (fn) fn(instance, messenger, nullptr);
}
}  // namespace

// Only the exact text "1" counts; unset, "0" and "true" all leave validation off. InstanceBuilder
// reads this when it is constructed, so a later change to the environment does not affect an
// existing builder.
bool validation_requested() {
  const char* v = std::getenv(VALIDATION_VARIABLE);
  return v != nullptr && std::string_view(v) == "1";
}

std::uint64_t validation_message_count() {
  ValidationRecord& r = validation_record();
  std::lock_guard lock(r.mutex);
  return r.count;
}

// Returns a copy made under the lock, since another thread may write the string while the caller
// uses it.
std::string first_validation_message() {
  ValidationRecord& r = validation_record();
  std::lock_guard lock(r.mutex);
  return r.first;
}

// The messenger is a child of the instance and has to go first. Resetting the struct to null
// handles makes a second call do nothing.
void destroy(Instance& instance) {
  destroy_messenger(instance.handle, instance.messenger);
  if (instance.handle) vkDestroyInstance(instance.handle, nullptr);
  instance = Instance{};
}

// The enumerator is used directly as an index, so `Count` is not a valid argument to these
// overloads.
std::string_view name(InstanceError e) { return INSTANCE_ERROR_NAMES[static_cast<std::size_t>(e)]; }
std::string_view name(DeviceSelectError e) {
  return SELECT_ERROR_NAMES[static_cast<std::size_t>(e)];
}
std::string_view name(DeviceError e) { return DEVICE_ERROR_NAMES[static_cast<std::size_t>(e)]; }

std::expected<Instance, SetupError<InstanceError>> InstanceBuilder::build() const {
  using Err = SetupError<InstanceError>;
  std::uint32_t version = VK_API_VERSION_1_0;
  const VkResult vr = vkEnumerateInstanceVersion(&version);
  if (vr != VK_SUCCESS)
    return std::unexpected(
        Err{InstanceError::CreateFailed, vr, "cannot read the loader's version"});
  // Versions are packed with the major number above the minor and the patch lowest, so a plain
  // comparison orders them. A 1.2 loader is refused whatever its patch number, and any 1.3 patch
  // passes.
  if (version < VK_API_VERSION_1_3)
    return std::unexpected(
        Err{InstanceError::VulkanTooOld, VK_SUCCESS,
            fmt::format("loader offers {}.{}, 1.3 is needed", VK_API_VERSION_MAJOR(version),
                        VK_API_VERSION_MINOR(version))});
  std::uint32_t count = 0;
  // The first call asks for the count, the second fills the array. The list may change between the
  // two: VK_INCOMPLETE still leaves usable entries, and the later resize drops slots that were not
  // written.
  VkResult r = vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> available(count);
  if (r == VK_SUCCESS)
    r = vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
  if (r != VK_SUCCESS && r != VK_INCOMPLETE)
    return std::unexpected(Err{InstanceError::CreateFailed, r, "cannot list instance extensions"});
  available.resize(count);
  std::vector<const char*> names;
  const auto offered = [&](std::string_view e) {
    return std::any_of(available.begin(), available.end(),
                       [&](const auto& p) { return e == p.extensionName; });
  };
  // Stops at the first extension the loader lacks and names it in the detail. The stored pointers
  // refer to strings in `extensions`, which stay put until the instance is created.
  for (const std::string& e : extensions) {
    if (!offered(e)) return std::unexpected(Err{InstanceError::ExtensionMissing, VK_SUCCESS, e});
    names.push_back(e.c_str());
  }
  // `layer` and `debug` are declared outside the `if` because the create info points at them until
  // vkCreateInstance returns.
  const char* layer = VALIDATION_LAYER;
  VkDebugUtilsMessengerCreateInfoEXT debug = messenger_info();
  if (validation) {
    std::uint32_t layer_count = 0;
    r = vkEnumerateInstanceLayerProperties(&layer_count, nullptr);
    std::vector<VkLayerProperties> layers(layer_count);
    if (r == VK_SUCCESS) r = vkEnumerateInstanceLayerProperties(&layer_count, layers.data());
    if (r != VK_SUCCESS && r != VK_INCOMPLETE)
      return std::unexpected(Err{InstanceError::CreateFailed, r, "cannot list instance layers"});
    layers.resize(layer_count);
    const bool found = std::any_of(layers.begin(), layers.end(), [&](const auto& p) {
      return std::string_view(VALIDATION_LAYER) == p.layerName;
    });
    if (!found)
      return std::unexpected(Err{InstanceError::LayerMissing, VK_SUCCESS, VALIDATION_LAYER});
    // The debug extension comes with the layer even where the loader alone lacks it.
    names.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = app_name.c_str();
  app.pEngineName = "gw-engine";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = static_cast<std::uint32_t>(names.size());
  info.ppEnabledExtensionNames = names.data();
  if (validation) {
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &layer;
    // The messenger object can only exist between instance creation and destruction, so this
    // chained copy covers those two calls.
    info.pNext = &debug;  // also reports on creating and destroying the instance
  }
  Instance out;
  r = vkCreateInstance(&info, nullptr, &out.handle);
  if (r != VK_SUCCESS) return std::unexpected(Err{InstanceError::CreateFailed, r, {}});
  if (validation) {
    const auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(out.handle, "vkCreateDebugUtilsMessengerEXT"));
    // A missing entry point is turned into an error code, so both ways of failing share the
    // clean-up below.
    r = create ? create(out.handle, &debug, nullptr, &out.messenger)
               : VK_ERROR_EXTENSION_NOT_PRESENT;
    if (r != VK_SUCCESS) {
      // The instance already exists at this point and the caller never receives it on failure, so
      // it is destroyed here.
      destroy(out);
      return std::unexpected(
          Err{InstanceError::CreateFailed, r, "cannot create the debug messenger"});
    }
  }
  return out;
}

namespace {

// Unlisted types rank 1, above a software driver at 0 but below every known kind of GPU.
int type_rank(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return 0;
    default:
      return 1;
  }
}

}  // namespace

std::expected<PhysicalDevice, SetupError<DeviceSelectError>> PhysicalDeviceSelector::select()
    const {
  using Err = SetupError<DeviceSelectError>;
  std::uint32_t count = 0;
  VkResult r = vkEnumeratePhysicalDevices(instance, &count, nullptr);
  if (r != VK_SUCCESS) return std::unexpected(Err{DeviceSelectError::EnumerateFailed, r, {}});
  if (count == 0) return std::unexpected(Err{DeviceSelectError::NoDevice, VK_SUCCESS, {}});
  std::vector<VkPhysicalDevice> devices(count);
  r = vkEnumeratePhysicalDevices(instance, &count, devices.data());
  if (r != VK_SUCCESS && r != VK_INCOMPLETE)
    return std::unexpected(Err{DeviceSelectError::EnumerateFailed, r, {}});
  devices.resize(count);

  std::optional<PhysicalDevice> best;
  // Starts below the lowest rank, so a CPU device with rank 0 is still chosen when nothing better
  // qualifies.
  int best_rank = -1;
  std::string rejected;
  for (VkPhysicalDevice d : devices) {
    PhysicalDevice pd;
    pd.handle = d;
    vkGetPhysicalDeviceProperties(d, &pd.properties);
    const std::string dev_name = pd.properties.deviceName;
    // Collects one reason per refused device, such as "A: Vulkan 1.3 missing; B: no graphics
    // queue", which becomes the error detail if none is left.
    const auto reject = [&](std::string_view why) {
      rejected += fmt::format("{}{}: {}", rejected.empty() ? "" : "; ", dev_name, why);
    };
    // Has to come before the feature query, because the 1.3 feature structure chained there is
    // only defined for devices of that version.
    if (pd.properties.apiVersion < VK_API_VERSION_1_3) {
      reject("Vulkan 1.3 missing");
      continue;
    }
    VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    f2.pNext = &f13;
    vkGetPhysicalDeviceFeatures2(d, &f2);
    if (!f13.dynamicRendering || !f13.synchronization2) {
      reject("dynamic rendering or synchronization2 missing");
      continue;
    }
    std::uint32_t qcount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &qcount, nullptr);
    std::vector<VkQueueFamilyProperties> families(qcount);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &qcount, families.data());
    std::optional<std::uint32_t> family;
    // Takes the first family that fits. Graphics and presenting must come from the same family,
    // since DeviceBuilder creates just one queue. A failed support query counts as unable to
    // present.
    for (std::uint32_t i = 0; i < qcount && !family; ++i) {
      if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      if (surface != VK_NULL_HANDLE) {
        VkBool32 present = VK_FALSE;
        if (vkGetPhysicalDeviceSurfaceSupportKHR(d, i, surface, &present) != VK_SUCCESS || !present)
          continue;
      }
      family = i;
    }
    if (!family) {
      reject(surface ? "no graphics queue that presents" : "no graphics queue");
      continue;
    }
    pd.queue_family = *family;
    // Each bit is a sample count, so the AND keeps counts that work for colour and depth, both as
    // attachments and as sampled images. For example 0xF and 0x7 leave 0x7: 1, 2 or 4 samples.
    pd.sample_counts = pd.properties.limits.framebufferColorSampleCounts &
                       pd.properties.limits.framebufferDepthSampleCounts &
                       pd.properties.limits.sampledImageColorSampleCounts &
                       pd.properties.limits.sampledImageDepthSampleCounts;
    const int rank = type_rank(pd.properties.deviceType);
    // The strict comparison keeps the earlier device on a tie: ranks 3, 4, 4 select the second
    // one.
    if (rank > best_rank) {
      best = pd;
      best_rank = rank;
    }
  }
  if (!best) return std::unexpected(Err{DeviceSelectError::NoSuitableDevice, VK_SUCCESS, rejected});
  SPDLOG_INFO("render: using {}", best->properties.deviceName);
  return *best;
}

// Relies on the selector's checks: the queue family and the two 1.3 features are used without
// asking again. On failure the instance is not destroyed and remains the caller's to clean up.
std::expected<Device, SetupError<DeviceError>> DeviceBuilder::build() const {
  using Err = SetupError<DeviceError>;
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = physical.queue_family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;

  VkPhysicalDeviceFeatures available{};
  vkGetPhysicalDeviceFeatures(physical.handle, &available);
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  f13.dynamicRendering = VK_TRUE;
  f13.synchronization2 = VK_TRUE;
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &f13;
  // Requesting an unsupported feature makes device creation fail, so this optional one is copied
  // from what the device offers. `anisotropy` tells users of the Device whether they got it.
  f2.features.samplerAnisotropy = available.samplerAnisotropy;

  const char* swapchain_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // Features go through the pNext chain, which requires pEnabledFeatures to stay null.
  info.pNext = &f2;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = swapchain ? 1 : 0;
  info.ppEnabledExtensionNames = swapchain ? &swapchain_ext : nullptr;
  Device out;
  out.instance = instance.handle;
  out.messenger = instance.messenger;
  out.physical = physical;
  out.anisotropy = available.samplerAnisotropy == VK_TRUE;
  out.swapchain = swapchain;
  const VkResult r = vkCreateDevice(physical.handle, &info, nullptr, &out.handle);
  if (r != VK_SUCCESS) return std::unexpected(Err{DeviceError::CreateFailed, r, {}});
  // Index 0 is the only queue requested. It belongs to the device and needs no destroy call.
  vkGetDeviceQueue(out.handle, physical.queue_family, 0, &out.queue);
  return out;
}

// The logical device must go before its instance. The instance overload clears only the local
// copy, so the handles in `device` are reset by hand, which makes a repeated call harmless.
void destroy(Device& device) {
  if (device.handle) vkDestroyDevice(device.handle, nullptr);
  Instance instance{device.instance, device.messenger};
  destroy(instance);
  device.handle = VK_NULL_HANDLE;
  device.instance = VK_NULL_HANDLE;
  device.messenger = VK_NULL_HANDLE;
}

// Returns the lowest index that `bits` allows and that has all of `flags`; extra properties are
// accepted. With bits 0b110, type 0 is skipped, and type 2 is returned if type 1 lacks a flag.
std::uint32_t memory_type(const Device& device, std::uint32_t bits, VkMemoryPropertyFlags flags) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(device.physical.handle, &props);
  for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & flags) == flags) return i;
  gw::base::fatal(fmt::format("no memory type with flags {:#x} among {:#x}", flags, bits));
}

}  // namespace gw::engine::render
