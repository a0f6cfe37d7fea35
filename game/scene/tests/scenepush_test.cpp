/*
 * Checks the materials that push objects in depth and cut them off at a distance. A cache makes
 * one such material per base material and set of values, and a switch step later rewrites the cut
 * in use when split screen starts or ends. The first two tests call these functions directly on a
 * store; the last runs the same step as a system in an app, driven by the SplitScreen resource.
 */
#include "scene/scenepush.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "shell/startup.hpp"

namespace gw::game {
namespace {

namespace render = engine::render;

// For pushed materials only: the handle must be in the store and the material must have its
// extension, since neither is checked.
const glm::vec4& p_of(const MaterialStore& store, const MaterialHandle& h) {
  return store.get(h)->extension->uniform;
}

TEST(ScenePush, CacheSharesByBaseAndBitPatterns) {
  MaterialStore store;
  render::Material biased;
  biased.unlit = true;
  biased.depth_bias = -2000;
  const MaterialHandle a = store.add(biased);
  const MaterialHandle b = store.add(render::Material{});
  OtPushCache cache;
  const MaterialHandle first = matcache_otpush_material(cache, store, a, 4, 100, 50);
  EXPECT_EQ(matcache_otpush_material(cache, store, a, 4, 100, 50), first);
  // Even the next float after 4 gets its own material: the cache compares exact values, with no
  // tolerance.
  EXPECT_NE(matcache_otpush_material(cache, store, a, std::nextafter(4.0f, 5.0f), 100, 50), first);
  EXPECT_NE(matcache_otpush_material(cache, store, a, 4, 100, -0.0f), first);
  EXPECT_NE(matcache_otpush_material(cache, store, b, 4, 100, 50), first);
  // Four different requests were made; asking again for the first one added nothing.
  EXPECT_EQ(cache.materials.size(), 4u);

  const render::Material* m = store.get(first);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(scenepush_is_otpush(*m));
  EXPECT_FALSE(scenepush_is_otpush(*store.get(a)));
  EXPECT_EQ(m->depth_bias, 0.0f);
  EXPECT_TRUE(m->unlit);
  // Push, cut in use, split-screen cut, then the normal cut kept as well, since the second value
  // is overwritten during split screen.
  EXPECT_EQ(p_of(store, first), (glm::vec4{4, 100, 50, 100}));

  // A base outside the store gives the default material.
  const MaterialHandle gone = store.add(render::Material{});
  // The handle now points at nothing, yet the cache must still return a usable material.
  store.remove(gone);
  const MaterialHandle fallback = matcache_otpush_material(cache, store, gone, 0, 0, 0);
  EXPECT_FALSE(store.get(fallback)->unlit);
}

TEST(ScenePush, FarCutSwitchFollowsSplitScreen) {
  MaterialStore store;
  const MaterialHandle base = store.add(render::Material{});
  OtPushCache cache;
  const MaterialHandle pushed = matcache_otpush_material(cache, store, base, 1, 300, 200);
  FarCutSwitch sw;
  // The version tells whether a material was touched, so it shows needless writes that the values
  // alone would hide.
  const std::uint64_t v0 = store.version(pushed);
  scenepush_far_cut_step(sw, 0, store);
  EXPECT_EQ(store.version(pushed), v0) << "no change, nothing touched";
  scenepush_far_cut_step(sw, 1, store);
  EXPECT_EQ(p_of(store, pushed).y, 200.0f);
  EXPECT_GT(store.version(pushed), v0);
  const std::uint64_t v1 = store.version(pushed);
  scenepush_far_cut_step(sw, 1, store);
  // The same state again writes nothing; only a change of state does.
  EXPECT_EQ(store.version(pushed), v1);
  scenepush_far_cut_step(sw, 0, store);
  EXPECT_EQ(p_of(store, pushed).y, 300.0f);
  // The step passes over materials without the extension and does not add one.
  EXPECT_FALSE(store.get(base)->extension.has_value());
}

TEST(ScenePush, FarCutSwitchSystemReadsTheSplitScreenResource) {
  engine::App app;
  app.insert_resource(MaterialStore{});
  scenepush_plugin(app);
  MaterialStore& store = app.world().resource_mut<MaterialStore>();
  OtPushCache cache;
  const MaterialHandle pushed =
      matcache_otpush_material(cache, store, store.add(render::Material{}), 1, 300, 200);
  // The SplitScreen resource is not there yet, and the system must run without it.
  engine::run_frames(app, 1);
  EXPECT_EQ(p_of(app.world().resource<MaterialStore>(), pushed).y, 300.0f) << "no split screen yet";
  app.insert_resource(SplitScreen{1});
  engine::run_frames(app, 1);
  EXPECT_EQ(p_of(app.world().resource<MaterialStore>(), pushed).y, 200.0f);
  app.world().resource_mut<SplitScreen>().value = 0;
  engine::run_frames(app, 1);
  EXPECT_EQ(p_of(app.world().resource<MaterialStore>(), pushed).y, 300.0f);
}

}  // namespace
}  // namespace gw::game
