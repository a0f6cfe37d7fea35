// game/scene/scene.hpp: the course scene: which scenery objects are drawn (coverage of far
// scenery by near scenery, the visibility zones' ever-visible flags), the draw-distance limits,
// the loader that reads a course from the disc in Boot, the sky polygons, meshes and horizon
// colour, and the objects plugin.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <glm/vec4.hpp>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "assets/axe.hpp"
#include "assets/dat.hpp"
#include "assets/raw.hpp"
#include "assets/ter.hpp"
#include "disc/lib.hpp"
#include "engine/app/app.hpp"
#include "scene/psxmesh.hpp"
#include "services/settings.hpp"
#include "sim/course.hpp"
#include "sim/tables.hpp"

namespace gw::game {

/// ObjectsPlugin: the banner and kart shadow systems; they come with the course scene, until then
/// it adds nothing.
void objects_plugin(engine::App& app);

// ---- course record and material tables ------------------------------------------------------

/// The RAW decoder's options for course `id` from the executable's 12-byte course record: the
/// record's u16 at +6 as flags, its bytes 0 to 2 as the blend colour; none when the executable
/// is too short to hold the record.
std::optional<assets::RawOptions> scene_raw_options(std::span<const std::uint8_t> exe,
                                                    std::uint8_t id);

/// The executable and the decoded RAW file of a course, as the texture animation and the effects
/// tables read them.
struct CoursePack {
  std::vector<std::uint8_t> exe;
  assets::RawPack pack;
};

/// Reads the executable, the course's RAW file named by it, and decodes it. On failure, the text
/// the loader stops with: "read the executable ZQVX_518.26: {error}", "course" (no RAW name for
/// the id), "read RAW {file}: {error}", "env" (the executable is too short for the course record)
/// or "decode RAW {file}: {error}".
std::expected<CoursePack, std::string> scene_course_pack_read(const disc::DiscImage& disc,
                                                              std::uint8_t id);

/// The two 32-entry tables built from the decoded texture records; an absent record (bit 0 of
/// its state clear) gives zero entries.
struct SceneMaterialTables {
  std::array<MaterialEntry, 32> models{};
  std::array<DatTexEntry, 32> dat{};
};
SceneMaterialTables scene_material_tables(const std::array<assets::RawSlot, 32>& records);

// ---- object visibility ---------------------------------------------------------------------

/// The kind flags of an object's kind byte: bit 7 keeps bit 7, gains bit 6 and loses bit 4;
/// otherwise bit 5 is copied into bit 6.
std::uint8_t scene_kind_flags(std::uint8_t kind);

/// A point standing for a share `w` (square game units) of a polygon's area.
struct ScenePoint {
  float x = 0, y = 0, z = 0;
  float w = 0;
  bool operator==(const ScenePoint&) const = default;
};

/// Appends the sample points of every polygon: each triangle (a quad as (0, 1, 2) and
/// (1, 3, 2)) split into n x n sub-triangles, n = ceil(longest edge / 96) within 1..64, one
/// point at the centre of every sub-triangle pointing the triangle's way.
void scene_sample_points(std::span<const PsxPoly> polys, std::vector<ScenePoint>& out);

/// A 192-unit cube of game space.
using SceneCell = std::array<std::int32_t, 3>;

struct SceneCellHash {
  std::size_t operator()(const SceneCell& c) const;
};
using SceneCellSet = std::unordered_set<SceneCell, SceneCellHash>;

/// The cell of a point; each quotient saturates to the 32-bit range, NaN giving 0.
SceneCell scene_cell_of(const ScenePoint& p);

/// True when the set holds one of the nine cells (x + dx, y + dy, z + dz), dy and dz in -1..1.
bool scene_cell_neighbour(const SceneCellSet& cells, const SceneCell& c, std::int32_t dx);

/// Coverage of each object by the near scenery: `polys[k]` are object k's polygons, the first
/// `near_count` objects being the near ones (coverage 1). A far object's coverage is the weight
/// of its points within one cell of a near cell over all its weight, 1 without weight.
std::vector<float> scene_coverage(std::span<const std::vector<PsxPoly>> polys,
                                  std::size_t near_count);

/// 1 for each object some visibility zone of the DAT ever shows; all 1 without zones.
std::vector<std::uint8_t> scene_ever_visible(const assets::CourseDat& dat);

/// The draw-distance limits in ordering-table depth units: `one_view` for a single view,
/// `split` for two views sharing the screen.
struct SceneLimits {
  std::int32_t one_view = 0;
  std::int32_t split = 0;
  bool operator==(const SceneLimits&) const = default;
};

/// The limits of a course from its flags (none when unreadable), the row's first kind field and
/// its id.
SceneLimits scene_draw_limits(std::optional<std::uint16_t> course_flags, std::uint16_t row_kind,
                              std::uint8_t id);

/// The limit triple handed to the game's object selection: limit, limit - 384 and 1139.
std::array<std::int32_t, 3> scene_limit_triple(std::int32_t limit);

/// The course's scenery objects and what the loader decided about them (a resource).
struct SceneObjects {
  assets::CourseDat dat;
  std::vector<std::uint8_t> backdrop;
  std::vector<float> coverage;
  std::vector<std::uint8_t> ever_visible;
  std::array<std::uint64_t, 2> zone_cursors{};
  std::array<std::int32_t, 3> limits_one_view{};
  std::array<std::int32_t, 3> limits_split{};
};

/// The record of a load: backdrop = coverage below one half, the DAT's ever-visible flags, both
/// zone cursors 0, and the limit triples of the two views.
SceneObjects scene_objects_make(assets::CourseDat dat, std::vector<float> coverage,
                                const SceneLimits& limits);

/// Whether object `index` (below the DAT's object count) is drawn when the faithful draw
/// distance is off.
bool scene_object_shown(const SceneObjects& objects, std::uint64_t index);

// ---- course scene loader -------------------------------------------------------------------

/// What the loader has read and worked out for the course, handed from step to step; the steps
/// that build the scene take what they need from it.
struct SceneCourse {
  sim::CourseRow row;
  std::vector<std::uint8_t> exe;
  SceneMaterialTables tables;
  /// The page images of the load; inserted as the resource at the end of the load.
  VramTextures textures;
  /// Moved into SceneObjects when that is inserted.
  assets::CourseDat dat;
  /// The points of the DAT's first kind-12 list: the path slots' places.
  std::optional<std::vector<sim::Point3>> path_points;
  std::vector<std::int16_t> sine;
  bool textured_only = false;
  /// One per object: its model placed in the course.
  std::vector<std::vector<PsxPoly>> polys;
  /// One per object: the share of a far object close to near scenery (near objects 1).
  std::vector<float> coverage;
  std::uint8_t depth_base = 0;
  SceneLimits limits;
};

/// Whether one argument is exactly "--textured-only".
bool scene_textured_only_arg(std::span<const std::string> args);

/// The course's files up to the draw-distance limits: the executable, the RAW into video memory
/// and the material tables, the DAT, the path points, the sine table, the option, the
/// coverage and the limits. On failure, the text the program stops with: "read the executable
/// ZQVX_518.26", "course name", "read course RAW {file}", "course env", "decode RAW {file}",
/// "read {file}", "parse {file}" or "sin table of ZQVX_518.26", with ": " and the reader's error
/// after all but the two that only found nothing.
std::expected<SceneCourse, std::string> scene_course_read(const disc::DiscImage& disc,
                                                          const sim::CourseRow& row,
                                                          std::span<const std::string> args);

/// The faces of the course's sky; none when its AXE file cannot be read, "parse {file}: {error}"
/// when it is damaged.
std::expected<std::optional<std::vector<assets::AxeQuad>>, std::string> scene_sky_read(
    const disc::DiscImage& disc, const sim::CourseRow& row);

/// The course's terrain; "read TER: {error}" or "parse TER: {error}".
std::expected<assets::Terrain, std::string> scene_ter_read(const disc::DiscImage& disc,
                                                           const sim::CourseRow& row);

/// The sky's page meshes: a shell of 1000 view units, a corner at (x, -y, -z) / 1000, one fresh
/// material per group (depth bias 0).
std::vector<PageMesh> scene_sky_meshes(std::span<const PsxPoly> polys, VramTextures& textures,
                                       PageAssets assets, const Settings& settings);

/// Player 1's sky (render layer 6) and, with Sky2 too, player 2's (layer 12).
struct Sky {};
struct Sky2 {};

/// Queues the two skies, each with one child per mesh on its layer.
void scene_sky_spawn(engine::Commands& commands, std::span<const PageMesh> meshes);

/// The load on an opened disc: everything it makes is queued on the world's commands, the page
/// images, meshes and materials go into the world's stores; `models_disc` is the kart model
/// source's own handle. On failure, the text the program stops with (scene_course_read's,
/// scene_sky_read's, scene_ter_read's, scene_kart_setup's).
std::expected<void, std::string> scene_load_course(
    engine::World& world, const disc::DiscImage& disc, const sim::CourseRow& row,
    std::span<const std::string> args, const Settings& settings, disc::DiscImage models_disc);

/// The Boot system: the current course from the run's disc, arguments and settings; a step that
/// fails stops the program with its text ("open the disc (GWR_DISC or game.toml): {error}"
/// first).
void scene_load(engine::World& world);

// ---- sky ---------------------------------------------------------------------------------

/// One untextured quad per face, its corners' directions scaled to length 1 000 000.
std::vector<PsxPoly> scene_axe_polys(std::span<const assets::AxeQuad> faces);

/// The mean linear colour (alpha 1) of the corners within about 10 degrees of the horizontal
/// plane (and of zero directions); none when no corner counts.
std::optional<glm::vec4> scene_axe_horizon(std::span<const assets::AxeQuad> faces);

}  // namespace gw::game
