// The scenery objects of the test kit's scenery course drawn offscreen on the software driver:
// the near and far cameras each see their own layer, a plain surface behind a pushed scenery
// object wins when it lies within the push and loses beyond it, and drawing is repeatable.
#include <gtest/gtest.h>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "engine/render/plugin.hpp"
#include "engine/render/renderer.hpp"
#include "scene/sceneobjs.hpp"
#include "scene/tests/dat_fixture.hpp"
#include "scene/tests/gpu/headless_suite.hpp"
#include "testkit/movers_fixture.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace sceneobjs_gpu {
namespace {

namespace render = engine::render;
using engine::Entity;

// Even, so no pixel sits exactly on the view axis; centre_pixel() reads (32, 32), which touches
// it.
constexpr std::uint32_t SIDE = 64;
using Rgba = std::array<std::uint8_t, 4>;
// BLUE is the clear colour set in camera(), so a centre pixel equal to BLUE means nothing was
// drawn there.
constexpr Rgba BLUE{0, 0, 255, 255}, GREEN{0, 255, 0, 255};
constexpr float PUSH = 3.8125f;  // depth byte 0x37 on depth base 10

// The world and the stores are rebuilt for each test, while the renderer and the target come from
// the base and last for the whole suite.
class SceneObjectsGpu : public test::HeadlessSuite<SceneObjectsGpu, SIDE> {
 protected:
  // The spawn goes through a command buffer, so the track objects can be queried only after
  // apply_commands(), which runs before a test body starts.
  SceneObjectsGpu()
      : dat(test::parse(testkit::scenery_course(12))),
        textures(vramtex_create(testkit::vram_image())) {
    world.require<engine::Transform, engine::GlobalTransform>();
    world.require<engine::Visibility, engine::InheritedVisibility>();
    std::array<DatTexEntry, 32> table{};
    table[testkit::SCENERY_ENTRY] = {1, testkit::SCENERY_PAGE, testkit::SCENERY_CLUT, 0};
    SceneObjectsInput in{dat, test::sine_table(), table, {}, {5000, 4000}, 10, 1, false, false};
    engine::Commands commands = world.commands();
    scene_objects_spawn(commands, in, set, textures, {images, meshes, materials},
                        settings_default_map());
    world.apply_commands();
  }

  // Gives the first match, or nullopt when no spawned object has the index. centre_of()
  // dereferences the result unchecked, so it needs an index that exists.
  std::optional<Entity> object(std::uint64_t index) {
    for (const Entity e : world.query<const TrackObject>().entities())
      if (world.get<TrackObject>(e)->index == index) return e;
    return std::nullopt;
  }

  // Leaves only the listed objects visible.
  void show_only(std::initializer_list<std::uint64_t> shown) {
    // Only entities with a TrackObject are touched; cameras and the plain square keep their
    // visibility. The change reaches the picture at the next draw(), which propagates it.
    for (const Entity e : world.query<const TrackObject>().entities()) {
      const std::uint64_t i = world.get<TrackObject>(e)->index;
      const bool on = std::find(shown.begin(), shown.end(), i) != shown.end();
      world.insert(e, on ? engine::Visibility::Inherited : engine::Visibility::Hidden);
    }
  }

  // The centre of an object's first mesh child, in world units.
  glm::vec3 centre_of(std::uint64_t index) {
    // Averages the vertex positions without applying a transform, so the result is a world
    // position only while the meshes store world coordinates. A mesh without vertices would divide
    // by zero.
    const auto* children = world.get<engine::Children>(*object(index));
    const render::Mesh* m = meshes.get(*world.get<MeshHandle>(children->entities.at(0)));
    glm::vec3 sum(0.0f);
    for (const glm::vec3& p : m->positions) sum += p;
    return sum / static_cast<float>(m->positions.size());
  }

  // A camera `distance` units in front of `at` (looking down -Z) drawing `layers`.
  Entity camera(glm::vec3 at, float distance, engine::RenderLayers layers) {
    // The camera is not rotated, so `at` lands in the middle of the image, where centre_pixel()
    // looks. `distance` has to exceed the near plane at 0.5.
    render::Camera c;
    c.clear_color = glm::vec4(0, 0, 1, 1);
    c.projection = render::Perspective{0.7853982f, 0.5f};
    return world.spawn(c, engine::Transform::from_xyz(at.x, at.y, at.z + distance),
                       engine::Visibility::Inherited, layers);
  }

  // Propagation comes before extraction so that transforms and visibilities changed since the last
  // draw are in the frame.
  std::vector<std::uint8_t> draw() {
    engine::propagate_transforms(world);
    engine::propagate_visibility(world);
    renderer_->render(render::extract_frame(world), {meshes, images, materials}, target_);
    return renderer_->read_pixels(target_);
  }
  static Rgba centre_pixel(const std::vector<std::uint8_t>& px) {
    // For SIDE 64 this is (32 * 64 + 32) * 4 = 8320, the first of the pixel's four bytes.
    const std::size_t i = (std::size_t{SIDE / 2} * SIDE + SIDE / 2) * 4;
    return {px.at(i), px.at(i + 1), px.at(i + 2), px.at(i + 3)};
  }

  assets::CourseDat dat;
  VramTextures textures;
  ImageStore images;
  MeshStore meshes;
  MaterialStore materials;
  SceneMaterialSet set;
  engine::World world;
};

TEST_F(SceneObjectsGpu, NearAndFarCamerasSeeTheirOwnLayers) {
  const testkit::SceneryObjects o;
  // Both objects stay visible in every case, so only the camera's layer can decide whether one is
  // drawn.
  show_only({o.untextured, o.far});
  const glm::vec3 near_at = centre_of(o.untextured);
  const glm::vec3 far_at = centre_of(o.far);
  struct Case {
    const char* name;
    glm::vec3 at;
    unsigned layer;
    bool drawn;
  };
  const Case cases[] = {
      {"near camera on the near object", near_at, 0, true},
      {"far camera on the far object", far_at, 1, true},
      {"near camera on the far object", far_at, 0, false},
      {"far camera on the near object", near_at, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Entity cam = camera(c.at, 2.0f, engine::RenderLayers::layer(c.layer));
    const Rgba got = centre_pixel(draw());
    if (c.drawn) {
      EXPECT_NE(got, BLUE);
    } else {
      EXPECT_EQ(got, BLUE);
    }
    // A camera left in the world would render into the next case as well.
    world.despawn(cam);
  }
}

TEST_F(SceneObjectsGpu, PlainSurfaceBehindAPushedObject) {
  const testkit::SceneryObjects o;
  show_only({o.untextured});
  const glm::vec3 at = centre_of(o.untextured);
  camera(at, 2.0f, engine::RenderLayers::layer(0));
  render::Mesh square;
  square.positions = {{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}};
  square.indices = {0, 1, 2, 0, 2, 3};
  render::Material green;
  // Unlit pure green reaches the target as exactly GREEN, so the comparison needs no tolerance.
  green.unlit = true;
  green.double_sided = true;
  green.base_color = {0, 1, 0, 1};
  const Entity plain = world.spawn(engine::Transform{}, engine::Visibility::Inherited,
                                   meshes.add(std::move(square)), materials.add(green));
  struct Case {
    float behind;
    Rgba want;
  };
  // The object is 2 units from the camera and its push puts its depth at 5.8125. The square at 2 +
  // 2.8125 = 4.8125 is nearer and wins; at 2 + 4.8125 = 6.8125 it is farther and loses.
  for (const Case& c : {Case{PUSH - 1.0f, GREEN}, Case{PUSH + 1.0f, Rgba{}}}) {
    SCOPED_TRACE(c.behind);
    world.insert(plain, engine::Transform::from_xyz(at.x, at.y, at.z - c.behind));
    const Rgba got = centre_pixel(draw());
    // The object's own colour is not fixed here, so the losing case rules out both the square and
    // the background; its Rgba{} only means "not GREEN".
    if (c.want == GREEN) {
      EXPECT_EQ(got, GREEN);
    } else {
      EXPECT_NE(got, GREEN);
      EXPECT_NE(got, BLUE);
    }
  }
}

TEST_F(SceneObjectsGpu, TwoRunsGiveIdenticalBytes) {
  const testkit::SceneryObjects o;
  show_only({o.untextured, o.far_group, o.textured});
  camera(centre_of(o.untextured), 3.0f, engine::RenderLayers::layer(0));
  // Nothing in the world changes between the two draws, and the comparison covers the whole image,
  // not just the centre.
  const auto first = draw();
  const auto second = draw();
  EXPECT_EQ(first, second);
  // Equal pictures of nothing would prove nothing: the objects cover the middle of the view.
  EXPECT_NE(centre_pixel(first), BLUE);
}

}  // namespace
}  // namespace sceneobjs_gpu
}  // namespace gw::game
