// Damaged-input tests of the course parsers: every truncation of a valid file and thousands of
// seeded mutations must come back as a value or an error, never a crash, an endless loop or an
// out-of-bounds read (the sanitizer build checks the last). Accepted terrains and courses are then
// queried and placed, since a parse that lets bad data through would fault there.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "assets/dat.hpp"
#include "assets/mdl.hpp"
#include "assets/ter.hpp"
#include "testkit/dat.hpp"
#include "testkit/mdl.hpp"
#include "testkit/ter.hpp"

namespace gw::assets {
namespace robust_test {
namespace {

using testkit::Bytes;

// The count applies to each of the three samples. A mutant costs a copy and a parse, and an
// accepted one the whole round of queries too, so raising it lengthens all three tests.
constexpr int MUTATIONS = 3000;

// The terrain must parse as it stands, because run_all asserts that before it damages anything.
// Cell (1, 1) is given no lists, so the queries also meet an empty cell beside the filled ones.
Bytes sample_ter() {
  testkit::TerBuilder b;
  b.width = 2;
  b.height = 2;
  b.origin = {-4, 0, -4};
  b.cell_size = {16, 16, 16};
  b.extent = {0, 3, 0};
  b.kind3_default = 50;
  b.triangle({{{0, 1, 0}, {0, 2, 10}, {10, 3, 0}}});
  b.quad({{{0, 2, 0}, {0, 2, 10}, {10, 4, 10}, {10, 2, 0}}}, 0x40);
  b.triangle({{{-4, 0, -4}, {-4, 0, 20}, {20, 0, -4}}}, 0, 3);
  b.wall(0, 0, 0, 10, 1, 5);
  b.wall(0, 10, 10, 10, 1, 5);
  b.groups.push_back({1, 2, 0, 0, 0, 3, 2, 2});
  // Group 1 takes vertices 3 to 6, face 2 and wall 1. Its face and wall ranges end exactly at the
  // ends of their tables (three faces, two walls), so a count damaged upwards leaves the table at
  // once.
  b.groups.push_back({3, 4, 3, 2, 1, 4, 1, 1});
  b.cell(0, 0) = {{0, 1, 2}, {0, 1}};
  b.cell(1, 0) = {{1}, {1}};
  b.cell(0, 1) = {{2}, {}};
  b.path_points = {{1, 2, 3, 4, 5}};
  b.path_segments = {{0, 1, 0, 1, 0, 0, {}}};
  b.links = {0};
  return b.build();
}

Bytes sample_dat() {
  testkit::DatBuilder b;
  b.add_points(1, {{1, 2, 3}});
  b.add_records({DatRecord16{}});
  b.add_raw(0x8002, 2, Bytes(16, 3));
  b.add_points(64, {{0, 0, 0}, {64, 64, 64}, {5, 5, 5}});
  b.blocks.push_back({});
  testkit::DatMeshModel mesh;
  mesh.vertices = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {1, 1, 1, 0}};
  mesh.extras = {1, 2, 3, 4};
  mesh.groups = {{0x0000, {{0, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8}}}, {0x0011, {{0, 1, 2, 0}}}};
  // The add calls return the numbers that link the file together: m and p go into the descriptors,
  // d0 and d1 into the objects. Objects on d0 therefore lead to a mesh and the one on d1 to a
  // parts model, which gives both lookups in exercise_dat something to find.
  const std::size_t m = b.add_mesh(mesh);
  b.models.emplace_back(testkit::dat_mesh_bytes({}));
  const std::size_t p = b.add_parts({{{1, 2, 3}}, {{std::array<std::uint8_t, 44>{}}}});
  const std::size_t d0 = b.add_descriptor({{1, 2, 3}, {100, 200, 300}, false, {}, {}, 0, m});
  const std::size_t d1 =
      b.add_descriptor({{4, 5, 6}, {7, 8, 9}, true, {4096, 2048, 8192}, {}, 0, p});
  b.add_object(0, {{1, 2, 3}, 5, 0x81, 0, d0});
  b.add_object(0, {{1, 2, 3}, 5, 0x0A, 0, d1});
  b.add_object(1, {{1, 2, 3}, 5, 0x01, 0, d0});
  b.specials = {{0, 0}, {2, 0}};
  testkit::DatBuilder::VisRecord v;
  v.changes = {0, 0, 1, 2};
  b.vis.push_back(v);
  b.vis_padding = 2;
  return b.build().bytes;
}

Bytes sample_mdl() {
  testkit::MdlPacket tri;
  tri.command = 0x34;
  tri.vertices.resize(3);
  tri.extras = {1, 0x81};
  testkit::MdlPacket quad = tri;
  quad.command = 0x3C;
  quad.vertices.resize(4);
  quad.extras = {1, 2, 3};
  testkit::MdlBuilder b;
  b.add(0, testkit::mdl_poly_list_bytes({tri, quad}, {5, 5}));
  b.add(256, testkit::mdl_segment_bytes(120, {{}, {}}));
  b.add(512, {1, 2});
  return b.build();
}

// One turn is 4096 entries with an amplitude of 16384, so entry 1024 is 16384 and entry 3072 is
// -16384. The 1024 entries past the turn repeat its first quarter, which lets a cosine be read a
// quarter turn further on without wrapping the index.
std::vector<std::int16_t> sine_table() {
  std::vector<std::int16_t> t(5120);
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i] = static_cast<std::int16_t>(
        std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * double(i) / 4096.0)));
  }
  return t;
}

// Returns whether the bytes parsed; an accepted file is put through every query.
bool exercise_ter(const Bytes& bytes) {
  auto t = ter_parse(bytes);
  if (!t) return false;
  // The undamaged grid spans -128 to 895 world units on both axes: origin -4, two cells of 16,
  // times 32. So -200 falls outside, the middle values inside, and the two extremes strain the
  // subtraction of the origin and the products after it.
  for (const std::int32_t x : {-200, 0, 100, 300, 700, INT32_MIN, INT32_MAX}) {
    for (const std::int32_t z : {-200, 0, 150, 600, INT32_MIN, INT32_MAX}) {
      (void)ter_ground_probe(*t, x, 64, z);
      (void)ter_segment_hits_wall(*t, x / 2, z / 2, x, z);
    }
  }
  // The bound is <= on purpose: the last round passes a group number one past the table, which the
  // lift and the switch must ignore. These calls write to the terrain, so they come after the
  // probes.
  for (std::uint32_t g = 0; g <= t->groups.size(); ++g) {
    ter_group_lift(*t, g, 3);
    ter_group_set_solid(*t, g, false);
    ter_group_set_solid(*t, g, true);
  }
  return true;
}

bool exercise_dat(const Bytes& bytes, std::span<const std::int16_t> sine) {
  auto d = dat_parse(bytes);
  if (!d) return false;
  // A damaged object may carry any descriptor number and a damaged descriptor any model number;
  // these calls follow both links.
  for (const DatObject& o : d->objects) {
    const ObjectPlacement p = dat_object_placement(*d, o, sine);
    (void)dat_transform_point(p, 0x0000'7FFF'8000'7FFFull);
    (void)dat_object_mesh(*d, o);
    if (const DatParts* parts = dat_object_parts_model(*d, o)) (void)dat_parts_flatten(*parts);
  }
  return true;
}

bool exercise_mdl(const Bytes& bytes) {
  auto m = mdl_parse(bytes);
  if (!m) return false;
  for (const MdlPart& p : m->parts) (void)mdl_part_tag(p);
  return true;
}

// Byte flips, random bytes and boundary words at random places, 1 to 4 per mutant.
Bytes mutate(const Bytes& in, std::mt19937& rng) {
  Bytes out = in;
  // The input must not be empty, since size() - 1 would wrap. Edits overwrite bytes in place and
  // never change the length; shorter files come from the truncation loop in run_all.
  std::uniform_int_distribution<std::size_t> where(0, out.size() - 1);
  std::uniform_int_distribution<int> how(0, 3);
  std::uniform_int_distribution<int> edits(1, 4);
  static constexpr std::uint32_t WORDS[] = {
      0,          1,          2,          0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
      0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 12,   16,    260,    4096,   4097};
  const int n = edits(rng);
  for (int i = 0; i < n; ++i) {
    const std::size_t at = where(rng);
    switch (how(rng)) {
      case 0:
        out[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        out[at] = static_cast<std::uint8_t>(rng());
        break;
      case 2: {
        const std::uint32_t w = WORDS[rng() % std::size(WORDS)];
        // The word is written low byte first at any alignment and is cut off at the end of the
        // file.
        for (std::size_t k = 0; k < 4 && at + k < out.size(); ++k)
          out[at + k] = static_cast<std::uint8_t>(w >> (8 * k));
        break;
      }
      default: {
        // Only the low half is written, so several words change meaning here: 0x10000 and
        // 0x80000000 become 0, and 0x7FFFFFFF becomes 0xFFFF.
        const std::uint32_t w = WORDS[rng() % std::size(WORDS)];
        for (std::size_t k = 0; k < 2 && at + k < out.size(); ++k)
          out[at + k] = static_cast<std::uint8_t>(w >> (8 * k));
        break;
      }
    }
  }
  return out;
}

template <class Exercise>
void run_all(const Bytes& sample, std::uint32_t seed, Exercise exercise) {
  // A fatal assertion leaves only this function, which is why it returns void. If the sample
  // itself were refused, the rest would exercise nothing but early rejections.
  ASSERT_TRUE(exercise(sample));
  // Each prefix is copied into a buffer of its own length, so a read past the cut leaves the
  // allocation and the sanitizer sees it. The result is ignored, as a prefix may be valid.
  for (std::size_t len = 0; len < sample.size(); ++len) {
    (void)exercise(Bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(len)));
  }
  // The seed repeats a run on the same standard library; the distributions in mutate may give
  // other values on another one.
  std::mt19937 rng(seed);
  int accepted = 0;
  for (int i = 0; i < MUTATIONS; ++i) accepted += exercise(mutate(sample, rng)) ? 1 : 0;
  // Some mutants must get through, or the queries above are never fed damaged data.
  EXPECT_GT(accepted, 0);
}

TEST(Robustness, TerrainParserAndQueries) { run_all(sample_ter(), 1, exercise_ter); }

TEST(Robustness, DatParserAndPlacement) {
  // The table is built once and captured by reference, so it must outlive run_all. The lambda also
  // brings exercise_dat to the one-argument form that run_all calls.
  const auto sine = sine_table();
  run_all(sample_dat(), 2, [&](const Bytes& b) { return exercise_dat(b, sine); });
}

TEST(Robustness, MdlParser) { run_all(sample_mdl(), 3, exercise_mdl); }

}  // namespace
}  // namespace robust_test
}  // namespace gw::assets
