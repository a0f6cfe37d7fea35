// game/services/boot.cpp: the Boot schedule, the start-up list and the soft relaunch.
#include "services/boot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

#include "base/fault.hpp"
#include "base/log.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/ecs/query.hpp"
#include "engine/platform/os.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"

namespace gw::game {
namespace {

std::atomic<std::uint32_t>& boot_counter() {
  // One counter for the whole process, created on first use, so it goes on counting across several
  // App objects.
  static std::atomic<std::uint32_t> count{0};
  return count;
}

// Shared by the first start and the relaunch. Applying the commands here means that resources
// queued during Boot, such as TitleRes, exist when this returns.
void run_boot(engine::World& world) {
  world.run_schedule(BOOT_SCHEDULE);
  world.apply_commands();
}

void despawn_all(engine::World& world, const std::vector<engine::Entity>& list) {
  // An entry may already be gone with an ancestor despawned before it.
  for (const engine::Entity e : list)
    if (world.alive(e)) world.despawn(e);
}

}  // namespace

std::uint32_t boot_count() { return boot_counter().load(); }

void boot_plugin_build(engine::App& app) {
  app.add_schedule(BOOT_SCHEDULE);
  app.insert_resource(Resets{});
  app.add_system(engine::schedules::STARTUP, "boot::run_boot", run_boot);
}

// Running the function at once gives its module its resources before the first Boot. Resets is
// looked up only afterwards, as the function is free to change the world. The order of
// registration is the order at each relaunch.
void boot_register(engine::App& app, StartupFn fn) {
  engine::World& world = app.world();
  fn(world);
  Resets* resets = world.get_resource_mut<Resets>();
  if (resets == nullptr) base::fatal("Resource must exist");
  resets->functions.push_back(fn);
}

// An unkept child of a kept parent is skipped by the first pass, because it has a Parent, and
// taken by the second. A kept child of an unkept root is lost with that root.
void boot_despawn_unkept(engine::World& world) {
  despawn_all(world, world.query<const engine::GlobalTransform>()
                         .without<KeepOnBoot>()
                         .without<engine::Parent>()
                         .entities());
  // Children of kept parents that are not kept themselves.
  despawn_all(world, world.query<const engine::GlobalTransform>().without<KeepOnBoot>().entities());
}

void boot_relaunch(engine::World& world, std::vector<std::string> args) {
  const auto started = std::chrono::steady_clock::now();
  const std::size_t before = world.entity_count();
  // Looked up before args is moved away on the next statement.
  const bool stats = std::ranges::find(args, "--boot-stats") != args.end();

  args_set_relaunch(std::move(args));
  world.insert_resource(Settings{settings_store_reload()});
  courses_reset_current();
  // fetch_add returns the old value, so the first relaunch is number 1.
  const std::uint32_t count = boot_counter().fetch_add(1) + 1;
  // A pause from the previous run, such as the title shot's, would otherwise carry over.
  if (auto* clock = world.get_resource_mut<engine::VirtualTime>()) clock->unpause();

  boot_despawn_unkept(world);

  // A copy: a start-up function may register further ones.
  const std::vector<StartupFn> resets = world.resource<Resets>().functions;
  // The resets come before Boot: they clear what the old run left, and Boot then builds on that.
  // In the reverse order title_reset would remove the new TitleRes.
  for (const StartupFn fn : resets) fn(world);
  run_boot(world);

  const std::size_t after = world.entity_count();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (spdlog::should_log(spdlog::level::info))
    spdlog::info("boot {}: {} in {:.0f} ms (entities {} -> {})", count, courses_current_row().name,
                 ms, before, after);
  if (stats) {
    fmt::print(stdout, "boot {} {} entities {} -> {} mem {} KiB ms {:.0f}\n", count,
               courses_current_row().name, before, after, boot_private_kib(), ms);
    std::fflush(stdout);
  }
}

std::string boot_report_text(const BootCounts& c) {
  return fmt::format("entities {} meshes {} images {} materials {}+{}+{} mem {} KiB", c.entities,
                     c.meshes, c.images, c.materials[0], c.materials[1], c.materials[2], c.mem_kib);
}

std::uint64_t boot_private_kib() { return engine::private_memory_kib().value_or(0); }

}  // namespace gw::game
