// Tests of the course DAT parser, its model readers and object placement.
#include "assets/dat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "testkit/dat.hpp"

namespace gw::assets {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// AssetError. Moved into the unnamed namespace below, it would no longer be picked up.
void PrintTo(const AssetError& e, std::ostream* os) { *os << debug(e); }

namespace dat_test {
namespace {

using testkit::Bytes;
using testkit::DatBuilder;
using testkit::DatMeshModel;
using testkit::DatPartsModel;

// A failed parse is recorded with its error text and yields an empty CourseDat. The test goes on,
// and an at() on one of its maps then throws.
CourseDat parse_ok(const Bytes& bytes) {
  auto d = dat_parse(bytes);
  EXPECT_TRUE(d.has_value()) << (d ? "" : debug(d.error()));
  return d ? *d : CourseDat{};
}

AssetError parse_err(const Bytes& bytes) {
  auto d = dat_parse(bytes);
  EXPECT_FALSE(d.has_value());
  return d ? AssetError{} : d.error();
}

// The text mixes bases: the size of the read is decimal and the length of the whole input is hex.
// A 4-byte read from 20 bytes ends in len 0x14.
std::string past_end(std::uint64_t n, std::uint64_t len) {
  return fmt::format("read of {} bytes past end (len 0x{:x})", n, len);
}

// Bit 0x10 of a group's kind selects 4-byte records without texture data; the others take 12
// bytes. The model is 4 + 32 + 16 + 16 + 12 bytes and a 2-byte terminator, 82 before padding. The
// 200 in the triangle is no vertex index, since a triangle uses three.
DatMeshModel small_mesh() {
  DatMeshModel m;
  m.vertices = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  m.groups.push_back({0x0000, {{0, 1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17}}});  // textured quad
  m.groups.push_back(
      {0x0121, {{3, 2, 1, 200, 20, 21, 22, 23, 24, 25, 26, 27}}});  // textured triangle
  m.groups.push_back({0x0011, {{0, 1, 2, 0}, {1, 2, 3, 0}}});       // untextured triangles
  return m;
}

// Byte i is seed + i, so a field decoded from the record reveals the offset it was read from.
std::array<std::uint8_t, 44> part_record(std::uint8_t seed) {
  std::array<std::uint8_t, 44> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(seed + i);
  return r;
}

// A file with something in every section.
DatBuilder full_builder() {
  // Models, descriptors and objects link by the indices that the add calls return, so a model is
  // added before its descriptor and a descriptor before its objects. The expected indices in the
  // tests follow this order.
  DatBuilder b;
  b.add_points(1, {{1, 2, 3}, {4, 5, 6}});
  b.add_records({DatRecord16{1, 2, 3}});
  b.add_raw(0x8001, 5, Bytes(44, 0xAB));
  b.add_raw(70, 1, Bytes(12, 0xCD));
  b.add_points(64, {{0, 0, 0}, {320, -64, 640}, {10, 0, 10}, {20, 0, 20}});
  b.blocks.push_back({});
  b.blocks.back()[5] = 9;
  const std::size_t mesh = b.add_mesh(small_mesh());
  const std::size_t parts =
      b.add_parts({{{1, 2, 3}, {4, 5, 6}}, {{part_record(1)}, {part_record(2), part_record(3)}}});
  const std::size_t d0 = b.add_descriptor({{100, 200, 300}, {1, 2, 3}, false, {}, {7, 8}, 0, mesh});
  const std::size_t d1 =
      b.add_descriptor({{-1, -2, -3}, {4, 5, 6}, true, {4096, 2048, 1024}, {9, 10}, 11, parts});
  const std::size_t d2 = b.add_descriptor({{0, 0, 0}, {}, false, {}, {}, 0, std::nullopt, 0});
  b.add_object(0, {{10, 20, 30}, 0x8123, 0x81, 5, d0});
  b.add_object(0, {{11, 21, 31}, 7, 0x0A, 6, d1});
  b.add_object(0, {{12, 22, 32}, 8, 0x05, 0, d2});
  b.add_object(1, {{13, 23, 33}, 9, 0x01, 0, d0});
  // A slot holds the file offset of an object, or 0 for none. Object 3 belongs to layer 1, which
  // is stored after the slots, so this slot can be resolved only once both layers are known.
  b.specials = {{std::nullopt, 0}, {3, 0}, {0, 0}};
  DatBuilder::VisRecord vis;
  vis.mask[0] = 0xF0;
  vis.changes = {0, 0, 0x80, 1};
  vis.word2 = 77;
  b.vis.push_back(vis);
  b.vis_padding = 6;
  return b;
}

TEST(DatParse, ReadsEverySection) {
  const DatBuilder::Built built = full_builder().build();
  const CourseDat dat = parse_ok(built.bytes);
  const std::uint64_t len = built.bytes.size();
  EXPECT_EQ(dat.file_len, len);

  ASSERT_EQ(dat.chunks.size(), 5u);
  EXPECT_EQ(dat.chunks[0], (DatChunk{std::vector<DatPoint>{{1, 2, 3}, {4, 5, 6}}, 4, 2, 1}));
  // The file starts with a 4-byte chunk count. Chunk 0 is a 4-byte header and two 12-byte points,
  // so chunk 1 is at 4 + 28 = 32. Its one record takes 4 + 16 = 20 bytes, which puts chunk 2 at
  // 52.
  EXPECT_EQ(dat.chunks[1].offset, 4u + 28);
  EXPECT_EQ(std::get<std::vector<DatRecord16>>(dat.chunks[1].payload),
            (std::vector<DatRecord16>{{1, 2, 3}}));
  EXPECT_EQ(dat.chunks[2].offset, 32u + 20);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(dat.chunks[2].payload), Bytes(44, 0xAB));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(dat.chunks[3].payload), Bytes(12, 0xCD));
  ASSERT_EQ(dat.blocks.size(), 1u);
  EXPECT_EQ(dat.blocks[0][5], 9);

  ASSERT_EQ(dat.objects.size(), 4u);
  // Both layers share one vector, layer 0 first, and this count marks where layer 1 starts.
  EXPECT_EQ(dat.layer0_count, 3u);
  EXPECT_EQ(dat.objects[0],
            (DatObject{built.objects[0], 10, 20, 30,
                       static_cast<std::uint32_t>(built.descriptors[0]), 0x8123, 0x81, 5, 0}));
  EXPECT_EQ(dat.objects[3].layer, 1);
  EXPECT_EQ(dat.objects[3].offset, built.objects[3]);
  EXPECT_EQ(dat.special_slots_offset, built.special_at);
  EXPECT_EQ(dat.special_slots, (std::vector<std::optional<std::uint64_t>>{std::nullopt, 3, 0}));

  ASSERT_EQ(dat.descriptors.size(), 3u);
  // The maps are keyed by file offset, the same value that an object or a descriptor holds as its
  // link.
  const DatDescriptor& d0 = dat.descriptors.at(static_cast<std::uint32_t>(built.descriptors[0]));
  EXPECT_EQ(d0, (DatDescriptor{false,
                               0,
                               0,
                               0,
                               built.descriptors[0],
                               100,
                               200,
                               300,
                               static_cast<std::uint32_t>(built.models[0]),
                               1,
                               2,
                               3,
                               0,
                               DatModelKind::Mesh,
                               {7, 8}}));
  const DatDescriptor& d1 = dat.descriptors.at(static_cast<std::uint32_t>(built.descriptors[1]));
  EXPECT_EQ(d1, (DatDescriptor{true,
                               4096,
                               2048,
                               1024,
                               built.descriptors[1],
                               -1,
                               -2,
                               -3,
                               static_cast<std::uint32_t>(built.models[1]),
                               4,
                               5,
                               6,
                               11,
                               DatModelKind::Parts,
                               {9, 10}}));
  EXPECT_EQ(dat.descriptors.at(static_cast<std::uint32_t>(built.descriptors[2])).model_kind,
            DatModelKind::None);

  ASSERT_EQ(dat.meshes.size(), 1u);
  const DatMesh& mesh = dat.meshes.at(static_cast<std::uint32_t>(built.models[0]));
  EXPECT_EQ(mesh.start, built.models[0]);
  // Padding takes the mesh up to the start of the next model, which is why no model gap is listed
  // below.
  EXPECT_EQ(mesh.end, built.models[1]);
  EXPECT_EQ(mesh.count_field, 4);
  ASSERT_EQ(mesh.groups.size(), 3u);
  EXPECT_EQ(mesh.groups[1].kind, 0x0121);
  EXPECT_EQ(mesh.groups[1].offset, built.models[0] + 4 + 32 + 16);
  const DatPrim& quad = mesh.groups[0].prims[0];
  EXPECT_EQ(quad.index, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
  EXPECT_EQ(quad.uv,
            (std::array<std::array<std::uint8_t, 2>, 4>{{{10, 11}, {12, 13}, {14, 15}, {16, 17}}}));
  const DatPrim& tri = mesh.groups[1].prims[0];
  // A triangle's pairs start at byte 6 of the record, not at byte 4: the values 20 and 21 are
  // passed over, and the unused fourth pair is 0.
  EXPECT_EQ(tri.uv,
            (std::array<std::array<std::uint8_t, 2>, 4>{{{22, 23}, {24, 25}, {26, 27}, {0, 0}}}));
  const DatPrim& flat = mesh.groups[2].prims[1];
  EXPECT_EQ(flat.uv, (std::array<std::array<std::uint8_t, 2>, 4>{}));
  EXPECT_EQ(flat.raw, (std::array<std::uint8_t, 12>{1, 2, 3, 0}));
  ASSERT_EQ(dat.parts.size(), 1u);
  const DatParts& parts = dat.parts.at(static_cast<std::uint32_t>(built.models[1]));
  EXPECT_EQ(parts.points, (std::vector<DatPoint>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(parts.records[1][1], part_record(3));
  EXPECT_EQ(parts.end, built.vis_at);
  EXPECT_TRUE(dat.model_gaps.empty());

  ASSERT_EQ(dat.zones.size(), 1u);
  // The zone belongs to chunk 4, the one chunk of kind 64. Its size of 264 is the fixed 260 bytes
  // plus four bytes of changes.
  const VisZone& z = dat.zones[0];
  EXPECT_EQ(z.chunk, 4u);
  EXPECT_EQ(z.offset, built.vis_at);
  EXPECT_EQ(z.size, 264);
  EXPECT_EQ(z.word2, 77);
  EXPECT_EQ(z.base_mask[0], 0xF0);
  EXPECT_EQ(z.changes, (Bytes{0, 0, 0x80, 1}));
  EXPECT_EQ(z.box_min, (DatPoint{0, -64, 0}));
  EXPECT_EQ(z.box_max, (DatPoint{320, 0, 640}));
  // The box measures 320, 64 and 640. In units of 32 that is 10, 2 and 20, and the priority is the
  // sum of their squares, 504.
  EXPECT_EQ(z.priority, 10 * 10 + 2 * 2 + 20 * 20);

  // These are half-open byte ranges. The range for models runs up to the visibility records and
  // takes in the parts model as well, despite its name.
  const std::vector<DatSection> sections = {
      {"chunks", 0, built.bytes.size() > 0 ? dat.chunks[4].offset + 52 : 0},
      {"block128", dat.chunks[4].offset + 52, dat.chunks[4].offset + 52 + 132},
      {"objects layer 0 (+terminator)", built.objects[0], built.special_at},
      {"special slots", built.special_at, built.objects[3]},
      {"objects layer 1 (+terminator)", built.objects[3], built.descriptors_at},
      {"descriptors", built.descriptors_at, built.descriptors_at + 24 + 32 + 24},
      {"models (meshes)", built.models[0], built.vis_at},
      {"visibility zones", built.vis_at, built.vis_at + 264},
      {"padding + vis offset (i32)", built.vis_at + 264, len},
  };
  EXPECT_EQ(dat.sections, sections);
}

TEST(DatParse, ChunkCountsAndSizes) {
  EXPECT_EQ(parse_err(Bytes{1, 2, 3}), (AssetError{0, past_end(4, 3)}));

  DatBuilder many;
  for (int i = 0; i < 4096; ++i) many.add_points(2, {});
  EXPECT_EQ(parse_ok(many.build().bytes).chunks.size(), 4096u);
  many.add_points(2, {});
  EXPECT_EQ(parse_err(many.build().bytes), (AssetError{0, "chunk count 4097"}));
  Bytes minus_one = DatBuilder{}.build().bytes;
  // The count is signed, so 0xFFFFFFFF is refused as -1 and not as a huge count.
  testkit::put_le32(minus_one, 0, 0xFFFFFFFF);
  EXPECT_EQ(parse_err(minus_one), (AssetError{0, "chunk count -1"}));

  // The payload size does not simply follow the count: kind 0x8001 has 44 bytes here with a count
  // of 5, and negative counts give empty payloads. The section ends at 4 + 48 + 36 + 4 + 4 = 96.
  DatBuilder b;
  b.add_raw(0x8001, 5, Bytes(44, 1));
  b.add_records({DatRecord16{}, DatRecord16{}});
  b.add_raw(5, -1, {});
  b.add_raw(0x8000, -32768, {});
  const CourseDat dat = parse_ok(b.build().bytes);
  EXPECT_EQ(dat.chunks[1].offset, 4u + 48);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(dat.chunks[0].payload).size(), 44u);
  EXPECT_EQ(dat.chunks[2].offset, 52u + 36);
  EXPECT_EQ(dat.chunks[3].offset, 88u + 4);
  EXPECT_TRUE(std::get<std::vector<DatPoint>>(dat.chunks[2].payload).empty());
  EXPECT_EQ(dat.sections[0], (DatSection{"chunks", 0, 96}));

  Bytes cut = b.build().bytes;
  // Chunk 0 needs 48 bytes from offset 4, which 40 bytes can't hold. The error carries the chunk's
  // offset and the size of the whole chunk, not those of the first missing field.
  cut.resize(40);
  EXPECT_EQ(parse_err(cut), (AssetError{4, past_end(48, 40)}));
}

TEST(DatParse, SpecialSlots) {
  {
    SCOPED_TRACE("no values");
    DatBuilder b;
    // The stored number is one less than the number of slots. Here it reads as -1, so there are
    // none and the section is just the 4-byte count.
    b.special_count = 0xFFFFFFFF;
    const auto built = b.build();
    const CourseDat dat = parse_ok(built.bytes);
    EXPECT_TRUE(dat.special_slots.empty());
    EXPECT_EQ(dat.sections[3],
              (DatSection{"special slots", built.special_at, built.special_at + 4}));
  }
  {
    SCOPED_TRACE("4096");
    DatBuilder b;
    // The limit applies to the stored number, so 4096 is accepted and gives 4097 slots.
    b.special_count = 4096;
    EXPECT_EQ(parse_ok(b.build().bytes).special_slots.size(), 4097u);
    b.special_count = 4097;
    const auto built = b.build();
    EXPECT_EQ(parse_err(built.bytes), (AssetError{built.special_at, "special count 4097"}));
  }
  {
    SCOPED_TRACE("not an object");
    DatBuilder b = full_builder();
    // No object starts at 0x1234. Slot 1 lies behind the count and slot 0, 8 bytes into the
    // section, and the error names that place instead of the value found there.
    b.specials[1] = {std::nullopt, 0x1234};
    const auto built = b.build();
    EXPECT_EQ(parse_err(built.bytes),
              (AssetError{built.special_at + 8, "special slot -> 0x1234 is not an object"}));
  }
}

TEST(DatParse, ObjectFlagsChooseLayoutAndModelKind) {
  struct Case {
    std::uint8_t flags;
    std::optional<DatModelKind> kind;
    bool scaled;
  };
  // Bit 0x08 selects the scaled descriptor, and bits 0x40 and 0x80 have no effect on the model
  // kind. What remains decides: 1 and 4 give a mesh, 2 and 3 parts, 5 no model. Bit 0x20 is not
  // ignored, so 0x21 is unknown although 0x01 is a mesh.
  const Case cases[] = {
      {0x01, DatModelKind::Mesh, false},  {0x81, DatModelKind::Mesh, false},
      {0x41, DatModelKind::Mesh, false},  {0x04, DatModelKind::Mesh, false},
      {0x0A, DatModelKind::Parts, true},  {0x03, DatModelKind::Parts, false},
      {0x05, DatModelKind::None, false},  {0x0D, DatModelKind::None, true},
      {0x00 | 0x80, std::nullopt, false}, {0x21, std::nullopt, false},
      {0x07, std::nullopt, false},        {0x06, std::nullopt, false},
      {0x08, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("flags 0x{:02x}", c.flags));
    EXPECT_EQ(dat_model_kind(c.flags), c.kind);
    DatBuilder b;
    // For kind None the descriptor still points at a mesh, which must stay unread: the counts
    // below then expect no mesh.
    const std::size_t model = c.kind == DatModelKind::Parts ? b.add_parts({}) : b.add_mesh({});
    const std::size_t d = b.add_descriptor({{1, 2, 3}, {}, c.scaled, {8, 9, 10}, {}, 0, model});
    b.add_object(0, {{}, 0, c.flags, 0, d});
    const auto built = b.build();
    if (!c.kind) {
      EXPECT_EQ(parse_err(built.bytes),
                (AssetError{built.objects[0],
                            fmt::format("object flags 0x{:02x}: unknown model kind", c.flags)}));
      continue;
    }
    const CourseDat dat = parse_ok(built.bytes);
    const DatDescriptor& desc = dat.descriptors.begin()->second;
    EXPECT_EQ(desc.model_kind, *c.kind);
    EXPECT_EQ(desc.scaled, c.scaled);
    EXPECT_EQ(desc.scale_z, c.scaled ? 10 : 0);
    EXPECT_EQ(dat.meshes.size(), c.kind == DatModelKind::Mesh ? 1u : 0u);
    EXPECT_EQ(dat.parts.size(), c.kind == DatModelKind::Parts ? 1u : 0u);
  }
}

TEST(DatParse, SharedDescriptorFollowsItsFirstObject) {
  DatBuilder b;
  const std::size_t mesh = b.add_mesh(small_mesh());
  const std::size_t d = b.add_descriptor({{}, {}, false, {}, {}, 0, mesh});
  b.add_object(0, {{}, 0, 0x01, 0, d});
  b.add_object(0, {{}, 0, 0x2A, 0, d});  // would fail on its own
  const CourseDat dat = parse_ok(b.build().bytes);
  EXPECT_FALSE(dat.descriptors.begin()->second.scaled);
  EXPECT_EQ(dat.meshes.size(), 1u);
  // The way from object to model goes through the shared descriptor, so the second object gets the
  // mesh chosen by the first and its own flags are not consulted.
  EXPECT_EQ(dat_object_mesh(dat, dat.objects[1]), &dat.meshes.begin()->second);
  EXPECT_EQ(dat_object_parts_model(dat, dat.objects[1]), nullptr);
}

TEST(DatParse, TailAndVisibilityRecords) {
  {
    SCOPED_TRACE("tail -1 with a vis chunk");
    DatBuilder b;
    b.add_points(64, {{0, 0, 0}, {1, 1, 1}});
    const auto built = b.build();
    const CourseDat dat = parse_ok(built.bytes);
    EXPECT_TRUE(dat.zones.empty());
    EXPECT_EQ(dat.sections.back(),
              (DatSection{"tail i32 (-1: no vis)", built.bytes.size() - 4, built.bytes.size()}));
  }
  {
    SCOPED_TRACE("tail without vis chunks");
    DatBuilder b;
    // Without a chunk of kind 64 the tail value is not followed, so 12 need not be the offset of a
    // record.
    b.tail = 12;
    const auto built = b.build();
    EXPECT_EQ(parse_ok(built.bytes).sections.back().name, "tail i32 (-1: no vis)");
  }
  struct Case {
    const char* name;
    std::vector<std::array<std::int32_t, 3>> points;
    std::optional<std::uint16_t> size;
    std::size_t changes;
    std::string msg;  // empty: parses
    bool at_chunk;
  };
  // A record takes at least 260 bytes, which leaves no changes. A path chunk with one point can't
  // span a box, and that error points at the chunk, at offset 4, not at the record.
  const Case cases[] = {
      {"260 bytes", {{0, 0, 0}, {1, 1, 1}}, std::nullopt, 0, "", false},
      {"259 bytes", {{0, 0, 0}, {1, 1, 1}}, 259, 0, "vis record length 259", false},
      {"one point", {{0, 0, 0}}, std::nullopt, 0, "vis path chunk with < 2 points", true},
      {"past the file", {{0, 0, 0}, {1, 1, 1}}, 300, 0, "past", false},
      {"32768", {{0, 0, 0}, {1, 1, 1}}, 32768, 32768 - 260, "past", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatBuilder b;
    b.add_points(64, c.points);
    DatBuilder::VisRecord v;
    v.size = c.size;
    v.changes.resize(c.changes);
    b.vis.push_back(v);
    const auto built = b.build();
    if (c.msg.empty()) {
      const CourseDat dat = parse_ok(built.bytes);
      ASSERT_EQ(dat.zones.size(), 1u);
      EXPECT_TRUE(dat.zones[0].changes.empty());
      continue;
    }
    const std::string msg = c.msg == "past" ? past_end(*c.size, built.bytes.size()) : c.msg;
    EXPECT_EQ(parse_err(built.bytes), (AssetError{c.at_chunk ? 4u : built.vis_at, msg}));
  }
}

TEST(DatParse, ModelOverlapsAndGaps) {
  DatMeshModel one_vertex;
  one_vertex.vertices = {{0, 0, 0, 0}};  // 16 bytes; its u32 at +4 is 0
  DatMeshModel empty_mesh;               // 8 bytes
  Bytes junk = testkit::le32(1000);      // "vertex count 1000 > 256"
  junk.resize(8);

  {
    SCOPED_TRACE("overlap");
    DatBuilder b;
    const std::size_t m = b.add_mesh(one_vertex);
    const std::size_t d0 = b.add_descriptor({{}, {}, false, {}, {}, 0, m});
    b.add_object(0, {{}, 0, 0x01, 0, d0});
    // The raw offset has to be right in the final file, so a first build measures where the mesh
    // lands. Adding 44 allows for the 20-byte object and the 24-byte descriptor that are still to
    // come.
    const auto first = b.build();
    const std::size_t d1 = b.add_descriptor({{},
                                             {},
                                             false,
                                             {},
                                             {},
                                             0,
                                             std::nullopt,
                                             static_cast<std::uint32_t>(first.models[0] + 44 + 4)});
    // Flag 0x02 makes this a parts model. Read at mesh + 4 it finds a count of 0 and is valid by
    // itself, so the overlap is the one error left.
    b.add_object(0, {{}, 0, 0x02, 0, d1});
    const auto built = b.build();  // one more object and descriptor move the models by 44
    EXPECT_EQ(built.models[0], first.models[0] + 44);
    EXPECT_EQ(parse_err(built.bytes), (AssetError{built.models[0] + 4, "models overlap"}));

    // Every model is read before the overlap check, so a later read error is the one reported.
    const std::size_t bad = b.add_mesh({});
    b.models[bad] = junk;
    b.add_object(0, {{}, 0, 0x01, 0, b.add_descriptor({{}, {}, false, {}, {}, 0, bad})});
    // The third object and descriptor have moved the models again, so the offset is measured anew.
    // With the old value it would no longer point 4 bytes into the mesh.
    b.descriptors[d1].model_offset_raw = static_cast<std::uint32_t>(b.build().models[0] + 4);
    const auto with_bad = b.build();
    EXPECT_EQ(parse_err(with_bad.bytes),
              (AssetError{with_bad.models[bad], "vertex count 1000 > 256 (indices are bytes)"}));
  }
  struct Case {
    const char* name;
    std::vector<Bytes> gap;                            // models between the two referenced meshes
    std::vector<std::pair<std::uint64_t, bool>> gaps;  // (length, has mesh)
  };
  // An unreferenced stretch is tried as a mesh from its start. One that fits gets its own entry
  // and the search goes on behind it. The last case is a count of 1 and one vertex, 12 bytes in
  // all, so its group list would begin inside the next referenced mesh; it stays a gap without a
  // mesh.
  const Case cases[] = {
      {"adjacent", {}, {}},
      {"junk", {junk}, {{8, false}}},
      {"mesh then junk", {testkit::dat_mesh_bytes(empty_mesh), junk}, {{8, true}, {8, false}}},
      {"two meshes",
       {testkit::dat_mesh_bytes(empty_mesh), testkit::dat_mesh_bytes(one_vertex)},
       {{8, true}, {16, true}}},
      {"mesh running into the next", {testkit::le32(1), Bytes(8, 0)}, {{12, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatBuilder b;
    const std::size_t a = b.add_mesh(one_vertex);
    for (const Bytes& g : c.gap) b.models.emplace_back(g);
    const std::size_t z = b.add_mesh(one_vertex);
    // The mesh that lies last is linked first, so the gaps come out right only if models are
    // ordered by offset and not by first use.
    b.add_object(0, {{}, 0, 0x01, 0, b.add_descriptor({{}, {}, false, {}, {}, 0, z})});
    b.add_object(0, {{}, 0, 0x01, 0, b.add_descriptor({{}, {}, false, {}, {}, 0, a})});
    const auto built = b.build();
    const CourseDat dat = parse_ok(built.bytes);
    ASSERT_EQ(dat.model_gaps.size(), c.gaps.size());
    // The first mesh takes 4 + 8 + 2 bytes, padded to 16. From there the gaps must join up without
    // holes until they reach the mesh at z.
    std::uint64_t at = built.models[a] + 16;
    for (std::size_t i = 0; i < c.gaps.size(); ++i) {
      EXPECT_EQ(dat.model_gaps[i].start, at);
      EXPECT_EQ(dat.model_gaps[i].end, at + c.gaps[i].first);
      EXPECT_EQ(dat.model_gaps[i].mesh.has_value(), c.gaps[i].second);
      at += c.gaps[i].first;
    }
    EXPECT_EQ(at, built.models[z]);
    EXPECT_EQ(dat.meshes.size(), 2u);
  }
}

// ---- mesh and parts readers ----------------------------------------------------------------

Bytes at_offset(std::uint64_t p, const Bytes& model) {
  // The readers take an absolute offset. Filler in front of the model shows that errors and ends
  // are counted from the start of the buffer.
  Bytes out(p, 0xEE);
  out.insert(out.end(), model.begin(), model.end());
  return out;
}

TEST(DatModels, MeshVertexCounts) {
  const auto mesh_with = [](std::int32_t count, std::size_t vertices, bool extras) {
    DatMeshModel m;
    m.vertices.resize(vertices);
    if (extras) m.extras.assign(vertices, 0xA5A5A5A5u);
    m.count_field = count;
    return testkit::dat_mesh_bytes(m);
  };
  const auto m256 = dat_read_mesh_prims(mesh_with(256, 256, false), 0);
  ASSERT_TRUE(m256);
  EXPECT_EQ(m256->vertices.size(), 256u);
  EXPECT_EQ(m256->end, 4u + 256 * 8 + 4);
  // A negative count is used by its absolute value and marks a longer layout, with 4 extra bytes
  // per vertex and 4 more for the model. The end is 8 + 8 + 256 * 12 + 4 = 3092, where the first 8
  // is the start offset.
  const auto neg = dat_read_mesh_prims(at_offset(8, mesh_with(-256, 256, true)), 8);
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->count_field, -256);
  EXPECT_EQ(neg->vertices[255].extra, 0xA5A5A5A5u);
  EXPECT_EQ(neg->end, 8u + 8 + 256 * 12 + 4);
  EXPECT_EQ(dat_read_mesh_prims(at_offset(4, mesh_with(257, 0, false)), 4).error(),
            (AssetError{4, "vertex count 257 > 256 (indices are bytes)"}));
  EXPECT_EQ(dat_read_mesh_prims(mesh_with(-257, 0, false), 0).error(),
            (AssetError{0, "vertex count -257 out of range"}));
  // INT32_MIN can't be negated in 32 bits, so it must be refused without going through such a
  // negation.
  EXPECT_EQ(dat_read_mesh_prims(mesh_with(INT32_MIN, 0, false), 0).error(),
            (AssetError{0, "vertex count -2147483648 out of range"}));
  // 20 bytes hold the count and two 8-byte vertices. The third vertex fails on its first 2-byte
  // field, so the error is at 20 for a read of 2.
  const Bytes three = mesh_with(3, 3, false);
  EXPECT_EQ(dat_read_mesh_prims(Bytes(three.begin(), three.begin() + 20), 0).error(),
            (AssetError{20, past_end(2, 20)}));
}

TEST(DatModels, PrimitiveGroups) {
  struct Case {
    const char* name;
    std::size_t vertices;
    std::uint16_t kind;
    std::uint16_t count;  // written count (records follow as given)
    std::vector<std::array<std::uint8_t, 12>> records;
    std::string msg;   // empty: parses
    std::uint64_t at;  // offset of the error from the first group
  };
  const std::uint64_t g0 = 4 + 10 * 8;
  // The low five bits of the kind pick the record size: 0xE5 becomes 5, while 0x15 and 0x1D keep
  // their value. A kind without a size is refused even with a count of 0. The count is signed, so
  // 0x8000 is negative. Record errors are placed at the record's start: 4 behind the group header,
  // and 4 + 12 = 16 for a second 12-byte record.
  const Case cases[] = {
      {"kind 5", 10, 0x0005, 0, {}, "primitive kind 0x5 has no record size", 0},
      {"kind word 0xE5", 10, 0x00E5, 0, {}, "primitive kind 0x5 has no record size", 0},
      {"kind 21", 10, 0x0015, 0, {}, "primitive kind 0x15 has no record size", 0},
      {"kind 29", 10, 0x001D, 0, {}, "primitive kind 0x1d has no record size", 0},
      {"negative count", 10, 0x0000, 0x8000, {}, "negative primitive count", 0},
      {"untextured triangles", 10, 0x0011, 1, {{9, 8, 7, 255}}, "", 0},
      {"triangle byte 3 unchecked", 10, 0x0001, 1, {{1, 2, 3, 200}}, "", 0},
      {"quad index 10", 10, 0x0000, 1, {{1, 2, 3, 10}}, "vertex index 10 >= 10", 4},
      {"no vertices", 0, 0x0001, 1, {{0, 0, 0}}, "vertex index 0 >= 0", 4},
      {"record past end", 10, 0x0000, 2, {{1, 2, 3, 4}}, "past", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = testkit::le32(static_cast<std::uint32_t>(c.vertices));
    b.resize(4 + 8 * c.vertices);
    const std::uint64_t g = b.size();
    b.insert(b.end(),
             {static_cast<std::uint8_t>(c.kind), static_cast<std::uint8_t>(c.kind >> 8),
              static_cast<std::uint8_t>(c.count), static_cast<std::uint8_t>(c.count >> 8)});
    const std::size_t size = (c.kind & 0x10) != 0 ? 4 : 12;
    for (const auto& r : c.records)
      b.insert(b.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(size));
    // 0xFFFF in place of a kind ends the group list. It is left out for the last case, so that
    // input stops right behind its first record.
    if (c.msg != "past") b.insert(b.end(), {0xFF, 0xFF});
    const auto mesh = dat_read_mesh_prims(b, 0);
    if (c.msg.empty()) {
      ASSERT_TRUE(mesh) << debug(mesh.error());
      ASSERT_EQ(mesh->groups.size(), 1u);
      EXPECT_EQ(mesh->groups[0].offset, g0);
      EXPECT_EQ(mesh->groups[0].prims[0].index[3], c.records[0][3]);
      continue;
    }
    ASSERT_FALSE(mesh);
    const std::string msg = c.msg == "past" ? past_end(12, b.size()) : c.msg;
    EXPECT_EQ(mesh.error(), (AssetError{g + c.at, msg}));
  }
}

TEST(DatModels, MeshEndRoundsUpToFourBytes) {
  // An empty mesh's terminator lies 4 bytes after its start.
  for (const auto& [start, end] :
       {std::pair<std::uint64_t, std::uint64_t>{96, 104}, {98, 104}, {100, 108}}) {
    SCOPED_TRACE(start);
    Bytes b(start, 0);
    b.insert(b.end(), {0, 0, 0, 0, 0xFF, 0xFF});
    const auto mesh = dat_read_mesh_prims(b, start);
    ASSERT_TRUE(mesh);
    // The end is rounded as an absolute offset, not as a length. From 98 the 6 bytes reach 104 and
    // need no padding; from 100 they reach 106 and are padded to 108.
    EXPECT_EQ(mesh->end, end);
  }
}

TEST(DatModels, PartsModels) {
  const auto empty = dat_read_parts(testkit::le32(0), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->end, 4u);
  EXPECT_EQ(dat_read_parts(testkit::le32(4097), 0).error(),
            (AssetError{0, "parts model count 4097"}));
  EXPECT_EQ(dat_read_parts(testkit::le32(0xFFFFFFFF), 0).error(),
            (AssetError{0, "parts model count -1"}));
  const Bytes big_r = testkit::cat({testkit::le32(1), Bytes(12, 0), testkit::le32(65537)});
  EXPECT_EQ(dat_read_parts(big_r, 0).error(), (AssetError{16, "parts record count 65537"}));
  // 60 bytes would hold one 44-byte record, but the two are checked as one read of 88 from offset
  // 20.
  const Bytes short_r =
      testkit::cat({testkit::le32(1), Bytes(12, 0), testkit::le32(2), Bytes(60, 0)});
  EXPECT_EQ(dat_read_parts(short_r, 0).error(), (AssetError{20, past_end(88, 80)}));

  DatPartsModel limits;
  limits.points.resize(4096);
  limits.records.resize(4096);
  limits.records[4095].resize(65536);
  const auto most = dat_read_parts(testkit::dat_parts_bytes(limits), 0);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->records[4095].size(), 65536u);

  // There is one list of records per point. Flattening goes part by part, so entry 1 is the first
  // record of part 1, with seed 100.
  DatPartsModel model{{{1, 2, 3}, {4, 5, 6}},
                      {{part_record(0)}, {part_record(100), part_record(200)}}};
  const auto parts = dat_read_parts(at_offset(8, testkit::dat_parts_bytes(model)), 8);
  ASSERT_TRUE(parts);
  const std::vector<DatPartPrim> flat = dat_parts_flatten(*parts);
  ASSERT_EQ(flat.size(), 3u);
  EXPECT_EQ(flat[0].part, 0u);
  EXPECT_EQ(flat[2].part, 1u);
  const DatPartPrim& p = flat[1];
  EXPECT_EQ(p.head[0], 100);
  EXPECT_EQ(p.head[15], 115);
  // Byte i of this record is 100 + i, so mid comes from bytes 20 to 27 and the pairs from byte 28
  // on, in steps of 4. word16 is bytes 16 to 19, low byte first.
  EXPECT_EQ(p.mid, (std::array<std::uint8_t, 8>{120, 121, 122, 123, 124, 125, 126, 127}));
  EXPECT_EQ(p.pairs[0], (DatPartPrim::Pair{static_cast<std::uint16_t>(128 | (129 << 8)), 130}));
  EXPECT_EQ(p.pairs[3], (DatPartPrim::Pair{static_cast<std::uint16_t>(140 | (141 << 8)), 142}));
  EXPECT_EQ(p.word16, 116u | (117u << 8) | (118u << 16) | (119u << 24));
}

// ---- placement -----------------------------------------------------------------------------

std::vector<std::int16_t> sine_table() {
  // 4096 entries make a full turn. The extra 1024 let a cosine be read as the sine a quarter turn
  // further on, without wrapping the index.
  std::vector<std::int16_t> t(5120);
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i] = static_cast<std::int16_t>(
        std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * double(i) / 4096.0)));
  }
  return t;
}

TEST(DatPlacement, MatricesAndWorldPoints) {
  const auto sine = sine_table();
  // The angles are packed 16 bits apart, with y from bit 16. In a matrix 4096 stands for 1.0, and
  // this quarter turn takes the new x from z and the new z from -x.
  const std::uint64_t quarter_y = std::uint64_t{1024} << 16;
  EXPECT_EQ(dat_angles_to_matrix(sine, 0), (DatMatrix{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}));
  const DatMatrix y90 =
      dat_angles_to_matrix(sine, quarter_y | (std::uint64_t{0xF000} << 32));  // high bits ignored
  EXPECT_EQ(y90[2], 4096);
  EXPECT_EQ(y90[0], 0);
  EXPECT_EQ(y90, (DatMatrix{0, 0, 4096, 0, 4096, 0, -4096, 0, 0}));

  DatBuilder b;
  const std::size_t m = b.add_mesh(small_mesh());
  const std::size_t plain = b.add_descriptor({{10, 20, 30}, {0, 1024, 0}, false, {}, {}, 0, m});
  const std::size_t scaled =
      b.add_descriptor({{1, 2, 3}, {}, true, {2048, 0xF000, 4096}, {}, 0, m});
  b.add_object(0, {{}, 0, 0x01, 0, plain});
  b.add_object(0, {{}, 0, 0x09, 0, scaled});
  b.add_object(1, {{}, 0, 0x01, 0, plain});
  const CourseDat dat = parse_ok(b.build().bytes);

  // The objects here have zero coordinates, so the position (10, 20, 30) comes from the
  // descriptor.
  const ObjectPlacement p0 = dat_object_placement(dat, dat.objects[0], sine);
  EXPECT_EQ(p0, (ObjectPlacement{10, 20, 30, 1, y90}));
  // The cast to 16 unsigned bits comes first, because widening a negative value directly would
  // fill the fields above it with ones.
  const auto pack = [](std::int16_t x, std::int16_t y, std::int16_t z) {
    return std::uint64_t{static_cast<std::uint16_t>(x)} |
           (std::uint64_t{static_cast<std::uint16_t>(y)} << 16) |
           (std::uint64_t{static_cast<std::uint16_t>(z)} << 32);
  };
  EXPECT_EQ(dat_transform_point(p0, pack(100, -7, 5)), (DatPoint{15, 13, -70}));

  const ObjectPlacement p1 = dat_object_placement(dat, dat.objects[1], sine);
  EXPECT_EQ(p1.matrix, (DatMatrix{2048, 0, 0, 0, -4096, 0, 0, 0, 4096}));  // 0xF000 is -1.0
  // -3 * 2048 / 4096 is -1.5 and becomes -2, so the product is rounded down and not toward zero.
  EXPECT_EQ(dat_transform_point(p1, pack(-3, 8, 1)), (DatPoint{-2 + 1, -8 + 2, 1 + 3}));

  const ObjectPlacement p2 = dat_object_placement(dat, dat.objects[2], sine);
  // Layer 1 works in units of 4, which multiplies the position: 10 * 4 = 40. The descriptor is
  // shared with layer 0, so the unit depends on the object's layer.
  EXPECT_EQ(p2.unit, 4);
  EXPECT_EQ(dat_transform_point(p2, 0), (DatPoint{40, 80, 120}));
  EXPECT_EQ(&dat_object_descriptor(dat, dat.objects[2]),
            &dat_object_descriptor(dat, dat.objects[0]));
}

}  // namespace
}  // namespace dat_test
}  // namespace gw::assets
