// libs/assets/dat.hpp: the course DAT file (point chunks, 128-byte blocks, two object layers,
// special slots, descriptors, mesh and parts models, visibility records) and the placement of
// its objects in the world with the game's fixed-point matrices.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "assets/lib.hpp"

namespace gw::assets {

inline constexpr std::uint32_t DAT_MAX_CHUNKS = 4096;
inline constexpr std::uint32_t DAT_MAX_BLOCKS = 4096;
inline constexpr std::uint32_t DAT_MAX_SPECIAL_VALUES = 4097;
inline constexpr std::uint16_t DAT_KIND_RECORDS = 63;
inline constexpr std::uint16_t DAT_KIND_VIS_PATH = 64;
inline constexpr std::uint16_t DAT_KIND_PACKED = 0x8000;
inline constexpr std::uint64_t DAT_OBJECT_SIZE = 20;
inline constexpr std::uint64_t DAT_DESCRIPTOR_SIZE = 24;
inline constexpr std::uint64_t DAT_SCALED_DESCRIPTOR_SIZE = 32;
inline constexpr std::uint16_t DAT_VIS_MIN_SIZE = 260;
inline constexpr std::uint32_t DAT_MAX_MESH_VERTICES = 256;
inline constexpr std::uint32_t DAT_MAX_PARTS = 4096;
inline constexpr std::uint32_t DAT_MAX_PART_RECORDS = 65536;
inline constexpr std::uint64_t DAT_PART_RECORD_SIZE = 44;

struct DatPoint {
  std::int32_t x = 0, y = 0, z = 0;
  bool operator==(const DatPoint&) const = default;
};

using DatRecord16 = std::array<std::uint8_t, 16>;
using DatBlock = std::array<std::uint8_t, 128>;

/// Points (kinds 0..64 except 63), 16-byte records (kind 63) or raw bytes (65 and up, bit 15).
using DatChunkPayload =
    std::variant<std::vector<DatPoint>, std::vector<DatRecord16>, std::vector<std::uint8_t>>;

struct DatChunk {
  DatChunkPayload payload;
  std::uint64_t offset = 0;
  std::int16_t n = 0;
  std::uint16_t kind = 0;
  bool operator==(const DatChunk&) const = default;
};

struct DatObject {
  std::uint64_t offset = 0;  // file offset of the 20-byte record
  std::int32_t x = 0, y = 0, z = 0;
  std::uint32_t descriptor = 0;  // file offset of the descriptor
  std::uint16_t radius = 0;
  std::uint8_t flags = 0;
  std::uint8_t byte15 = 0;
  std::uint8_t layer = 0;  // 0, or 1 for the quarter-scale layer
  bool operator==(const DatObject&) const = default;
};

enum class DatModelKind : std::uint8_t { Mesh = 0, Parts = 1, None = 2 };

struct DatDescriptor {
  bool scaled = false;
  std::uint16_t scale_x = 0, scale_y = 0, scale_z = 0;  // 4096 = 1.0; 0 when not scaled
  std::uint64_t offset = 0;
  std::int32_t x = 0, y = 0, z = 0;
  std::uint32_t model = 0;  // file offset of the model
  std::uint16_t angle_x = 0, angle_y = 0, angle_z = 0;
  std::uint16_t word26 = 0;  // the scaled layout's u16 at 26; 0 when not scaled
  DatModelKind model_kind = DatModelKind::Mesh;
  std::array<std::uint8_t, 2> bytes{};  // the two uninterpreted bytes
  bool operator==(const DatDescriptor&) const = default;
};

struct DatMeshVertex {
  std::int16_t x = 0, y = 0, z = 0;
  std::uint16_t w = 0;
  std::optional<std::uint32_t> extra;  // present exactly when the count field is negative
  bool operator==(const DatMeshVertex&) const = default;
};

struct DatPrim {
  std::array<std::array<std::uint8_t, 2>, 4> uv{};  // (u, v) per vertex; zero when untextured
  std::array<std::uint8_t, 4> index{};              // record bytes 0..3
  std::array<std::uint8_t, 12> raw{};               // the record; zero past a 4-byte record
  bool operator==(const DatPrim&) const = default;
};

struct DatPrimGroup {
  std::vector<DatPrim> prims;
  std::uint64_t offset = 0;
  std::uint16_t kind = 0;  // the whole kind word
  bool operator==(const DatPrimGroup&) const = default;
};

struct DatMesh {
  std::vector<DatMeshVertex> vertices;
  std::vector<DatPrimGroup> groups;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive, a multiple of 4
  std::int32_t count_field = 0;
  bool operator==(const DatMesh&) const = default;
};

using DatPartRecord = std::array<std::uint8_t, DAT_PART_RECORD_SIZE>;

struct DatParts {
  std::vector<DatPoint> points;
  std::vector<std::vector<DatPartRecord>> records;  // per part
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const DatParts&) const = default;
};

/// One 44-byte part record, flattened (bytes 31, 35, 39 and 43 dropped).
struct DatPartPrim {
  struct Pair {
    std::uint16_t word = 0;
    std::uint8_t byte = 0;
    bool operator==(const Pair&) const = default;
  };
  std::uint64_t part = 0;
  std::array<std::uint8_t, 16> head{};  // bytes 0..15
  std::array<std::uint8_t, 8> mid{};    // bytes 20..27
  std::array<Pair, 4> pairs{};          // (u16, u8) at 28/30, 32/34, 36/38, 40/42
  std::uint32_t word16 = 0;             // the u32 at 16
  bool operator==(const DatPartPrim&) const = default;
};

struct VisZone {
  std::array<std::uint8_t, 256> base_mask{};
  std::vector<std::uint8_t> changes;
  std::uint64_t chunk = 0;  // index of its kind-64 chunk in `chunks`
  std::uint64_t offset = 0;
  std::uint16_t size = 0;
  DatPoint box_min;
  DatPoint box_max;
  std::int32_t priority = 0;
  std::uint16_t word2 = 0;
  bool operator==(const VisZone&) const = default;
};

struct DatSection {
  std::string name;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  bool operator==(const DatSection&) const = default;
};

struct ModelGap {
  std::optional<DatMesh> mesh;  // none for a stretch where no mesh fits
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ModelGap&) const = default;
};

struct CourseDat {
  std::vector<DatChunk> chunks;
  std::vector<DatBlock> blocks;
  std::vector<DatObject> objects;  // layer 0, then layer 1
  std::vector<std::optional<std::uint64_t>> special_slots;
  std::vector<ModelGap> model_gaps;
  std::vector<VisZone> zones;
  std::vector<DatSection> sections;  // sorted by start
  std::uint64_t file_len = 0;
  std::uint64_t layer0_count = 0;
  std::uint64_t special_slots_offset = 0;
  std::map<std::uint32_t, DatDescriptor> descriptors;
  std::map<std::uint32_t, DatMesh> meshes;
  std::map<std::uint32_t, DatParts> parts;
  bool operator==(const CourseDat&) const = default;
};

/// Parses a whole DAT file; errors name the failing offset with the texts "chunk count {}",
/// "block128 count {}", "special count {}", "special slot -> 0x{:x} is not an object",
/// "object flags 0x{:02x}: unknown model kind", the model errors, "models overlap",
/// "vis path chunk with < 2 points", "vis record length {}", or the past-end error.
std::expected<CourseDat, AssetError> dat_parse(ByteSpan bytes);

/// Reads 20-byte object records at `pos` up to the terminator (flags byte 0), appending them with
/// `layer`; returns the position after the terminator.
std::expected<std::uint64_t, AssetError> dat_read_object_layer(ByteSpan bytes, std::uint64_t pos,
                                                               std::uint8_t layer,
                                                               std::vector<DatObject>& objects);

/// The model kind of an object's flags byte, or none when the flags name no model kind.
std::optional<DatModelKind> dat_model_kind(std::uint8_t flags);

// ---- models ------------------------------------------------------------------------------------

/// A mesh model at `pos`: "vertex count {} > 256 (indices are bytes)", "vertex count {} out of
/// range", "primitive kind 0x{:x} has no record size", "negative primitive count",
/// "vertex index {} >= {}", or the past-end error.
std::expected<DatMesh, AssetError> dat_read_mesh_prims(ByteSpan bytes, std::uint64_t pos);
/// A parts model at `pos`: "parts model count {}", "parts record count {}", or the past-end error.
std::expected<DatParts, AssetError> dat_read_parts(ByteSpan bytes, std::uint64_t pos);
/// Every record of part 0, then part 1, ..., tagged with its part index.
std::vector<DatPartPrim> dat_parts_flatten(const DatParts& parts);

// ---- objects in the world ----------------------------------------------------------------------

using DatMatrix = std::array<std::int16_t, 9>;  // rows, 4096 = 1.0

struct ObjectPlacement {
  std::int32_t x = 0, y = 0, z = 0;
  std::int32_t unit = 1;  // 1 for layer 0, 4 for layer 1
  DatMatrix matrix{};
  bool operator==(const ObjectPlacement&) const = default;
};

/// The object's descriptor. The object must come from `course`.
const DatDescriptor& dat_object_descriptor(const CourseDat& course, const DatObject& object);
/// The object's mesh model, or nullptr (parts model, no model).
const DatMesh* dat_object_mesh(const CourseDat& course, const DatObject& object);
/// The object's parts model, or nullptr.
const DatParts* dat_object_parts_model(const CourseDat& course, const DatObject& object);

/// Rotation from 12-bit angles packed x | y << 16 | z << 32 with the game's 5120-entry sine table
/// (16384 = 1.0).
DatMatrix dat_angles_to_matrix(std::span<const std::int16_t> sine, std::uint64_t angles);
ObjectPlacement dat_object_placement(const CourseDat& course, const DatObject& object,
                                     std::span<const std::int16_t> sine);
/// A model vertex packed x | y << 16 | z << 32 (i16 each) in world units.
DatPoint dat_transform_point(const ObjectPlacement& placement, std::uint64_t vertex);

}  // namespace gw::assets
