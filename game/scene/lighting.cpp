// game/scene/lighting.cpp: the course's horizon colour and the distance haze of the race cameras.
#include "scene/lighting.hpp"

#include <vector>

#include "scene/parts.hpp"

namespace gw::game {

namespace {

// Gives the race cameras a distance fog in the horizon's colour. On each update lighting_fog reads
// the SkyHorizon and Settings resources, stops if either is absent or the faithful look is chosen,
// and otherwise builds one fog that haze_cameras applies per camera marker type. The cameras are
// only collected during the query; the writes go through the world's command queue.
constexpr float HAZE_START = 40.0f;
constexpr float HAZE_END = 650.0f;
constexpr float HAZE_STRENGTH = 0.6f;

template <class Marker>
void haze_cameras(engine::World& world, const engine::render::DistanceFog& fog) {
  std::vector<engine::Entity> bare;
  world.query<const engine::render::Camera>().template with<Marker>().each(
      [&](engine::Entity e, const engine::render::Camera& camera) {
        if (!camera.fog) bare.push_back(e);
      });
  for (engine::Entity e : bare) {
    // The camera is looked up again when the command runs, because by then the entity may have
    // lost its camera or been given another fog, which must be kept.
    world.commands().queue([e, fog](engine::World& w) {
      if (auto* camera = w.get_mut<engine::render::Camera>(e); camera && !camera->fog)
        camera->fog = fog;
    });
  }
}

}  // namespace

engine::render::DistanceFog lighting_haze(const SkyHorizon& horizon) {
  return {{horizon.color.r, horizon.color.g, horizon.color.b, HAZE_STRENGTH}, HAZE_START, HAZE_END};
}

bool lighting_enhanced(const Settings& settings) { return !settings_lighting_faithful(settings); }

void lighting_fog(engine::World& world) {
  const SkyHorizon* horizon = world.get_resource<SkyHorizon>();
  if (horizon == nullptr) return;
  const Settings* settings = world.get_resource<Settings>();
  if (settings == nullptr || !lighting_enhanced(*settings)) return;
  const engine::render::DistanceFog fog = lighting_haze(*horizon);
  haze_cameras<ChaseCamera>(world, fog);
  haze_cameras<ChaseCamera2>(world, fog);
}

void lighting_plugin(engine::App& app) {
  if (!app.world().has_resource<SkyHorizon>()) app.insert_resource(SKY_HORIZON_START);
  app.add_system(engine::schedules::UPDATE, "lighting_fog", lighting_fog);
}

}  // namespace gw::game
