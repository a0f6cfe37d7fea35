/*
 * Checks the save rules on hand-made data: new games, progress, codes, records, file and card
 * images, league awards and the shared store. tables() and a seeded random source feed new_game(),
 * and most save tests take that block, edit it through setters or by raw offset, run a rule and
 * compare the outcome. Because the draw is seeded, equal seeds give equal blocks. The global store
 * works differently: its hooks must be installed first, and its block then persists from one call
 * to the next.
 */
#include "sim/save.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "sim/fixed.hpp"
#include "sim/save_store.hpp"

namespace gw::sim {
namespace save_test {
namespace {

SaveTables tables() {
  SaveTables t;
  t.course_bytes.fill(0);
  t.course_bytes[39] = 0xFF;
  // Characters divisible by three may hold records. Character 25 and, below, character 5 have no
  // vehicle (0xFF); neither divides by three, so a drawn holder has vehicle character + 1, which
  // the layout test relies on.
  for (std::size_t i = 0; i < 26; ++i) {
    t.character_flags[i] = (i % 3 == 0) ? 1 : 0;  // 0, 3, 6, ... may hold records
    t.character_vehicles[i] = static_cast<std::uint8_t>(i < 25 ? i + 1 : 0xFF);
  }
  t.character_vehicles[5] = 0xFF;
  // Thirty-six slots, four to a world, indexed 4 x world + slot: entry 7 is world 1 slot 3 with a
  // time of 10700, and entry 24 is world 6 slot 0.
  for (std::size_t c = 0; c < 36; ++c) {
    t.default_times[c] = static_cast<std::int32_t>(10000 + 100 * c);
    t.slot_courses[c] = static_cast<std::uint8_t>(c < 24 ? c : 0xFF);
  }
  t.slot_courses[24] = 26;
  t.slot_courses[25] = 27;
  t.slot_courses[26] = 28;
  t.slot_courses[27] = 31;
  t.slot_courses[28] = 39;  // a course that does not exist
  return t;
}

RandomSource source(std::uint32_t seed) {
  // Copies of the returned function share one generator through the shared_ptr, so passing it by
  // value does not restart the sequence.
  auto rng = std::make_shared<PsRand>(PsRand{seed});
  return [rng] { return rng->next(); };
}

// Dereferences the result unchecked, so the tables must allow at least one record holder; tables()
// does.
SaveBlock new_game(std::uint32_t seed = 1) { return *save_new_game(tables(), source(seed)); }

TEST(SaveNewGame, LayoutAndDeterminism) {
  const SaveBlock a = new_game(5), b = new_game(5), c = new_game(6);
  EXPECT_EQ(a, b);
  std::size_t differing_outside_holders = 0;
  for (std::size_t i = 0; i < SAVE_BLOCK_SIZE; ++i) {
    // Slots take 8 bytes: time at 0, holder character at 4, vehicle at 5 and flags at 6. The 36
    // slots end at byte 288, and the seed may change the two holder bytes of a slot and nothing
    // else in the block.
    const bool holder = i < 288 && (i % 8 == 4 || i % 8 == 5);
    if (!holder && a.bytes[i] != c.bytes[i]) ++differing_outside_holders;
  }
  EXPECT_EQ(differing_outside_holders, 0u);
  EXPECT_EQ(save_slot_flags(a, 0, 0), 0x0101);
  EXPECT_EQ(save_slot_flags(a, 0, 2), 0x0001);
  EXPECT_EQ(save_slot_flags(a, 6, 0), 0x0120);
  EXPECT_EQ(save_slot_flags(a, 7, 0), 0x01FF);
  EXPECT_EQ(save_slot_flags(a, 7, 0), 0x01FF);
  EXPECT_EQ(save_slot_flags(a, 6, 3) & 0x40, 0);
  const SaveSlot s = save_slot(a, 1, 3);
  EXPECT_EQ(s.best_time, 10000 + 100 * 7);
  EXPECT_EQ(s.holder_character % 3, 0);
  EXPECT_EQ(s.holder_vehicle, s.holder_character + 1);
  EXPECT_EQ(save_progress_word(a), 0xFFu);
  // Character 2 maps to vehicle 3, hence bit 3; character 5 has 0xFF for a vehicle and gets an
  // empty set.
  EXPECT_EQ(save_flag_set(a, 2), 1ull << 3);
  EXPECT_EQ(save_flag_set(a, 5), 0u);
  const std::uint8_t tail[] = {3, 3, 3, 3, 3, 3, 0, 0, 12, 12, 0, 0, 1, 1, 8, 2, 0, 0, 8, 0};
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(a.bytes[504 + i], tail[i]) << i;
  const std::uint8_t leagues[] = {1, 15, 1, 15, 0, 15, 0, 15};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(a.bytes[288 + i], leagues[i]);
}

TEST(SaveNewGame, NoPossibleHolderIsAnError) {
  SaveTables t = tables();
  t.character_flags.fill(0);
  EXPECT_EQ(save_new_game(t, source(1)).error(), "no character may hold a default record");
}

TEST(SaveProgress, NewGameOpensLeaguesWithoutChange) {
  SaveBlock b = new_game();
  // Byte 292 goes from 0 to 1 here, yet the result says unchanged: opening a league is not
  // reported as progress. The second run then finds nothing to do.
  EXPECT_EQ(save_update_progress(b, tables()), (ProgressResult{false, 0}));
  EXPECT_EQ(b.bytes[288] & 1, 1);
  EXPECT_EQ(b.bytes[290] & 1, 1);
  EXPECT_EQ(b.bytes[292] & 1, 1);
  EXPECT_EQ(b.bytes[294] & 1, 0);
  EXPECT_EQ(b.bytes[SAVE_COMPLETION], 0);
  SaveBlock again = b;
  EXPECT_FALSE(save_update_progress(again, tables()).changed);
  EXPECT_EQ(again, b);
}

TEST(SaveProgress, ChainOpensAndEmptyCourseIsSilent) {
  SaveTables t = tables();
  SaveBlock b = new_game();
  // World 1: slot 0 open and done, slot 1 done but closed; slots 1 and 2 open in one run.
  for (std::uint32_t s = 0; s < 4; ++s) save_set_u16(b, 32 + 8 * s + 6, 0);
  save_set_slot_flags(b, 1, 0, SLOT_OPEN | SLOT_DONE);
  save_set_slot_flags(b, 1, 1, SLOT_DONE);
  // Slot 0 is done and opens slot 1; slot 1 is already done and opens slot 2 in the same run. Slot
  // 2 is not done, so slot 3 stays shut. The course reported is the last one opened, entry 4 + 2 =
  // 6.
  EXPECT_EQ(save_update_progress(b, t), (ProgressResult{true, 6}));
  EXPECT_TRUE(save_check_slot_open(b, 1, 2));
  EXPECT_FALSE(save_check_slot_open(b, 1, 3));
  // Opening a slot whose course id is 0xFF sets the bit but reports nothing.
  t.slot_courses[4 * 2 + 1] = 0xFF;
  SaveBlock c = new_game();
  save_set_u16(c, 64 + 8 + 6, 0);
  save_set_slot_flags(c, 2, 0, SLOT_DONE);
  EXPECT_EQ(save_update_progress(c, t), (ProgressResult{false, 0}));
  EXPECT_TRUE(save_check_slot_open(c, 2, 1));
}

TEST(SaveProgress, UnlockAllAndCodes) {
  SaveBlock b = new_game();
  const ProgressResult r = save_unlock_all(b, tables());
  EXPECT_EQ(b.bytes[SAVE_COMPLETION], 31);
  EXPECT_EQ(r, (ProgressResult{true, 29}));
  SaveBlock fresh = new_game();
  EXPECT_EQ(save_apply_code(fresh, 5, tables()), (ProgressResult{true, 29}));
  EXPECT_EQ(save_apply_code(fresh, 5, tables()), (ProgressResult{false, 0}));
  SaveBlock bonus = new_game();
  EXPECT_EQ(save_apply_code(bonus, 2, tables()), (ProgressResult{false, 0}));  // code opens it itself
  EXPECT_TRUE(save_check_slot_open(bonus, 6, 0));
  SaveBlock four = new_game();
  save_apply_code(four, 4, tables());
  EXPECT_TRUE(save_option_bit(four, 24));
  // Starts from the fully opened block, so the reset has something to take away; the progress word
  // returns to its new-game value while the slot time stays.
  SaveBlock reset = b;
  save_apply_code(reset, 6, tables());
  EXPECT_EQ(reset.bytes[SAVE_ENDINGS], 0);
  EXPECT_EQ(save_progress_word(reset), 0xFFu);
  EXPECT_EQ(save_slot_time(reset, 0, 0), save_slot_time(b, 0, 0));
}

TEST(SaveRecords, TimesAndCounter) {
  SaveBlock b = new_game();
  const std::int32_t stored = save_slot_time(b, 0, 1);
  EXPECT_FALSE(save_record_time(b, 0, 1, 0, 1, 2));
  EXPECT_FALSE(save_record_time(b, 0, 1, -5, 1, 2));
  EXPECT_FALSE(save_record_time(b, 0, 1, stored, 1, 2));
  EXPECT_TRUE(save_record_time(b, 0, 1, stored - 1, 7, 9));
  EXPECT_EQ(save_slot(b, 0, 1), (SaveSlot{stored - 1, 7, 9, save_slot_flags(b, 0, 1)}));
  struct Case { std::uint8_t counter, place, want; };
  // First place raises the counter, up to a ceiling of 16. A later place p takes off p - 1: 8
  // becomes 5 for fourth and 7 for second, and 2 becomes 0 for third.
  const Case cases[] = {{2, 3, 0}, {15, 1, 16}, {16, 1, 16}, {8, 4, 5}, {8, 2, 7}};
  for (const Case& c : cases) {
    b.bytes[SAVE_CATCH_UP] = c.counter;
    save_adjust_counter(b, c.place);
    EXPECT_EQ(b.bytes[SAVE_CATCH_UP], c.want) << int(c.counter) << " " << int(c.place);
  }
  EXPECT_TRUE(save_mark_slot_done(b, 0, 0));
  EXPECT_FALSE(save_mark_slot_done(b, 0, 0));
  EXPECT_EQ(save_find_course_slot(tables(), 26), (std::pair<std::uint32_t, std::uint32_t>{6, 0}));
  EXPECT_EQ(save_find_course_slot(tables(), 29), std::nullopt);
  EXPECT_FALSE(save_course_bit(b, 25, 0));
}

TEST(TitleCodes, Matcher) {
  TitleCodeEntry e;
  e.history.fill(0xFF);
  const std::array<std::uint8_t, 10> seq = {3, 3, 0, 1, 2, 2, 1, 0, 3, 1};
  e.rows[0] = seq;  // row 0 is never compared
  e.rows[4] = seq;
  const std::uint16_t button[] = {0x8000, 0x1000, 0x2000, 0x4000};
  std::optional<std::uint32_t> got;
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(title_cheat_input(e, 0x0010), std::nullopt);  // a direction does not break it
    EXPECT_EQ(title_cheat_input(e, 0), std::nullopt);
    got = title_cheat_input(e, button[seq[i]]);
    EXPECT_EQ(title_cheat_input(e, button[seq[i]]), std::nullopt);  // held: counts once
    // The release matters: the sequence starts with 3, 3, and without it the second press would
    // count as the first one still held.
    EXPECT_EQ(title_cheat_input(e, 0), std::nullopt);
  }
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(e.history[0], 0xFF);
  EXPECT_EQ(title_cheat_input(e, 0x8000 | 0x1000), std::nullopt);
  EXPECT_EQ(e.history[0], 0xFF);
}

TEST(SaveFile, RoundTripAndRejections) {
  const SaveBlock b = new_game();
  const auto image = save_file_write(b);
  ASSERT_EQ(image.size(), SAVE_FILE_SIZE);
  EXPECT_EQ(*save_file_read(image), b);
  EXPECT_EQ(save_checksum(SaveBlock{}), 0u);
  auto shorter = image;
  shorter.pop_back();
  auto longer = image;
  longer.push_back(0);
  auto magic = image;
  magic[0] = 'X';
  auto version = image;
  version[8] = 2;
  auto flipped = image;
  // The header is 16 bytes, with the magic at 0 and the version at 8, so this flips one bit in
  // byte 300 of the block, which the checksum catches.
  flipped[16 + 300] ^= 0x10;
  EXPECT_EQ(save_file_read(shorter).error(), "not a port save file");
  EXPECT_EQ(save_file_read(longer).error(), "not a port save file");
  EXPECT_EQ(save_file_read(magic).error(), "not a port save file");
  EXPECT_EQ(save_file_read(version).error(), "save file version 2, expected 1");
  EXPECT_EQ(save_file_read(flipped).error(), "save file checksum mismatch");
}

// Builds a 128 KiB card image. Directory frame n, 128 bytes long, describes the 8192-byte block n,
// so one number gives both places; frame 0 holds the card's own mark, which leaves 1 to 15 for
// files. In the block, the little-endian checksum sits at 512 and the save bytes follow at 516.
std::vector<std::uint8_t> card_with(std::initializer_list<std::pair<std::size_t, SaveBlock>> files) {
  std::vector<std::uint8_t> card(131072, 0);
  card[0] = 'M';
  card[1] = 'C';
  for (const auto& [frame, block] : files) {
    card[128 * frame] = 0x51;
    const char* name = "BAZQVX-51826GEARS";
    std::copy(name, name + 17, card.begin() + static_cast<std::ptrdiff_t>(128 * frame + 10));
    const std::size_t at = 8192 * frame;
    card[at] = 'S';
    card[at + 1] = 'C';
    const std::uint32_t sum = save_checksum(block);
    for (int k = 0; k < 4; ++k) card[at + 512 + k] = static_cast<std::uint8_t>(sum >> (8 * k));
    std::copy(block.bytes.begin(), block.bytes.end(), card.begin() + static_cast<std::ptrdiff_t>(at + 516));
  }
  return card;
}

TEST(SaveCard, Import) {
  const SaveBlock a = new_game(1), b = new_game(2);
  EXPECT_EQ(save_card_import(card_with({{15, a}})), a);
  // The lowest frame with a valid save wins; a bad checksum makes the search go on to the next
  // file instead of ending it.
  EXPECT_EQ(save_card_import(card_with({{3, a}, {5, b}})), a);
  auto bad_sum = card_with({{3, a}, {5, b}});
  bad_sum[8192 * 3 + 516] ^= 1;
  EXPECT_EQ(save_card_import(bad_sum), b);
  auto deleted = card_with({{3, a}});
  deleted[128 * 3] = 0xA1;
  EXPECT_EQ(save_card_import(deleted), std::nullopt);
  auto no_sc = card_with({{3, a}});
  no_sc[8192 * 3] = 'X';
  EXPECT_EQ(save_card_import(no_sc), std::nullopt);
  auto big = card_with({{2, b}});
  big.resize(262144, 0x55);
  EXPECT_EQ(save_card_import(big), b);
  auto small = card_with({{2, b}});
  small.pop_back();
  EXPECT_EQ(save_card_import(small), std::nullopt);
}

TEST(League, LeadersAndWinners) {
  const LeadersRow places[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
  const auto totals = league_mark_leaders(places, 0, 0);
  ASSERT_EQ(totals.size(), 4u);
  EXPECT_EQ(totals[0][4], 3);
  EXPECT_EQ(totals[3][4], 0);
  const LeadersRow pair[] = {{0, 5, 5, 7}, {1, 5, 5, 4}, {2, 0, 5, 4}};
  const auto p = league_mark_leaders(pair, 5, 0b100);
  // The last field is the sum of the four before it: 3 + 1 + 0 + 0 = 4 for the first row. The
  // first field falls by one per place, and tied rows share an award, as the two rows ending in 4
  // do in the fourth field.
  EXPECT_EQ(p[0], (AwardRecord{3, 1, 0, 0, 4}));
  EXPECT_EQ(p[1], (AwardRecord{2, 1, 0, 1, 4}));
  EXPECT_EQ(p[2], (AwardRecord{1, 0, 1, 1, 3}));
  const LeadersRow tie[] = {{0, 0, 5, 7}, {1, 0, 5, 7}};
  EXPECT_EQ(league_mark_leaders(tie, 0, 0)[1][3], 1);
  // Differs from the tied rows above in its third field, 0 in place of 5; with that at 0 the
  // fourth award is not given.
  const LeadersRow zero[] = {{0, 0, 0, 7}};
  EXPECT_EQ(league_mark_leaders(zero, 0, 0)[0][3], 0);
  const WinnersRow w[] = {{0, 1, 1, 4, 3}, {1, 0, 0, 4, 3}, {2, 0, 0, 1, 2}};
  const auto wr = league_mark_winners(w);
  EXPECT_EQ(wr[0], (AwardRecord{3, 1, 0, 1, 5}));
  EXPECT_EQ(wr[1], (AwardRecord{2, 1, 0, 0, 3}));
  EXPECT_TRUE(league_mark_winners({}).empty());
  const std::uint8_t bytes[] = {2, 5, 5, 1};
  EXPECT_EQ(rank_order_desc(bytes), (std::vector<std::size_t>{1, 2, 0, 3}));
  const std::uint8_t one[] = {9};
  EXPECT_EQ(rank_order_desc(one), (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace save_test
}  // namespace gw::sim

namespace gw::sim {
namespace save_test {
namespace {

TEST(SaveStoreRules, ResetLevelsAndCurrentCourse) {
  SaveStore s;
  s.course_tables = tables();
  s.block = new_game();
  CourseRow row;
  row.id = 5;
  row.world = 1;
  row.slot = 1;
  row.slot_kind = 0;
  save_set_u8(s.block, SAVE_COURSE_LEVELS, 7);
  save_set_u8(s.block, SAVE_LEAGUE_LEVELS + 3, 9);
  save_store_reset_levels_in(s, row, 30);  // the title keeps the course levels, not the leagues'
  EXPECT_EQ(save_u8(s.block, SAVE_COURSE_LEVELS), 7);
  EXPECT_EQ(save_u8(s.block, SAVE_LEAGUE_LEVELS + 3), 3);
  // Raised again because the call above already put it back to 3; otherwise the next check would
  // prove nothing.
  save_set_u8(s.block, SAVE_LEAGUE_LEVELS + 3, 9);
  save_set_u8(s.block, SAVE_LEAGUES, 3);  // league 0 open and won keeps its level
  save_set_u8(s.block, SAVE_LEAGUE_LEVELS, 8);
  save_store_reset_levels_in(s, row, 5);
  EXPECT_EQ(save_u8(s.block, SAVE_COURSE_LEVELS), 3);
  EXPECT_EQ(save_u8(s.block, SAVE_LEAGUE_LEVELS), 8);
  EXPECT_EQ(save_u8(s.block, SAVE_LEAGUE_LEVELS + 3), 3);

  std::optional<std::uint16_t> flags;
  CourseRow no_slot;
  no_slot.id = 29;
  EXPECT_EQ(save_store_current_course_in(s, no_slot, flags), 0xFFu);
  EXPECT_EQ(flags, std::nullopt);
  EXPECT_EQ(save_store_current_course_in(s, row, flags), 0xFFu);
  EXPECT_EQ(flags, save_slot_flags(s.block, 1, 1));
  EXPECT_TRUE(save_store_set_slot_flags_in(s, true, 6, 0));
  const auto sets = save_flag_sets_collect(s.block, 0, 25);
  // Each 64-bit set becomes two 32-bit words, low half first: 25 sets give 50 words, and words 4
  // and 5 belong to character 2.
  ASSERT_EQ(sets.size(), 50u);
  EXPECT_EQ(sets[4], 1u << 3);
  EXPECT_EQ(sets[5], 0u);
}

// The hook returns a reference to this global, so the test can change the current course after
// installing the hooks.
CourseRow g_current;
SaveStore load_for_test() {
  static int loads = 0;
  // Fails the test if the store loads a second time; a reload would also lose the changes made
  // through the store.
  EXPECT_EQ(++loads, 1);
  SaveStore s;
  s.course_tables = tables();
  s.block = new_game();
  return s;
}
const CourseRow& current_for_test() { return g_current; }

TEST(SaveStoreGlobal, LoadsOnceAndSharesTheBlock) {
  save_store_install({load_for_test, current_for_test});
  g_current.id = 3;
  EXPECT_FALSE(save_store_slot_open(6, 1));
  EXPECT_TRUE(save_store_set_slot_flags(true, 6, 1));
  EXPECT_TRUE(save_store_world_flags()[1]);
  EXPECT_TRUE(save_store_course_open(27));
  EXPECT_FALSE(save_store_course_open(29));
  SessionSetup setup;
  setup.course = 26;
  EXPECT_EQ(save_store_find_course(setup), (SlotRef{6, 0}));
  save_store_set_504(2, 7);
  EXPECT_EQ(save_store_block_copy().bytes[SAVE_LEAGUE_LEVELS + 2], 7);
  std::optional<std::uint16_t> flags;
  EXPECT_EQ(save_store_current_course(flags), 0xFFu);
  EXPECT_EQ(flags, 0x0101);
  EXPECT_EQ(save_store_vehicle_sets().size(), SAVE_FLAG_SET_WORDS);
  save_store_set_pair_510(4, 250);
  EXPECT_EQ(save_store_pair_510(), (std::pair<std::uint8_t, std::uint8_t>{4, 250}));
  EXPECT_EQ(save_store_block_copy().bytes[SAVE_GALLERY_CURSOR + 1], 250);

  // The everything-open code goes to a copy; the stored block keeps its state.
  const SaveBlock stored = save_store_block_copy();
  SaveBlock copy = stored;
  save_store_unlock_all(copy);
  EXPECT_NE(copy, stored);
  SaveBlock expected = stored;
  save_unlock_all(expected, tables());
  EXPECT_EQ(copy, expected);
  EXPECT_EQ(save_store_block_copy(), stored);
}

}  // namespace
}  // namespace save_test
}  // namespace gw::sim
