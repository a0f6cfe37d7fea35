// game/scene/scenesetup.hpp: what the course load prepares for the kart and banner drawing: the
// waving banner's hidden meshes and state, the kart shadow table, the kart model source with a
// disc image of its own, the player kart marker and the hidden ghost racer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assets/dat.hpp"
#include "assets/dat_banner.hpp"
#include "assets/mdl.hpp"
#include "disc/lib.hpp"
#include "engine/ecs/commands.hpp"
#include "fx/kartshadow.hpp"
#include "scene/psxmesh.hpp"
#include "scene/scene.hpp"

namespace gw::game {

/// The material entries with fixed roles: the kart shadow image and the banner's texture.
inline constexpr std::size_t SCENE_SHADOW_ENTRY = 20;
inline constexpr std::size_t SCENE_BANNER_ENTRY = 21;

/// The banner's waving state: its spans, the game's sine table, one (span index, mesh) per banner
/// mesh entity in the order made, the banner texture, and the wave phases (A, B) the meshes show.
struct BannerState {
  assets::BannerLayout spans;
  std::vector<std::int16_t> sine;
  std::vector<std::pair<std::uint64_t, MeshHandle>> meshes;
  std::uint16_t tpage = 0;
  std::uint16_t clut = 0;
  std::pair<std::uint16_t, std::uint16_t> shown_phases{};
};

/// A banner mesh entity: the span it draws.
struct BannerMesh {
  std::uint64_t span = 0;
};

/// The banner's texture: entry 21's page word + 0x60 (blend bits 5-6) and palette word + 8 (128
/// halfwords on), 16-bit sums; none when the entry is absent.
std::optional<PsxTexture> scene_banner_texture(const SceneMaterialTables& tables);

/// The banner's wave phases at the start of a race.
inline constexpr std::uint16_t BANNER_PHASE_A = 4013;
inline constexpr std::uint16_t BANNER_PHASE_B = 1498;

/// The polygons of one banner span: the wave grid at the two phases, the span's quads over it,
/// with the banner's page and palette.
std::vector<PsxPoly> scene_wave_part_polys(const assets::BannerLayout& spans, std::uint64_t span,
                                           std::span<const std::int16_t> sine,
                                           std::uint16_t phase_a, std::uint16_t phase_b,
                                           std::uint16_t tpage, std::uint16_t clut);

/// Load step 16, first half: with banner spans in the DAT and entry 21 present, queues one hidden
/// banner mesh entity per page mesh of each span (depth bias 0, `EyeMask` 3) and inserts
/// `BannerState`; otherwise nothing.
void scene_banner_setup(engine::Commands& commands, const assets::CourseDat& dat,
                        const SceneMaterialTables& tables, std::span<const std::int16_t> sine,
                        VramTextures& textures, PageAssets assets, const Settings& settings);

/// The shadow table of a course; none without entry 20.
std::optional<ShadowState> scene_shadow_state(const SceneMaterialTables& tables,
                                              std::span<const std::int16_t> sine);

/// Load step 16, second half: queues the insertion of `ShadowState` when entry 20 is present.
void scene_shadow_setup(engine::Commands& commands, const SceneMaterialTables& tables,
                        std::span<const std::int16_t> sine);

/// The ghost racer's material: unlit sRGB (0.4, 0.7, 1.0) at alpha 0.35, blended, back faces
/// culled, fog on.
engine::render::Material scene_ghost_material();

/// The ghost racer's meshes: the vehicle's polygons, then the character's, one mesh per texture
/// group, without semi-transparent polygons.
std::vector<engine::render::Mesh> scene_ghost_meshes(const assets::MdlFile& vehicle,
                                                     const assets::MdlFile& character,
                                                     std::span<const MaterialEntry, 32> table);

/// Load step 20 after the second opening of the disc (`disc`, which moves into the source):
/// queues `KartModelSource` (with `disc`, a copy of `exe` and the model table), reads and parses
/// "VEHIC_A/RACER.MDL" then "CHARS_A/ZEBLOT.MDL", and queues the player kart and the hidden ghost
/// kart with one child per ghost mesh. Errors: "read MDL: {disc error}", "parse MDL: {MDL
/// error}", debug forms; the caller stops the program with them.
std::expected<void, std::string> scene_kart_setup(engine::Commands& commands, disc::DiscImage disc,
                                                  std::span<const std::uint8_t> exe,
                                                  const std::array<MaterialEntry, 32>& materials,
                                                  MeshStore& meshes,
                                                  MaterialStore& materials_store);

}  // namespace gw::game
