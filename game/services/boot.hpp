// game/services/boot.hpp: the program's Boot schedule, the list of start-up functions that run once
// when registered and again at every soft relaunch, the marker of entities that survive one, the
// relaunch itself and the boot statistics the soak test prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/app/app.hpp"

namespace gw::game {

/// The schedule that builds a run's scene and state: at start, after every plugin is built, and
/// at the end of every soft relaunch.
inline constexpr char BOOT_SCHEDULE[] = "Boot";

/// A start-up function: inserts or replaces the resources its module owns.
using StartupFn = void (*)(engine::World&);

/// The registered start-up functions, in order of registration.
struct Resets {
  std::vector<StartupFn> functions;
};

/// Marks an entity that a soft relaunch leaves in place (with its marked descendants).
struct KeepOnBoot {};

/// The number of soft relaunches so far in this process: 0 during the first boot.
std::uint32_t boot_count();

/// BootPlugin: creates the Boot schedule, inserts an empty Resets, and adds the start-up system
/// that runs Boot once and applies the commands it queued.
void boot_plugin_build(engine::App& app);

/// Runs `fn` at once with the application's world, then appends it to Resets. Without Resets
/// (BootPlugin not added first) the program stops with "Resource must exist".
void boot_register(engine::App& app, StartupFn fn);

/// The soft relaunch: installs `args` as the argument list, reloads the settings (and the
/// Settings resource), forgets the current course, counts the relaunch, un-pauses the virtual
/// clock, despawns every placed entity not kept, re-runs Resets and then Boot. Logs one line,
/// and prints the boot statistics line to standard output when `args` holds "--boot-stats".
void boot_relaunch(engine::World& world, std::vector<std::string> args);

/// The two despawn passes of a relaunch: first every root with a global transform and without
/// KeepOnBoot (its descendants go with it), then every entity still placed and not kept.
void boot_despawn_unkept(engine::World& world);

/// The figures of one boot report.
struct BootCounts {
  std::size_t entities = 0;
  std::size_t meshes = 0;
  std::size_t images = 0;
  std::array<std::size_t, 3> materials{};  ///< standard, depth push, kart tint
  std::uint64_t mem_kib = 0;
};

/// "entities {} meshes {} images {} materials {}+{}+{} mem {} KiB".
std::string boot_report_text(const BootCounts& counts);

/// The process's private memory in KiB; 0 when the system does not say.
std::uint64_t boot_private_kib();

/// The boot report of the world, with the asset stores given as resource types (the mesh and
/// image stores, then the standard, depth-push and kart-tint material stores). A missing store
/// stops the program with the framework's missing-resource error.
template <class MeshStore, class ImageStore, class StandardStore, class OtPushStore,
          class KartTintStore>
std::string boot_report(engine::World& world) {
  BootCounts c;
  c.entities = world.entity_count();
  c.meshes = world.resource<MeshStore>().size();
  c.images = world.resource<ImageStore>().size();
  c.materials = {world.resource<StandardStore>().size(), world.resource<OtPushStore>().size(),
                 world.resource<KartTintStore>().size()};
  c.mem_kib = boot_private_kib();
  return boot_report_text(c);
}

}  // namespace gw::game
