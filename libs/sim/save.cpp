// libs/sim/save.cpp: the save block's rules, its two file formats and the league scoring.
#include "sim/save.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace gw::sim {
namespace {

// Four 8-byte slots per world: world 2, slot 3 starts at 64 + 24 = 88. A slot is a 32-bit time, a
// character byte, a vehicle byte and a 16-bit flag word.
constexpr std::size_t slot_at(std::uint32_t world, std::uint32_t slot) { return 32 * world + 8 * slot; }
constexpr std::size_t FLAGS = 6;

std::uint8_t slot_course(const SaveTables& t, std::uint32_t world, std::uint32_t slot) {
  // An entry of 0xFF marks a slot without a course, which progress opens without reporting it.
  return t.slot_courses[4 * world + slot];
}

// Each league is a pair of bytes, flags then counter, so league 2 sits at offsets 4 and 5 from
// SAVE_LEAGUES.
bool league_flag(const SaveBlock& b, std::uint32_t league, std::uint8_t bit) {
  return (b.bytes[SAVE_LEAGUES + 2 * league] & bit) != 0;
}
std::uint8_t league_counter(const SaveBlock& b, std::uint32_t league) {
  return b.bytes[SAVE_LEAGUES + 2 * league + 1];
}

void set_leagues(SaveBlock& b, std::array<std::uint8_t, 8> v) {
  std::copy(v.begin(), v.end(), b.bytes.begin() + SAVE_LEAGUES);
}

// Replaces each character's 64-bit vehicle set with just its own vehicle, dropping whatever was
// added before. Vehicle 35 gives a low word of 0 and a high word of 8.
void own_vehicle_sets(SaveBlock& b, const SaveTables& t) {
  for (std::uint32_t i = 0; i < 25; ++i) {
    const std::uint8_t v = t.character_vehicles[i];
    // Shifting a 64-bit value by 64 or more is undefined, so such entries, 0xFF included, give an
    // empty set.
    const std::uint64_t set = (v == 0xFF || v >= 64) ? 0 : (std::uint64_t{1} << v);
    save_set_u32(b, SAVE_VEHICLE_SETS + 8 * i, static_cast<std::uint32_t>(set));
    save_set_u32(b, SAVE_VEHICLE_SETS + 8 * i + 4, static_cast<std::uint32_t>(set >> 32));
  }
}

// Derives everything that follows from slot and league flags: opened slots, leagues, bonus slots,
// endings and the completion count. Callers pass the endings byte from before their own edits,
// since comparing with the current byte would miss a change they had already made. The result says
// whether there is news and which course number to show.
ProgressResult progress(SaveBlock& b, const SaveTables& t, std::uint8_t endings_before) {
  bool opened = false;
  std::uint8_t last = 0;
  std::uint32_t bit3 = 0, bit4 = 0, bit5 = 0, all127 = 0;
  std::array<std::uint32_t, 3> open_by_index{};
  for (std::uint32_t w = 0; w < 6; ++w) {
    for (std::uint32_t s = 0; s < 3; ++s) {
      const std::uint16_t f = save_slot_flags(b, w, s);
      // Flags are read afresh for each slot, so openings chain within one pass: if slot 0 is open
      // and done and slot 1 is done but closed, slot 1 opens here and then opens slot 2.
      if ((f & SLOT_OPEN) && (f & SLOT_DONE) && !save_check_slot_open(b, w, s + 1)) {
        save_set_slot_flags(b, w, s + 1, SLOT_OPEN);
        const std::uint8_t course = slot_course(t, w, s + 1);
        if (course != 0xFF) {
          last = course;
          opened = true;
        }
      }
    }
    // Counted in a second loop so that slots opened just above are included. Closed slots
    // contribute nothing, whatever other bits they hold.
    for (std::uint32_t s = 0; s < 4; ++s) {
      const std::uint16_t f = save_slot_flags(b, w, s);
      if (!(f & SLOT_OPEN)) continue;
      bit3 += (f >> 3) & 1;
      bit4 += (f >> 4) & 1;
      bit5 += (f >> 5) & 1;
      all127 += (f & 0x127) == 0x127;
      if (s < 3) ++open_by_index[s];
    }
  }
  // League l opens once slot l is open in all six worlds. The fourth league depends instead on bit
  // 2 of the first two leagues.
  for (std::uint32_t l = 0; l < 3; ++l)
    if (open_by_index[l] == 6) b.bytes[SAVE_LEAGUES + 2 * l] |= 1;
  if (league_flag(b, 0, 2) && league_flag(b, 1, 2)) b.bytes[SAVE_LEAGUES + 6] |= 1;
  // An already open bonus slot is left alone and not reported, so repeated updates announce it
  // once.
  auto open_bonus = [&](std::uint32_t slot, std::uint8_t course) {
    if (save_check_slot_open(b, 6, slot)) return;
    save_set_slot_flags(b, 6, slot, SLOT_OPEN);
    last = course;
    opened = true;
  };
  // 24 is six worlds of four slots, so each of these needs the bit in every regular slot, with all
  // of them open.
  if (bit3 == 24) open_bonus(0, 26);
  if (bit4 == 24) open_bonus(1, 27);
  if (bit5 == 24) {
    open_bonus(2, 28);
    save_set_u32(b, SAVE_CHARACTERS, save_progress_word(b) | (1u << 24));
  }
  if (all127 == 24 && league_flag(b, 0, 2) && league_flag(b, 1, 2) && league_flag(b, 2, 2))
    open_bonus(3, 31);
  if (save_slot_flags(b, 6, 3) & SLOT_DONE) b.bytes[SAVE_ENDINGS] |= 1;
  std::uint32_t complete = 0;
  for (std::uint32_t w = 0; w < 7; ++w)
    for (std::uint32_t s = 0; s < 4; ++s)
      complete += (save_slot_flags(b, w, s) & SLOT_COMPLETE) == SLOT_COMPLETE;
  // Each finished league with a high enough counter adds one to the completion count, which peaks
  // at 28 slots + 3 = 31.
  const bool l0 = league_flag(b, 0, 2) && league_counter(b, 0) >= 30;
  const bool l1 = league_flag(b, 1, 2) && league_counter(b, 1) >= 30;
  const bool l2 = league_flag(b, 2, 2) && league_counter(b, 2) >= 20;
  if (complete == 28 && l0 && l1 && l2) b.bytes[SAVE_ENDINGS] |= 2;
  b.bytes[SAVE_COMPLETION] = static_cast<std::uint8_t>(complete + l0 + l1 + l2);
  const bool endings_changed = b.bytes[SAVE_ENDINGS] != endings_before;
  // A changed endings byte takes precedence: it reports 29 in place of any course opened in the
  // same call. Any difference counts, a reset included.
  return ProgressResult{opened || endings_changed, endings_changed ? std::uint8_t{29} : last};
}

}  // namespace

std::uint8_t save_u8(const SaveBlock& b, std::size_t at) { return b.bytes.at(at); }
std::uint16_t save_u16(const SaveBlock& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.bytes.at(at) | (b.bytes.at(at + 1) << 8));
}
std::uint32_t save_u32(const SaveBlock& b, std::size_t at) {
  return std::uint32_t{save_u16(b, at)} | (std::uint32_t{save_u16(b, at + 2)} << 16);
}
void save_set_u8(SaveBlock& b, std::size_t at, std::uint8_t v) { b.bytes.at(at) = v; }
void save_set_u16(SaveBlock& b, std::size_t at, std::uint16_t v) {
  // The high byte goes first, so an offset whose last byte lies past the block throws before
  // anything is stored. save_set_u32 writes its upper half first for the same reason.
  b.bytes.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
  b.bytes.at(at) = static_cast<std::uint8_t>(v);
}
void save_set_u32(SaveBlock& b, std::size_t at, std::uint32_t v) {
  save_set_u16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
  save_set_u16(b, at, static_cast<std::uint16_t>(v));
}

SaveSlot save_slot(const SaveBlock& b, std::uint32_t world, std::uint32_t slot) {
  const std::size_t at = slot_at(world, slot);
  return SaveSlot{static_cast<std::int32_t>(save_u32(b, at)), save_u8(b, at + 4),
                  save_u8(b, at + 5), save_u16(b, at + FLAGS)};
}

std::uint16_t save_slot_flags(const SaveBlock& b, std::uint32_t world, std::uint32_t slot) {
  return save_u16(b, slot_at(world, slot) + FLAGS);
}

std::int32_t save_slot_time(const SaveBlock& b, std::uint32_t world, std::uint32_t slot) {
  return static_cast<std::int32_t>(save_u32(b, slot_at(world, slot)));
}

bool save_record_time(SaveBlock& b, std::uint32_t world, std::uint32_t slot, std::int32_t time,
                      std::uint8_t character, std::uint8_t vehicle) {
  // Only a positive, strictly lower time is a record, so a tie keeps the earlier holder and a
  // stored time of 0 cannot be beaten. Time, character and vehicle are replaced together.
  if (time <= 0 || time >= save_slot_time(b, world, slot)) return false;
  const std::size_t at = slot_at(world, slot);
  save_set_u32(b, at, static_cast<std::uint32_t>(time));
  save_set_u8(b, at + 4, character);
  save_set_u8(b, at + 5, vehicle);
  return true;
}

// Adds bits and cannot clear any. Code that has to reset a slot writes the word with save_set_u16
// instead.
void save_set_slot_flags(SaveBlock& b, std::uint32_t world, std::uint32_t slot, std::uint16_t bits) {
  const std::size_t at = slot_at(world, slot) + FLAGS;
  save_set_u16(b, at, static_cast<std::uint16_t>(save_u16(b, at) | bits));
}

bool save_mark_slot_done(SaveBlock& b, std::uint32_t world, std::uint32_t slot) {
  // Read before the bit is set, so the caller gets true just the first time.
  const bool was_clear = !(save_slot_flags(b, world, slot) & SLOT_DONE);
  save_set_slot_flags(b, world, slot, SLOT_DONE);
  return was_clear;
}

bool save_check_slot_open(const SaveBlock& b, std::uint32_t world, std::uint32_t slot) {
  return (save_slot_flags(b, world, slot) & SLOT_OPEN) != 0;
}
bool save_check_slot_open_at(const SaveBlock& b, std::uint32_t world, std::uint32_t slot) {
  return save_check_slot_open(b, world, slot);
}
bool save_check_slot_complete(const SaveBlock& b, std::uint32_t world, std::uint32_t slot) {
  return (save_slot_flags(b, world, slot) & 3) == 3;
}

bool save_course_bit(const SaveBlock& b, std::uint32_t set, std::uint32_t bit) {
  // There are 25 sets of 64 bits. The guard keeps the read inside them and the shift below 64.
  if (set > 24 || bit > 63) return false;
  return (save_flag_set(b, set) >> bit) & 1;
}

std::uint64_t save_flag_set(const SaveBlock& b, std::uint32_t i) {
  const std::size_t at = SAVE_VEHICLE_SETS + 8 * std::size_t{i};
  return std::uint64_t{save_u32(b, at)} | (std::uint64_t{save_u32(b, at + 4)} << 32);
}

bool save_option_bit(const SaveBlock& b, std::uint32_t n) {
  return n < 32 && ((save_progress_word(b) >> n) & 1);
}

std::uint32_t save_progress_word(const SaveBlock& b) { return save_u32(b, SAVE_CHARACTERS); }

void save_write_word(SaveBlock& b, std::size_t offset, std::uint32_t v) { save_set_u32(b, offset, v); }

// First place earns 3 up to a cap of 16, so 15 becomes 16. Any later place costs place - 1,
// stopping at 0: 8 with third place becomes 6, and 2 with third place becomes 0.
void save_adjust_counter(SaveBlock& b, std::uint8_t place) {
  std::uint8_t& c = b.bytes[SAVE_CATCH_UP];
  if (place == 1) {
    c = static_cast<std::uint8_t>(std::min(c + 3, 16));
  } else {
    c = c < place ? 0 : static_cast<std::uint8_t>(c - place + 1);
  }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> save_find_course_slot(
    const SaveTables& t, std::uint32_t course) {
  for (std::uint32_t c = 0; c < 36; ++c)
    if (t.slot_courses[c] == course) return std::pair{c / 4, c % 4};
  return std::nullopt;
}

// Rewrites just the flag words, so times and record holders survive a call. An ordinary course in
// slot 0 of worlds 0 to 5 gets 0x0101, in slot 2 it gets 0x0001, and in world 6 it gets 0x0120.
// Worlds 7 and 8 take all nine low bits.
void save_defaults_from_tables(SaveBlock& b, const SaveTables& t) {
  for (std::uint32_t w = 0; w < 9; ++w) {
    for (std::uint32_t s = 0; s < 4; ++s) {
      std::uint16_t f = 0;
      if (w >= 7) {
        f = 0x01FF;
      } else {
        f = w < 6 ? 0x0001 : 0x0020;
        const std::uint8_t course = slot_course(t, w, s);
        // The range test has to come first, since it keeps a course number of 40 or more from
        // indexing course_bytes.
        if (course >= 40 || t.course_bytes[course] == 0xFF) f |= 0x0040;
        if (!(w < 6 && s == 2)) f |= 0x0100;
      }
      save_set_u16(b, slot_at(w, s) + FLAGS, f);
    }
  }
}

std::expected<SaveBlock, std::string> save_new_game(const SaveTables& t, const RandomSource& draw) {
  // Without at least one eligible character the draw loop further down would never end, so this is
  // settled before anything is built.
  bool any_holder = false;
  for (std::uint32_t d = 0; d < 25; ++d) any_holder |= (t.character_flags[d] & 1) != 0;
  if (!any_holder) return std::unexpected(std::string("no character may hold a default record"));
  SaveBlock b;
  save_defaults_from_tables(b, t);
  for (std::uint32_t c = 0; c < 36; ++c) {
    const std::size_t at = slot_at(c / 4, c % 4);
    save_set_u32(b, at, static_cast<std::uint32_t>(t.default_times[c]));
    std::uint32_t d = 0;
    do {
      // Results of 25 or more and ineligible characters are drawn again: 8196 gives 12, while
      // 20000 gives 29 and is rejected. The number of draws used therefore varies with the values
      // returned.
      d = draw() / 683;
    } while (d >= 25 || !(t.character_flags[d] & 1));
    save_set_u8(b, at + 4, static_cast<std::uint8_t>(d));
    save_set_u8(b, at + 5, t.character_vehicles[d]);
  }
  // The first two leagues start open and the other two closed, all with a counter of 15.
  set_leagues(b, {1, 15, 1, 15, 0, 15, 0, 15});
  save_set_u32(b, SAVE_CHARACTERS, 0xFF);
  own_vehicle_sets(b, t);
  for (std::size_t i = 504; i < 510; ++i) b.bytes[i] = 3;
  const std::uint8_t options[8] = {12, 12, 0, 0, 1, 1, 8, 2};
  std::copy(std::begin(options), std::end(options), b.bytes.begin() + SAVE_OPTIONS);
  b.bytes[SAVE_CATCH_UP] = 8;
  return b;
}

ProgressResult save_update_progress(SaveBlock& b, const SaveTables& t) {
  return progress(b, t, b.bytes[SAVE_ENDINGS]);
}

ProgressResult save_unlock_all(SaveBlock& b, const SaveTables& t) {
  // Taken before the fill and the assignment below, so progress can tell whether the endings
  // changed.
  const std::uint8_t endings = b.bytes[SAVE_ENDINGS];
  std::fill(b.bytes.begin() + 300, b.bytes.begin() + 504, 0xFF);
  for (std::uint32_t w = 0; w < 9; ++w)
    for (std::uint32_t s = 0; s < 4; ++s) save_set_u16(b, slot_at(w, s) + FLAGS, SLOT_COMPLETE);
  // A counter of 36 clears the thresholds of 30 and 20 and flags of 3 include the finished bit, so
  // with every slot complete the completion count comes out at 31.
  set_leagues(b, {3, 36, 3, 36, 3, 36, 3, 36});
  b.bytes[SAVE_ENDINGS] = 3;
  return progress(b, t, endings);
}

// Applies the edit for one code, then always runs progress, even for an unknown code, so derived
// fields match the new flags.
ProgressResult save_apply_code(SaveBlock& b, std::uint32_t code, const SaveTables& t) {
  const std::uint8_t endings = b.bytes[SAVE_ENDINGS];
  auto on_regular = [&](std::uint16_t bit) {
    for (std::uint32_t w = 0; w < 6; ++w)
      for (std::uint32_t s = 0; s < 4; ++s) save_set_slot_flags(b, w, s, bit);
  };
  switch (code) {
    case 1:
      std::fill(b.bytes.begin() + 300, b.bytes.begin() + 504, 0xFF);
      for (std::uint32_t w = 0; w < 9; ++w)
        for (std::uint32_t s = 0; s < 4; ++s) save_set_slot_flags(b, w, s, 0x0040);
      break;
    // Progress ignores closed slots when counting, so the bonus slot is opened directly rather
    // than left to the count of 24. Being open already, it is not reported as new by that step.
    case 2: on_regular(0x0008); save_set_slot_flags(b, 6, 0, SLOT_OPEN); break;
    case 3: on_regular(0x0010); save_set_slot_flags(b, 6, 1, SLOT_OPEN); break;
    case 4:
      on_regular(0x0020);
      save_set_slot_flags(b, 6, 2, SLOT_OPEN);
      save_set_u32(b, SAVE_CHARACTERS, save_progress_word(b) | (1u << 24));
      break;
    case 5: b.bytes[SAVE_ENDINGS] = 3; break;
    // Resets flags, leagues, characters and vehicle sets but keeps times, record holders and
    // options. It restores the four bytes 504 to 507, where a new game sets six.
    case 6:
      b.bytes[SAVE_ENDINGS] = 0;
      save_defaults_from_tables(b, t);
      set_leagues(b, {1, 15, 1, 15, 0, 15, 0, 15});
      for (std::size_t i = 504; i < 508; ++i) b.bytes[i] = 3;
      save_set_u32(b, SAVE_CHARACTERS, 0xFF);
      own_vehicle_sets(b, t);
      break;
    default: break;
  }
  return progress(b, t, endings);
}

std::optional<std::uint32_t> title_cheat_input(TitleCodeEntry& e, std::uint16_t pad) {
  const std::uint16_t face = pad & 0xF000;
  if (face == 0) {
    // The latch clears only when all four face buttons are up, so a held button counts as one
    // press.
    e.latch = 0;
    return std::nullopt;
  }
  if (e.latch) return std::nullopt;
  e.latch = 1;
  // face & (face - 1) removes the lowest set bit, so anything left means several buttons: 0x3000
  // leaves 0x2000. Such a chord is not recorded, yet the latch is set, so the buttons must be
  // released before the next press counts.
  if ((face & (face - 1)) != 0) return std::nullopt;
  std::uint8_t code = 0;
  switch (face) {
    case 0x8000: code = 0; break;  // square
    case 0x1000: code = 1; break;  // triangle
    case 0x2000: code = 2; break;  // circle
    default: code = 3; break;      // cross
  }
  // The newest press lives at index 0. Moving elements toward the end within one array needs the
  // backward copy, as a forward one would overwrite entries before they were moved.
  std::copy_backward(e.history.begin(), e.history.end() - 1, e.history.end());
  e.history[0] = code;
  // Row 0 is never compared. The history is read from index 9 down, oldest first, so rows are
  // stored in the order the buttons are pressed.
  for (std::uint32_t row = 1; row < 7; ++row) {
    bool equal = true;
    for (std::size_t i = 0; i < 10 && equal; ++i) equal = e.history[9 - i] == e.rows[row][i];
    if (equal) {
      // 0xFF equals none of the codes 0 to 3, so presses from this match cannot count toward
      // another.
      e.history.fill(0xFF);
      return row;
    }
  }
  return std::nullopt;
}

// Adds the block's little-endian 32-bit words modulo 2^32. Both file formats compare against this
// same sum.
std::uint32_t save_checksum(const SaveBlock& b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < SAVE_WORDS; ++i) sum += save_u32(b, 4 * i);
  return sum;
}

std::vector<std::uint8_t> save_file_write(const SaveBlock& b) {
  std::vector<std::uint8_t> out = {'G', 'W', 'R', 'S', 'A', 'V', 'E', '1'};
  auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  // The version lands at offset 8 and the checksum at 12, after the 8-byte signature, and the
  // block starts at 16. save_file_read relies on these positions.
  put32(1);
  put32(save_checksum(b));
  out.insert(out.end(), b.bytes.begin(), b.bytes.end());
  return out;
}

std::expected<SaveBlock, std::string> save_file_read(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t MAGIC[8] = {'G', 'W', 'R', 'S', 'A', 'V', 'E', '1'};
  // The exact size is tested first, which keeps the fixed-offset reads and the copy below within
  // bounds.
  if (bytes.size() != SAVE_FILE_SIZE || !std::equal(MAGIC, MAGIC + 8, bytes.begin()))
    return std::unexpected(std::string("not a port save file"));
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
           (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
  };
  if (u32(8) != 1) return std::unexpected(fmt::format("save file version {}, expected {}", u32(8), 1));
  SaveBlock b;
  std::copy(bytes.begin() + 16, bytes.end(), b.bytes.begin());
  if (save_checksum(b) != u32(12)) return std::unexpected(std::string("save file checksum mismatch"));
  return b;
}

std::optional<SaveBlock> save_card_import(std::span<const std::uint8_t> card) {
  static constexpr std::size_t CARD_SIZE = 131072, BLOCK = 8192, FRAME = 128;
  static constexpr char NAME[] = "BAZQVX-51826";
  if (card.size() < CARD_SIZE || card[0] != 'M' || card[1] != 'C') return std::nullopt;
  // Directory frame i describes data block i, and index 0 is skipped. Any failed test moves on to
  // the next block, so a damaged save does not hide a good one later on the card.
  for (std::size_t i = 1; i < 16; ++i) {
    const std::size_t frame = FRAME * i, block = BLOCK * i;
    if (card[frame] != 0x51) continue;
    if (!std::equal(NAME, NAME + 12, card.begin() + static_cast<std::ptrdiff_t>(frame + 10))) continue;
    if (card[block] != 'S' || card[block + 1] != 'C') continue;
    SaveBlock b;
    // The checksum is at 512 in the block and the save data follows at 516.
    std::copy_n(card.begin() + static_cast<std::ptrdiff_t>(block + 516), SAVE_BLOCK_SIZE, b.bytes.begin());
    const std::size_t c = block + 512;
    const std::uint32_t stored = std::uint32_t{card[c]} | (std::uint32_t{card[c + 1]} << 8) |
                                 (std::uint32_t{card[c + 2]} << 16) | (std::uint32_t{card[c + 3]} << 24);
    if (save_checksum(b) != stored) continue;
    return b;
  }
  return std::nullopt;
}

namespace {

// The best (score_a, score_b) pair; none when no row has score_a above 0.
struct BestPair {
  // Starting at 0 means rows with a negative score_a never take part.
  std::int16_t a = 0;
  std::optional<std::int16_t> b;
};

template <typename Row>
BestPair best_pair(std::span<const Row> rows) {
  BestPair best;
  for (const Row& r : rows) {
    if (r.score_a < best.a) continue;
    if (!best.b || r.score_a > best.a) {
      best.b = r.score_b;
    } else {
      // Among rows that tie on score_a the lowest score_b wins: (5, 9) and (5, 3) give (5, 3), but
      // a later (7, 8) replaces both.
      best.b = std::min(*best.b, r.score_b);
    }
    best.a = r.score_a;
  }
  return best;
}

template <typename Row>
std::uint8_t pair_bonus(const BestPair& p, const Row& r) {
  // Rows that share the best pair all receive the bonus. The p.a test excludes the case where
  // every score_a is 0 or less.
  return p.a > 0 && r.score_a == p.a && p.b && r.score_b == *p.b;
}

std::uint8_t place_points(std::int64_t position) {
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(position));
  // Positions count from 0 and earn 3, 2, 1 and then 0. The subtraction is done in 64 bits so that
  // an extreme position cannot overflow.
  return static_cast<std::uint8_t>(std::max(3 - std::int64_t{low}, std::int64_t{0}));
}

AwardRecord award(std::uint8_t place, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  return AwardRecord{place, b1, b2, b3, static_cast<std::uint8_t>(place + b1 + b2 + b3)};
}

}  // namespace

std::vector<AwardRecord> league_mark_leaders(std::span<const LeadersRow> rows,
                                             std::int32_t target_lap, std::uint8_t mask) {
  const BestPair p = best_pair(rows);
  std::vector<AwardRecord> out;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const LeadersRow& r = rows[k];
    // A target_lap of 0 turns the lap bonus off. The mask has one bit per row and repeats from the
    // ninth row on. Records come out in row order.
    out.push_back(award(place_points(r.position), target_lap != 0 && target_lap == r.lap_value,
                        (mask >> (k & 7)) & 1, pair_bonus(p, r)));
  }
  return out;
}

std::vector<AwardRecord> league_mark_winners(std::span<const WinnersRow> rows) {
  const BestPair p = best_pair(rows);
  std::int16_t best_c = 0;
  std::int8_t best_d = 0;
  std::uint32_t d_count = 0;
  for (const WinnersRow& r : rows) {
    best_c = std::max(best_c, r.score_c);
    // A new maximum restarts the count: scores 2, 5, 5 end with best 5 and count 2. A tie on
    // score_d then pays nobody, whereas a tie on score_c pays each of its rows.
    if (r.score_d > best_d) {
      best_d = r.score_d;
      d_count = 1;
    } else if (r.score_d == best_d && best_d != 0) {
      ++d_count;
    }
  }
  std::vector<AwardRecord> out;
  for (const WinnersRow& r : rows) {
    out.push_back(award(place_points(r.position), best_c > 0 && r.score_c == best_c,
                        best_d > 0 && d_count == 1 && r.score_d == best_d, pair_bonus(p, r)));
  }
  return out;
}

std::vector<std::size_t> rank_order_desc(std::span<const std::uint8_t> bytes) {
  std::vector<std::size_t> idx(bytes.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // Only strictly smaller neighbours are swapped, so equal values keep their original order: {3,
  // 9, 3} gives {1, 0, 2}. One pass fewer than the number of entries is enough, and empty input
  // runs none.
  for (std::size_t pass = 1; pass < idx.size(); ++pass)
    for (std::size_t i = 0; i + 1 < idx.size(); ++i)
      if (bytes[idx[i]] < bytes[idx[i + 1]]) std::swap(idx[i], idx[i + 1]);
  return idx;
}

}  // namespace gw::sim
