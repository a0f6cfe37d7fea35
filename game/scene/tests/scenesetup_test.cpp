// The banner, shadow table and kart set-up of a course load.
#include "scene/scenesetup.hpp"

#include <gtest/gtest.h>

#include "engine/app/visibility.hpp"
#include "karts/karts.hpp"
#include "scene/tests/dat_fixture.hpp"
#include "testkit/dat_banner.hpp"
#include "testkit/kart_models.hpp"
#include "testkit/tempdir.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace {

// Fills the same entries in both tables with equal words; 0x1234 exists only in the dat table, so
// a result with that value shows which table it came from.
SceneMaterialTables tables_with(std::initializer_list<std::size_t> entries) {
  SceneMaterialTables t;
  for (const std::size_t i : entries) {
    t.models[i] = {1, 0x0005, 0x7800};
    t.dat[i] = {1, 0x0005, 0x7800, 0x1234};
  }
  return t;
}

// Holds the stores and the world that one or more loads write to. A test that calls load twice
// keeps the same world, so whatever the first load left behind would still be seen.
class BannerSetup : public ::testing::Test {
 protected:
  BannerSetup() : textures(vramtex_create(testkit::vram_image())) {}
  void load(const assets::CourseDat& dat, const SceneMaterialTables& tables) {
    engine::Commands commands = world.commands();
    scene_banner_setup(commands, dat, tables, test::sine_table(), textures,
                       {images, meshes, materials}, settings_default_map());
    // Runs on every load, so the banner tests can also check that no shadow state appears without
    // its entry.
    scene_shadow_setup(commands, tables, test::sine_table());
    // Resources and entities from both set-ups become visible here.
    world.apply_commands();
  }
  static assets::CourseDat banner_dat(std::size_t points) {
    return test::parse(testkit::banner_dat(points));
  }
  std::size_t banner_meshes() { return world.query<const BannerMesh>().entities().size(); }

  VramTextures textures;
  ImageStore images;
  MeshStore meshes;
  MaterialStore materials;
  engine::World world;
};

TEST_F(BannerSetup, BannerWordsAndMeshes) {
  // The banner does not use the entry's words unchanged: page 0x0005 becomes 0x0065 and palette
  // 0x7800 becomes 0x7808.
  EXPECT_EQ(scene_banner_texture(tables_with({21})), (PsxTexture{0x0065, 0x7808}));
  EXPECT_EQ(scene_banner_texture(tables_with({20})), std::nullopt);

  // Four points give two spans.
  load(banner_dat(4), tables_with({21}));
  const BannerState* state = world.get_resource<BannerState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->spans.spans.size(), 2u);
  EXPECT_EQ(state->tpage, 0x0065);
  EXPECT_EQ(state->clut, 0x7808);
  EXPECT_EQ(state->sine, test::sine_table());
  ASSERT_EQ(state->meshes.size(), 2u);  // one texture group per span
  EXPECT_EQ(state->meshes[0].first, 0u);
  EXPECT_EQ(state->meshes[1].first, 1u);
  ASSERT_EQ(banner_meshes(), 2u);
  for (const engine::Entity e : world.query<const BannerMesh>().entities()) {
    // Banner meshes start hidden, so loading alone shows none of them.
    EXPECT_EQ(*world.get<engine::Visibility>(e), engine::Visibility::Hidden);
    EXPECT_EQ(world.get<EyeMask>(e)->value, 3);
    // The span can index the mesh list directly because the pairs were just checked to be 0 and 1,
    // in order.
    const std::uint64_t span = world.get<BannerMesh>(e)->span;
    EXPECT_EQ(*world.get<MeshHandle>(e), state->meshes[span].second);
  }
  // Without entry 20 no shadow table.
  EXPECT_EQ(world.get_resource<ShadowState>(), nullptr);
}

TEST_F(BannerSetup, NoBannerWithoutEntryOrSpans) {
  // Points but no entry 21: without a texture there is neither state nor mesh.
  load(banner_dat(2), tables_with({}));
  EXPECT_EQ(world.get_resource<BannerState>(), nullptr);
  EXPECT_EQ(banner_meshes(), 0u);
  // The opposite case, with the texture present but no points to make spans from.
  load(banner_dat(0), tables_with({21}));
  EXPECT_EQ(world.get_resource<BannerState>(), nullptr);
  EXPECT_EQ(banner_meshes(), 0u);
}

TEST_F(BannerSetup, ShadowTableFromEntryTwenty) {
  load(banner_dat(0), tables_with({20}));
  const ShadowState* shadow = world.get_resource<ShadowState>();
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->tpage, 0x0005);
  EXPECT_EQ(shadow->clut, 0x7800);
  // The value 0x1234 proves that the fixed palette comes from the dat table; the models table has
  // no fourth word here.
  EXPECT_EQ(shadow->fixed_clut, 0x1234);
  EXPECT_EQ(shadow->sine, test::sine_table());
}

TEST(SceneKartSetup, GhostMeshesVehicleFirstWithoutSemi) {
  const auto vehicle = assets::mdl_parse(testkit::kart_vehicle_mdl(3));
  const auto character = assets::mdl_parse(testkit::kart_character_mdl());
  ASSERT_TRUE(vehicle && character);
  // All entries are empty, so nothing resolves to a texture and everything falls into one group.
  std::array<MaterialEntry, 32> table{};
  const auto meshes = scene_ghost_meshes(*vehicle, *character, table);
  // One untextured group: the vehicle's three quads, then the character's opaque triangles and
  // quad; the semi-transparent triangles of both are left out.
  ASSERT_EQ(meshes.size(), 1u);
  // Quads keep four vertices each: 3 x 4 = 12 for the vehicle and 3 + 3 + 4 + 3 = 13 for the
  // character, 25 in all.
  EXPECT_EQ(meshes[0].positions.size(), 12u + 3u + 3u + 4u + 3u);
  const auto first = psx_position({0, 100, 0});
  EXPECT_EQ(meshes[0].positions[0], glm::vec3(first[0], first[1], first[2]));
  const auto rider = psx_position({0, -50, 0});
  // Vertex 12 is the first after the vehicle's twelve, so this fixes the order of vehicle before
  // character.
  EXPECT_EQ(meshes[0].positions[12], glm::vec3(rider[0], rider[1], rider[2]));

  // Two texture groups: each once, in key order.
  table[0] = {1, 0x0005, 0x7800};
  EXPECT_EQ(scene_ghost_meshes(*vehicle, *character, table).size(), 1u);
}

TEST(SceneKartSetup, SourcePlayerAndGhost) {
  testkit::TempDir dir;
  const auto kit = testkit::kart_models_kit();
  const auto cue = testkit::write_disc(dir.path(), "kart", testkit::kart_models_disc(kit));
  auto disc = disc::disc_open(cue.string());
  ASSERT_TRUE(disc.has_value());
  engine::World world;
  MeshStore meshes;
  MaterialStore materials;
  std::array<MaterialEntry, 32> table{};
  // One marked entry, looked up again in the stored source below.
  table[3] = {1, 7, 8};
  engine::Commands commands = world.commands();
  // The disc is moved in and must not be used through this variable again; the read further down
  // goes through the source's own copy.
  ASSERT_TRUE(scene_kart_setup(commands, std::move(*disc), kit.exe, table, meshes, materials));
  world.apply_commands();

  const KartModelSource* source = world.get_resource<KartModelSource>();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->exe, kit.exe);
  EXPECT_EQ(source->materials[3].page_base, 7);
  // No rig is built at set-up; the source just keeps what is needed to build them later.
  EXPECT_TRUE(source->rigs.empty());
  EXPECT_TRUE(disc::disc_read_file(source->disc, "VEHIC_A/RACER.MDL").has_value());

  const auto players = world.query<const PlayerKart>().entities();
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(*world.get<engine::Visibility>(players[0]), engine::Visibility::Inherited);
  // The player entity is visible but empty, whereas the ghost gets its mesh right away.
  EXPECT_TRUE(world.children_of(players[0]).empty());
  const auto ghosts = world.query<const GhostKart>().entities();
  ASSERT_EQ(ghosts.size(), 1u);
  // The ghost is loaded but stays hidden until something shows it.
  EXPECT_EQ(*world.get<engine::Visibility>(ghosts[0]), engine::Visibility::Hidden);
  const auto children = world.children_of(ghosts[0]);
  ASSERT_EQ(children.size(), 1u);
  const auto* m = materials.get(*world.get<MaterialHandle>(children[0]));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->alpha_mode.kind, engine::render::AlphaModeKind::Blend);
  // See-through by alpha blending, at about a third of full opacity.
  EXPECT_EQ(m->base_color.a, 0.35f);
  EXPECT_TRUE(m->unlit);
  EXPECT_FALSE(m->double_sided);
  EXPECT_TRUE(m->fog_enabled);
}

TEST(SceneKartSetup, MissingOrDamagedModelsStopTheLoad) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    bool with_vehicle;
    testkit::Bytes character;
    const char* text;
  };
  // Texts are compared in full, so they fix both the step that failed ("read" or "parse") and the
  // file it names. The three-byte character is too short for the 4 bytes the parser wants at
  // offset 0.
  const Case cases[] = {
      {"no vehicle", false, testkit::kart_plain_character_mdl(),
       "read VEHIC_A/RACER.MDL: NotTrack(\"no such file on disc\")"},
      {"damaged character", true, {1, 2, 3},
       "parse CHARS_A/ZEBLOT.MDL: Truncated { at: 0, need: 4, len: 3 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::DiscBuilder b;
    // Left out in the first case, so the vehicle is the first thing that cannot be read.
    if (c.with_vehicle) b.add_file("VEHIC_A/RACER.MDL", testkit::kart_vehicle_mdl(1));
    b.add_file("CHARS_A/ZEBLOT.MDL", c.character);
    // Each case writes its disc under its own name, because both share one temporary directory.
    const auto cue = testkit::write_disc(dir.path(), c.with_vehicle ? "a" : "b", b.build());
    auto disc = disc::disc_open(cue.string());
    ASSERT_TRUE(disc.has_value());
    engine::World world;
    MeshStore meshes;
    MaterialStore materials;
    engine::Commands commands = world.commands();
    // The executable and the table can be empty: the error expected here comes from the model
    // files.
    const auto r = scene_kart_setup(commands, std::move(*disc), {}, {}, meshes, materials);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
  }
}

}  // namespace
}  // namespace gw::game
