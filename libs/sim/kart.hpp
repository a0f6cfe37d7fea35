// libs/sim/kart.hpp: a kart held twice: the PlayStation game's 1284-byte kart record (the
// external form: set-up, replays, RAM dumps, drawing) and the typed KartState the tick works on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gw::sim {

/// Bytes of one PlayStation kart record (`PsKartRecord`), little-endian, in the game's layout.
inline constexpr std::size_t RECORD_SIZE = 1284;

/// Velocity along x and z and their 12-bit fraction remainders, carried between the two
/// half-steps of a game tick in 60-tick mode.
struct KartCarry {
  std::int32_t vel_x = 0;
  std::int32_t vel_z = 0;
  std::int32_t rem_x = 0;
  std::int32_t rem_z = 0;
  bool operator==(const KartCarry&) const = default;
};

/// The converted fields of vehicle part i (record 44 + 44i).
struct KartPart {
  std::uint32_t turn = 0;                // +6, both ways; the drawing uses the low 12 bits
  std::array<std::uint8_t, 2> radius{};  // +10, +11, read in only
  std::int16_t flags = 0;                // +14, read in only (0x08/0x10/0x20 pick the axis)
  bool operator==(const KartPart&) const = default;
};

/// One remembered position of the kart; `tag` is the number of VBlanks that tick lasted.
struct TrailPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::int32_t tag = 0;
  bool operator==(const TrailPoint&) const = default;
};

inline constexpr std::size_t TRAIL_LEN = 24;
using KartTrail = std::array<TrailPoint, TRAIL_LEN>;

/// The simulation's copy of a kart. Every field mirrors the record range named in its comment
/// (record offset, width and signedness); the opaque blocks are read and written through the
/// kart_u8 ... kart_set_u32 accessors by record offset.
struct KartState {
  std::optional<KartCarry> carry;
  std::array<std::int32_t, 3> position{};      // 0-11
  std::array<std::int16_t, 3> angles{};        // 12-17: about x, y (heading), z
  std::array<KartPart, 6> parts{};             // 44 + 44i
  std::array<std::int16_t, 4> outline{};       // 356-363
  std::uint8_t parts_in_use = 0;               // 368
  std::uint8_t plain_parts = 0;                // 369
  std::array<std::uint8_t, 15> vehicle_371{};  // 371-385: flags, bounce, reach, dead zone ...
  std::int16_t depth = 0;                      // 388-389
  std::array<std::uint8_t, 4> bytes_392{};     // 392-395
  std::array<std::int16_t, 9> matrix{};        // 396-413, row by row, 4096 = 1.0
  std::array<std::int16_t, 9> matrix2{};       // 428-445
  std::array<std::uint8_t, 426> dynamic{};     // 704-1129
  std::array<std::uint8_t, 48> bytes_1136{};   // 1136-1183
  std::array<std::uint8_t, 16> bytes_1188{};   // 1188-1203
  std::array<std::uint8_t, 55> bytes_1205{};   // 1205-1259
  std::array<std::uint8_t, 8> bytes_1261{};    // 1261-1268
  std::array<std::uint8_t, 14> bytes_1270{};   // 1270-1283
  KartTrail trail{};                           // newest first
  std::int16_t latched = 0;  // the word at 1138 as taken on the first half-step (60-tick mode)
  bool operator==(const KartState&) const = default;
};

/// One kart of the session's list (every kart but the first player's).
struct KartEntry {
  std::vector<std::uint8_t> record;  // at least RECORD_SIZE bytes
  std::string vehicle_model;         // disc path of the vehicle model
  std::string character_model;       // disc path of the character model
  KartState state;
  std::uint16_t path_turn = 0;   // record 1184
  std::uint16_t path_timer = 0;  // record 1186
  std::array<std::int32_t, 3> rider_offset{};
  std::uint8_t character = 0;
  std::uint8_t vehicle = 0;  // index of the vehicle template
  bool operator==(const KartEntry&) const = default;
};

/// A state mirroring the record: carry absent, trail cleared, latched 0. A record shorter than
/// RECORD_SIZE throws TickFault "assertion failed: r.len() >= RECORD_SIZE".
KartState kart_from_record(std::span<const std::uint8_t> record);

/// Writes every both-ways range of the state into the record; every other byte (part radius and
/// flags, unconverted ranges, 1184-1187) stays. Same length rule as kart_from_record.
void kart_to_record(const KartState& state, std::span<std::uint8_t> record);

/// Zeroes the 384 bytes of a trail.
void kart_clear_frame(KartTrail& trail);

/// The session's pose transplant for a replay: copies position (0-11), angles (12-17) and the
/// state's 744-767 (position copy and velocity) from `pose` into `player`, then rewrites the
/// player's record from the state.
void kart_put_pose(KartState& player, std::span<std::uint8_t> player_record, const KartState& pose);

/// The little-endian u16 at 1184 and at 1186. A record shorter than 1188 bytes is fatal.
std::array<std::uint16_t, 2> ai_record_path_pair(std::span<const std::uint8_t> record);

/// Typed access to a state field by the record offset it mirrors ("the state word at 1176").
/// Typed fields answer only at their own offset and width; the opaque blocks at any offset and
/// width inside them. An offset the state does not mirror throws TickFault
/// "kart state has no {bits}-bit field at record {offset}".
std::uint8_t kart_u8(const KartState& s, std::uint32_t offset);
std::int8_t kart_i8(const KartState& s, std::uint32_t offset);
std::uint16_t kart_u16(const KartState& s, std::uint32_t offset);
std::int16_t kart_i16(const KartState& s, std::uint32_t offset);
std::uint32_t kart_u32(const KartState& s, std::uint32_t offset);
std::int32_t kart_i32(const KartState& s, std::uint32_t offset);
void kart_set_u8(KartState& s, std::uint32_t offset, std::uint8_t v);
void kart_set_u16(KartState& s, std::uint32_t offset, std::uint16_t v);
void kart_set_u32(KartState& s, std::uint32_t offset, std::uint32_t v);

}  // namespace gw::sim
