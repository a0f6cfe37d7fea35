/*
 * Checks a league from its text file to the lists its screens are built from. A record is rendered
 * to text, written through a temporary file and parsed back, with paths, arguments and the
 * tool-run switch passed in so that most tests leave the process's own state alone. The one test
 * that sets the process-wide relaunch arguments runs in a child process. New leagues take their
 * random source as a callable, which lets tests count and script the draws. The rest covers pure
 * helpers for finishing orders, ties, karts, courses and saved flags, and the reading of object
 * slots from a RAM image.
 */
#include "screens/league.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>

#include "base/files.hpp"
#include "services/settings.hpp"
#include "services/tests/process_fixture.hpp"
#include "sim/exe.hpp"
#include "sim/fixed.hpp"
#include "testkit/exe.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/ram_objects.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace league_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A league in its fourth race with every field away from its new-league value.
LeagueRecord sample(std::vector<std::uint8_t> tie) {
  // The tie list is a parameter because it decides whether the text has a tie line at all. The
  // first racer's 255 points are the most a byte holds, so the round trip covers that limit too.
  LeagueRecord r;
  r.tie = std::move(tie);
  r.karts = {{{3, 1}, {7, 0}, {12, 2}, {0, 4}, {25, 3}, {9, 9}}};
  r.courses = {0, 1, 4, 5, 8, 9};
  r.points = {255, 12, 0, 7, 3, 1};
  r.last = {{{3, 1, 0, 1, 5},
             {2, 0, 1, 0, 3},
             {1, 0, 0, 0, 1},
             {0, 0, 0, 0, 0},
             {0, 1, 1, 1, 3},
             {0, 0, 0, 1, 1}}};
  r.finish = {0, 1, 2, 4, 5, 3};
  r.started = true;
  r.league = 2;
  r.race = 3;
  r.players = 2;
  return r;
}

std::string read_all(const fs::path& p) { return *base::read_text_file(p); }

// Goes through a built executable image, so the course tables are found by the same reader the
// game uses.
sim::SaveTables standard_tables() {
  testkit::ExeBuilder b;
  b.standard_tables();
  return sim::save_course_tables(*sim::exe_text_from_psx(b.build()));
}

// ---- the league file ---------------------------------------------------------------------------

TEST(LeagueFile, WritesEveryFieldInItsOrder) {
  EXPECT_EQ(league_text_render(sample({2, 0})),
            "league 2\nrace 3\nstarted 1\nplayers 2\ncourses 0 1 4 5 8 9\n"
            "karts 3:1 7:0 12:2 0:4 25:3 9:9\npoints 255 12 0 7 3 1\nfinish 0 1 2 4 5 3\n"
            "last 3,1,0,1,5 2,0,1,0,3 1,0,0,0,1 0,0,0,0,0 0,1,1,1,3 0,0,0,1,1\ntie 2 0\n");
  // A new record has one player and the finishing order 0 to 5, and its empty tie list leaves the
  // tie line out entirely.
  EXPECT_EQ(league_text_render(LeagueRecord{}),
            "league 0\nrace 0\nstarted 0\nplayers 1\ncourses 0 0 0 0 0 0\n"
            "karts 0:0 0:0 0:0 0:0 0:0 0:0\npoints 0 0 0 0 0 0\nfinish 0 1 2 3 4 5\n"
            "last 0,0,0,0,0 0,0,0,0,0 0,0,0,0,0 0,0,0,0,0 0,0,0,0,0 0,0,0,0,0\n");
}

TEST(LeagueFile, WrittenFileReadsBackEqual) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "league.txt";
  const std::vector<std::string> args = {"gw-game", "--league"};
  // An empty tie list must come back empty even though no line was written for it.
  for (const auto& tie : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{4, 1, 0}}) {
    SCOPED_TRACE(tie.size());
    const LeagueRecord r = sample(tie);
    EXPECT_EQ(league_write_file_to(r, path, false), std::nullopt);
    EXPECT_EQ(league_file_read_from(args, path), r);
    // The temporary file has to be gone after a successful write, or it would be left lying beside
    // the real one.
    EXPECT_FALSE(fs::exists(dir.path() / "league.txt.tmp"));
  }
}

TEST(LeagueFile, ReadsLinesAsThePartsSay) {
  // Most cases append a line to a complete text. A later line overrides an earlier one with the
  // same key, so the appended line alone decides the changed field.
  const std::string base = league_text_render(sample({}));
  struct Case {
    const char* name;
    std::string text;
    std::optional<LeagueRecord> want;
  };
  // The expected record starts from the same sample as the text, so a case names only what its
  // extra line changes.
  auto with = [&](auto change) {
    LeagueRecord r = sample({});
    change(r);
    return std::optional<LeagueRecord>(r);
  };
  // Three outcomes are kept apart. A line with no space, a blank line, too few numbers, or a race
  // or league out of range rejects the whole text. Players are clamped instead, 0 to 1 and 9 to 2.
  // Unknown keys and surplus numbers are ignored, and numbers above 255 are skipped before
  // counting, so 300 followed by six values still fills the points.
  const Case cases[] = {
      {"karts with commas", base + "karts 1,2,3,4,5,6,7,8,9,10,11,12\n", with([](LeagueRecord& r) {
         // Pairs are formed from consecutive numbers whatever stands between them, so the colon in
         // the written form is not required.
         r.karts = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}};
       })},
      {"karts with spaces", base + "karts 1 2 3 4 5 6 7 8 9 10 11 12\n", with([](LeagueRecord& r) {
         r.karts = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}};
       })},
      {"race 8", base + "race 8\n", std::nullopt},
      {"race 7", base + "race 7\n", with([](LeagueRecord& r) { r.race = 7; })},
      {"league 4", base + "league 4\n", std::nullopt},
      {"league 3", base + "league 3\n", with([](LeagueRecord& r) { r.league = 3; })},
      {"tie keeps racers up to 5", base + "tie 7, 2, 9, 1\n", with([](LeagueRecord& r) {
         // 7 and 9 are dropped without rejecting the line, and the remaining racers keep their
         // order.
         r.tie = {2, 1};
       })},
      {"tie without numbers empties it", league_text_render(sample({1, 0})) + "tie x\n",
       with([](LeagueRecord&) {})},
      {"players 0", base + "players 0\n", with([](LeagueRecord& r) { r.players = 1; })},
      {"players 9", base + "players 9\n", with([](LeagueRecord& r) { r.players = 2; })},
      {"started 5", "started 5\n", with([](LeagueRecord& r) {
         // A single line is a valid text: fields without a line keep their new-league values. The
         // number 5 reads as true.
         r = LeagueRecord{};
         r.started = true;
       })},
      {"blank line inside", "league 1\n\nrace 2\n", std::nullopt},
      {"blank line at the end", base + "\n", std::nullopt},
      {"line without a space", base + "race\n", std::nullopt},
      {"unknown key", "version 2\n" + base + "colour blue\n", with([](LeagueRecord&) {})},
      {"points above 255 skipped", base + "points 300, 1, 2, 3, 4, 5, 6\n",
       with([](LeagueRecord& r) { r.points = {1, 2, 3, 4, 5, 6}; })},
      {"too few courses", base + "courses 1 2 3 4 5\n", std::nullopt},
      {"too few last", base + "last 1 2 3\n", std::nullopt},
      {"league without a number", base + "league x\n", std::nullopt},
      {"carriage returns", "league 1\r\nrace 2\r\n", with([](LeagueRecord& r) {
         // The carriage return before each line feed must not become part of the value or make the
         // line invalid.
         r = LeagueRecord{};
         r.league = 1;
         r.race = 2;
       })},
      {"extra numbers ignored", base + "finish 5 4 3 2 1 0 9\n",
       with([](LeagueRecord& r) { r.finish = {5, 4, 3, 2, 1, 0}; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(league_text_parse(c.text), c.want);
  }
}

TEST(LeagueFile, ReadNeedsTheLeagueFlagAPathAndUtf8) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "league.txt";
  // The flag has to match as a whole argument; the form with a value attached does not count.
  const std::vector<std::string> flagged = {"gw-game", "--league"};
  ASSERT_TRUE(base::write_file_atomic(path, league_text_render(sample({})), "tmp"));
  EXPECT_EQ(league_file_read_from(std::vector<std::string>{"gw-game"}, path), std::nullopt);
  EXPECT_EQ(league_file_read_from(std::vector<std::string>{"gw-game", "--league=1"}, path),
            std::nullopt);
  EXPECT_EQ(league_file_read_from(flagged, std::nullopt), std::nullopt);
  EXPECT_EQ(league_file_read_from(flagged, dir.path() / "missing.txt"), std::nullopt);
  EXPECT_EQ(league_file_read_from(flagged, path), sample({}));
  // The byte 0xff cannot occur in UTF-8. Without it the text would parse as league 1 with an
  // unknown key, so the refusal comes from the encoding alone.
  ASSERT_TRUE(base::write_file_atomic(path, "league 1\nname \xff\n", "tmp"));
  EXPECT_EQ(league_file_read_from(flagged, path), std::nullopt);
}

TEST(LeagueFile, FailedWriteWarnsAndKeepsTheOldFile) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "league.txt";
  const std::string old = league_text_render(sample({}));
  ASSERT_TRUE(base::write_file_atomic(path, old, "tmp"));
  // The temporary name is taken by a folder, so the new text cannot be written.
  fs::create_directory(dir.path() / "league.txt.tmp");
  // The failure comes back as a warning text and does not stop the program. It names the league
  // file, not the temporary one.
  EXPECT_EQ(league_write_file_to(sample({1, 0}), path, false),
            "league: cannot write " + path.string() + ": Is a directory (os error 21)");
  // New text goes to the temporary name first, so a failure there leaves the previous league
  // readable.
  EXPECT_EQ(read_all(path), old);
  // Missing parent folders are not created; the write reports them instead.
  const fs::path nowhere = dir.path() / "gone" / "league.txt";
  EXPECT_EQ(
      league_write_file_to(sample({}), nowhere, false),
      "league: cannot write " + nowhere.string() + ": No such file or directory (os error 2)");
}

TEST(LeagueFile, ToolRunsAndMissingPathsTouchNothing) {
  testkit::TempDir dir;
  const fs::path path = dir.path() / "league.txt";
  // The last argument marks a tool run, in which neither writing nor deleting may touch the
  // player's file. A missing path has the same effect, and neither counts as an error.
  EXPECT_EQ(league_write_file_to(sample({}), path, true), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(league_write_file_to(sample({}), std::nullopt, false), std::nullopt);
  // Puts a real file in place, so that the two deletes that must do nothing have something to
  // spare.
  ASSERT_EQ(league_write_file_to(sample({}), path, false), std::nullopt);
  league_file_delete_at(path, true);
  league_file_delete_at(std::nullopt, false);
  EXPECT_TRUE(fs::exists(path));
  league_file_delete_at(path, false);
  EXPECT_FALSE(fs::exists(path));
  league_file_delete_at(path, false);  // already gone: nothing to report
}

// The relaunch list stays for the rest of the process: this runs in a child process of its own.
void league_file_of_the_run(const fs::path& dir) {
  // The league file lies beside the save named in the arguments, which keeps this run inside the
  // temporary folder.
  const std::string save = (dir / "save.bin").string();
  const fs::path file = dir / "league.txt";
  const LeagueRecord r = sample({3, 0});
  // Collects the names of failed steps, because the parent process sees only the exit status and
  // what is printed to stderr.
  std::string wrong;
  args_set_relaunch({"gw-game", "--save", save, "--league"});
  league_write_file(r);
  if (league_file_read() != r) wrong += " read-back";
  // Without the league flag the file is not read, but it must also not be removed.
  args_set_relaunch({"gw-game", "--save", save});
  if (league_file_read() || !fs::exists(file)) wrong += " without-flag";
  // Taking a screenshot makes this a tool run. The write and the delete below must both be skipped
  // while reading still works.
  args_set_relaunch({"gw-game", "--save", save, "--league", "--shot", "x.png"});
  LeagueRecord changed = r;
  // A different race number shows up a write that went through when it should not have.
  changed.race = 5;
  league_write_file(changed);
  league_file_delete();
  if (league_file_read() != r) wrong += " tool-run";
  // An ordinary run deletes the file even without the league flag.
  args_set_relaunch({"gw-game", "--save", save});
  league_file_delete();
  if (fs::exists(file)) wrong += " delete";
  std::fprintf(stderr, "%s", wrong.empty() ? "league ok" : ("league wrong:" + wrong).c_str());
  // Leaves at once without running destructors or exit handlers. The status is 0 either way, so
  // the printed text carries the verdict.
  std::_Exit(0);
}

TEST(LeagueFileDeathTest, TheRunsArgumentsChooseTheFileAndTheToolRun) {
  (void)testing::process_data_dir();
  testkit::TempDir dir;
  // The pattern is anchored at both ends, so any failed step named in the output makes the match
  // fail.
  EXPECT_EXIT(league_file_of_the_run(dir.path()), ::testing::ExitedWithCode(0), "^league ok$");
}

// ---- a new league ------------------------------------------------------------------------------

TEST(LeagueNew, FirstLeaguesRaceTheirTableCourses) {
  const sim::SaveTables tables = standard_tables();
  for (std::uint8_t league = 0; league < 3; ++league) {
    SCOPED_TRACE(league);
    sim::PsRand draw{1};
    LeagueRecord want;
    want.league = league;
    // League n takes the six table bytes from 6 * n on: league 2 takes entries 12 to 17. All other
    // fields keep their new-league values.
    std::copy_n(testkit::STANDARD_LEAGUES.begin() + 6 * league, 6, want.courses.begin());
    EXPECT_EQ(league_new(league, tables, [&] { return draw.next(); }), want);
    // An unchanged seed proves that fixed leagues leave the random sequence where it was.
    EXPECT_EQ(draw.seed, 1u);  // no draws
  }
}

TEST(LeagueNew, MixedLeagueDrawsSixDistinctOfTheFirstTwelve) {
  const sim::SaveTables tables = standard_tables();
  const std::set<std::uint8_t> first_twelve(testkit::STANDARD_LEAGUES.begin(),
                                            testkit::STANDARD_LEAGUES.begin() + 12);
  // The twelve courses must differ from each other, otherwise six distinct entries could still
  // give a repeated course.
  ASSERT_EQ(first_twelve.size(), 12u);
  for (const std::uint32_t seed : {1u, 2u, 12345u, 0xDEADBEEFu}) {
    SCOPED_TRACE(seed);
    sim::PsRand draw{seed};
    const LeagueRecord r = league_new(3, tables, [&] { return draw.next(); });
    // A set drops repeats, so a size of 6 means that no course was drawn twice. It is also sorted,
    // as the subset check below requires.
    const std::set<std::uint8_t> drawn(r.courses.begin(), r.courses.end());
    EXPECT_EQ(drawn.size(), 6u);
    EXPECT_TRUE(
        std::includes(first_twelve.begin(), first_twelve.end(), drawn.begin(), drawn.end()));
    EXPECT_EQ(r.league, 3);
    EXPECT_EQ(r.race, 0);
    EXPECT_EQ(r.finish, (std::array<std::uint8_t, 6>{0, 1, 2, 3, 4, 5}));
  }
}

TEST(LeagueNew, MixedLeagueDrawsAgainOnARepeatOrAValueOutOfRange) {
  sim::SaveTables tables;
  // Each entry holds 100 plus its index, so a drawn course shows which entry it came from: 111 is
  // entry 11.
  for (std::size_t i = 0; i < 18; ++i) tables.save_bytes[i] = static_cast<std::uint8_t>(100 + i);
  // Entries by value / 2731: 11, 0, 0 (again), 14 (beyond the twelve), 5, 3, 11 (again), 1, 7.
  std::deque<std::uint32_t> values = {32767,        0,     2730, 40000,   5 * 2731,
                                      3 * 2731 + 9, 30100, 2731, 7 * 2731};
  // The scripted source hands out one value per draw and shows that league 4 is drawn in the same
  // way as league 3.
  const LeagueRecord r = league_new(4, tables, [&] {
    const std::uint32_t v = values.front();
    values.pop_front();
    return v;
  });
  // Courses stay in the order drawn: entries 11, 0, 5, 3, 1 and 7. The second 0, the 14 and the
  // second 11 leave no gap.
  EXPECT_EQ(r.courses, (std::array<std::uint8_t, 6>{111, 100, 105, 103, 101, 107}));
  // Six courses used up all nine values, so each rejected value cost exactly one more draw and
  // none followed the sixth course.
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(r.league, 4);
}

// ---- orderings and lists -----------------------------------------------------------------------

TEST(LeagueLists, ParseNumbers) {
  struct Case {
    std::string_view text;
    std::vector<std::uint8_t> want;
  };
  // Anything but a digit separates numbers, so the minus in -5 is lost and 5 remains. Leading
  // zeros are allowed. A number above 255 is dropped, even one too long for a 64-bit integer, and
  // the ones after it are still read.
  const Case cases[] = {
      {"255 256 0255", {255, 255}},
      {"1, 2 3", {1, 2, 3}},
      {"7,,300,04", {7, 4}},
      {"-5", {5}},
      {"", {}},
      {"none at all", {}},
      {"99999999999999999999999 8", {8}},
      {"3:4\t5", {3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(league_parse_numbers(c.text), c.want);
  }
}

std::vector<sim::StandingEntry> rows_of(std::initializer_list<std::uint64_t> slots) {
  std::vector<sim::StandingEntry> rows;
  // Only the slot is set. The place of a row in the list is its finishing position.
  for (const std::uint64_t s : slots) rows.push_back(sim::StandingEntry{.slot = s});
  return rows;
}

TEST(LeagueLists, FinishSlots) {
  LeagueRecord plain;
  LeagueRecord tie_break;
  // A league has races 0 to 5, so race 6 is the tie-break. Both this and at least two tied racers
  // are needed before slots are translated.
  tie_break.race = 6;
  tie_break.tie = {2, 0};
  LeagueRecord one_tied = tie_break;
  one_tied.tie = {4};
  struct Case {
    const char* name;
    std::vector<sim::StandingEntry> rows;
    std::size_t n;
    const LeagueRecord* record;
    std::vector<std::uint8_t> want;
  };
  // Slots at or above the racer count are dropped: with 3 racers, 4 0 7 2 1 3 leaves 0 2 1. In the
  // tie-break a slot is an index into the tie list {2, 0}, so slots 1 and 0 become racers 0 and 2.
  // Slot 2 has no entry there and gives racer 0.
  const Case cases[] = {
      {"three racers", rows_of({4, 0, 7, 2, 1, 3}), 3, &plain, {0, 2, 1}},
      {"six racers", rows_of({4, 0, 7, 2, 1, 3}), 6, &plain, {4, 0, 2, 1, 3}},
      {"tie-break race", rows_of({1, 0}), 6, &tie_break, {0, 2}},
      {"kart beyond the tie list", rows_of({2, 1, 0}), 6, &tie_break, {0, 0, 2}},
      {"one tied racer is no tie-break", rows_of({1, 0}), 6, &one_tied, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(league_finish_slots(c.rows, c.n, *c.record), c.want);
  }
}

TEST(LeagueLists, RacersWithPoints) {
  LeagueRecord r;
  r.points = {9, 12, 12, 3, 12, 0};
  // The racer range includes its start and excludes its end, which is why racer 4 is missing from
  // 0 to 3 and racer 2 is present from 2 to 6.
  EXPECT_EQ(league_racers_with_points(r, 0, 6, 12), (std::vector<std::uint8_t>{1, 2, 4}));
  EXPECT_EQ(league_racers_with_points(r, 0, 3, 12), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(league_racers_with_points(r, 2, 6, 12), (std::vector<std::uint8_t>{2, 4}));
  EXPECT_EQ(league_racers_with_points(r, 0, 6, 7), std::vector<std::uint8_t>{});
}

TEST(LeagueListsDeathTest, OutOfRangeRacersStopTheProgram) {
  LeagueRecord r;
  // The end of the range may be at most 6, the number of racers in a record. Going past it stops
  // the program with status 101 instead of returning a short list.
  EXPECT_EXIT(league_racers_with_points(r, 0, 7, 0), ::testing::ExitedWithCode(101),
              "fatal: league points: racer count 7 above 6");
  // The first racer is valid, so the check has to reach every entry and not just the front.
  const std::uint8_t racers[] = {1, 6};
  EXPECT_EXIT(league_karts_of(racers, r), ::testing::ExitedWithCode(101),
              "fatal: league karts: racer 6 above 5");
  const sim::KartState k;
  // With a single state, index 0 is good and index 1 is the first one out of range.
  const sim::KartState* states[] = {&k};
  EXPECT_EXIT(league_sort_by_place({0, 1}, states), ::testing::ExitedWithCode(101),
              "fatal: league places: kart 1 of 1");
}

sim::KartState at_place(std::uint8_t place) {
  sim::KartState k;
  k.place = place;
  return k;
}

TEST(LeagueLists, KartStatesAndPlaceOrder) {
  std::vector<sim::KartState> karts;
  const std::uint8_t places[] = {3, 1, 3, 2, 6, 5, 4, 7};
  // All karts are added before any pointer is taken, since a growing vector would move them.
  for (const std::uint8_t p : places) karts.push_back(at_place(p));

  const auto states = league_kart_states(karts, 6);
  ASSERT_EQ(states.size(), 6u);
  // The result points at the caller's karts and copies nothing, so it is valid only while that
  // list stays in place.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(states[i], &karts[i]);
  // Asking for more karts than exist gives those there are.
  EXPECT_EQ(league_kart_states(std::span(karts).first(1), 6).size(), 1u);
  EXPECT_TRUE(league_kart_states(karts, 0).empty());

  // Places 3, 1, 3, 2: equal places keep their order.
  EXPECT_EQ(league_sort_by_place({0, 1, 2, 3}, std::span(states).first(4)),
            (std::vector<std::size_t>{1, 3, 0, 2}));
  // The sort returns kart indices, not places: places 3 1 3 2 6 5 put kart 1 first and kart 4
  // last.
  EXPECT_EQ(league_sort_by_place({0, 1, 2, 3, 4, 5}, states),
            (std::vector<std::size_t>{1, 3, 0, 2, 5, 4}));

  // A long list (past the insertion-sort size) keeps equal places in index order too.
  std::vector<sim::KartState> many;
  for (std::size_t i = 0; i < 30; ++i)
    many.push_back(at_place(static_cast<std::uint8_t>(3 - i % 3)));
  std::vector<const sim::KartState*> refs;
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < many.size(); ++i) {
    refs.push_back(&many[i]);
    indices.push_back(i);
  }
  const auto sorted = league_sort_by_place(indices, refs);
  // Karts with i % 3 == 2 have place 1 and come first: 2, 5, 8 up to 29, then 1, 4 up to 28, then
  // 0, 3 up to 27.
  std::vector<std::size_t> want;
  for (std::size_t rest : {2u, 1u, 0u})
    for (std::size_t i = 0; i < 30; ++i)
      if (i % 3 == rest) want.push_back(i);
  EXPECT_EQ(sorted, want);
}

TEST(LeagueLists, KartsOfAndCoursePool) {
  const LeagueRecord r = sample({});
  // Racer 4 appears twice to show that order and repeats are kept, with one kart pair for each
  // entry.
  const std::uint8_t racers[] = {4, 0, 4};
  EXPECT_EQ(league_karts_of(racers, r),
            (std::vector<std::array<std::uint8_t, 2>>{{25, 3}, {3, 1}, {25, 3}}));

  // The pool is the first list, each group in turn, then the last list: 2 + 12 + 1 = 15 courses.
  // Nothing is sorted or merged, and the groups and the last list may be left out.
  const std::uint8_t first[] = {1, 2};
  const std::array<std::uint8_t, 6> groups[] = {{10, 11, 12, 13, 14, 15}, {20, 21, 22, 23, 24, 25}};
  const std::uint8_t last[] = {9};
  EXPECT_EQ(league_course_pool(first, groups, last),
            (std::vector<std::uint8_t>{1, 2, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25, 9}));
  EXPECT_EQ(league_course_pool({}, groups),
            (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25}));
  EXPECT_TRUE(league_course_pool({}).empty());
}

TEST(LeagueLists, MenusRandStepsTheCallersSeed) {
  // The seed belongs to the caller and is advanced in place: 1 * 1103515245 + 12345 = 1103527590.
  // The result comes from its upper half, 1103527590 / 65536 = 16838.
  std::uint32_t seed = 1;
  EXPECT_EQ(menus_rand(seed), 16838u);
  EXPECT_EQ(seed, 1103527590u);
  EXPECT_EQ(menus_rand(seed), 5758u);
}

TEST(LeagueLists, SavedFlagWords) {
  sim::SaveBlock b;
  sim::save_set_u32(b, sim::SAVE_VEHICLE_SETS, 1);
  sim::save_set_u32(b, sim::SAVE_VEHICLE_SETS + 4, 2);
  sim::save_set_u32(b, sim::SAVE_VEHICLE_SETS + 8, 3);
  // Each set is two 32-bit words, so sets 0 to 24 give 50 words. The end of the range is excluded.
  const auto words = save_flag_sets_collect({}, b, 0, 25, {});
  ASSERT_EQ(words.size(), 50u);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 3u);
  const std::uint32_t head[] = {7};
  const std::uint32_t tail[] = {8, 9};
  // Set 1 alone contributes 3 and 0, placed between the head and the tail.
  EXPECT_EQ(save_flag_sets_collect(head, b, 1, 2, tail),
            (std::vector<std::uint32_t>{7, 3, 0, 8, 9}));
  // An empty range and a reversed one both add no words, and the head and tail still come through.
  EXPECT_EQ(save_flag_sets_collect(head, b, 2, 2, tail), (std::vector<std::uint32_t>{7, 8, 9}));
  EXPECT_EQ(save_flag_sets_collect(head, b, 3, 1, tail), (std::vector<std::uint32_t>{7, 8, 9}));
}

// ---- tie and RAM object helpers ----------------------------------------------------------------

TEST(LeagueTie, TiedHumans) {
  struct Case {
    std::vector<std::uint8_t> tie;
    std::uint8_t players;
    std::vector<std::uint8_t> want;
  };
  // Racers below the player count are the humans. They keep the order of the tie list, so {1, 0}
  // with two players stays {1, 0} and is not sorted.
  const Case cases[] = {
      {{3, 0, 5}, 1, {0}}, {{3, 0, 5}, 2, {0}}, {{1, 0}, 2, {1, 0}},
      {{1, 0}, 1, {0}},    {{4, 5}, 2, {}},     {{}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tie) + " players " + std::to_string(c.players));
    LeagueRecord r;
    r.race = 6;
    r.players = c.players;
    EXPECT_EQ(league_tied_humans(c.tie, r), c.want);
  }
}

TEST(RamObjects, EmptySlotsAreSkipped) {
  // Slots are written with the kit's layout and read with the game's. If the two differed, every
  // later comparison would be meaningless, so the test stops here.
  ASSERT_EQ(RAM_OBJECTS_ADDR, testkit::RAM_OBJECTS_ADDR);
  ASSERT_EQ(RAM_OBJECT_SIZE, testkit::RAM_OBJECT_SIZE);
  Bytes ram(testkit::RAM_IMAGE_SIZE, 0);
  std::vector<RamObjectRecord> want;
  for (std::uint32_t i = 0; i < 16; ++i) {
    // The empty slots get all their other fields filled like the rest, so the id alone must decide
    // that they are skipped.
    const bool empty = i == 2 || i == 7;
    const auto n = static_cast<std::uint8_t>(i);
    // Values differ by slot and by field, with negative and wide numbers among them, so a wrong
    // offset, width or sign shows up.
    const RamObjectRecord r{.x = -1000 - static_cast<std::int32_t>(i),
                            .y = 200 + static_cast<std::int32_t>(i),
                            .z = 0x12345600 + static_cast<std::int32_t>(i),
                            .w = -static_cast<std::int32_t>(i),
                            .id = empty ? RAM_OBJECT_EMPTY : static_cast<std::uint16_t>(0x100 + i),
                            .b26 = n,
                            .b27 = static_cast<std::uint8_t>(n + 1),
                            .b35 = static_cast<std::uint8_t>(n + 35),
                            .b36 = static_cast<std::uint8_t>(n + 36),
                            .b37 = static_cast<std::uint8_t>(n + 37)};
    testkit::put_ram_object(ram, i, {r.x, r.y, r.z, r.w}, r.id, {r.b26, r.b27},
                            {r.b35, r.b36, r.b37});
    if (!empty) want.push_back(r);
  }
  const sim::PsMem mem = sim::mem_new(std::move(ram), Bytes(sim::MEM_SCRATCH_SIZE, 0));
  const auto records = ram_object_records(mem, 0, 16);
  ASSERT_TRUE(records.has_value()) << records.error().text;
  EXPECT_EQ(records->size(), 14u);
  EXPECT_EQ(*records, want);

  const auto part = ram_object_records(mem, 6, 9);
  ASSERT_TRUE(part.has_value());
  // With slot 2 left out, slot 6 is the sixth record kept, want[5]. Slot 7 is empty and slot 9
  // lies outside the range.
  EXPECT_EQ(*part, (std::vector<RamObjectRecord>{want[5], want[6]}));  // slots 6 and 8
  // An empty range is a success with no records, not an error.
  EXPECT_EQ(ram_object_records(mem, 9, 9), std::vector<RamObjectRecord>{});

  // A slot this far on lies beyond the end of RAM. The failure is returned as an error naming the
  // address, and the program goes on.
  const auto far = ram_object_records(mem, 180000, 180001);
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error().text, "address 0x80864f64 is not RAM");
}

}  // namespace
}  // namespace league_test
}  // namespace gw::game
