// game/scene/scene.cpp: the course scene: object visibility, draw-distance limits, the loader, sky.
#include "scene/scene.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "assets/dat_vis.hpp"
#include "assets/lib.hpp"
#include "assets/vram.hpp"
#include "base/fault.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/render/frame.hpp"
#include "fx/kartshadow.hpp"
#include "scene/banner.hpp"
#include "scene/lighting.hpp"
#include "scene/scenedebug.hpp"
#include "scene/sceneobjs.hpp"
#include "scene/scenesetup.hpp"
#include "services/courses.hpp"
#include "sim/world.hpp"

namespace gw::game {

void objects_plugin(engine::App& app) {
  // One group: the banner before the shell's screenshot system, the kart shadows beside it.
  app.add_system(engine::schedules::UPDATE, "scene_banner_update", scene_banner_update)
      .in_set("scene_objects")
      .before("shot_request_run");
  app.add_system(engine::schedules::UPDATE, "kartshadow_update", kartshadow_update)
      .in_set("scene_objects");
}

namespace {

// The course records in the executable's file: 12 bytes each from this offset.
constexpr std::uint64_t COURSE_RECORDS_AT = 643892;
constexpr std::uint64_t COURSE_RECORD_SIZE = 12;

}  // namespace

std::optional<assets::RawOptions> scene_raw_options(std::span<const std::uint8_t> exe,
                                                    std::uint8_t id) {
  // The sum is 64 bits wide, so no id can overflow it: id 3 gives 643892 + 36 = 643928.
  const std::uint64_t at = COURSE_RECORDS_AT + COURSE_RECORD_SIZE * id;
  // The whole record must lie inside the file, which makes the fixed offsets below valid without
  // further checks.
  if (exe.size() < at + COURSE_RECORD_SIZE) return std::nullopt;
  // Bytes 6 and 7 form a little-endian signed 16-bit value: FE FF gives -2.
  const auto flags = static_cast<std::int16_t>(exe[at + 6] | (exe[at + 7] << 8));
  return assets::raw_course_options(id, flags, {exe[at], exe[at + 1], exe[at + 2]});
}

SceneMaterialTables scene_material_tables(const std::array<assets::RawSlot, 32>& records) {
  SceneMaterialTables t;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const assets::RawSlot& r = records[i];
    // An unused slot leaves zeroed entries in both tables. Their bit 0 is clear, so the polygon
    // conversions treat them as untextured.
    if ((r.state & 1u) == 0) continue;
    t.models[i] = {1, r.tpage, r.clut};
    // Both tables share page and palette base. Only the DAT entry can fix its palette: when `one`
    // is 1 and the depth is not zero, dat_face_to_psx uses the base unchanged and does not pick a
    // palette by cell.
    t.dat[i] = {1, r.tpage, r.clut, r.one == 1 ? r.depth : std::uint16_t{0}};
  }
  return t;
}

namespace {

// Sample-point spacing and the cell size, in game units.
constexpr float SAMPLE_SPACING = 96.0f;
// Twice the sample spacing, so neighbouring samples on a surface lie in the same cell or in
// adjoining ones as long as the split cap is not reached.
constexpr float CELL_SIZE = 192.0f;
// Bounds the work for huge triangles: 64 splits give at most 64 * 65 / 2 = 2080 points.
constexpr std::uint32_t MAX_SPLITS = 64;

// Converting a NaN or an out-of-range float to an integer is undefined, so those inputs are caught
// first. NaN gives 0 and the rest stops at the nearest limit.
std::int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<float>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  // 2^31 is the first float past the range.
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::uint32_t saturate_u32(float v) {
  // Zero, negative and NaN inputs all give 0, which triangle_points then raises to one split.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

struct Vec {
  float x = 0, y = 0, z = 0;
};
Vec sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float length(const Vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vec to_vec(const PsxPos& p) {
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

// A NaN length never wins.
float longer(float a, float b) { return b > a ? b : a; }

void triangle_points(const Vec& p0, const Vec& p1, const Vec& p2, std::vector<ScenePoint>& out) {
  const Vec e1 = sub(p1, p0);
  const Vec e2 = sub(p2, p0);
  const float longest = longer(longer(length(e1), length(e2)), length(sub(p2, p1)));
  // The longest side decides the splits. Sides of 192, 192 and about 271.5 units give 271.5 / 96 =
  // 2.8, rounded up to 3. A triangle shrunk to a point still gets one split, with weight 0.
  const std::uint32_t n =
      std::clamp<std::uint32_t>(saturate_u32(std::ceil(longest / SAMPLE_SPACING)), 1, MAX_SPLITS);
  // The length of this cross product is twice the triangle's area, hence the division by 2 below.
  const Vec cross = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                     e1.x * e2.y - e1.y * e2.x};
  const float nf = static_cast<float>(n);
  // The area of one of the n * n small triangles. With legs of 192 units and n = 3 it is 18432 / 9
  // = 2048.
  const float w = length(cross) / 2.0f / (nf * nf);
  for (std::uint32_t i = 0; i < n; ++i) {
    const float a = (static_cast<float>(i) + 1.0f / 3.0f) / nf;
    // The inner limit shrinks with i, so i + j is at most n - 1 and, with the two thirds added by
    // the offsets, a + b stays below 1: every point lies inside the triangle. For n = 3 this makes
    // six points.
    for (std::uint32_t j = 0; j < n - i; ++j) {
      const float b = (static_cast<float>(j) + 1.0f / 3.0f) / nf;
      out.push_back(
          {p0.x + a * e1.x + b * e2.x, p0.y + a * e1.y + b * e2.y, p0.z + a * e1.z + b * e2.z, w});
    }
  }
}

}  // namespace

std::uint8_t scene_kind_flags(std::uint8_t kind) {
  // For values from 128 up, the OR sets bits 4 and 6 and the subtraction clears bit 4 again: 0x85
  // becomes 0xD5 and then 0xC5.
  const std::uint32_t e = kind < 128 ? kind : (((kind | 0x50u) - 16u) & 0xFFu);
  // Copies bit 5 into bit 6, so 0x25 gives 0x65. The value 5 passes through unchanged, and no
  // other input gives 5, which scene_object_shown relies on.
  return static_cast<std::uint8_t>(e | ((e << 1) & 0x40u));
}

// Points are appended and `out` is not cleared, so a caller that reuses one vector has to empty it
// between objects.
void scene_sample_points(std::span<const PsxPoly> polys, std::vector<ScenePoint>& out) {
  for (const PsxPoly& poly : polys) {
    if (poly.positions.size() < 3) continue;
    const Vec c0 = to_vec(poly.positions[0]);
    const Vec c1 = to_vec(poly.positions[1]);
    const Vec c2 = to_vec(poly.positions[2]);
    triangle_points(c0, c1, c2, out);
    // Stored quads are drawn as (0, 1, 2) and (1, 3, 2), so the second half is sampled with the
    // same split.
    if (poly.positions.size() == 4) triangle_points(c1, to_vec(poly.positions[3]), c2, out);
  }
}

std::size_t SceneCellHash::operator()(const SceneCell& c) const {
  std::uint64_t h = 1469598103934665603ull;
  for (std::int32_t v : c) {
    // The cast to 32 bits stops a negative coordinate from spreading its sign into the upper half.
    // Multiplying after each step makes the order of the coordinates count, so (1, 2, 3) and (3,
    // 2, 1) take different paths.
    h ^= static_cast<std::uint32_t>(v);
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

SceneCell scene_cell_of(const ScenePoint& p) {
  // Rounding down keeps all cells equally wide across zero: -1 falls in cell -1 and 200 in cell 1.
  // Truncation would merge everything from -191 to 191 into cell 0.
  return {saturate_i32(std::floor(p.x / CELL_SIZE)), saturate_i32(std::floor(p.y / CELL_SIZE)),
          saturate_i32(std::floor(p.z / CELL_SIZE))};
}

// Looks at the nine cells of one x slice, c[0] + dx, with y and z one step either way. The caller
// covers the full block of 27 cells by passing -1, 0 and 1.
bool scene_cell_neighbour(const SceneCellSet& cells, const SceneCell& c, std::int32_t dx) {
  // Widened so the cells at the ends of the range have no neighbour past them.
  const auto in_range = [](std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
  };
  const std::int64_t x = std::int64_t{c[0]} + dx;
  if (!in_range(x)) return false;
  for (std::int64_t dy = -1; dy <= 1; ++dy) {
    for (std::int64_t dz = -1; dz <= 1; ++dz) {
      const std::int64_t y = c[1] + dy, z = c[2] + dz;
      if (!in_range(y) || !in_range(z)) continue;
      if (cells.contains({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                          static_cast<std::int32_t>(z)}))
        return true;
    }
  }
  return false;
}

std::vector<float> scene_coverage(std::span<const std::vector<PsxPoly>> polys,
                                  std::size_t near_count) {
  // 1 is the starting value for every object. Near objects keep it, and so do far objects without
  // a measurable surface, so neither can become a backdrop.
  std::vector<float> coverage(polys.size(), 1.0f);
  SceneCellSet near_cells;
  std::vector<ScenePoint> points;
  // The cells of all near objects must be complete before the first far object is measured. The
  // minimum guards against a near count larger than the list.
  for (std::size_t k = 0; k < std::min(near_count, polys.size()); ++k) {
    points.clear();
    scene_sample_points(polys[k], points);
    for (const ScenePoint& p : points) near_cells.insert(scene_cell_of(p));
  }
  for (std::size_t k = near_count; k < polys.size(); ++k) {
    points.clear();
    scene_sample_points(polys[k], points);
    float total = 0, covered = 0;
    for (const ScenePoint& p : points) {
      total += p.w;
      const SceneCell c = scene_cell_of(p);
      // A far point counts as covered when a near sample lies in its own cell or one touching it,
      // which means less than 384 units away along each axis.
      if (scene_cell_neighbour(near_cells, c, -1) || scene_cell_neighbour(near_cells, c, 0) ||
          scene_cell_neighbour(near_cells, c, 1))
        covered += p.w;
    }
    // The share is weighted by area, not by number of points: weights of 300 covered out of 400
    // give 0.75. The test also avoids dividing by zero for objects without polygons.
    if (total > 0) coverage[k] = covered / total;
  }
  return coverage;
}

std::vector<std::uint8_t> scene_ever_visible(const assets::CourseDat& dat) {
  const std::size_t count = dat.objects.size();
  // A course without visibility zones hides nothing, so every object counts as visible.
  if (dat.zones.empty()) return std::vector<std::uint8_t>(count, 1);
  std::vector<std::uint8_t> flags(count, 0);
  const std::uint64_t near = dat.layer0_count;
  for (const assets::VisZone& zone : dat.zones) {
    const std::uint64_t starts = assets::dat_vis_record_starts(zone).size();
    // The limit is inclusive, as there is one more mask than there are record starts; a zone with
    // no starts is still read once.
    for (std::uint64_t m = 0; m <= starts; ++m) {
      const assets::VisMask mask = assets::dat_vis_mask(zone, m);
      for (std::uint64_t l = 0; l < count; ++l) {
        const bool is_near = l < near;
        const std::uint64_t i = is_near ? l : l - near;
        const std::uint64_t group = i >> 3;
        // Objects beyond the end of the mask are not marked by it.
        if (group >= mask.size()) continue;
        // Near objects count their bytes from the front of the mask and far objects from the back.
        // With 20 near objects and a mask of 6 bytes, object 30 has i = 10 and group 1, so it
        // reads byte 4.
        const std::uint64_t p = is_near ? group : mask.size() - 1 - group;
        // The highest bit belongs to the first object of a byte, so i = 10 tests bit 5. Flags are
        // only ever set, which makes the result the union over all zones and masks.
        if ((mask[p] >> (7 - (i & 7))) & 1u) flags[l] = 1;
      }
    }
  }
  return flags;
}

SceneLimits scene_draw_limits(std::optional<std::uint16_t> course_flags, std::uint16_t row_kind,
                              std::uint8_t id) {
  constexpr std::int32_t SHORT = 2386, LONG = 5000, SPLIT_SHORT = 1536, SPLIT_LONG = 4000;
  // Without course flags the short limit is used for both values.
  if (!course_flags) return {SHORT, SHORT};
  // This kind is decided before the course flags are looked at, so bit 2 has no effect on it. Id 5
  // gives 5000 and 2386, while ids 12 and 23 give 2386 twice.
  if (row_kind == 3) return {id == 12 || id == 23 ? SHORT : LONG, SHORT};
  if (*course_flags & 0x4u) return {SHORT, SPLIT_SHORT};
  return {LONG, SPLIT_LONG};
}

std::array<std::int32_t, 3> scene_limit_triple(std::int32_t limit) {
  // The second value follows the limit at a fixed distance and the third is constant: 5000 gives
  // 5000, 4616 and 1139.
  return {limit, limit - 384, 1139};
}

SceneObjects scene_objects_make(assets::CourseDat dat, std::vector<float> coverage,
                                const SceneLimits& limits) {
  SceneObjects o;
  o.backdrop.reserve(coverage.size());
  // Exactly half covered is not a backdrop; the share has to be below 0.5. The list must be filled
  // before `coverage` is moved away below.
  for (float c : coverage) o.backdrop.push_back(c < 0.5f ? 1 : 0);
  // Reads `dat`, so it has to come before the move at the end.
  o.ever_visible = scene_ever_visible(dat);
  o.coverage = std::move(coverage);
  o.limits_one_view = scene_limit_triple(limits.one_view);
  o.limits_split = scene_limit_triple(limits.split);
  o.dat = std::move(dat);
  return o;
}

bool scene_object_shown(const SceneObjects& objects, std::uint64_t index) {
  const assets::CourseDat& dat = objects.dat;
  std::optional<std::int32_t> path_count;
  for (const assets::DatChunk& chunk : dat.chunks) {
    // Only the first chunk of kind 12 counts; later ones are not looked at.
    if (chunk.kind == 12) {
      path_count = chunk.n;
      break;
    }
  }
  // Subtracting in unsigned turns the range check into one comparison: 11 to 16 pass, while 10
  // wraps to 65535 and fails.
  const bool path_valid =
      path_count && static_cast<std::uint16_t>(static_cast<std::uint32_t>(*path_count) - 11u) < 6;
  if (path_valid) {
    // An object held by one of the path slots, from 32 up to 32 + count, is shown whatever its
    // layer or masks say, so this search comes before the other tests. A count of 12 covers slots
    // 32 to 43.
    for (std::size_t i = 0; i < dat.special_slots.size(); ++i) {
      if (dat.special_slots[i] == index && i >= 32 &&
          i < 32 + static_cast<std::size_t>(*path_count))
        return true;
    }
  }
  // Far objects are shown only as backdrops. The `at` calls throw for an index past the lists
  // instead of reading outside them.
  if (index >= dat.layer0_count) return objects.backdrop.at(index) != 0;
  if (objects.ever_visible.at(index) == 0) return false;
  // Only the flags byte 5 maps to 5, so this hides exactly the near objects with that byte.
  return scene_kind_flags(dat.objects.at(index).flags) != 5;
}

// ---- course scene loader -------------------------------------------------------------------

namespace {

constexpr char EXE_PATH[] = "ZQVX_518.26";

template <class E>
std::string with_error(std::string_view step, const E& error) {
  return fmt::format("{}: {}", step, debug(error));
}

// A step's text names the disc file it failed on: "parse COURSE_03/TRACK03.TER: …".
std::string on_file(std::string_view step, std::string_view file) {
  return fmt::format("{} {}", step, file);
}

std::expected<std::vector<std::uint8_t>, std::string> read_course_file(const disc::DiscImage& disc,
                                                                       const std::string& name) {
  auto bytes = disc::disc_read_file(disc, name);
  if (!bytes) return std::unexpected(with_error(on_file("read", name), bytes.error()));
  return std::move(*bytes);
}

// Each object's own model placed in the course: what the coverage measures and the layer report
// counts.
std::vector<std::vector<PsxPoly>> course_polys(const assets::CourseDat& dat,
                                               std::span<const std::int16_t> sine,
                                               std::span<const DatTexEntry, 32> table) {
  std::vector<std::vector<PsxPoly>> polys;
  // One list is added per object, even an empty one, so list k belongs to object k. scene_coverage
  // depends on this when it takes the first layer0_count lists as near.
  polys.reserve(dat.objects.size());
  for (const assets::DatObject& object : dat.objects)
    polys.push_back(scene_dat_model_polys(dat, object, sine, table));
  return polys;
}

}  // namespace

bool scene_textured_only_arg(std::span<const std::string> args) {
  return std::ranges::find(args, "--textured-only") != args.end();
}

std::expected<SceneCourse, std::string> scene_course_read(const disc::DiscImage& disc,
                                                          const sim::CourseRow& row,
                                                          std::span<const std::string> args) {
  SceneCourse c;
  c.row = row;
  // The executable comes first because the RAW path, the decoding options, the sine table, the
  // depth byte and the draw limits are all taken from it.
  auto exe = disc::disc_read_file(disc, EXE_PATH);
  if (!exe)
    return std::unexpected(with_error(on_file("read the executable", EXE_PATH), exe.error()));
  c.exe = std::move(*exe);
  const auto raw_path = assets::exe_course_raw_path(c.exe, row.id);
  if (!raw_path) return std::unexpected(std::string("course name"));
  const auto raw = disc::disc_read_file(disc, *raw_path);
  if (!raw) return std::unexpected(with_error(on_file("read course RAW", *raw_path), raw.error()));
  const auto options = scene_raw_options(c.exe, row.id);
  if (!options) return std::unexpected(std::string("course env"));
  const auto pack = assets::raw_decode(*raw, *options);
  if (!pack) return std::unexpected(with_error(on_file("decode RAW", *raw_path), pack.error()));
  assets::Vram vram = assets::vram_new();
  assets::raw_blit_to_vram(*pack, vram);
  c.tables = scene_material_tables(pack->slots);
  // The pixels are moved out of `vram`, so the blit above has to be finished by now.
  c.textures = vramtex_create(std::move(vram.pixels));

  const std::string dat_name = sim::world_file_name(row, "DAT");
  auto dat_bytes = read_course_file(disc, dat_name);
  if (!dat_bytes) return std::unexpected(std::move(dat_bytes.error()));
  auto dat = assets::dat_parse(*dat_bytes);
  if (!dat) return std::unexpected(with_error(on_file("parse", dat_name), dat.error()));
  c.dat = std::move(*dat);
  // A parsed DAT holds its lists whole; a list that still cannot be read gives no path.
  if (auto paths = sim::world_special_paths(c.dat, *dat_bytes))
    c.path_points = std::move((*paths)[2]);

  auto sine = assets::exe_sin_table(c.exe);
  if (!sine) return std::unexpected(with_error(on_file("sin table of", EXE_PATH), sine.error()));
  c.sine = std::move(*sine);
  c.textured_only = scene_textured_only_arg(args);
  // Needs the DAT, the sine table and the texture table, all set above; the coverage on the next
  // line in turn needs these polygons.
  c.polys = course_polys(c.dat, c.sine, c.tables.dat);
  c.coverage = scene_coverage(c.polys, static_cast<std::size_t>(c.dat.layer0_count));
  // A course without such a byte gets depth base 0 and still loads.
  c.depth_base = assets::exe_course_byte(c.exe, row.id).value_or(0);
  c.limits = scene_draw_limits(assets::exe_course_flags(c.exe, row.id),
                               static_cast<std::uint16_t>(row.slot_kind), row.id);
  return c;
}

std::expected<std::optional<std::vector<assets::AxeQuad>>, std::string> scene_sky_read(
    const disc::DiscImage& disc, const sim::CourseRow& row) {
  const std::string name = sim::world_file_name(row, "AXE");
  const auto bytes = disc::disc_read_file(disc, name);
  // A sky file that cannot be read is not an error: the result is a success without faces, and the
  // course loads without a sky. A file that is read but does not parse does fail.
  if (!bytes) return std::nullopt;
  const auto axe = assets::axe_parse(*bytes);
  if (!axe) return std::unexpected(with_error(on_file("parse", name), axe.error()));
  return assets::axe_unique_faces(*axe);
}

std::expected<assets::Terrain, std::string> scene_ter_read(const disc::DiscImage& disc,
                                                           const sim::CourseRow& row) {
  const std::string name = sim::world_file_name(row, "TER");
  auto bytes = read_course_file(disc, name);
  // The terrain is required, so unlike the sky a failed read ends the load.
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto ter = assets::ter_parse(*bytes);
  if (!ter) return std::unexpected(with_error(on_file("parse", name), ter.error()));
  return std::move(*ter);
}

std::vector<PageMesh> scene_sky_meshes(std::span<const PsxPoly> polys, VramTextures& textures,
                                       PageAssets assets, const Settings& settings) {
  constexpr float SHELL = 1000.0f;
  std::vector<PageGroupMesh> groups = psxmesh_group_meshes(polys);
  // Every sky polygon is untextured and opaque: one group, its corners in polygon order, which
  // take the shell's own scale instead of the game's.
  if (groups.size() == 1) {
    // The group builder added the corners in this same order and skipped none, so the new
    // positions still match the colours and indices already in the mesh. A corner 1000000 units
    // out lands at 1000; the game's scale would put it at 7812.5.
    std::vector<glm::vec3>& positions = groups[0].mesh.positions;
    positions.clear();
    for (const PsxPoly& p : polys) {
      for (const PsxPos& c : p.positions)
        positions.emplace_back(static_cast<float>(c[0]) / SHELL, -static_cast<float>(c[1]) / SHELL,
                               -static_cast<float>(c[2]) / SHELL);
    }
  }
  const bool smooth = !settings_texture_nearest(settings);
  std::vector<PageMesh> out;
  for (PageGroupMesh& g : groups) {
    out.push_back(
        {assets.meshes.add(std::move(g.mesh)), assets.materials.add(psxmesh_page_material(
                                                   g.key, smooth, 0.0f, textures, assets.images))});
  }
  return out;
}

namespace {

template <class... Markers>
void spawn_sky(engine::Commands& commands, std::span<const PageMesh> meshes, unsigned layer,
               Markers... markers) {
  // The markers sit on the parent alone. The render layer is set on each child, since the children
  // are what carries the meshes.
  commands.spawn(engine::Transform{}, engine::Visibility::Inherited, markers...)
      .with_children([&](engine::ChildSpawner& children) {
        for (const PageMesh& m : meshes)
          children.spawn(engine::Transform{}, engine::Visibility::Inherited, m.mesh, m.material,
                         engine::RenderLayers::layer(layer));
      });
}

}  // namespace

void scene_sky_spawn(engine::Commands& commands, std::span<const PageMesh> meshes) {
  spawn_sky(commands, meshes, 6, Sky{});
  // The second sky reuses the same mesh and material handles on another layer. It carries both
  // markers, so a query for Sky finds both roots and one for Sky2 only this one.
  spawn_sky(commands, meshes, 12, Sky{}, Sky2{});
}

std::expected<void, std::string> scene_load_course(
    engine::World& world, const disc::DiscImage& disc, const sim::CourseRow& row,
    std::span<const std::string> args, const Settings& settings, disc::DiscImage models_disc) {
  auto course = scene_course_read(disc, row, args);
  if (!course) return std::unexpected(std::move(course.error()));
  SceneCourse& c = *course;
  engine::Commands commands = world.commands();
  PageAssets assets{world.resource_mut<ImageStore>(), world.resource_mut<MeshStore>(),
                    world.resource_mut<MaterialStore>()};

  // The DAT and the coverage move into `objects` here, so the code below reads them from there.
  // The polygons stay in `c` for the layer report.
  SceneObjects objects = scene_objects_make(std::move(c.dat), std::move(c.coverage), c.limits);
  if (const auto report = args_value_in(args, "--layer-report"))
    scene_layer_report_write(
        *report, scene_layer_report_text(objects.dat, c.polys, objects.coverage, objects.backdrop,
                                         objects.ever_visible));
  SceneMaterialSet materials;
  scene_objects_spawn(
      commands,
      SceneObjectsInput{objects.dat, c.sine, c.tables.dat,
                        c.path_points ? std::span<const sim::Point3>(*c.path_points)
                                      : std::span<const sim::Point3>{},
                        c.limits, c.depth_base, c.row.id, c.textured_only, scene_no_ot_push()},
      materials, c.textures, assets, settings);
  scene_banner_setup(commands, objects.dat, c.tables, c.sine, c.textures, assets, settings);
  scene_shadow_setup(commands, c.tables, c.sine);
  // `objects` is given away here, after the report, the object spawner and the banner setup have
  // read its DAT.
  commands.insert_resource(std::move(objects));

  const auto faces = scene_sky_read(disc, row);
  // From here on an error returns with the course objects already queued; scene_load treats every
  // such error as fatal.
  if (!faces) return std::unexpected(std::move(faces.error()));
  if (*faces) {
    const std::vector<PsxPoly> polys = scene_axe_polys(**faces);
    const std::vector<PageMesh> meshes = scene_sky_meshes(polys, c.textures, assets, settings);
    // The horizon resource is added only if some corner counted towards it, so its readers must
    // cope with its absence.
    if (const auto horizon = scene_axe_horizon(**faces))
      commands.insert_resource(SkyHorizon{*horizon});
    scene_sky_spawn(commands, meshes);
  }

  const auto terrain = scene_ter_read(disc, row);
  if (!terrain) return std::unexpected(std::move(terrain.error()));
  if (std::ranges::find(args, "--show-ter") != args.end())
    scene_ter_spawn(commands, *terrain, assets.meshes, assets.materials);
  const auto karts = scene_kart_setup(commands, std::move(models_disc), c.exe, c.tables.models,
                                      assets.meshes, assets.materials);
  if (!karts) return std::unexpected(karts.error());
  // The page textures are handed over last, because the objects, the banner and the sky above all
  // build their materials through them.
  commands.insert_resource(std::move(c.textures));
  return {};
}

std::expected<CoursePack, std::string> scene_course_pack_read(const disc::DiscImage& disc,
                                                              std::uint8_t id) {
  auto exe = disc::disc_read_file(disc, EXE_PATH);
  if (!exe)
    return std::unexpected(with_error(on_file("read the executable", EXE_PATH), exe.error()));
  const auto raw_path = assets::exe_course_raw_path(*exe, id);
  if (!raw_path) return std::unexpected(std::string("course"));
  const auto raw = disc::disc_read_file(disc, *raw_path);
  if (!raw) return std::unexpected(with_error(on_file("read RAW", *raw_path), raw.error()));
  const auto options = scene_raw_options(*exe, id);
  if (!options) return std::unexpected(std::string("env"));
  auto pack = assets::raw_decode(*raw, *options);
  if (!pack) return std::unexpected(with_error(on_file("decode RAW", *raw_path), pack.error()));
  // The executable is returned along with the decoded pack, so the caller can look up more tables
  // without reading it from the disc again.
  return CoursePack{std::move(*exe), std::move(*pack)};
}

void scene_load(engine::World& world) {
  const auto disc = disc::disc_open_default();
  // The code below uses the disc without another check, so it relies on the fatal call not
  // returning. The same holds for the second handle.
  if (!disc) base::fatal(with_error("open the disc (GWR_DISC or game.toml)", disc.error()));
  const std::vector<std::string> args = args_current();
  // The kart model source keeps a disc handle of its own for the models it reads later.
  auto models_disc = disc::disc_open_default();
  if (!models_disc) base::fatal(with_error("open the disc", models_disc.error()));
  const auto loaded = scene_load_course(world, *disc, courses_current_row(), args, settings_get(),
                                        std::move(*models_disc));
  if (!loaded) base::fatal(loaded.error());
}

// ---- sky ---------------------------------------------------------------------------------

namespace {

constexpr float SKY_RADIUS = 1000000.0f;
// Compared with |y| / length, the sine of a corner's elevation, so it takes in corners up to about
// 9.8 degrees above or below the horizon.
constexpr float HORIZON_SLOPE = 0.17f;

// 1 / |d|, in 32-bit floats.
float inverse_length(const assets::AxeCorner& c) {
  // The components become floats before they are squared, so the products cannot overflow an
  // integer. A corner at the origin gives infinity, which `unusable` catches.
  const float x = c.x, y = c.y, z = c.z;
  return 1.0f / std::sqrt(x * x + y * y + z * z);
}

bool unusable(float inv) { return inv == 0 || !std::isfinite(inv); }

}  // namespace

std::vector<PsxPoly> scene_axe_polys(std::span<const assets::AxeQuad> faces) {
  std::vector<PsxPoly> polys;
  polys.reserve(faces.size());
  for (const assets::AxeQuad& face : faces) {
    PsxPoly poly;
    for (const assets::AxeCorner& c : face) {
      const float inv = inverse_length(c);
      PsxPos pos{};
      // A corner without a usable direction stays at the origin, since scaling it would turn it
      // into NaN or limit values.
      if (!unusable(inv)) {
        // Pushes every corner out to the same distance while keeping its direction: (300, 400, 0)
        // has length 500, so s is 2000 and the corner lands at about (600000, 800000, 0).
        const float s = SKY_RADIUS * inv;
        pos = {saturate_i32(static_cast<float>(c.x) * s), saturate_i32(static_cast<float>(c.y) * s),
               saturate_i32(static_cast<float>(c.z) * s)};
      }
      // The corners keep the order of the face, without PSX_QUAD_ORDER. No texture is set and
      // `semi` stays false, which gives scene_sky_meshes the single group it expects.
      poly.positions.push_back(pos);
      poly.uvs.push_back({0, 0});
      poly.colours.push_back({c.colour[0], c.colour[1], c.colour[2]});
    }
    polys.push_back(poly);
  }
  return polys;
}

std::optional<glm::vec4> scene_axe_horizon(std::span<const assets::AxeQuad> faces) {
  glm::vec4 sum{0, 0, 0, 0};
  std::uint32_t count = 0;
  for (const assets::AxeQuad& face : faces) {
    for (const assets::AxeCorner& c : face) {
      const float inv = inverse_length(c);
      // Corners well above or below the horizon are left out: (980, 100, 0) has a ratio of about
      // 0.10 and counts, while 200 in place of 100 gives 0.20 and does not. A corner without a
      // direction is counted as well.
      if (!unusable(inv) && std::abs(static_cast<float>(c.y)) * inv >= HORIZON_SLOPE) continue;
      // The colours are averaged as linear light, since the mean of the encoded bytes would come
      // out differently. A corner shared by several faces counts once for each of them.
      sum += glm::vec4{engine::render::srgb_to_linear(c.colour[0]),
                       engine::render::srgb_to_linear(c.colour[1]),
                       engine::render::srgb_to_linear(c.colour[2]), 0};
      ++count;
    }
  }
  // With no corner near the horizon there is no colour to give, and the division below would be by
  // zero.
  if (count == 0) return std::nullopt;
  const float n = static_cast<float>(count);
  return glm::vec4{sum.r / n, sum.g / n, sum.b / n, 1.0f};
}

}  // namespace gw::game
