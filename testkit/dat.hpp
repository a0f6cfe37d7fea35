// testkit/dat.hpp: writes course DAT files: chunks of every kind, 128-byte blocks, both object
// layers with their terminators, special slots, scaled and unscaled descriptors, mesh and parts
// models, visibility records and the tail word. Offsets are laid out by the builder and returned
// with the bytes, so tests can name what they wrote.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

struct DatMeshModel {
  struct Vertex {
    std::int16_t x = 0, y = 0, z = 0;
    std::uint16_t w = 0;
  };
  struct Group {
    std::uint16_t kind = 0;                             // bit 0 triangles, bit 4 four-byte records
    std::vector<std::array<std::uint8_t, 12>> records;  // only the first 4 bytes when bit 4 is set
  };
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> extras;  // non-empty: one per vertex, written with a negative count
  std::vector<Group> groups;
  std::optional<std::int32_t> count_field;  // overrides the vertex count word
};

struct DatPartsModel {
  std::vector<std::array<std::int32_t, 3>> points;
  std::vector<std::vector<std::array<std::uint8_t, 44>>> records;  // one list per point
};

/// A mesh model, padded to a multiple of 4 bytes.
Bytes dat_mesh_bytes(const DatMeshModel& mesh);
Bytes dat_parts_bytes(const DatPartsModel& parts);

struct DatBuilder {
  struct Chunk {
    std::uint16_t kind = 0;
    std::int16_t n = 0;
    Bytes payload;  // written as is; sized by add_* to the chunk's size
  };
  struct Descriptor {
    std::array<std::int32_t, 3> pos{};
    std::array<std::uint16_t, 3> angles{};
    bool scaled = false;
    std::array<std::uint16_t, 3> scale{4096, 4096, 4096};
    std::array<std::uint8_t, 2> bytes{};
    std::uint16_t word26 = 0;
    std::optional<std::size_t> model;    // index into `models`
    std::uint32_t model_offset_raw = 0;  // used when `model` is none
  };
  struct Object {
    std::array<std::int32_t, 3> pos{};
    std::uint16_t radius = 0;
    std::uint8_t flags = 0x01;
    std::uint8_t byte15 = 0;
    std::optional<std::size_t> descriptor;    // index into `descriptors`
    std::uint32_t descriptor_offset_raw = 0;  // used when `descriptor` is none
  };
  struct Special {
    std::optional<std::size_t> object;  // index into layer 0 ++ layer 1
    std::uint32_t raw = 0;              // used when `object` is none (0: empty slot)
  };
  /// Raw bytes placed among the models (gaps), not referenced by any descriptor.
  using Model = std::variant<DatMeshModel, DatPartsModel, Bytes>;
  struct VisRecord {
    std::array<std::uint8_t, 256> mask{};
    Bytes changes;
    std::uint16_t word2 = 0;
    std::optional<std::uint16_t> size;  // overrides 260 + changes
  };

  std::vector<Chunk> chunks;
  std::vector<std::array<std::uint8_t, 128>> blocks;
  std::array<std::vector<Object>, 2> layers;
  std::vector<Special> specials;
  std::optional<std::uint32_t> special_count;  // overrides specials.size() - 1 (0xFFFFFFFF: none)
  std::vector<Descriptor> descriptors;
  std::vector<Model> models;
  std::vector<VisRecord> vis;        // one per kind-64 chunk, in chunk order
  std::uint32_t vis_padding = 0;     // bytes between the last record and the tail
  std::optional<std::int32_t> tail;  // default: -1 without records, else the distance back

  void add_points(std::uint16_t kind, const std::vector<std::array<std::int32_t, 3>>& points);
  void add_records(const std::vector<std::array<std::uint8_t, 16>>& records);  // kind 63
  /// Kind 65 and above, or any kind with bit 15 set; the payload is padded or cut to fit.
  void add_raw(std::uint16_t kind, std::int16_t n, const Bytes& payload);

  std::size_t add_mesh(DatMeshModel mesh);
  std::size_t add_parts(DatPartsModel parts);
  std::size_t add_descriptor(Descriptor d);
  /// Adds an object and returns its index in layer 0 ++ layer 1 order once built (layer 0 objects
  /// must all be added before layer 1 objects for the returned index to hold).
  std::size_t add_object(std::uint8_t layer, Object o);

  struct Built {
    Bytes bytes;
    std::vector<std::uint64_t> objects;      // record offsets, layer 0 then layer 1
    std::vector<std::uint64_t> descriptors;  // descriptor offsets
    std::vector<std::uint64_t> models;       // model offsets
    std::uint64_t special_at = 0;
    std::uint64_t descriptors_at = 0;
    std::uint64_t models_at = 0;
    std::uint64_t vis_at = 0;
  };
  Built build() const;
};

/// Size of a chunk with count n and kind, as the parser computes it.
std::uint64_t dat_chunk_size(std::int16_t n, std::uint16_t kind);

/// A course along a visibility path: model 0 (one vertex) drawn by descriptor 0; near objects 0
/// and 1 at z 9000 and 9500; one zone (box -1000..1000 across and up, -1000..10000 along z) whose
/// path has nodes at z 0, 2000 and 4000 and whose record shows object 0 at node 0, objects 0 and
/// 1 at node 1 and object 1 at node 2.
DatBuilder dat_path_zone_course();

}  // namespace gw::testkit
