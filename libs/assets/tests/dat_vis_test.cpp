// Tests of the visibility queries on parsed DAT files: zones, path nodes, masks, and the object
// selection with its view and distance limits; damaged files must never make them fault.
#include "assets/dat_vis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "testkit/dat.hpp"

namespace gw::assets {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// VisibleObject, outside the test namespaces. Without it a failed comparison shows no readable
// fields. The int{} casts make the 8-bit fields print as numbers instead of characters.
void PrintTo(const VisibleObject& v, std::ostream* os) {
  *os << "{object " << v.object << ", model " << v.model << ", layer " << int{v.layer}
      << ", mid_exempt " << int{v.mid_exempt} << "}";
}

namespace dat_vis_test {
namespace {

using testkit::Bytes;
using testkit::DatBuilder;

using Points = std::vector<std::array<std::int32_t, 3>>;

// 4096 stands for 1.0, so with this matrix across, up and depth are simply world x, y and z minus
// the camera.
constexpr DatMatrix IDENTITY = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

// A parse failure is recorded without stopping the test, and an empty course comes back so that
// callers never dereference a missing value.
CourseDat parse_ok(const Bytes& bytes) {
  auto d = dat_parse(bytes);
  EXPECT_TRUE(d.has_value()) << (d ? "" : debug(d.error()));
  return d ? *d : CourseDat{};
}

VisMask all_allowed() {
  VisMask m;
  m.fill(0xFF);
  return m;
}

// One kind-64 chunk and its record per entry.
struct ZoneSpec {
  Points points;  // two box corners, then the path
  Bytes changes;
  VisMask mask{};
};

// The chunk for entry i is added at position i + 1, so a query that took a zone index for a chunk
// index would read the wrong points.
DatBuilder zones_builder(const std::vector<ZoneSpec>& zones) {
  DatBuilder b;
  b.add_points(3, {{1, 1, 1}});  // an unrelated chunk first, so chunk and zone indexes differ
  for (const ZoneSpec& z : zones) {
    b.add_points(64, z.points);
    DatBuilder::VisRecord v;
    v.mask = z.mask;
    v.changes = z.changes;
    b.vis.push_back(v);
  }
  return b;
}

// The lower priority number wins, and zones 0 and 2 getting the same 12 shows that the order of
// the corners does not matter. Faces count as inside at both ends of the box.
TEST(DatVisZoneAt, PicksTheSmallestContainingBox) {
  // Zone 0 spans 64 on every axis, zone 1 only 31, zone 2 repeats zone 0 (corners swapped).
  const CourseDat dat = parse_ok(zones_builder({{{{0, 0, 0}, {64, 64, 64}}, {}},
                                                {{{0, 0, 0}, {31, 31, 31}}, {}},
                                                {{{64, 64, 64}, {0, 0, 0}}, {}}})
                                     .build()
                                     .bytes);
  // ASSERT rather than EXPECT, because the lines below index into the vector.
  ASSERT_EQ(dat.zones.size(), 3u);
  EXPECT_EQ(dat.zones[0].priority, 12);
  EXPECT_EQ(dat.zones[1].priority, 0);
  EXPECT_EQ(dat.zones[2].priority, 12);

  struct Case {
    const char* name;
    DatPoint point;
    // Returned unchanged when no box holds the point. The value 9 is no valid zone here, so
    // getting it back can only mean it was passed through; 2 is a valid zone that does not contain
    // its point and is kept all the same.
    std::uint64_t current;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"on the faces of zones 0 and 1: the smaller wins", {0, 0, 0}, 9, 1},
      {"inside zone 1's far corner", {31, 31, 31}, 9, 1},
      {"equal priorities: the earlier zone", {64, 64, 64}, 9, 0},
      {"just past zone 1", {32, 31, 31}, 9, 0},
      {"outside every zone: current kept", {65, 0, 0}, 9, 9},
      {"below every zone: current kept", {0, -1, 0}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dat_vis_zone_at(dat, c.point, c.current), c.expected);
  }
  EXPECT_EQ(dat_vis_zone_at(CourseDat{}, {0, 0, 0}, 5), 5u);
}

TEST(DatVisPathNearest, FindsTheFirstNearestNode) {
  const CourseDat dat =
      parse_ok(zones_builder(
                   {{{{0, 0, 0}, {9, 9, 9}, {5000, 0, 0}}, {}},                           // 1 node
                    {{{0, 0, 0}, {9, 9, 9}}, {}},                                         // no node
                    {{{0, 0, 0}, {9, 9, 9}, {0, 0, 0}, {1000, 0, 0}, {2000, 0, 0}}, {}},  // 3 nodes
                    {{{0, 0, 0}, {9, 9, 9}, {300, 0, 0}, {100, 0, 0}, {0, 100, 0}}, {}},  // ties
                    {{{0, 0, 0}, {9, 9, 9}, {15, 0, 0}, {1, 0, 0}}, {}},          // 16 units
                    {{{0, 0, 0}, {9, 9, 9}, {0, 0, 0}, {INT32_MAX, 0, 0}}, {}}})  // wraps
                   .build()
                   .bytes);
  ASSERT_EQ(dat.zones.size(), 6u);
  struct Case {
    const char* name;
    std::uint64_t zone;
    DatPoint point;
    std::optional<std::uint64_t> expected;
  };
  // For the point at 1501 the nodes at 1000 and 2000 are 501 and 499 away. Cut toward zero in
  // units of 16, both give 31 and the tie would go to node 1; the expected node 2 fits node minus
  // point rounded down, -32 against 31. In the wrapping case INT32_MAX - INT32_MIN becomes -1, so
  // the node at the far end of the range counts as the closest.
  const Case cases[] = {
      {"exactly three points: node 0 from anywhere", 0, {-90000, 7, 123456}, 0},
      {"two points: no path", 1, {0, 0, 0}, std::nullopt},
      {"zone index out of range", 6, {0, 0, 0}, std::nullopt},
      {"nearest of three", 2, {1900, 50, -20}, 2},
      {"between two nodes, nearer the second", 2, {1501, 0, 0}, 2},
      {"equal distances: the earlier node", 3, {0, 0, 0}, 1},
      {"distances in units of 16: 15 and 1 are both 0", 4, {0, 0, 0}, 0},
      {"differences wrap on 32 bits", 5, {INT32_MIN, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dat_vis_path_nearest(dat, c.zone, c.point), c.expected);
  }
}

// A change list is read in cells of two bytes. A cell whose first byte is 0 heads a sub-record,
// and the cells after it are pairs of an xor value and the mask byte it applies to. Here the heads
// are at 0 and 4, and byte 3 goes from 0x10 to 0x90 with the first sub-record and to 0x91 with the
// second.
TEST(DatVisMask, AppliesSubRecordsInOrder) {
  ZoneSpec spec{{{0, 0, 0}, {9, 9, 9}, {1, 1, 1}}, {0, 7, 0x80, 3, 0, 9, 0x01, 3}, {}};
  spec.mask[3] = 0x10;
  spec.mask[200] = 0xAA;
  const CourseDat dat = parse_ok(zones_builder({spec}).build().bytes);
  ASSERT_EQ(dat.zones.size(), 1u);
  const VisZone& zone = dat.zones[0];
  EXPECT_EQ(dat_vis_record_starts(zone), (std::vector<std::uint64_t>{0, 4}));

  struct Case {
    // How many sub-records to apply, starting from the base mask. A count beyond the list applies
    // all of them, up to UINT64_MAX, so the count must not be used in arithmetic that could
    // overflow.
    std::uint64_t n;
    std::uint8_t byte3;
  };
  for (const Case c :
       {Case{0, 0x10}, Case{1, 0x90}, Case{2, 0x91}, Case{3, 0x91}, Case{UINT64_MAX, 0x91}}) {
    SCOPED_TRACE(c.n);
    VisMask expected = spec.mask;
    expected[3] = c.byte3;
    EXPECT_EQ(dat_vis_mask(zone, c.n), expected);
  }
}

TEST(DatVisMask, ChangeListEdges) {
  struct Case {
    const char* name;
    Bytes changes;
    std::vector<std::uint64_t> starts;
    std::vector<std::pair<std::size_t, std::uint8_t>> flipped;  // after all sub-records
  };
  // A zero where an xor value is expected both ends one sub-record and heads the next, as at
  // offset 4 in the fifth case. Cells before the first head belong to no sub-record: the pair (5,
  // 0) in the third case changes nothing.
  const std::vector<Case> cases = {
      {"empty list", {}, {}, {}},
      {"a lone byte is no cell", {0}, {}, {}},
      {"a zero in the second byte of a cell starts nothing",
       {5, 0, 0, 1, 0x04, 9},
       {2},
       {{9, 0x04}}},
      {"a pair cut off by the end is not applied", {0, 0, 0x10, 5, 0x20}, {0}, {{5, 0x10}}},
      {"a zero xor value ends the sub-record",
       {0, 0, 0x01, 1, 0, 0, 0x02, 2},
       {0, 4},
       {{1, 0x01}, {2, 0x02}}},
      {"the same byte twice flips back", {0, 0, 0x0F, 255, 0x0F, 255}, {0}, {}},
      {"the head's second byte is not read", {0, 0xFF}, {0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VisZone zone;
    // Starting from zeros, the result holds exactly the bits that the xor values set.
    zone.base_mask.fill(0);
    zone.changes = c.changes;
    EXPECT_EQ(dat_vis_record_starts(zone), c.starts);
    VisMask expected{};
    for (const auto& [at, bits] : c.flipped) expected[at] = bits;
    // 100 exceeds the number of sub-records in these lists, so each of them is applied.
    EXPECT_EQ(dat_vis_mask(zone, 100), expected);
  }
}

// A course whose objects all draw one mesh; layer 0 objects are added before layer 1.
struct Obj {
  std::uint8_t layer = 0;
  std::array<std::int32_t, 3> pos{};
  std::uint16_t radius = 0;
  // The default has neither bit 6 nor bit 7 set, so such an object is subject to the ordinary
  // distance limits.
  std::uint8_t flags = 0x01;
};

struct Course {
  CourseDat dat;
  std::uint32_t model = 0;
};

Course course_with(std::vector<Obj> objs) {
  // The sort is stable, so objects of one layer keep their given order and a list already ordered
  // by layer keeps its indexes. The mask test relies on this to match bits with objects.
  std::stable_sort(objs.begin(), objs.end(),
                   [](const Obj& a, const Obj& b) { return a.layer < b.layer; });
  DatBuilder b;
  testkit::DatMeshModel mesh;
  mesh.vertices = {{0, 0, 0, 0}};
  const std::size_t m = b.add_mesh(mesh);
  const std::size_t d = b.add_descriptor({{}, {}, false, {}, {}, 0, m});
  for (const Obj& o : objs) b.add_object(o.layer, {o.pos, o.radius, o.flags, 0, d});
  const DatBuilder::Built built = b.build();
  return {parse_ok(built.bytes), static_cast<std::uint32_t>(built.models[m])};
}

// The side edge is where |across| - radius equals depth: 1100 - 100 = 1000 is in, 1101 is out. The
// top edge is at three quarters of the depth: 850 - 100 = 750 is in, 851 is out. In layer 0 depth
// + radius must be above zero, so -99 + 100 passes and -100 + 100 does not.
TEST(DatVisibleObjects, ViewAndDistanceLimits) {
  struct Case {
    const char* name;
    // The flags value 5 rejects an object only as a whole byte: 0x45 contains the same bits and is
    // still drawn. Bit 7 marks the far objects, which in layer 0 escape d0, d1 and d2 but have a
    // fixed limit of their own.
    Obj obj;
    // Layer 0 subtracts the camera as it is, layer 1 subtracts a quarter of it. With camera z = -5
    // the quarter is -1, so an object at -2 has depth -1 and is rejected; rounding down to -2
    // would have let it in.
    DatPoint camera;
    // Depth less radius must stay under four times the limit: with d0 = 1000, 4099 - 100 = 3999
    // passes and 4100 - 100 = 4000 fails. Offset to the side counts too, since the object at
    // (3900, 0, 3900) is rejected at d0 = 1000 although its depth less radius is only 3800. For
    // layer 1, d2 is the limit that works this way.
    std::int32_t d0, d1, d2;
    // In layer 0 this is 1 for objects with bit 6 or bit 7 set. Layer 1 objects report 0 even with
    // bit 7.
    std::optional<std::uint8_t> mid_exempt;  // none: rejected
  };
  // Four times this is 64000, more than a 16-bit depth can reach, so a limit set to it does not
  // reject by depth. As d0 it also places the near limit of layer 1: 3900 + 100 = 4000 passes and
  // 3999 fails, which fits d0 / 4.
  constexpr std::int32_t FAR = 16000;
  // Depth is cut to 16 signed bits, so 40000 becomes -25536. A depth of 75536 would become 10000,
  // well in view, so the fixed limit of far objects has to look at the value before the cut.
  // Radius 0x8064 is 100 with bit 15 set: a far object in layer 0 uses 100 and is behind the
  // camera at -200, while the others use 32868 and reach past it.
  const Case cases[] = {
      {"layer 0 straight ahead", {0, {0, 0, 1000}, 100}, {}, FAR, FAR, FAR, 0},
      {"40000 ahead truncates to -25536: behind",
       {0, {0, 0, 40000}, 100},
       {},
       FAR,
       FAR,
       FAR,
       std::nullopt},
      {"sphere reaching over the camera plane", {0, {0, 0, -99}, 100}, {}, FAR, FAR, FAR, 0},
      {"sphere touching the camera plane", {0, {0, 0, -100}, 100}, {}, FAR, FAR, FAR, std::nullopt},
      {"on the side edge", {0, {1100, 0, 1000}, 100}, {}, FAR, FAR, FAR, 0},
      {"past the side edge", {0, {1101, 0, 1000}, 100}, {}, FAR, FAR, FAR, std::nullopt},
      {"on the top edge", {0, {0, 850, 1000}, 100}, {}, FAR, FAR, FAR, 0},
      {"past the top edge", {0, {0, -851, 1000}, 100}, {}, FAR, FAR, FAR, std::nullopt},
      {"flags exactly 5", {0, {0, 0, 1000}, 100, 0x05}, {}, FAR, FAR, FAR, std::nullopt},
      {"inside the near distance", {0, {3900, 0, 3900}, 100}, {}, 1200, FAR, FAR, 0},
      {"beyond the near distance", {0, {3900, 0, 3900}, 100}, {}, 1000, FAR, FAR, std::nullopt},
      {"depth less radius under 4 d0", {0, {0, 0, 4099}, 100}, {}, 1000, FAR, FAR, 0},
      {"depth less radius at 4 d0", {0, {0, 0, 4100}, 100}, {}, 1000, FAR, FAR, std::nullopt},
      {"beyond the mid distance", {0, {0, 0, 8000}, 100}, {}, FAR, 1000, FAR, std::nullopt},
      {"bit 6 skips the mid distance", {0, {0, 0, 8000}, 100, 0x45}, {}, FAR, 1000, FAR, 1},
      {"far object ignores d0", {0, {0, 0, 30000}, 0x8064, 0x81}, {}, 1000, 1000, 1000, 1},
      {"far object past its fixed limit",
       {0, {0, 0, 75536}, 0x8064, 0x81},
       {},
       FAR,
       FAR,
       FAR,
       std::nullopt},
      {"far object drops radius bit 15",
       {0, {0, 0, -200}, 0x8064, 0x81},
       {},
       FAR,
       FAR,
       FAR,
       std::nullopt},
      {"near object keeps radius bit 15", {0, {0, 0, -200}, 0x8064, 0x01}, {}, FAR, FAR, FAR, 0},
      {"camera position subtracted", {0, {500, 0, 1500}, 100}, {500, 0, 500}, FAR, FAR, FAR, 0},
      {"differences wrap on 32 bits",
       {0, {INT32_MAX, 0, 0}, 100},
       {INT32_MIN, 0, -1000},
       FAR,
       FAR,
       FAR,
       0},
      {"layer 1 ahead", {1, {0, 0, 5000}, 100}, {}, FAR, FAR, FAR, 0},
      {"layer 1 at its near limit", {1, {0, 0, 3900}, 100}, {}, FAR, FAR, FAR, 0},
      {"layer 1 too near", {1, {0, 0, 3899}, 100}, {}, FAR, FAR, FAR, std::nullopt},
      {"layer 1 uses the camera / 4", {1, {0, 0, 101}, 0}, {0, 0, 400}, 0, 0, FAR, 0},
      {"layer 1 camera / 4 truncates toward zero",
       {1, {0, 0, -2}, 0},
       {0, 0, -5},
       0,
       0,
       FAR,
       std::nullopt},
      {"layer 1 camera / 4 truncates toward zero (in)",
       {1, {0, 0, -1}, 0},
       {0, 0, -5},
       0,
       0,
       FAR,
       0},
      {"layer 1 far object at its depth limit", {1, {0, 0, 16000}, 0, 0x81}, {}, 100000, 0, FAR, 0},
      {"layer 1 far object past its depth limit",
       {1, {0, 0, 16001}, 0, 0x81},
       {},
       100000,
       0,
       FAR,
       std::nullopt},
      {"layer 1 far object keeps radius bit 15",
       {1, {0, 0, -200}, 0x8064, 0x81},
       {},
       FAR,
       FAR,
       FAR,
       0},
      {"layer 1 depth less radius under 4 d2", {1, {0, 0, 4099}, 100, 0x81}, {}, FAR, FAR, 1000, 0},
      {"layer 1 depth less radius at 4 d2",
       {1, {0, 0, 4100}, 100, 0x81},
       {},
       FAR,
       FAR,
       1000,
       std::nullopt},
      {"layer 1 past the side edge", {1, {5101, 0, 5000}, 100}, {}, FAR, FAR, FAR, std::nullopt},
      {"layer 1 flags exactly 5", {1, {0, 0, 5000}, 100, 0x05}, {}, FAR, FAR, FAR, std::nullopt},
  };
  // With every bit set, a rejection in the table can only come from the flags, view or distance
  // tests.
  const VisMask mask = all_allowed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One object per course, so the expected index is 0 in either layer.
    const Course course = course_with({c.obj});
    const auto got = dat_visible_objects(course.dat, c.camera, IDENTITY, mask, c.d0, c.d1, c.d2);
    if (!c.mid_exempt) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    EXPECT_EQ(got, (std::vector<VisibleObject>{{0, course.model, c.obj.layer, *c.mid_exempt}}));
  }
}

// Object 0 gets depth 1000 and across 0 and is drawn. Object 1 gets depth 0 and across -1000, and
// 1000 - 100 is past the side edge. With rows and columns swapped, object 0 would have depth -1000
// and nothing would be drawn.
TEST(DatVisibleObjects, MatrixRowsAreAcrossUpAndDepth) {
  // Looking along +x: depth is world x, across is world -z.
  const DatMatrix along_x = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
  const Course course = course_with({{0, {1000, 0, 0}, 100}, {0, {0, 0, 1000}, 100}});
  const auto got = dat_visible_objects(course.dat, {}, along_x, all_allowed(), 16000, 16000, 16000);
  EXPECT_EQ(got, (std::vector<VisibleObject>{{0, course.model, 0, 0}}));
}

TEST(DatVisibleObjects, MaskBitsPickObjects) {
  std::vector<Obj> objs;
  for (int i = 0; i < 10; ++i) objs.push_back({0, {0, 0, 1000}, 100});
  for (int i = 0; i < 10; ++i) objs.push_back({1, {0, 0, 5000}, 100});
  const Course course = course_with(objs);
  ASSERT_EQ(course.dat.layer0_count, 10u);

  // Layer 0 takes its bits from byte 0 upward, lowest bit first; layer 1 takes them from byte 255
  // downward, highest bit first. The two ranges grow toward each other in one mask.
  VisMask mask{};
  mask[0] = 0x81;    // layer 0 objects 0 and 7
  mask[1] = 0x40;    // object 9
  mask[255] = 0x80;  // layer 1 object 0 (index 10)
  mask[254] = 0x40;  // layer 1 object 9 (index 19)
  const auto indexes = [&](std::span<const std::uint8_t> m) {
    std::vector<std::uint64_t> out;
    for (const VisibleObject& v :
         dat_visible_objects(course.dat, {}, IDENTITY, m, 16000, 16000, 16000)) {
      EXPECT_EQ(v.layer, v.object < 10 ? 0 : 1);
      out.push_back(v.object);
    }
    return out;
  };
  EXPECT_EQ(indexes(mask), (std::vector<std::uint64_t>{0, 7, 9, 10, 19}));
  // A short mask has no bytes for layer 1, nor for layer 0 objects past its end.
  EXPECT_EQ(indexes(std::span(mask).first(2)), (std::vector<std::uint64_t>{0, 7, 9}));
  const VisMask all = all_allowed();
  EXPECT_EQ(indexes(std::span(all).first(1)), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(indexes({}).empty());
  EXPECT_TRUE(indexes(VisMask{}).empty());
}

TEST(DatVisibleObjects, PerFrameSelectionAlongAZonePath) {
  // Two objects ahead of a path along +z; object 1 is switched on between nodes 0 and 1 and
  // object 0 switched off between nodes 1 and 2.
  const DatBuilder b = testkit::dat_path_zone_course();
  const DatBuilder::Built built = b.build();
  const CourseDat dat = parse_ok(built.bytes);
  const auto model = static_cast<std::uint32_t>(built.models[0]);

  struct Case {
    std::int32_t z;
    std::optional<std::uint64_t> node;
    // The node number doubles as the count of sub-records to apply: node 0 uses the base mask,
    // node 1 one change and node 2 both.
    std::vector<std::uint64_t> drawn;
  };
  const Case cases[] = {
      {100, 0, {0}}, {1900, 1, {0, 1}}, {3900, 2, {1}}, {-5000, std::nullopt, {0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    const DatPoint camera{0, 0, c.z};
    // 3 is the current zone handed in, and it comes back when the camera is in no box. The path
    // query then finds no node, as in the case at -5000.
    const std::uint64_t zone = dat_vis_zone_at(dat, camera, 3);
    const auto node = dat_vis_path_nearest(dat, zone, camera);
    EXPECT_EQ(node, c.node);
    // The node test also protects the index: a zone out of range yields no node, so zones[zone] is
    // not evaluated. Without a node nothing is masked out and both objects are drawn.
    const VisMask mask = node ? dat_vis_mask(dat.zones[zone], *node) : all_allowed();
    std::vector<std::uint64_t> drawn;
    for (const VisibleObject& o :
         dat_visible_objects(dat, camera, IDENTITY, mask, 8000, 8000, 8000)) {
      EXPECT_EQ(o.model, model);
      drawn.push_back(o.object);
    }
    EXPECT_EQ(drawn, c.drawn);
  }
}

TEST(DatVisQueries, StayInsideInconsistentRecords) {
  // Records assembled by hand rather than parsed: a zone naming a missing chunk or a chunk
  // without points, and a layer 0 count beyond the object list.
  CourseDat dat;
  // This chunk exists but carries plain records and no points, so zone 0 has a valid chunk index
  // and still no path.
  dat.chunks.push_back({std::vector<DatRecord16>(5), 4, 5, 63});
  dat.zones.resize(2);
  dat.zones[0].chunk = 0;
  dat.zones[1].chunk = 7;
  EXPECT_EQ(dat_vis_path_nearest(dat, 0, {}), std::nullopt);
  EXPECT_EQ(dat_vis_path_nearest(dat, 1, {}), std::nullopt);
  // The object list is empty, so walking up to this count without checking the list size would
  // read past its end.
  dat.layer0_count = 3;
  EXPECT_TRUE(dat_visible_objects(dat, {}, IDENTITY, all_allowed(), 1, 1, 1).empty());
}

// Damaged files: whatever parses must answer every query without faulting.
Bytes mutate(const Bytes& in, std::mt19937& rng) {
  Bytes out = in;
  std::uniform_int_distribution<std::size_t> where(0, out.size() - 1);
  // Values at the edges of bit ranges, which plain random bytes seldom hit. 0x40 is also 64, the
  // kind of the zone chunks, so an edit can turn another chunk into one or, with 0x3F, turn a zone
  // chunk into something else.
  static constexpr std::uint8_t BYTES[] = {0, 1, 2, 0x3F, 0x40, 0x7F, 0x80, 0xFF};
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = where(rng);
    switch (rng() % 3) {
      case 0:
        out[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        out[at] = static_cast<std::uint8_t>(rng());
        break;
      default:
        out[at] = BYTES[rng() % std::size(BYTES)];
        break;
    }
  }
  return out;
}

// Returns whether the bytes parsed, so the caller can count how many inputs really reached the
// queries. A rejected file is a normal outcome.
bool exercise(const Bytes& bytes) {
  const auto d = dat_parse(bytes);
  if (!d) return false;
  // A turn of 45 degrees: 2896 is 4096 times 0.7071, rounded down.
  const DatMatrix turned = {2896, 0, -2896, 0, 4096, 0, 2896, 0, 2896};
  // Runs to size() inclusive, so the last round passes a current zone that does not exist, and a
  // course without zones still gets one round.
  for (std::uint64_t z = 0; z <= d->zones.size(); ++z) {
    for (const DatPoint p :
         {DatPoint{0, 0, 0}, DatPoint{500, 20, 3000}, DatPoint{INT32_MIN, INT32_MAX, -1}}) {
      const std::uint64_t zone = dat_vis_zone_at(*d, p, z);
      const auto node = dat_vis_path_nearest(*d, zone, p);
      VisMask mask = all_allowed();
      // The zone may be the out-of-range value passed in, hence the check before indexing. With no
      // node, UINT64_MAX applies the whole change list.
      if (zone < d->zones.size()) mask = dat_vis_mask(d->zones[zone], node.value_or(UINT64_MAX));
      for (const DatMatrix& m : {IDENTITY, turned}) {
        // Four times INT32_MAX or INT32_MIN does not fit in 32 bits, so these limits exercise the
        // scaling at its extremes.
        for (const auto& v : dat_visible_objects(*d, p, m, mask, INT32_MAX, 4000, INT32_MIN)) {
          EXPECT_LT(v.object, d->objects.size());
        }
      }
    }
  }
  return true;
}

TEST(DatVisQueries, DamagedFilesNeverFault) {
  DatBuilder b;
  testkit::DatMeshModel mesh;
  mesh.vertices = {{0, 0, 0, 0}};
  const std::size_t m = b.add_mesh(mesh);
  const std::size_t d = b.add_descriptor({{}, {}, false, {}, {}, 0, m});
  for (int i = 0; i < 12; ++i) {
    // Alternates bit 7 and bit 6, so both kinds of exemption from the distance limits are run.
    b.add_object(0, {{i * 300, 0, 2000 + i * 10}, 200, std::uint8_t(i % 2 ? 0x81 : 0x41), 0, d});
  }
  for (int i = 0; i < 10; ++i) b.add_object(1, {{i * 40, 0, 3000}, 300, 0x01, 0, d});
  b.add_points(64, {{-100, -100, -100}, {4000, 100, 9000}, {0, 0, 0}, {0, 0, 900}, {70, 0, 1800}});
  b.add_points(64, {{0, 0, 0}, {100, 100, 100}, {5, 5, 5}});
  DatBuilder::VisRecord v0;
  v0.mask.fill(0x5A);
  // Heads at 0, 6 and 10, the last with no pairs. The first sub-record touches bytes 0 and 255,
  // the two ends of the mask, where the bits of layer 0 and layer 1 begin.
  v0.changes = {0, 0, 0x80, 0, 0x01, 255, 0, 0, 0x10, 1, 0, 3};
  DatBuilder::VisRecord v1;
  // An odd length: the final 4 is an xor value without a byte index.
  v1.changes = {0, 1, 2, 3, 4};
  b.vis = {v0, v1};
  b.vis_padding = 4;
  const Bytes sample = b.build().bytes;
  // The undamaged sample has to parse first, otherwise the mutations would start from a file that
  // is already rejected.
  ASSERT_TRUE(exercise(sample));

  // The fixed seed makes a failure repeatable with the same standard library. The generator's
  // output is specified, but uniform_int_distribution may map it differently elsewhere.
  std::mt19937 rng(20240604);
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) accepted += exercise(mutate(sample, rng)) ? 1 : 0;
  // Guards against an empty success: if nearly every mutated file were rejected by the parser, the
  // queries would hardly be tested. The bound is loose, as the exact count depends on the
  // mutations drawn.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace dat_vis_test
}  // namespace gw::assets
