// game/scene/scenedebug.hpp: what the course scene loader shows of its decisions on request: the
// layer report (one line per scenery object) and a view of the collision terrain coloured by face
// kind.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <glm/glm.hpp>
#include <span>
#include <string>
#include <vector>

#include "assets/dat.hpp"
#include "assets/ter.hpp"
#include "engine/ecs/commands.hpp"
#include "scene/psxmesh.hpp"

namespace gw::game {

/// The layer report: the header line, then per object its index, layer, kind flags, textured and
/// all polygons of `polys[index]` (the object's placed model), DAT position, radius, coverage and
/// the backdrop and ever-visible flags. Every span holds one entry per object.
std::string scene_layer_report_text(const assets::CourseDat& dat,
                                    std::span<const std::vector<PsxPoly>> polys,
                                    std::span<const float> coverage,
                                    std::span<const std::uint8_t> backdrop,
                                    std::span<const std::uint8_t> ever_visible);

/// Writes the report to `path` (through a temporary file). A failure is reported on standard
/// error and the load goes on.
void scene_layer_report_write(const std::filesystem::path& path, std::string_view text);

/// A terrain face's four corner positions in view units; a triangle's unused fourth corner
/// outside the vertex list gives the origin.
std::array<glm::vec3, 4> scene_ter_corner_positions(const assets::TerFace& face,
                                                    const assets::Terrain& terrain);

/// The colour of a terrain face kind: blue for kind 3, earth tones by kind otherwise.
glm::vec4 scene_ter_colour(std::uint8_t kind);

/// Every enabled face of the terrain as flat-shaded triangles in its kind's colour.
engine::render::Mesh scene_ter_mesh(const assets::Terrain& terrain);

/// Spawns the terrain view: its mesh with a double-sided standard lit material on layer 0.
void scene_ter_spawn(engine::Commands& commands, const assets::Terrain& terrain, MeshStore& meshes,
                     MaterialStore& materials);

}  // namespace gw::game
