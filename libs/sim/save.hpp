// libs/sim/save.hpp: the game's 524-byte save block in its PlayStation layout and every rule
// that changes it (new game, progress, codes), the save file and memory-card formats that carry
// it, and the league scoring rules.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/tables.hpp"

namespace gw::sim {

inline constexpr std::size_t SAVE_BLOCK_SIZE = 524;
inline constexpr std::size_t SAVE_FILE_SIZE = 540;
inline constexpr std::size_t SAVE_WORDS = 131;

// Byte offsets inside the block.
inline constexpr std::size_t SAVE_LEAGUES = 288;
inline constexpr std::size_t SAVE_COMPLETION = 296;
inline constexpr std::size_t SAVE_ENDINGS = 297;
inline constexpr std::size_t SAVE_CHARACTERS = 300;
inline constexpr std::size_t SAVE_VEHICLE_SETS = 304;
inline constexpr std::size_t SAVE_LEAGUE_LEVELS = 504;
inline constexpr std::size_t SAVE_COURSE_LEVELS = 508;
inline constexpr std::size_t SAVE_GALLERY_CURSOR = 510;
inline constexpr std::size_t SAVE_OPTIONS = 512;
inline constexpr std::size_t SAVE_CATCH_UP = 522;

// Slot flag bits.
inline constexpr std::uint16_t SLOT_OPEN = 0x0001;
inline constexpr std::uint16_t SLOT_DONE = 0x0002;
inline constexpr std::uint16_t SLOT_COMPLETE = 0x01FF;

struct SaveBlock {
  std::array<std::uint8_t, SAVE_BLOCK_SIZE> bytes{};
  bool operator==(const SaveBlock&) const = default;
};

/// One course slot (8 bytes at 32 * world + 8 * slot).
struct SaveSlot {
  std::int32_t best_time = 0;
  std::uint8_t holder_character = 0;
  std::uint8_t holder_vehicle = 0;
  std::uint16_t flags = 0;
  bool operator==(const SaveSlot&) const = default;
};

// Raw field access (little-endian).
std::uint8_t save_u8(const SaveBlock& b, std::size_t at);
std::uint16_t save_u16(const SaveBlock& b, std::size_t at);
std::uint32_t save_u32(const SaveBlock& b, std::size_t at);
void save_set_u8(SaveBlock& b, std::size_t at, std::uint8_t v);
void save_set_u16(SaveBlock& b, std::size_t at, std::uint16_t v);
void save_set_u32(SaveBlock& b, std::size_t at, std::uint32_t v);

SaveSlot save_slot(const SaveBlock& b, std::uint32_t world, std::uint32_t slot);
std::uint16_t save_slot_flags(const SaveBlock& b, std::uint32_t world, std::uint32_t slot);

std::int32_t save_slot_time(const SaveBlock& b, std::uint32_t world, std::uint32_t slot);
/// Stores a positive time lower than the stored one with its holder; true when stored.
bool save_record_time(SaveBlock& b, std::uint32_t world, std::uint32_t slot, std::int32_t time,
                      std::uint8_t character, std::uint8_t vehicle);
void save_set_slot_flags(SaveBlock& b, std::uint32_t world, std::uint32_t slot, std::uint16_t bits);
/// Sets the done bit; true when it was clear before.
bool save_mark_slot_done(SaveBlock& b, std::uint32_t world, std::uint32_t slot);
bool save_check_slot_open(const SaveBlock& b, std::uint32_t world, std::uint32_t slot);
bool save_check_slot_open_at(const SaveBlock& b, std::uint32_t world, std::uint32_t slot);
bool save_check_slot_complete(const SaveBlock& b, std::uint32_t world, std::uint32_t slot);
/// Bit n (0..63) of vehicle set i; false for i > 24.
bool save_course_bit(const SaveBlock& b, std::uint32_t set, std::uint32_t bit);
/// The 64-bit word at 304 + 8 i, i 0..26.
std::uint64_t save_flag_set(const SaveBlock& b, std::uint32_t i);
/// Bit n of `characters`; false for n >= 32.
bool save_option_bit(const SaveBlock& b, std::uint32_t n);
std::uint32_t save_progress_word(const SaveBlock& b);
/// Stores a u32 at a byte offset of at most 520.
void save_write_word(SaveBlock& b, std::size_t offset, std::uint32_t v);
/// Updates the catch-up counter after a race finished in `place` (1 = a win).
void save_adjust_counter(SaveBlock& b, std::uint8_t place);
/// The first slot index whose course is `course`: (world, slot).
std::optional<std::pair<std::uint32_t, std::uint32_t>> save_find_course_slot(
    const SaveTables& t, std::uint32_t course);

/// Rewrites the 36 slot flag words from the tables.
void save_defaults_from_tables(SaveBlock& b, const SaveTables& t);

/// A source of PsRand draws (0..32767).
using RandomSource = std::function<std::uint32_t()>;

/// A new game's block. Fails when no character 0..24 may hold a record (the draw would never
/// end): "no character may hold a default record".
std::expected<SaveBlock, std::string> save_new_game(const SaveTables& t, const RandomSource& draw);

struct ProgressResult {
  bool changed = false;
  std::uint8_t course = 0;
  bool operator==(const ProgressResult&) const = default;
};

ProgressResult save_update_progress(SaveBlock& b, const SaveTables& t);
ProgressResult save_unlock_all(SaveBlock& b, const SaveTables& t);
ProgressResult save_apply_code(SaveBlock& b, std::uint32_t code, const SaveTables& t);

/// Feeds one pad sample to the title screen's code matcher; the code 1..6 when a row matched.
std::optional<std::uint32_t> title_cheat_input(TitleCodeEntry& entry, std::uint16_t pad);

// The program's save file: "GWRSAVE1", version 1, checksum, block.
std::uint32_t save_checksum(const SaveBlock& b);
std::vector<std::uint8_t> save_file_write(const SaveBlock& b);
std::expected<SaveBlock, std::string> save_file_read(std::span<const std::uint8_t> bytes);
/// The game's save out of a PlayStation memory-card image, or none.
std::optional<SaveBlock> save_card_import(std::span<const std::uint8_t> card);

// League scoring.
struct LeadersRow {
  std::int64_t position = 0;
  std::int32_t lap_value = 0;
  std::int16_t score_a = 0;
  std::int16_t score_b = 0;
};

struct WinnersRow {
  std::int64_t position = 0;
  std::int16_t score_a = 0;
  std::int16_t score_b = 0;
  std::int16_t score_c = 0;
  std::int8_t score_d = 0;
};

/// Place points, three bonus flags and their total.
using AwardRecord = std::array<std::uint8_t, 5>;

std::vector<AwardRecord> league_mark_leaders(std::span<const LeadersRow> rows,
                                             std::int32_t target_lap, std::uint8_t mask);
std::vector<AwardRecord> league_mark_winners(std::span<const WinnersRow> rows);
/// Indices by byte value, highest first; equal bytes keep their order.
std::vector<std::size_t> rank_order_desc(std::span<const std::uint8_t> bytes);

}  // namespace gw::sim
