// libs/sim/vehicle.hpp: the 372-byte vehicle parameter record: the 48 templates the game builds by
// running its own store instructions, fitting a template to the loaded vehicle model, and the one
// record built into the program for the default models.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "assets/mdl.hpp"
#include "sim/exe.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

inline constexpr std::size_t VEHICLE_RECORD_SIZE = 372;
inline constexpr std::size_t VEHICLE_TEMPLATES = 48;
/// Where the game keeps its templates: template i at VEHICLE_TEMPLATE_ADDR + 372 i.
inline constexpr std::uint32_t VEHICLE_TEMPLATE_ADDR = 0x800D8FD0;
inline constexpr std::uint32_t VEHICLE_TEMPLATE_END =
    VEHICLE_TEMPLATE_ADDR + VEHICLE_TEMPLATES * VEHICLE_RECORD_SIZE;  // exclusive
/// The executable's straight run of store instructions that fills the templates (end exclusive).
inline constexpr std::uint32_t VEHICLE_STORE_RUN_ADDR = 0x80088018;
inline constexpr std::uint32_t VEHICLE_STORE_RUN_END = 0x800899DC;
/// Part entries a record has room for (24 + 44 i, i < 8).
inline constexpr std::uint32_t VEHICLE_PARTS_MAX = 8;
/// The smallest part radius a fitted record keeps.
inline constexpr std::int16_t VEHICLE_PART_RADIUS_MIN = 32;

// Record offsets the vehicle code reads or writes.
inline constexpr std::size_t VEH_PART_BASE = 24;
inline constexpr std::size_t VEH_PART_STRIDE = 44;
inline constexpr std::size_t VEH_OUTLINE = 336;      // four i16: x, x, z, z
inline constexpr std::size_t VEH_PART_COUNT = 348;   // u8
inline constexpr std::size_t VEH_PLAIN_COUNT = 349;  // u8
inline constexpr std::size_t VEH_REACH = 354;        // i16
inline constexpr std::size_t VEH_STATS = 356;        // five i16

/// The record in the game's little-endian layout; the kart set-up copies it to kart record 20.
using VehicleRecord = std::array<std::uint8_t, VEHICLE_RECORD_SIZE>;

/// The game's square root of v on the 192-entry square-root table (0 for 0). A table shorter
/// than the entry it needs is the index fault of the table reads.
std::int32_t vehicle_sqrt(std::span<const std::int16_t> sqrt_table, std::uint32_t v);

/// The 48 templates, built by interpreting the executable's store run over a zeroed area that
/// carries the defaults. Failures (no partial list): "{pc:08X}: special funct {:#x}",
/// "{pc:08X}: opcode {:#x} in the store run", "access {addr:08X} outside the template table",
/// "address {pc:08X} outside ZQVX_518.26 text" for a code word the text lacks,
/// "vehicle byte list has {} entries, 48 needed" and
/// "vehicle template {}: part count {} above 8".
std::expected<std::vector<VehicleRecord>, std::string> ai_setup(const ExeText& exe,
                                                                const WorldTables& tables);

/// Template `vehicle` of the list, or "vehicle {}: no template".
std::expected<VehicleRecord, std::string> vehicle_template(std::span<const VehicleRecord> list,
                                                           std::uint32_t vehicle);

/// A model part's position (x, y, z): the three i32 at bytes 4..15 of its header.
std::array<std::int32_t, 3> vehicle_part_position(const assets::MdlPart& part);

/// Fits the record's part entries to the model's parts (attach point -x, y, -z; radius |y|, at
/// least 32) for the entries the model has, up to byte 348's count. Nothing changes with a part
/// count of 0.
void ai_place_racer(VehicleRecord& record, std::span<const assets::MdlPart> model);

/// The built-in record for the default models: the 39 patches, the first entry of the vehicle
/// byte list, then the fit of its four parts. Failures: "vehicle byte list is empty" and the
/// fit's own.
std::expected<VehicleRecord, std::string> vehicle_record_from_template(
    const WorldTables& tables, std::span<const assets::MdlPart> model);

}  // namespace gw::sim
