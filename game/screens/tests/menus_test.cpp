/*
 * Checks the tables read from the game's executable and the helpers that use them. Most of the
 * data flows one way: a test builds or takes an executable image, parses it into MenuTables or
 * ExeText, and compares texts, lists and sprites with values from the testkit or written out here.
 * The league and save tests work on a SaveBlock or LeagueRecord filled by hand instead. Tests that
 * need a damaged or unusual layout build their own image and leave the shared standard tables
 * alone.
 */
#include "screens/menus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <tuple>

#include "base/text.hpp"
#include "sim/exe.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_hud.hpp"
#include "testkit/exe_menus.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/racers_fixture.hpp"

namespace gw::game {
namespace menus_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using assets::HudSprite;

// Parsed once and shared by the tests below; a test that needs a change copies the tables first,
// as the prompt test does.
const MenuTables& standard() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// A failed parse is recorded with its message and empty tables are returned, so the caller goes on
// and must guard any indexing with an ASSERT on the size.
MenuTables from(const Bytes& file) {
  auto t = menu_tables_from_exe(file);
  EXPECT_TRUE(t.has_value()) << t.error().text;
  return t ? std::move(*t) : MenuTables{};
}

// ---- the menu tables -----------------------------------------------------------------------

TEST(MenuTables, StandardExecutableGivesEveryTextAndList) {
  const MenuTables& t = standard();
  ASSERT_EQ(t.texts.size(), 98u);
  // The first check keeps the second honest: menu_text returns an empty string for an unknown
  // slot, so an empty expected text would match a slot that was never loaded.
  for (const std::uint32_t slot : MENU_TEXT_SLOTS) {
    SCOPED_TRACE(fmt::format("{:08X}", slot));
    EXPECT_FALSE(testkit::menu_slot_text(slot).empty());
    EXPECT_EQ(menu_text(t, slot), testkit::menu_slot_text(slot));
  }
  EXPECT_EQ(menu_text(t, 0x800B0354), "BEST LAP");  // a slot the HUD shares
  EXPECT_EQ(menu_text(t, 0x800B0184), "");          // a game-status slot, not among the 98
  EXPECT_EQ(menu_text(t, 0x12345678), "");
  EXPECT_EQ(menu_label_value(t, 0x800B0398), "CLOSED - OPEN");

  ASSERT_EQ(t.world_names.size(), 9u);
  for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(t.world_names[i], testkit::menu_world_name(i));
  ASSERT_EQ(t.status_texts.size(), 18u);
  for (std::uint32_t i = 0; i < 18; ++i) EXPECT_EQ(t.status_texts[i], testkit::menu_status_text(i));
  // The status texts and the world names share this string.
  EXPECT_EQ(t.status_texts[0], t.world_names[7]);
  ASSERT_EQ(t.character_names.size(), 25u);
  ASSERT_EQ(t.character_titles.size(), 25u);
  for (std::uint32_t i = 0; i < 25; ++i) {
    // Names are raw bytes in the executable, so the expected value goes through the same lossy
    // UTF-8 conversion before it is compared.
    EXPECT_EQ(t.character_names[i], base::utf8_lossy(testkit::hud_name_bytes(i)));
    EXPECT_EQ(t.character_titles[i], testkit::menu_character_title(i));
  }
  ASSERT_EQ(t.vehicle_names.size(), 31u);
  EXPECT_EQ(t.vehicle_names[30], "VEHICLE 30");
  ASSERT_EQ(t.standings_texts.size(), 6u);
  EXPECT_EQ(t.standings_texts[5], "STANDING 5");
  ASSERT_EQ(t.standings_labels.size(), 8u);
  // The first seven labels are the HUD item names 17 to 23; the eighth comes from somewhere else
  // and is checked by itself.
  for (std::uint32_t i = 0; i < 7; ++i)
    EXPECT_EQ(t.standings_labels[i], testkit::HUD_ITEM_NAMES[17 + i]);
  EXPECT_EQ(t.standings_labels[7], testkit::MENU_STANDINGS_LABEL_7);
  const std::vector<std::string> game_status = {"RACES",   "WINS",       "TIMES",    "LEAGUES WON",
                                                "SECRETS", "CHARACTERS", "sDETAILS", "NOT ALLOWED"};
  EXPECT_EQ(t.game_status_texts, game_status);

  ASSERT_EQ(t.sine.size(), 5120u);
  // Sampling includes the first and the last entry, so a table read from a wrong start or cut
  // short shows up.
  for (const std::uint32_t i : {0u, 1024u, 3000u, 5119u})
    EXPECT_EQ(t.sine[i], testkit::sine_entry(i));
  // Byte +8 of each course record; 37..39 lie in the surface table.
  ASSERT_EQ(t.game_status_bytes.size(), 40u);
  EXPECT_EQ(t.game_status_bytes[9], 1);
  EXPECT_EQ(t.game_status_bytes[10], 0xFF);
  EXPECT_EQ(t.game_status_bytes[37], 128);
  // One array holds both sliders' levels: music in entries 0 to 15, sound in 16 to 31.
  for (std::uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(t.volume_levels[i], testkit::MENU_MUSIC_LEVELS[i]);
    EXPECT_EQ(t.volume_levels[16 + i], testkit::MENU_SOUND_LEVELS[i]);
  }
  EXPECT_EQ(t.hud, *assets::hud_tables_from_exe(testkit::standard_exe_file()));
  EXPECT_EQ(t.item_hud, *assets::hud_item_tables_from_exe(testkit::standard_exe_file()));
}

TEST(MenuTexts, LoadReplacesAndStopsAtASlotOutsideTheFile) {
  const Bytes& file = testkit::standard_exe_file();
  std::unordered_map<std::uint32_t, std::string> texts = {{0x800B014C, "old"}, {1, "kept"}};
  // Slots load in the order given. The first replaces "old", the second is added, the third lies
  // outside the file and ends the loading, so the fourth is never reached. What was loaded before
  // the failure stays in the map, and the unrelated key 1 is not touched.
  const std::uint32_t slots[] = {0x800B014C, 0x800B0158, 0x800C0000, 0x800B0164};
  const auto loaded = menu_texts_load(file, slots, texts);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text,
            fmt::format("menu tables: 4 bytes at 0x800C0000 (file offset 722944) lie past the "
                        "end of the executable ({} bytes)",
                        file.size()));
  const std::unordered_map<std::uint32_t, std::string> want = {
      {0x800B014C, "SELECT"}, {0x800B0158, "OK"}, {1, "kept"}};
  EXPECT_EQ(texts, want);
}

TEST(MenuTables, CourseNamesAndIdsAgreeForEveryWorldAndSlot) {
  const MenuTables& t = standard();
  ASSERT_EQ(t.course_names.size(), 36u);
  ASSERT_EQ(t.course_ids.size(), 36u);
  // Both tables use the index 4 * world + slot. The test names end with the course id, so a shift
  // between the two tables would show at once, and an empty cell, id 0xFF, must have an empty
  // name.
  for (std::uint32_t w = 0; w < 9; ++w) {
    for (std::uint32_t s = 0; s < 4; ++s) {
      SCOPED_TRACE(fmt::format("world {} slot {}", w, s));
      const std::uint8_t id = t.course_ids[4 * w + s];
      EXPECT_EQ(id, testkit::STANDARD_WORLD_TABLE[4 * w + s]);
      const std::string& name = t.course_names[4 * w + s];
      if (id == 0xFF) {
        EXPECT_EQ(name, "");
      } else {
        EXPECT_TRUE(name.ends_with(fmt::format(" {}", id))) << name;
      }
    }
  }
}

// The eight texts outside the block of pointer slots are the bytes at their address: read as a
// pointer, their first four bytes lead outside the executable.
TEST(MenuTables, StoredTextsAreReadInPlace) {
  const MenuTables& t = standard();
  for (const auto& [addr, text] : testkit::MENU_STORED_TEXT_VALUES) {
    SCOPED_TRACE(fmt::format("{:08X}", addr));
    EXPECT_EQ(menu_text(t, addr), text);
    // Following the address as a pointer has to fail here, which is why these slots need the
    // direct read.
    EXPECT_EQ(assets::exe_text_via(testkit::standard_exe_file(), addr), std::nullopt);
  }
}

TEST(MenuTables, MissingEmptyAndUnterminatedTextsReadEmpty) {
  // NUL is the address of an empty string, TAIL that of a text cut off by the end of the file.
  constexpr std::uint32_t NUL = 0x800BFF00;
  constexpr std::uint32_t TAIL = 0x800BFFF0;  // the last bytes of the file, no NUL after them
  const Bytes file = testkit::menu_exe_file(testkit::menu_records(), [&](testkit::ExeBuilder& b) {
    b.put_u8(NUL, 0);
    b.put_u32(0x800B014C, NUL);
    const std::uint8_t tail[] = {'E', 'N', 'D'};
    b.put_bytes(TAIL, tail);
    b.put_u32(0x800B0158, TAIL);
    // A pointer below the load address has no place in the file.
    b.put_u32(0x800B0164, 0x80000000);  // below the load address
    const std::uint8_t unterminated[] = {'Z', 'Z', 'Z', 'Z'};
    b.put_bytes(0x800B070C, unterminated);  // a stored text running into zero bytes is fine
  });
  // Confirms that the three tail bytes really end the file. With anything after them the text
  // would find a terminator and the case would test nothing.
  ASSERT_EQ(file.size(), assets::hud_file_offset(TAIL) + 3);
  const MenuTables t = from(file);
  EXPECT_EQ(menu_text(t, 0x800B014C), "");
  EXPECT_EQ(menu_text(t, 0x800B0158), "");
  EXPECT_EQ(menu_text(t, 0x800B0164), "");
  EXPECT_EQ(menu_text(t, 0x800B0170), "BACK");
  EXPECT_EQ(menu_text(t, 0x800B070C), "ZZZZ");
  // Slots that read empty still count as loaded, so the number of entries does not shrink.
  EXPECT_EQ(t.texts.size(), 98u);
}

TEST(MenuTables, CharacterAndVehicleListsFollowTheGridAndFlags) {
  const MenuTables t = from(testkit::menu_exe_file(testkit::menu_records()));
  // Cell 20 (0xFF) is empty; characters 3 and 7 cannot be chosen; odd vehicles cannot be.
  std::vector<std::uint8_t> characters, vehicles;
  // Character c owns vehicle c + 10 and the two flags are tested separately. Of the 24 filled
  // cells, 22 characters remain, and 12 vehicles with an even number. A character that cannot be
  // chosen does not take its vehicle out of the list.
  for (std::uint8_t c = 0; c < 25; ++c) {
    if (c == 20) continue;
    if (c != 3 && c != 7) characters.push_back(c);
    if (c % 2 == 0) vehicles.push_back(static_cast<std::uint8_t>(c + 10));
  }
  EXPECT_EQ(t.characters, characters);
  EXPECT_EQ(t.vehicles, vehicles);
  ASSERT_EQ(t.character_grid.size(), 25u);
  EXPECT_EQ(t.character_grid[20], 0xFF);
  ASSERT_EQ(t.character_vehicles.size(), 25u);
  EXPECT_EQ(t.character_vehicles[24], 34);
  ASSERT_EQ(t.vehicle_stats.size(), 48u);
  EXPECT_EQ(t.vehicle_stats[47], (VehicleStats{57, 53, 60}));
  // Only vehicles 10..34 are owned: vehicle 0's 10 and vehicle 47's 53 leave the bounds alone.
  EXPECT_EQ(t.stat_min_a, 20);
  EXPECT_EQ(t.stat_max_a, 44);
  EXPECT_EQ(t.stat_min_b, 66);
  EXPECT_EQ(t.stat_max_b, 90);
  EXPECT_EQ(t.stat_min_c, 40);
  EXPECT_EQ(t.stat_max_c, 80);
}

// The stat bounds follow who owns a vehicle, not the grid or the flags: they stay at 20 and 44
// when no character can be chosen or every cell is empty. With no owned vehicle they keep 999 and
// -1, a minimum above the maximum, which the stat meter must cope with.
TEST(MenuTables, EdgeLayouts) {
  struct Case {
    const char* name;
    void (*change)(testkit::MenuRecords&);
    std::size_t characters, vehicles;
    std::int32_t min_a, max_a;
  };
  const Case cases[] = {
      {"no character can be chosen", [](testkit::MenuRecords& r) { r.character_flags.fill(0); }, 0,
       12, 20, 44},
      {"nobody owns a vehicle", [](testkit::MenuRecords& r) { r.character_vehicles.fill(255); }, 22,
       0, 999, -1},
      {"every cell empty or out of range",
       [](testkit::MenuRecords& r) {
         // The values run from 25 to 25 + 24 * 9 = 241, so none wraps round in the byte and none
         // is one of the 25 valid characters.
         for (std::size_t i = 0; i < 25; ++i) r.grid[i] = static_cast<std::uint8_t>(25 + i * 9);
       },
       0, 0, 20, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::MenuRecords r = testkit::menu_records();
    c.change(r);
    const MenuTables t = from(testkit::menu_exe_file(r));
    EXPECT_EQ(t.characters.size(), c.characters);
    EXPECT_EQ(t.vehicles.size(), c.vehicles);
    EXPECT_EQ(t.character_vehicles.size(), 25u);
    EXPECT_EQ(t.stat_min_a, c.min_a);
    EXPECT_EQ(t.stat_max_a, c.max_a);
    // A negative maximum marks the case without owned vehicles, where the other two stats must be
    // at their starting bounds as well.
    if (c.max_a < 0) {
      EXPECT_EQ(std::tie(t.stat_min_b, t.stat_max_b, t.stat_min_c, t.stat_max_c),
                std::make_tuple(999, -1, 999, -1));
    }
  }
}

TEST(MenuTables, ShortExecutablesFailNamingWhatIsMissing) {
  const Bytes& full = testkit::standard_exe_file();
  // Every HUD text within the first 659300 bytes, so that only the item-HUD tables lack bytes.
  const Bytes hud_texts_early = testkit::exe_with_hud_texts_at(0x800B0740, "T");
  struct Case {
    const Bytes& file;
    std::size_t size;
    const char* text;
  };
  // The cuts show the order of reading: menu texts first, then the HUD tables, then the item HUD
  // tables. A cut at 657742 leaves two of the four bytes at offset 657740, and a partly present
  // pointer fails like a missing one. Moving the HUD texts to the front of the file lets the last
  // case get past the HUD step.
  const Case cases[] = {
      {full, 641000,
       "menu tables: 4 bytes at 0x800B014C (file offset 657740) lie past the end of the "
       "executable (641000 bytes)"},
      {full, 657742,
       "menu tables: 4 bytes at 0x800B014C (file offset 657740) lie past the end of the "
       "executable (657742 bytes)"},
      {full, 657860,
       "menu tables: 4 bytes at 0x800B01C4 (file offset 657860) lie past the end of the "
       "executable (657860 bytes)"},
      {full, 659000, "HUD tables"},
      {hud_texts_early, 659000, "HUD tables"},
      {hud_texts_early, 659300, "item HUD tables"},
  };
  // The image with moved texts parses when whole, so its failures below come from the cut alone.
  ASSERT_TRUE(menu_tables_from_exe(hud_texts_early).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The span shortens the view without copying the file; each size must stay within the full
    // length.
    const auto t = menu_tables_from_exe(std::span(c.file).first(c.size));
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().text, c.text);
  }
}

// ---- item lists and league helpers ---------------------------------------------------------

TEST(MenuItems, LeagueLines) {
  // League n has its flags at 288 + 2 * n and its count at 504 + n. Flag 1 means open and 3 open
  // and won. A locked league hides its name, a won one drops the count, and a count of 1 takes the
  // singular "LAP".
  sim::SaveBlock save;
  sim::save_set_u8(save, 288, 0);  // league 0 locked, even with a count
  sim::save_set_u8(save, 504, 5);
  sim::save_set_u8(save, 290, 1);  // league 1 open, count 1
  sim::save_set_u8(save, 505, 1);
  sim::save_set_u8(save, 292, 3);  // league 2 open and won
  sim::save_set_u8(save, 506, 4);
  sim::save_set_u8(save, 294, 1);  // league 3 open, count 10
  sim::save_set_u8(save, 507, 10);
  // The entry already present must survive, since the function appends to the list and does not
  // clear it.
  std::vector<MenuLine> lines = {MenuLine{"before", 0}};
  menu_league_items(lines, save, standard(), MENU_LEAGUE_NAME_KEYS, 0, 4);
  const std::vector<MenuLine> want = {
      {"before", 0},
      {"LOCKED", 0x60808080},
      {"SILVER CUP - 1 LAP", 0x60808080},
      {"STUNT CUP", 0x60808080},
      {"GOLD CUP - 10 LAPS", 0x60808080},
  };
  EXPECT_EQ(lines, want);
}

TEST(MenuItems, CourseLines) {
  const MenuTables& t = standard();
  // The race list is collected from the same executable as the tables, so ids agree between the
  // two.
  const sim::ExeText exe = *sim::exe_text_from_psx(testkit::standard_exe_file());
  const auto races = sim::course_lists_collect(exe);
  sim::SaveBlock save;
  // The flags sit at byte 6 of each 8-byte slot, with worlds 32 bytes apart. World 0 gets slots 0
  // to 2 opened and keeps slot 3 locked.
  for (const std::uint32_t slot : {0u, 1u, 2u}) sim::save_set_u8(save, 8 * slot + 6, 1);
  sim::save_set_u8(save, 7 * 32 + 3 * 8 + 6, 1);  // world 7 slot 3: open, but no course
  struct Case {
    const char* name;
    std::uint32_t world;
    std::uint8_t selected;
    std::uint8_t course_id;
    bool with_races;
    std::vector<MenuLine> want;
  };
  // The top byte of a line's word is the blend: 0x60 is opaque and 0 blended. A line is blended
  // when its slot is locked, when it is the current course, or when its course is not in the race
  // list. The selected line gets the slot's kind after its name, so a selection of 9 marks none of
  // the four lines, and the nameless cell of world 7 shows just " - SPECIAL".
  const Case cases[] = {
      {"the current course and a locked slot are drawn blended",
       0,
       1,
       0,
       true,
       {{"Track 0", 0x00808080},
        {"Track 1 - CIRCUIT", 0x60808080},
        {"Arena 2", 0x60808080},
        {"LOCKED", 0x00808080}}},
      {"the selected row names the slot",
       0,
       2,
       30,
       true,
       {{"Track 0", 0x60808080},
        {"Track 1", 0x60808080},
        {"Arena 2 - BATTLE", 0x60808080},
        {"LOCKED", 0x00808080}}},
      {"courses outside the race list",
       0,
       9,
       30,
       false,
       {{"Track 0", 0x00808080},
        {"Track 1", 0x00808080},
        {"Arena 2", 0x00808080},
        {"LOCKED", 0x00808080}}},
      {"an empty cell of world 7",
       7,
       3,
       30,
       true,
       {{"LOCKED", 0x00808080},
        {"LOCKED", 0x00808080},
        {"LOCKED", 0x00808080},
        {" - SPECIAL", 0x00808080}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MenuLine> lines;
    menu_course_items_in(
        lines, save, t, c.selected, c.course_id, c.world, 0, 4,
        c.with_races ? std::span<const sim::CourseRow>(races) : std::span<const sim::CourseRow>());
    EXPECT_EQ(lines, c.want);
  }
}

// The best score rises to the new points when those are higher, whether or not there is an award.
// An award needs a new best that also reaches the league's threshold, so 30 wins in league 0 and
// 29 does not, while 20 is enough in league 2. Player 1 leading a league not yet won also earns
// one: flags go from 1 to 3 even with 10 points against a best of 25.
TEST(LeagueAward, ThresholdsAndWonBit) {
  struct Case {
    const char* name;
    std::uint8_t league, points, best, flags, first;
    bool award;
    std::uint8_t want_best, want_flags;
  };
  const Case cases[] = {
      {"30 over 25 in league 0", 0, 30, 25, 3, 0, true, 30, 3},
      {"20 suffices in league 2", 2, 20, 0, 3, 0, true, 20, 3},
      {"19 is not enough in league 2", 2, 19, 0, 3, 0, false, 19, 3},
      {"above the best, not above the threshold", 0, 29, 25, 3, 0, false, 29, 3},
      {"not above the best", 1, 40, 40, 3, 0, false, 40, 3},
      {"player 1 wins the league for the first time", 0, 10, 25, 1, 0, true, 25, 3},
      {"another racer leads", 1, 40, 10, 1, 3, true, 40, 1},
      {"another racer leads, a small best", 3, 12, 10, 1, 3, false, 12, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SaveBlock save;
    sim::save_set_u8(save, 288 + 2 * c.league, c.flags);
    sim::save_set_u8(save, 289 + 2 * c.league, c.best);
    LeagueRecord record;
    record.league = c.league;
    // The others have 50 points throughout, more than player 1 in every case. Who leads is
    // therefore taken from the order passed in, not worked out from the points.
    record.points = {c.points, 50, 50, 50, 50, 50};
    const std::uint8_t order[] = {c.first, 1, 2};
    EXPECT_EQ(league_award_save_in(save, record, order), c.award);
    EXPECT_EQ(sim::save_u8(save, 289 + 2 * c.league), c.want_best);
    EXPECT_EQ(sim::save_u8(save, 288 + 2 * c.league), c.want_flags);
  }
}

TEST(LeagueLeadTie, HumansTiedForTheLead) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 6> points;
    std::uint8_t players;
    std::optional<std::vector<std::uint8_t>> want;
  };
  // The result lists every racer on the top score, provided a human is among them: 10, 4, 10, 0,
  // 0, 10 with one player gives 0, 2 and 5. With two players just the first three racers compete,
  // so the 12 of racer 4 is ignored and player 1's 10 stands alone.
  const Case cases[] = {
      {"two players tied", {10, 10, 4, 0, 0, 0}, 2, std::vector<std::uint8_t>{0, 1}},
      {"two players: racers past the third do not count", {10, 9, 4, 10, 12, 0}, 2, std::nullopt},
      {"computer racers only", {4, 10, 10, 0, 0, 0}, 1, std::nullopt},
      {"player 1 and a computer racer",
       {10, 4, 10, 0, 0, 10},
       1,
       std::vector<std::uint8_t>{0, 2, 5}},
      {"a clear leader", {11, 10, 10, 0, 0, 0}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeagueRecord r;
    r.points = c.points;
    r.players = c.players;
    EXPECT_EQ(league_lead_tie(r), c.want);
  }
}

// An image with the standard tables plus those the racer draw reads. The parsed text is returned
// by value, so nothing refers to the builder afterwards.
sim::ExeText racers_exe() {
  testkit::ExeBuilder b;
  b.standard_tables();
  testkit::racer_exe_tables(b);
  return *sim::exe_text_from_psx(b.build());
}

TEST(LeaguePickKarts, PicksFirstThenDistinctOthers) {
  const sim::ExeText exe = racers_exe();
  const sim::IdAccept any = [](std::uint8_t) { return true; };
  const std::set<std::uint8_t> pickable(testkit::GAME_CHARACTERS.begin(),
                                        testkit::GAME_CHARACTERS.end());
  struct Case {
    const char* name;
    std::vector<std::array<std::uint8_t, 2>> picks;
  };
  const Case cases[] = {
      {"one pick", {{1, 3}}},
      {"two picks", {{1, 3}, {8, 30}}},
      {"a third pick is ignored", {{1, 3}, {8, 30}, {2, 18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeagueRecord r;
    // Points start out nonzero so that clearing them can be seen.
    r.points = {1, 2, 3, 4, 5, 6};
    // A fixed seed makes the draw repeat from run to run.
    sim::PsRand rand{12345};
    ASSERT_TRUE(league_pick_karts(r, exe, rand, c.picks, any, any).has_value());
    // Two human picks are used at most; the karts after them are drawn.
    const std::size_t humans = std::min<std::size_t>(c.picks.size(), 2);
    std::set<std::uint8_t> characters;
    for (std::size_t i = 0; i < LEAGUE_RACERS; ++i) {
      characters.insert(r.karts[i][0]);
      if (i < humans) {
        EXPECT_EQ(r.karts[i], c.picks[i]);
      } else {
        EXPECT_TRUE(pickable.contains(r.karts[i][0])) << int(r.karts[i][0]);
      }
    }
    // A set drops duplicates, so a full count proves that the drawn characters differ from each
    // other and from the picks.
    EXPECT_EQ(characters.size(), LEAGUE_RACERS);
    EXPECT_EQ(r.points, (std::array<std::uint8_t, 6>{}));
    EXPECT_TRUE(r.started);
  }
}

TEST(LeaguePickKarts, ADrawThatCannotSucceedIsReturned) {
  const sim::ExeText exe = racers_exe();
  LeagueRecord r;
  sim::PsRand rand{1};
  const std::array<std::uint8_t, 2> pick = {1, 3};
  // The first test accepts no character, so the draw must give up with an error instead of trying
  // for ever, and the league must not be marked as started.
  const auto got = league_pick_karts(
      r, exe, rand, std::span(&pick, 1), [](std::uint8_t) { return false; },
      [](std::uint8_t) { return true; });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "no character can be picked");
  EXPECT_FALSE(r.started);
}

// ---- lookups -------------------------------------------------------------------------------

TEST(ExeFileText, ReadsByAddressUpToTheNul) {
  testkit::ExeBuilder b;
  b.put_cstring(0x80010000, "START");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it. The lead byte alone becomes
  // U+FFFD and the bracket is kept.
  const std::uint8_t broken[] = {0x48, 0xC3, 0x28, 0x00};
  b.put_bytes(0x80020000, broken);
  const std::uint8_t tail[] = {'A', 'B'};
  b.put_bytes(0x800B0FFE, tail);  // the file's last two bytes
  const Bytes file = b.build();
  // The load address 0x80010000 corresponds to file offset 2048, just after the header.
  ASSERT_EQ(file[2048], 'S');
  struct Case {
    std::uint32_t addr;
    const char* want;
  };
  // The last three cases are an unterminated text at the end of the file, an address just past
  // that end and one just below the load address. All three read empty.
  const Case cases[] = {
      {0x80010000, "START"}, {0x80010002, "ART"}, {0x80020000, "H\uFFFD("},
      {0x800B0FFE, ""},      {0x800B1000, ""},    {0x8000FFFF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X}", c.addr));
    EXPECT_EQ(exe_file_text_at(file, c.addr), c.want);
  }
}

TEST(ExeTextLatin1, CharactersAndCaps) {
  testkit::ExeBuilder b;
  // 0xC9 is one byte in Latin-1 and two in the UTF-8 result.
  const std::uint8_t e_acute[] = {0x45, 0xC9, 0x00};
  b.put_bytes(0x80020000, e_acute);
  b.put_cstring(0x80030000, std::string(100, 'A'));
  // The limit is 64 source bytes, not 64 bytes of output. 63 letters and one accented byte fit and
  // give 65 bytes of UTF-8; after 64 letters the accented byte is left out.
  b.put_cstring(0x80040000, std::string(63, 'B') + "\xE9");
  b.put_cstring(0x80050000, std::string(64, 'C') + "\xE9");
  const sim::ExeText exe = *sim::exe_text_from_psx(b.build());
  EXPECT_EQ(exe_text_latin1(exe, 0x80020000), "E\u00C9");
  EXPECT_EQ(exe_text_latin1(exe, 0x80030000), std::string(64, 'A'));
  EXPECT_EQ(exe_text_latin1(exe, 0x80040000), std::string(63, 'B') + "\u00E9");
  EXPECT_EQ(exe_text_latin1(exe, 0x80040000).size(), 65u);
  EXPECT_EQ(exe_text_latin1(exe, 0x80050000), std::string(64, 'C'));
  EXPECT_EQ(exe_text_latin1(exe, 0x8000FFFF), "");
  EXPECT_EQ(exe_text_latin1(exe, 0x800C0000), "");

  const sim::ExeText standard_exe = *sim::exe_text_from_psx(testkit::standard_exe_file());
  EXPECT_EQ(exe_text_latin1(standard_exe, 0x800B049C), "\u00C9XIT");
}

TEST(MenuSlotLabel, WorldsBelowSixAndFromSix) {
  const MenuTables& t = standard();
  struct Case {
    std::uint32_t world, slot;
    const char* want;
  };
  // Below world 6 the label depends on the slot alone. From world 6 the slots have other kinds:
  // slot 2 is BATTLE in world 5 but BONUS in world 6.
  const Case cases[] = {
      {0, 0, "SPRINT"}, {5, 1, "CIRCUIT"}, {5, 2, "BATTLE"}, {5, 3, "STUNT"},
      {6, 0, "BONUS"},  {6, 1, "BATTLE"},  {6, 2, "BONUS"},  {8, 3, "SPECIAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("world {} slot {}", c.world, c.slot));
    EXPECT_EQ(menu_slot_label(t, c.world, c.slot), c.want);
  }
  EXPECT_EQ(ending_list_last_text(t), "QUIT");
}

TEST(CourseMovie, MovieByteBelow128) {
  testkit::ExeBuilder b;
  // The pointers to the course paths are 4 bytes each from 0x800ACAA0, and the 12-byte course
  // records begin at 0x800ACB34 with the movie at byte +9. The pointer table thus holds 37
  // entries, ids 0 to 36, and id 37 would read the first record as a pointer.
  for (const std::uint8_t id : {5, 6, 10})
    b.put_pointer_to_text(0x800ACAA0 + 4u * id, "COURSE_05\\TRACK05");
  b.put_u8(0x800ACB34 + 12 * 5 + 9, 3);
  // 0x80 is the first value that means no movie, although this course has a path.
  b.put_u8(0x800ACB34 + 12 * 6 + 9, 0x80);
  b.put_u8(0x800ACB34 + 12 * 10 + 9, 3);
  const sim::ExeText exe = *sim::exe_text_from_psx(b.build());
  EXPECT_EQ(course_movie_in(exe, 5), std::optional<std::uint8_t>(3));
  EXPECT_EQ(course_movie_in(exe, 6), std::nullopt);
  EXPECT_EQ(course_movie_in(exe, 10), std::nullopt);  // no course has id 10
  EXPECT_EQ(course_movie_in(exe, 7), std::nullopt);   // no path
  EXPECT_EQ(course_movie_in(exe, 37), std::nullopt);
}

TEST(ClockSeed, OddAndOneBefore1970) {
  struct Case {
    std::int64_t nanos;
    std::uint32_t want;
  };
  // The seed is the low 32 bits of the nanoseconds with the lowest bit set: 2^32 + 6 leaves 6,
  // which becomes 7. Times before 1970 give 1, down to the smallest value the type can hold.
  const Case cases[] = {
      {0, 1},
      {2, 3},
      {7, 7},
      {1'000'000'004, 1'000'000'005},
      {(std::int64_t{1} << 32) + 6, 7},
      {1'765'000'000'123'456'788, static_cast<std::uint32_t>(1'765'000'000'123'456'788) | 1},
      {-1, 1},
      {INT64_MIN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nanos);
    const auto since_1970 = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(c.nanos));
    EXPECT_EQ(clock_seed_at(std::chrono::system_clock::time_point(since_1970)), c.want);
  }
  // The real clock cannot be predicted, so only the lowest bit is checked.
  EXPECT_EQ(clock_seed() & 1, 1u);
}

// ---- drawing helpers -----------------------------------------------------------------------

TEST(MenuPrompts, ButtonAndActionAsOneText) {
  const MenuTables& t = standard();
  // A copy is changed here because the standard tables are shared with the other tests.
  MenuTables no_back = t;
  no_back.texts.erase(0x800B0170);
  const auto tinted = [&](std::string_view text, std::int32_t x, std::int32_t y, std::uint8_t align,
                          std::uint32_t colour) {
    return assets::hud_text_tinted(t.hud, text, x, y, align, 0, 0, 0x60, colour);
  };
  struct Case {
    const char* name;
    std::vector<HudSprite> got, want;
  };
  // The flag chooses the wording: SELECT or OK for confirm, QUIT or BACK for back. If the action's
  // text is missing the button is still drawn alone.
  const Case cases[] = {
      {"confirm, flag set", menu_prompt_first(t, 256, 210, 0, true),
       tinted("xSELECT", 256, 210, 0, 0xDC8468)},
      {"confirm, flag clear", menu_prompt_first(t, 480, 210, 8, false),
       tinted("xOK", 480, 210, 8, 0xDC8468)},
      {"back, flag set", menu_prompt_second(t, 256, 30, 0, true),
       tinted("tQUIT", 256, 30, 0, 0x60A410)},
      {"back, flag clear: no space between", menu_prompt_second(t, 256, 30, 0, false),
       tinted("tBACK", 256, 30, 0, 0x60A410)},
      {"a missing action text", menu_prompt_second(no_back, 256, 30, 0, false),
       tinted("t", 256, 30, 0, 0x60A410)},
      {"the corner", menu_prompt_corner(t), tinted("xCONTINUE", 32, 210, 2, 0xDC8468)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.got.empty());
    EXPECT_EQ(c.got, c.want);
  }
  // The action's letters carry the button colour (red 0x68, green 0x84, blue 0xDC).
  const auto sprites = menu_prompt_first(t, 256, 210, 0, false);
  // One sprite for the button and one for each letter of OK, so index 1 is the letter O.
  ASSERT_EQ(sprites.size(), 3u);
  EXPECT_EQ(std::tie(sprites[1].r, sprites[1].g, sprites[1].b), std::make_tuple(0x68, 0x84, 0xDC));
}

TEST(MenuBlink, ShownFortyFiveOfSixty) {
  const MenuTables& t = standard();
  const auto shown = assets::hud_text(t.hud, "PAUSED", 480, 30, 8, 0, 4, 0x60);
  ASSERT_FALSE(shown.empty());
  struct Case {
    std::int32_t counter;
    bool shown;
  };
  // The text shows while the remainder of counter / 60 is below 45, so 104 leaves 44 and shows,
  // and 105 leaves 45 and hides. The remainder keeps the sign in C++: -1 stays -1 and is shown,
  // where a wrap to 59 would hide it.
  const Case cases[] = {{0, true},  {44, true},  {45, false}, {59, false}, {60, true},
                        {-1, true}, {-16, true}, {104, true}, {105, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(menu_blink_text(t, c.counter), c.shown ? shown : std::vector<HudSprite>{});
  }
}

TEST(MenuListLines, CentredRowsAndThePulsingSelection) {
  const MenuTables& t = standard();
  // Each word holds the blend in its top byte and the colour below it: 0x001F1FFF is blend 0 with
  // colour 0x1F1FFF.
  const std::vector<MenuLine> three = {
      {"ONE", 0x60808080}, {"TWO", 0x001F1FFF}, {"THREE", 0x60808080}};
  const auto line = [&](std::string_view text, std::int32_t y, std::uint8_t font,
                        std::uint8_t palette, std::uint8_t blend, std::uint32_t colour) {
    return assets::hud_text_tinted(t.hud, text, 256, y, 0, font, palette, blend, colour);
  };
  const auto cat = [](std::initializer_list<std::vector<HudSprite>> parts) {
    std::vector<HudSprite> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    std::vector<HudSprite> got, want;
  };
  // Lines are 16 apart and centred on y, so three around 120 start at 104 and two at 112. The
  // selected line keeps its blend, but its colour is replaced by a grey that swings around 223 by
  // 32 every 32 counts: 223 at 0, 255 at 8 and 191 at 24. Unselected lines use font 2, with
  // palette 1 for the neutral grey and palette 0 for another colour.
  const Case cases[] = {
      {"three lines around 120, the second selected at counter 0",
       menu_list_lines(t, three, 1, 120, 0),
       cat({line("ONE", 104, 2, 1, 0x60, 0x808080), line("TWO", 120, 0, 0, 0, 0xDFDFDF),
            line("THREE", 136, 2, 1, 0x60, 0x808080)})},
      {"two lines, the first selected at counter 8 (255)",
       menu_list_lines(t, std::span(three).first(2), 0, 120, 8),
       cat({line("ONE", 112, 0, 0, 0x60, 0xFFFFFF), line("TWO", 128, 2, 0, 0, 0x1F1FFF)})},
      {"one line at counter 24 (191)", menu_list_lines(t, std::span(three).first(1), 0, 120, 24),
       line("ONE", 120, 0, 0, 0x60, 0xBFBFBF)},
      {"counter 56 is counter 24", menu_list_lines(t, std::span(three).first(1), 0, 120, 56),
       line("ONE", 120, 0, 0, 0x60, 0xBFBFBF)},
      {"a selection past the end highlights nothing", menu_list_lines(t, three, 3, 100, 8),
       cat({line("ONE", 84, 2, 1, 0x60, 0x808080), line("TWO", 100, 2, 0, 0, 0x1F1FFF),
            line("THREE", 116, 2, 1, 0x60, 0x808080)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.got.empty());
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(MenuStatMeter, LevelsAndSegments) {
  struct Case {
    std::int32_t value, minimum, maximum;
    std::size_t segments;
  };
  // Five points are spread evenly from minimum to maximum and the nearest one sets the level. For
  // 0 to 100 they are 0, 25, 50, 75 and 100, so 12 gives one segment and 13 gives two. Values
  // outside the range end at the nearer end. With the bounds 999 and -1 of an empty vehicle list,
  // 0 is nearest to the last point and fills the meter.
  const Case cases[] = {
      {0, 0, 100, 1},   {12, 0, 100, 1}, {13, 0, 100, 2},  {50, 0, 100, 3},
      {62, 0, 100, 3},  {63, 0, 100, 4}, {100, 0, 100, 5}, {500, 0, 100, 5},
      {-50, 0, 100, 1}, {0, 0, 3, 2},  // points 0, 0, 1, 2, 3: a tie goes to the higher point
      {20, 20, 44, 1},  {44, 20, 44, 5}, {0, 999, -1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}..{}", c.value, c.minimum, c.maximum));
    EXPECT_EQ(menu_stat_meter(256, c.value, c.minimum, c.maximum).size(), c.segments);
  }
  // Five segments from x - 36 to x + 36, alternately lighter and darker.
  const auto prims = menu_stat_meter(128, 100, 0, 100);
  ASSERT_EQ(prims.size(), 5u);
  const HudSprite first = {92, 201, 24, 16, 24, 16, 11, 64, 0, 21, 0x80, 0x80, 0x80, 3, 0, 0};
  EXPECT_EQ(std::get<HudSprite>(prims[0]), first);
  for (std::size_t k = 1; k < prims.size(); ++k) {
    SCOPED_TRACE(k);
    HudSprite want = first;
    // Segments are 24 wide but only 12 apart, so each covers half of the one before. The last
    // starts at 92 + 48 = 140 and ends at 164.
    want.x += 12 * static_cast<std::int32_t>(k);
    if (k % 2 == 1) want.g = 0x40;
    EXPECT_EQ(std::get<HudSprite>(prims[k]), want);
  }
  EXPECT_EQ(std::get<HudSprite>(prims.back()).x + 24, 128 + 36);
  // The row is centred for its own length: a single segment starts at 116 and ends at 140 around x
  // 128.
  EXPECT_EQ(std::get<HudSprite>(menu_stat_meter(128, 0, 0, 100).front()).x, 128 - 12);
}

TEST(MenuTimeText, MinutesSecondsHundredths) {
  const MenuTables& t = standard();
  struct Case {
    std::int32_t time;
    std::uint32_t key;
    const char* want;
  };
  // Times count 300 to the second: 25000 / 300 is 83.33 seconds, shown as 1:23.33. Hundredths are
  // cut off and not rounded, so 299 gives 0:00.99 and not a full second. An unknown label leaves
  // its place empty but keeps the space before the time.
  const Case cases[] = {
      {25000, MENU_TIME_LABEL, "BEST LAP 1:23.33"},
      {0, MENU_TIME_LABEL, "BEST LAP 0:00.00"},
      {180000, MENU_TIME_LABEL, "BEST LAP 10:00.00"},
      {299, MENU_TIME_LABEL, "BEST LAP 0:00.99"},
      {25000, MENU_TIME_LABEL_SPECIAL, "RECORD 1:23.33"},
      {25000, 0x800B0184, " 1:23.33"},  // no such label
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(menu_time_text(t, c.time, c.key), c.want);
  }
}

}  // namespace
}  // namespace menus_test
}  // namespace gw::game
