// libs/sim/world.hpp: a course's world as a session runs on it: the executable text and its
// tables, the terrain, the lists taken from the course DAT with the course objects, and the
// per-course object tables built into the program. Loaded from the user's disc by course id.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assets/dat.hpp"
#include "assets/ter.hpp"
#include "disc/lib.hpp"
#include "sim/breakables.hpp"
#include "sim/course.hpp"
#include "sim/exe.hpp"
#include "sim/objects.hpp"
#include "sim/stunt.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

/// The title scene's shared object (kept by the title module; the world only holds it).
struct TitleScene;

/// The PlayStation address of the game's terrain face array: a kart record's floor-face pointer
/// is this + 16 x face index.
inline constexpr std::uint32_t WORLD_MODEL_BASE = 0x801987F0;
inline constexpr const char* WORLD_EXE_FILE = "ZQVX_518.26";
inline constexpr const char* WORLD_LEAD_MODEL = "CHARS_A/ZEBLOT.MDL";

using PointPair = std::array<Point3, 2>;
using PointTriple = std::array<Point3, 3>;

/// The 52 bytes of a kind-3 chunk from its head on: eleven i32, then 8 raw bytes.
struct Kind3Record {
  std::array<std::int32_t, 11> words{};
  std::array<std::uint8_t, 8> tail{};
  bool operator==(const Kind3Record&) const = default;
};

/// Lists taken from the first DAT chunk of each kind (empty, or absent where optional, when the
/// DAT has none), with the course objects.
struct CoursePaths {
  std::vector<PointPair> kind1_pairs;
  std::vector<Point3> kind7_points;
  std::vector<Point3> kind5_points;
  std::vector<PointTriple> kind21_triples;
  CourseObjects objects;
  std::vector<Point3> kind10_points;
  std::vector<Point3> kind11_points;
  std::vector<Point3> kind22_points;
  std::optional<std::vector<Point3>> kind4_points;
  std::optional<std::pair<std::vector<Point3>, std::vector<Point3>>> kind15_16_points;
  std::optional<std::vector<Point3>> kind20_points;
  std::optional<std::vector<Point3>> kind8_points;
  std::optional<std::vector<Point3>> kind23_points;
  std::optional<std::vector<Point3>> kind13_points;
  std::optional<std::vector<Point3>> kind9_points;
  std::optional<Kind3Record> kind3_record;
  std::optional<std::int16_t> kind5_count;
  bool has_kind8_or_23 = false;
  bool operator==(const CoursePaths&) const = default;
};

/// The pickup point lists of kinds 19, 18 and 12, in that order.
using SpecialPaths = std::array<std::optional<std::vector<Point3>>, 3>;

struct CourseWorld {
  ExeText exe;
  WorldTables tables;
  assets::Terrain terrain;
  CoursePaths paths;
  CourseRow course;
  std::vector<std::int32_t> lift_states;       // sized by the lift actors during the session
  std::vector<std::uint8_t> breakable_states;  // sized by the breakable actors
  SpecialPaths special_paths;
  StuntLists stunt;                         // the stunt lists of the course's points
  std::shared_ptr<TitleScene> scene_share;  // the title course's shared scene, else empty
  std::uint32_t model_base = WORLD_MODEL_BASE;
  std::array<std::int32_t, 3> model_header{};  // kart 0's anchor
};

/// The one message of a failed world load.
struct WorldError {
  std::string text;
  bool operator==(const WorldError&) const = default;
};

/// Loads the world of course `id` from the disc. Failures, in the order tried: "read exe: {}",
/// the executable's own text, "course {}: not in the course table", "read {}: {}" and
/// "parse {}: {}" for the TER and the DAT, "read ZEBLOT.MDL: {}", "parse ZEBLOT.MDL: {}"; disc,
/// terrain, asset and model errors in their debug forms. Damaged data that the parsers accept
/// but the world cannot use is reported as well, prefixed with the file name: a list running
/// past the end of the DAT ("COURSE_01/TRACK01.DAT: DAT kind 5 point 3 at 0x... runs past the
/// end of the file (len 0x...)"), a negative list count ("...: DAT kind 5 count -2 is
/// negative"), "ZEBLOT.MDL: the model has no parts", or a table outside the executable text.
std::expected<CourseWorld, WorldError> world_load(const disc::DiscImage& disc, std::uint8_t id);

/// "{path}.{extension}".
std::string world_file_name(const CourseRow& row, std::string_view extension);

/// The points of the first chunk of kind 19, 18 and 12, each absent without such a chunk;
/// counts taken unsigned. Fails like dat_chunk_point past the end of the bytes.
std::expected<SpecialPaths, std::string> world_special_paths(const assets::CourseDat& dat,
                                                             std::span<const std::uint8_t> bytes);

/// The course's breakable slots (empty for courses without breakables).
std::vector<BreakableSlot> course_breakable_slots(std::uint8_t id);

/// One 28-byte object state record in the game's layout.
using ObjectStateRecord = std::array<std::uint8_t, 28>;

/// The course's object state records, drawing from the two sources in the course's order.
std::vector<ObjectStateRecord> course_object_states(std::uint8_t id,
                                                    std::span<const std::int16_t> values,
                                                    const std::function<std::int32_t()>& value,
                                                    const std::function<std::uint8_t()>& byte);

/// The link record of each object state record of the course (sources that give 0).
std::vector<ObjectLink> world_object_links(std::uint8_t id);

}  // namespace gw::sim
