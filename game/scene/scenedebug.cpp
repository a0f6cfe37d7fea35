// game/scene/scenedebug.cpp: the layer report and the terrain view.
#include "scene/scenedebug.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/files.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "scene/scene.hpp"

namespace gw::game {

namespace {

// Both masks test the same flag byte of a terrain face. scene_ter_mesh checks the disabled bit
// first, so a face with flags 0xA0 is skipped although its quad bit is set.
constexpr std::uint8_t TER_DISABLED = 0x20;
constexpr std::uint8_t TER_QUAD = 0x80;
constexpr std::uint8_t TER_WATER_KIND = 3;

}  // namespace

// The DAT's object list sets the number of lines; a span that is too short falls back per object:
// no polygons print 0/0, no coverage 1.00, no backdrop or visibility flag false.
std::string scene_layer_report_text(const assets::CourseDat& dat,
                                    std::span<const std::vector<PsxPoly>> polys,
                                    std::span<const float> coverage,
                                    std::span<const std::uint8_t> backdrop,
                                    std::span<const std::uint8_t> ever_visible) {
  std::string out =
      "# object layer flags textured/polys centre(layer units) radius coverage backdrop "
      "ever_visible\n";
  for (std::size_t i = 0; i < dat.objects.size(); ++i) {
    const assets::DatObject& o = dat.objects[i];
    std::size_t textured = 0;
    std::size_t all = 0;
    if (i < polys.size()) {
      all = polys[i].size();
      for (const PsxPoly& p : polys[i])
        if (p.texture) ++textured;
    }
    // The layer follows from the index alone: with a layer0_count of 10, object 9 prints 0 and
    // object 10 prints 1.
    const bool far = i >= dat.layer0_count;
    const bool back = i < backdrop.size() && backdrop[i] != 0;
    const bool ever = i < ever_visible.size() && ever_visible[i] != 0;
    const float cover = i < coverage.size() ? coverage[i] : 1.0f;
    out += fmt::format("{} {} 0x{:02x} {}/{} [{}, {}, {}] {} {:.2f} {} {}\n", i, far ? 1 : 0,
                       scene_kind_flags(o.flags), textured, all, o.x, o.y, o.z, o.radius, cover,
                       back, ever);
  }
  return out;
}

void scene_layer_report_write(const std::filesystem::path& path, std::string_view text) {
  // A failed write only warns on stderr; the caller is not told.
  if (auto done = base::write_file_atomic(path, text, "tmp"); !done)
    fmt::print(stderr, "\tWARNING: layer report {}: {}\n", path.string(),
               base::io_error_text(done.error()));
}

std::array<glm::vec3, 4> scene_ter_corner_positions(const assets::TerFace& face,
                                                    const assets::Terrain& terrain) {
  std::array<glm::vec3, 4> out{};
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t n = face.vertex[k];
    // A bad vertex index leaves its corner at the origin instead of reading past the list. All
    // four are looked up, even for a triangle, whose fourth corner scene_ter_mesh ignores.
    if (n >= terrain.vertices.size()) continue;
    const assets::TerVertex& v = terrain.vertices[n];
    const auto p = psx_position({v.x, v.y, v.z});
    out[k] = {p[0], p[1], p[2]};
  }
  return out;
}

glm::vec4 scene_ter_colour(std::uint8_t kind) {
  if (kind == TER_WATER_KIND) return {0.2f, 0.35f, 0.8f, 1.0f};
  // The remainders vary the brown by kind: kind 8 gives 1 and 3, so red 0.48 and green 0.39.
  return {0.45f + 0.03f * static_cast<float>(kind % 7),
          0.33f + 0.02f * static_cast<float>(kind % 5), 0.2f, 1.0f};
}

engine::render::Mesh scene_ter_mesh(const assets::Terrain& terrain) {
  engine::render::Mesh mesh;
  for (const assets::TerFace& face : terrain.faces) {
    if ((face.flags & TER_DISABLED) != 0) continue;
    const auto corners = scene_ter_corner_positions(face, terrain);
    const glm::vec4 colour = scene_ter_colour(face.kind);
    const auto triangle = [&](std::size_t a, std::size_t b, std::size_t c) {
      const glm::vec3 n = glm::cross(corners[b] - corners[a], corners[c] - corners[a]);
      const float len = glm::length(n);
      // A triangle without area has a cross product of length 0; dividing by it would put NaN into
      // the normals.
      const glm::vec3 normal = std::isfinite(len) && len > 0.0f ? n / len : glm::vec3(0.0f);
      for (const std::size_t k : {a, b, c}) {
        // The index is taken before the position is pushed, so it names the new vertex. Corners
        // are never shared, which keeps each triangle's normal flat; a quad adds six vertices.
        mesh.indices.push_back(static_cast<std::uint32_t>(mesh.positions.size()));
        mesh.positions.push_back(corners[k]);
        mesh.normals.push_back(normal);
        mesh.colors.push_back(colour);
      }
    };
    triangle(0, 1, 2);
    // Terrain quads list their corners around the edge and split along 0-2, unlike scenery quads,
    // which use (0, 1, 2) and (1, 3, 2).
    if ((face.flags & TER_QUAD) != 0) triangle(0, 2, 3);
  }
  return mesh;
}

void scene_ter_spawn(engine::Commands& commands, const assets::Terrain& terrain, MeshStore& meshes,
                     MaterialStore& materials) {
  engine::render::Material material;
  // Triangles show from both sides, whatever their winding.
  material.double_sided = true;
  commands.spawn(engine::Transform{}, engine::Visibility::Inherited,
                 meshes.add(scene_ter_mesh(terrain)), materials.add(std::move(material)));
}

}  // namespace gw::game
