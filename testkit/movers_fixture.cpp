// testkit/movers_fixture.cpp: mover and hook records, and the scenery course.
#include "testkit/movers_fixture.hpp"

#include "testkit/dat_models.hpp"

namespace gw::testkit {

namespace {

// Builds 28-byte mover and hook records in little-endian order, and a course DAT with a varied set
// of scenery objects. scenery_course works from the bottom up: models are added first, descriptors
// refer to them by the index that came back, and objects refer to descriptors in the same way.
// Objects must be added in the order SceneryObjects numbers them, because the special slots name
// their objects by those fixed numbers and not by a returned index.
void put16(std::array<std::uint8_t, 28>& r, std::size_t at, std::uint16_t v) {
  r[at] = static_cast<std::uint8_t>(v);
  r[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Shifts the unsigned copy, so negative values give their two's-complement bytes: -50 is stored as
// CE FF FF FF.
void put32(std::array<std::uint8_t, 28>& r, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (std::size_t k = 0; k < 4; ++k) r[at + k] = static_cast<std::uint8_t>(u >> (8 * k));
}

// Makes one group per kind, each holding a single quad over the same four vertices, so two kinds
// give two quads in the same place.
DatMeshModel quad_mesh(std::vector<std::uint16_t> kinds) {
  DatMeshModel m;
  m.vertices = {
      {0, 0, 0, 0x7FFF}, {256, 0, 0, 0x7C00}, {0, -256, 0, 0x03E0}, {256, -256, 0, 0x001F}};
  for (const std::uint16_t kind : kinds)
    m.groups.push_back({kind, {dat_mesh_record({0, 1, 2, 3})}});
  return m;
}

}  // namespace

std::array<std::uint8_t, 28> mover_record(std::array<std::uint16_t, 3> angles,
                                          std::int16_t first_slot, std::uint8_t count,
                                          std::uint8_t lift) {
  // Bytes not set below stay zero.
  std::array<std::uint8_t, 28> r{};
  for (std::size_t k = 0; k < 3; ++k) put16(r, 2 * k, angles[k]);
  // The cast keeps the bits of a negative slot: -1 is stored as FF FF.
  put16(r, 18, static_cast<std::uint16_t>(first_slot));
  put16(r, 20, 0xFFFF);
  r[22] = count;
  r[25] = lift;
  r[26] = 255;
  return r;
}

std::array<std::uint8_t, 28> hook_record(std::array<std::int32_t, 3> hook,
                                         std::array<std::int32_t, 3> second) {
  std::array<std::uint8_t, 28> r{};
  // The hook point fills bytes 0 to 11 and the second point bytes 12 to 23; the last four bytes
  // stay zero.
  for (std::size_t k = 0; k < 3; ++k) {
    put32(r, 4 * k, hook[k]);
    put32(r, 12 + 4 * k, second[k]);
  }
  return r;
}

DatBuilder scenery_course(std::size_t path_points) {
  DatBuilder b;
  std::vector<std::array<std::int32_t, 3>> path;
  for (std::size_t k = 0; k < path_points; ++k) {
    const auto i = static_cast<std::int32_t>(k);
    path.push_back({1000 * i, -50 * i, 7 * i});
  }
  b.add_points(12, path);

  const std::size_t textured = b.add_mesh(quad_mesh({SCENERY_OPAQUE}));
  const std::size_t mixed = b.add_mesh(quad_mesh({SCENERY_OPAQUE, SCENERY_SEMI}));
  const std::size_t untextured = b.add_mesh(quad_mesh({SCENERY_UNTEXTURED}));
  const std::size_t semi = b.add_mesh(quad_mesh({SCENERY_SEMI}));
  const std::size_t far = b.add_mesh(quad_mesh({SCENERY_UNTEXTURED, SCENERY_SEMI}));
  DatPartsModel parts_model;
  parts_model.points = {{0, 0, 0}};
  DatPartFields part;
  part.offsets = {{{-8, -8}, {8, -8}, {-8, 8}, {8, 8}}};
  part.flags = SCENERY_ENTRY;
  parts_model.records = {{dat_part_record(part)}};
  const std::size_t parts = b.add_parts(parts_model);

  // Covers the unscaled descriptors, which differ only in model and position. The scaled one is
  // written out in full below because this helper fixes the flag at false.
  const auto descriptor = [&](std::size_t model,
                              std::array<std::int32_t, 3> pos = {100, -20, 300}) {
    return b.add_descriptor({pos, {0, 0, 0}, false, {}, {0, SCENERY_DEPTH}, 0, model});
  };
  const std::size_t d_textured = descriptor(textured);
  const std::size_t d_mixed = descriptor(mixed);
  const std::size_t d_untextured = descriptor(untextured);
  const std::size_t d_semi = descriptor(semi);
  const std::size_t d_parts = descriptor(parts);
  // Reuses the textured mesh at a position of its own, so the path object can be told from the
  // plain textured one.
  const std::size_t d_path = descriptor(textured, {-5, -6, -7});
  const std::size_t d_scaled = b.add_descriptor(
      {{64, -128, 32}, {1024, 0, 0}, true, {8192, 0x8000, 4096}, {0, SCENERY_DEPTH}, 0, textured});
  const std::size_t d_far = descriptor(far, {1024, 2048, -512});

  const auto object = [&](std::uint8_t layer, std::uint8_t kind, std::size_t d) {
    b.add_object(layer, {{10, 20, 30}, 77, kind, 0, d});
  };
  // The order of these calls is the numbering in SceneryObjects: inserting or moving one shifts
  // the later indices. Objects 0 and 2 share a descriptor and differ only in the kind byte.
  object(0, 0x01, d_textured);
  object(0, 0x41, d_mixed);
  object(0, 0x81, d_textured);
  object(0, 0x01, d_untextured);
  object(0, 0x01, d_semi);
  object(0, 0x02, d_parts);
  object(0, 0x01, d_path);
  object(0, 0x09, d_scaled);  // bit 3: the descriptor is scaled
  object(1, 0x01, d_far);

  const SceneryObjects o;
  // Has to come before the indexing below. Slot 42 is the highest one used, and 44 entries leave
  // one more after it.
  b.specials.resize(SCENERY_PATH_SLOT + 2);
  b.specials[SCENERY_PATH_SLOT].object = o.path;
  b.specials[SCENERY_DESCRIPTOR_SLOT].object = o.descriptor;
  return b;
}

}  // namespace gw::testkit
