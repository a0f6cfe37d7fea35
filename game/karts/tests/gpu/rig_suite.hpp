// game/karts/tests/gpu/rig_suite.hpp: what the GPU suites of kart rigs share: a still kart record,
// a world with the rigs' systems and the test kit's models, one frame drawn offscreen, and a count
// of the picture's pixels.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/render/plugin.hpp"
#include "engine/render/renderer.hpp"
#include "karts/eyes.hpp"
#include "karts/karts.hpp"
#include "karts/tests/kit_source.hpp"
#include "scene/tests/gpu/headless_suite.hpp"
#include "testkit/vram.hpp"

namespace gw::game::test {

using Rgba = std::array<std::uint8_t, 4>;

/// A still kart at the origin: every matrix the identity.
inline std::vector<std::uint8_t> still_kart_record() {
  std::vector<std::uint8_t> r(sim::RECORD_SIZE, 0);
  const std::int16_t one = 4096;
  for (const std::size_t at : {396u, 428u, 460u, 668u, 686u})
    for (std::size_t k = 0; k < 9; k += 4) std::memcpy(r.data() + at + 2 * k, &one, 2);
  return r;
}

/// An empty kart list over the kit's models; `update` sets the rigs up, poses and tints them,
/// `post` chooses their eyes.
template <class Suite, std::uint32_t Side>
class KartRigSuite : public HeadlessSuite<Suite, Side> {
 protected:
  KartRigSuite() {
    world.require<engine::Transform, engine::GlobalTransform>();
    world.require<engine::Visibility, engine::InheritedVisibility>();
    world.insert_resource(KartRecords{});
    world.insert_resource(ImageStore{});
    world.insert_resource(MeshStore{});
    world.insert_resource(MaterialStore{});
    world.insert_resource(kit.source());
    world.insert_resource(vramtex_create(testkit::vram_image()));
    world.insert_resource(engine::FixedTime{});
    update.add_system("karts_model_setup", karts_model_setup);
    update.add_system("karts_meshes", karts_meshes).after("karts_model_setup");
    update.add_system("karts_tint", karts_tint).after("karts_model_setup");
    post.add_system("eyes_update", eyes_update);
  }

  std::vector<std::uint8_t> frame() {
    namespace render = engine::render;
    update.run(world);
    post.run(world);
    engine::propagate_transforms(world);
    engine::propagate_visibility(world);
    this->renderer_->render(render::extract_frame(world),
                            {world.resource<MeshStore>(), world.resource<ImageStore>(),
                             world.resource<MaterialStore>()},
                            this->target_);
    return this->renderer_->read_pixels(this->target_);
  }

  /// Pixels of rows [from, to) that `pick` accepts.
  template <class Pick>
  static std::size_t count(const std::vector<std::uint8_t>& px, std::uint32_t from,
                           std::uint32_t to, Pick pick) {
    std::size_t n = 0;
    for (std::uint32_t y = from; y < to; ++y)
      for (std::uint32_t x = 0; x < Side; ++x) {
        const std::size_t i = (std::size_t{y} * Side + x) * 4;
        n += pick(Rgba{px.at(i), px.at(i + 1), px.at(i + 2), px.at(i + 3)}) ? 1 : 0;
      }
    return n;
  }

  KitSource kit;
  engine::World world;
  engine::Schedule update{"update"};
  engine::Schedule post{"post"};
};

}  // namespace gw::game::test
