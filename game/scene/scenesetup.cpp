// game/scene/scenesetup.cpp: the banner, the kart shadow table and the kart model set-up of a
// course load.
#include "scene/scenesetup.hpp"

#include <fmt/format.h>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "scene/kartmodel.hpp"

namespace gw::game {
namespace {

// Prepares the banner, the kart shadow and the kart models when a course loads, handing its
// results to the world through queued commands. The banner and shadow each depend on a fixed
// material entry whose flag bit 0 marks it present, and are skipped without it. The kart set-up
// reads its two models from the disc and is the one step here that can fail. What must outlive the
// load, such as the sine table, is copied into the inserted resources.
bool present(const MaterialEntry& e) { return (e.flags & 1) != 0; }

}  // namespace

std::optional<PsxTexture> scene_banner_texture(const SceneMaterialTables& tables) {
  const MaterialEntry& e = tables.models[SCENE_BANNER_ENTRY];
  if (!present(e)) return std::nullopt;
  // These are plain sums cut to 16 bits, so adding 0x60 equals setting bits 5 and 6 only while
  // both are clear: 0x0A becomes 0x6A.
  return PsxTexture{static_cast<std::uint16_t>(e.page_base + 0x60u),
                    static_cast<std::uint16_t>(e.clut_base + 8u)};
}

std::vector<PsxPoly> scene_wave_part_polys(const assets::BannerLayout& spans, std::uint64_t span,
                                           std::span<const std::int16_t> sine,
                                           std::uint16_t phase_a, std::uint16_t phase_b,
                                           std::uint16_t tpage, std::uint16_t clut) {
  // The grid depends on the layout and phases but not on the span index; the index only picks
  // which quads are laid over it.
  const auto grid = assets::dat_banner_wave_grid(spans, sine, phase_a, phase_b);
  const auto quads = assets::dat_banner_mesh(spans, span, grid, sine);
  return dat_quads_to_polys(quads, tpage, clut);
}

void scene_banner_setup(engine::Commands& commands, const assets::CourseDat& dat,
                        const SceneMaterialTables& tables, std::span<const std::int16_t> sine,
                        VramTextures& textures, PageAssets assets, const Settings& settings) {
  auto spans = assets::dat_banner_spans(dat.chunks);
  const auto texture = scene_banner_texture(tables);
  if (!spans || !texture) return;
  PageMaterials materials;
  // The spans are copied, not moved, because the loop below still reads them. The phases recorded
  // here must match those the meshes are built with, since they tell what the meshes currently
  // show.
  BannerState state{*spans,
                    std::vector<std::int16_t>(sine.begin(), sine.end()),
                    {},
                    texture->tpage,
                    texture->clut,
                    {BANNER_PHASE_A, BANNER_PHASE_B}};
  for (std::uint64_t i = 0; i < spans->spans.size(); ++i) {
    const auto polys = scene_wave_part_polys(*spans, i, sine, BANNER_PHASE_A, BANNER_PHASE_B,
                                             texture->tpage, texture->clut);
    for (const PageMesh& page :
         psxmesh_scene_page_meshes(polys, textures, assets, materials, settings)) {
      commands.spawn(page.mesh, page.material, engine::Transform{}, engine::Visibility::Hidden,
                     BannerMesh{i}, EyeMask{3});
      // The state keeps the same mesh handle as the entity. A span with several page meshes adds
      // several entries under one index.
      state.meshes.emplace_back(i, page.mesh);
    }
  }
  // Inserted after the loop, because the state is moved away and its mesh list must be complete by
  // then.
  commands.insert_resource(std::move(state));
}

std::optional<ShadowState> scene_shadow_state(const SceneMaterialTables& tables,
                                              std::span<const std::int16_t> sine) {
  const MaterialEntry& e = tables.models[SCENE_SHADOW_ENTRY];
  if (!present(e)) return std::nullopt;
  // The casts to signed keep the low 16 bits, so a word of 0x8001 is stored as -32767. The fixed
  // palette comes from the DAT table, unlike the other two words, which come from the model table.
  return ShadowState{std::vector<std::int16_t>(sine.begin(), sine.end()),
                     static_cast<std::int16_t>(e.page_base), static_cast<std::int16_t>(e.clut_base),
                     static_cast<std::int16_t>(tables.dat[SCENE_SHADOW_ENTRY].fixed_clut)};
}

void scene_shadow_setup(engine::Commands& commands, const SceneMaterialTables& tables,
                        std::span<const std::int16_t> sine) {
  if (auto state = scene_shadow_state(tables, sine)) commands.insert_resource(std::move(*state));
}

engine::render::Material scene_ghost_material() {
  engine::render::Material m;
  // The colour is stored as linear light, about (0.133, 0.448, 1.0) after decoding; alpha is a
  // plain blend factor and is not decoded.
  m.base_color = {static_cast<float>(srgb_decode(0.4)), static_cast<float>(srgb_decode(0.7)),
                  static_cast<float>(srgb_decode(1.0)), 0.35f};
  m.alpha_mode = {engine::render::AlphaModeKind::Blend};
  m.unlit = true;
  m.double_sided = false;
  m.fog_enabled = true;
  return m;
}

std::vector<engine::render::Mesh> scene_ghost_meshes(const assets::MdlFile& vehicle,
                                                     const assets::MdlFile& character,
                                                     std::span<const MaterialEntry, 32> table) {
  std::vector<PsxPoly> polys = mdl_parts_to_polys(vehicle.parts, table);
  const std::vector<PsxPoly> rider = mdl_parts_to_polys(character.parts, table);
  // Joining both lists before grouping lets vehicle and rider polygons of the same texture group
  // share one mesh.
  polys.insert(polys.end(), rider.begin(), rider.end());
  std::vector<engine::render::Mesh> out;
  for (PageGroupMesh& g : psxmesh_group_meshes(polys)) out.push_back(std::move(g.mesh));
  return out;
}

std::expected<void, std::string> scene_kart_setup(engine::Commands& commands, disc::DiscImage disc,
                                                  std::span<const std::uint8_t> exe,
                                                  const std::array<MaterialEntry, 32>& materials,
                                                  MeshStore& meshes,
                                                  MaterialStore& materials_store) {
  std::array<assets::MdlFile, 2> models;
  const std::array<const char*, 2> paths = {"VEHIC_A/RACER.MDL", "CHARS_A/ZEBLOT.MDL"};
  // Both models are read and parsed before a command is queued, so an error return leaves no
  // half-built kart behind. The first failure ends the set-up, and its message names the file.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto bytes = disc::disc_read_file(disc, paths[i]);
    if (!bytes)
      return std::unexpected(fmt::format("read {}: {}", paths[i], disc::debug(bytes.error())));
    auto model = assets::mdl_parse(*bytes);
    if (!model)
      return std::unexpected(fmt::format("parse {}: {}", paths[i], assets::debug(model.error())));
    models[i] = std::move(*model);
  }
  // The disc moves into the resource here, so reads through it must come before this line.
  commands.insert_resource(KartModelSource{
      std::move(disc), std::vector<std::uint8_t>(exe.begin(), exe.end()), materials, {}});
  commands.spawn(engine::Transform{}, engine::Visibility::Inherited, PlayerKart{});
  const MaterialHandle ghost = materials_store.add(scene_ghost_material());
  // The parent starts hidden and its children inherit that, so changing the parent's visibility
  // alone shows or hides the whole ghost. The children share one material.
  engine::EntityCommands kart =
      commands.spawn(engine::Transform{}, engine::Visibility::Hidden, GhostKart{});
  for (engine::render::Mesh& mesh : scene_ghost_meshes(models[0], models[1], materials)) {
    kart.add_child(commands
                       .spawn(meshes.add(std::move(mesh)), ghost, engine::Transform{},
                              engine::Visibility::Inherited)
                       .id());
  }
  return {};
}

}  // namespace gw::game
