// libs/sim/tests/gallery_test.cpp: the character gallery's cursor, shows, poses, cell value and
// kart records on the test kit's executable and on hand-made states.
#include "sim/gallery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "sim/save.hpp"
#include "testkit/exe.hpp"
#include "testkit/move_tables.hpp"

namespace gw::sim {
namespace gallery_test {
namespace {

// Long enough for the longest run below: 25 bytes for gallery_new, then 20 ticks of 100 bytes
// each, 2025 in all.
constexpr std::uint32_t STREAM_LEN = 4096;
// One bit per character, at the bit number of the character; a set bit means unlocked.
constexpr std::uint32_t ALL_UNLOCKED = 0xFFFFFFFF;

struct Fixture {
  SimSession session;
  std::uint32_t stream = 0;  // a zeroed run of bytes the tests fill as the random stream
  Fixture() {
    testkit::ExeBuilder b;
    b.standard_tables();
    testkit::put_special_tables(b);
    // Bytes the kit left unwritten get distinct values, 0xC0 to 0xD1, so that EntryRecordLayout
    // notices a byte copied to the wrong place.
    for (std::uint32_t i = 0; i < 18; ++i)
      if (!b.written(GALLERY_RECORD_BYTES_ADDR + i))
        b.put_u8(GALLERY_RECORD_BYTES_ADDR + i, static_cast<std::uint8_t>(0xC0 + i));
    // The stream has to be allocated before build() turns the builder's contents into the image.
    // The tables come last because they are read from the parsed executable.
    stream = b.alloc(STREAM_LEN);
    session.world.exe = exe_text_from_psx(b.build()).value();
    session.world.tables = world_tables(session.world.exe);
  }
};

// Built once, on first use, and handed out const. Tests that change something work on the copy of
// the session that fresh() returns.
const Fixture& fx() {
  static const Fixture f;
  return f;
}

// A session whose race reads the random stream from its start, 2 VBlanks a tick.
SimSession fresh() {
  SimSession s = fx().session;
  s.race.rand_cursor = fx().stream;
  s.race.vblanks = 2;
  return s;
}

// The offset counts from the start of the stream, not from the cursor. gallery_new has already
// used 25 bytes by the time a test calls gallery_input, so draws meant for that step go at offset
// 25. The address becomes an index by subtracting the text's base, and at() throws if it falls
// outside.
void put_stream(SimSession& s, std::uint32_t offset, std::initializer_list<std::uint8_t> bytes) {
  std::uint32_t at = fx().stream + offset - s.world.exe.base;
  for (std::uint8_t v : bytes) s.world.exe.bytes.at(at++) = v;
}

std::uint8_t grid(const SimSession& s, std::uint32_t cell) {
  return exe_u8(s.world.exe, GALLERY_GRID_ADDR + cell);
}

// The cell that shows `character` (the kit's grid holds each character once).
std::uint32_t cell_of(const SimSession& s, std::uint8_t character) {
  for (std::uint32_t c = 0; c < GALLERY_CELLS; ++c)
    if (grid(s, c) == character) return c;
  ADD_FAILURE() << "character " << int(character) << " not on the wall";
  return 0;
}

// Cells are numbered row by row, five to a row: cell 13 is row 2, column 3. Setting last_column as
// well keeps the next input step from reporting the jump as a column change.
void put_cursor(GalleryScene& g, std::uint32_t cell) {
  g.row = static_cast<std::uint8_t>(cell / 5);
  g.column = static_cast<std::uint8_t>(cell % 5);
  g.last_column = g.column;
}

// Little-endian. The top byte is widened to unsigned before the shift, since a byte of 0x80 or
// more shifted by 24 doesn't fit a signed int.
std::int32_t rd32(const std::vector<std::uint8_t>& r, std::size_t at) {
  return static_cast<std::int32_t>(r.at(at) | (r.at(at + 1) << 8) | (r.at(at + 2) << 16) |
                                   (static_cast<std::uint32_t>(r.at(at + 3)) << 24));
}
// The cast to 16 bits restores the sign: bytes FF FF read as -1, not 65535.
std::int16_t rd16(const std::vector<std::uint8_t>& r, std::size_t at) {
  return static_cast<std::int16_t>(r.at(at) | (r.at(at + 1) << 8));
}
Matrix3 rd_matrix(const std::vector<std::uint8_t>& r, std::size_t at) {
  Matrix3 m{};
  for (std::size_t k = 0; k < 9; ++k) m[k] = rd16(r, at + 2 * k);
  return m;
}

// Matrix entries have 12 fraction bits, so 4096 stands for 1.
constexpr Matrix3 IDENTITY{4096, 0, 0, 0, 4096, 0, 0, 0, 4096};

TEST(Gallery, NewPlacesTheWallAndClampsTheSavedCursor) {
  SimSession s = fresh();
  std::initializer_list<std::uint8_t> bytes = {5, 200, 0, 255};
  put_stream(s, 0, bytes);
  // Row 7 and column 9 are past the 5 by 5 wall and both clamp to 4. Each of the 25 entries takes
  // one stream byte for its pose timer, 60 plus the byte: 5 gives 65 and 255 gives 315.
  const GalleryScene g = gallery_new(s.race, s, 7, 9);
  EXPECT_EQ(s.race.rand_cursor, fx().stream + 25);
  EXPECT_EQ(g.row, 4);
  EXPECT_EQ(g.column, 4);
  EXPECT_EQ(g.last_column, 4);
  EXPECT_EQ(g.last_shown, 255);
  EXPECT_EQ(g.show_timer, 60);
  EXPECT_EQ(g.idle, 0);
  EXPECT_EQ(g.entries[0].pose_timer, 65);
  EXPECT_EQ(g.entries[1].pose_timer, 260);
  EXPECT_EQ(g.entries[2].pose_timer, 60);
  EXPECT_EQ(g.entries[3].pose_timer, 315);
  EXPECT_EQ(g.entries[0].pos, (Point3{1600000, -24000, -29376}));
  // Entry 13 is row 2, column 3. Columns lie 19200 apart in x and rows 24000 apart in y, counted
  // from entry 0.
  EXPECT_EQ(g.entries[13].pos, (Point3{1600000 + 3 * 19200, -24000 + 2 * 24000, -29376}));
  EXPECT_EQ(g.entries[24].pos, (Point3{1600000 + 4 * 19200, 72000, -29376}));
  EXPECT_EQ(g.entries[7].pose, 0);
  EXPECT_EQ(g.entries[7].springs, SpringBlock{});
}

TEST(Gallery, CursorComesFromAndGoesBackToTheSaveBytes) {
  SaveBlock save;
  save.bytes[SAVE_GALLERY_CURSOR] = 2;
  save.bytes[SAVE_GALLERY_CURSOR + 1] = 3;
  SimSession s = fresh();
  GalleryScene g =
      gallery_new(s.race, s, save.bytes[SAVE_GALLERY_CURSOR], save.bytes[SAVE_GALLERY_CURSOR + 1]);
  EXPECT_EQ(g.row, 2);
  EXPECT_EQ(g.column, 3);
  // The driver moves the cursor; the input step keeps the column on the wall.
  g.row = 1;
  g.column = 6;
  // The three flags are select, back and busy, followed by the unlock mask. Column 6 clamps to 4,
  // which differs from the last column, 3, so a change is reported.
  const GalleryInput in = gallery_input(g, s.race, s, false, false, true, 0);
  EXPECT_TRUE(in.column_changed);
  EXPECT_EQ(g.column, 4);
  save.bytes[SAVE_GALLERY_CURSOR] = g.row;
  save.bytes[SAVE_GALLERY_CURSOR + 1] = g.column;
  EXPECT_EQ(save.bytes[510], 1);
  EXPECT_EQ(save.bytes[511], 4);
  // A step left from column 0 is column -1: back on the wall's first column, no change.
  g.column = 0;
  // This step records column 0 as the last column. Without it the next one would compare against 4
  // and report a change.
  gallery_input(g, s.race, s, false, false, true, 0);
  // The column is an unsigned byte, so -1 is stored as 255. The input step has to treat it as
  // negative and go to 0, not clamp it to 4 like the 6 above.
  g.column = static_cast<std::uint8_t>(-1);
  EXPECT_FALSE(gallery_input(g, s.race, s, false, false, true, 0).column_changed);
  EXPECT_EQ(g.column, 0);
}

TEST(Gallery, BackLeavesWithoutTouchingTheColumn) {
  SimSession s = fresh();
  GalleryScene g = gallery_new(s.race, s, 0, 2);
  g.column = 9;
  g.idle = 500;
  const std::int32_t timer = g.show_timer;
  const GalleryInput in = gallery_input(g, s.race, s, false, true, false, ALL_UNLOCKED);
  // Back returns before the column is clamped or compared and before the show timer runs, so
  // column 9 stays as it is. Only the idle count is cleared.
  EXPECT_EQ(in, (GalleryInput{.leave = true}));
  EXPECT_EQ(g.column, 9);
  EXPECT_EQ(g.last_column, 2);
  EXPECT_EQ(g.idle, 0);
  EXPECT_EQ(g.show_timer, timer);
}

TEST(Gallery, IdleForThirtySecondsLeaves) {
  SimSession s = fresh();
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  // The limit is checked before the tick's 2 VBlanks are added. 1799 is still below 30 seconds,
  // 1800 VBlanks at 60 a second, so this step stays and counts to 1801; the next one leaves and
  // changes nothing in the scene.
  g.idle = 1799;
  EXPECT_FALSE(gallery_input(g, s.race, s, false, false, true, 0).leave);
  EXPECT_EQ(g.idle, 1801);
  const GalleryScene before = g;
  EXPECT_EQ(gallery_input(g, s.race, s, false, false, true, 0), (GalleryInput{.leave = true}));
  EXPECT_EQ(g, before);
  // A select press keeps the gallery open and restarts the count.
  EXPECT_FALSE(gallery_input(g, s.race, s, true, false, true, 0).leave);
  // Select clears the count, then the same step adds its 2 VBlanks.
  EXPECT_EQ(g.idle, 2);
}

TEST(Gallery, SelectReportsTheCharacterAndItsLock) {
  SimSession s = fresh();
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  const std::uint32_t cell = cell_of(s, 4);
  put_cursor(g, cell);
  // The mask locks character 4 alone. The character is still reported, so the caller can tell a
  // locked choice from no choice.
  GalleryInput in = gallery_input(g, s.race, s, true, false, false, ~(1u << 4));
  EXPECT_FALSE(in.select_unlocked);
  EXPECT_EQ(in.selected_character, 4);
  EXPECT_FALSE(in.show);
  in = gallery_input(g, s.race, s, true, false, false, 1u << 4);
  EXPECT_TRUE(in.select_unlocked);
  EXPECT_EQ(in.selected_character, 4);
  EXPECT_FALSE(in.show);  // character 4 has no show of its own on select
}

TEST(Gallery, SelectStartsTheSpecialShowsAtOnce) {
  struct Case {
    std::uint8_t character;
    std::uint16_t code;
  };
  // The low byte of the code is the character, 0x0D being 13, and the high byte is the variant. On
  // select 13 takes variant 1 while 14 and 23 take variant 0, the reverse of their idle shows.
  for (const Case c : {Case{13, 0x010D}, Case{14, 0x000E}, Case{23, 0x0017}}) {
    SCOPED_TRACE(int(c.character));
    SimSession s = fresh();
    GalleryScene g = gallery_new(s.race, s, 0, 0);
    put_cursor(g, cell_of(s, c.character));
    g.last_shown = c.character;  // no bar on a show chosen by select
    g.show_timer = 17;
    const GalleryInput in = gallery_input(g, s.race, s, true, false, false, ALL_UNLOCKED);
    EXPECT_TRUE(in.show);
    EXPECT_EQ(in.show_code, c.code);
    EXPECT_EQ(g.show_timer, 60 - 2);  // set by the show, then run down in the same step
    EXPECT_EQ(g.last_shown, c.character);
    // Busy: the select is reported, but nothing is shown.
    const GalleryInput busy = gallery_input(g, s.race, s, true, false, true, ALL_UNLOCKED);
    EXPECT_FALSE(busy.show);
    EXPECT_TRUE(busy.select_unlocked);
  }
}

TEST(Gallery, IdleShowDrawsItsVariantAndNeverRepeats) {
  SimSession s = fresh();
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  put_cursor(g, cell_of(s, 4));
  put_stream(s, 25, {0x80, 0x7F});
  // One step of 2 VBlanks brings the timer to 0, but the show has to wait for a later step. By
  // then idle is 62, past the 60 that isn't enough yet.
  g.show_timer = 2;
  g.idle = 60;  // not yet idle long enough
  EXPECT_FALSE(gallery_input(g, s.race, s, false, false, false, ALL_UNLOCKED).show);
  EXPECT_EQ(g.show_timer, 0);
  EXPECT_EQ(g.idle, 62);
  GalleryInput in = gallery_input(g, s.race, s, false, false, false, ALL_UNLOCKED);
  EXPECT_TRUE(in.show);
  // The byte at offset 25 is 0x80; its set bit 7 becomes variant 1, giving 0x0104. The next byte,
  // 0x7F, gives variant 0.
  EXPECT_EQ(in.show_code, 0x0104);
  EXPECT_EQ(s.race.rand_cursor, fx().stream + 26);
  EXPECT_EQ(g.last_shown, 4);
  // A show started by idling leaves the full 60, because the timer isn't run down in that step. A
  // show started by select ends its step at 58.
  EXPECT_EQ(g.show_timer, 60);
  g.show_timer = 0;
  EXPECT_FALSE(gallery_input(g, s.race, s, false, false, false, ALL_UNLOCKED).show);
  // The repeat is turned down before a variant is drawn, so no random byte is spent on it.
  EXPECT_EQ(s.race.rand_cursor, fx().stream + 26);
  // Another character shows with the next byte's bit 7 clear.
  put_cursor(g, cell_of(s, 5));
  in = gallery_input(g, s.race, s, false, false, false, ALL_UNLOCKED);
  EXPECT_EQ(in.show_code, 0x0005);
  // A locked character never shows.
  put_cursor(g, cell_of(s, 6));
  g.show_timer = 0;
  EXPECT_FALSE(gallery_input(g, s.race, s, false, false, false, ALL_UNLOCKED & ~(1u << 6)).show);
}

// These three have a fixed variant when idling. Idle starts at 61, just past the limit, so the
// first step shows.
TEST(Gallery, IdleShowVariantsOfTheSpecialCharacters) {
  struct Case {
    std::uint8_t character;
    std::uint16_t code;
  };
  for (const Case c : {Case{13, 0x000D}, Case{14, 0x010E}, Case{23, 0x0117}}) {
    SCOPED_TRACE(int(c.character));
    SimSession s = fresh();
    GalleryScene g = gallery_new(s.race, s, 0, 0);
    put_cursor(g, cell_of(s, c.character));
    g.show_timer = 0;
    g.idle = 61;
    const GalleryInput in = gallery_input(g, s.race, s, false, false, false, ALL_UNLOCKED);
    EXPECT_TRUE(in.show);
    EXPECT_EQ(in.show_code, c.code);
    EXPECT_EQ(s.race.rand_cursor, fx().stream + 25);  // no byte drawn
  }
}

TEST(Gallery, BusyHoldsTheShowTimerButIdleGrows) {
  SimSession s = fresh();
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  put_cursor(g, cell_of(s, 4));
  g.show_timer = 0;
  g.idle = 100;
  const GalleryInput in = gallery_input(g, s.race, s, false, false, true, ALL_UNLOCKED);
  EXPECT_FALSE(in.show);
  EXPECT_EQ(g.idle, 102);
  g.show_timer = 30;
  gallery_input(g, s.race, s, false, false, true, ALL_UNLOCKED);
  // While busy the timer stands still, and the first step that isn't busy takes off 2. Idle went
  // from 100 to 102 even while busy, so the way out by idling still works.
  EXPECT_EQ(g.show_timer, 30);
  gallery_input(g, s.race, s, false, false, false, ALL_UNLOCKED);
  EXPECT_EQ(g.show_timer, 28);
}

TEST(Gallery, CursorOffTheWallSelectsNothing) {
  SimSession s = fresh();
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  // Row 5 is one below the last row. Unlike the column, it isn't pulled back by the input step, so
  // the cursor points at no cell.
  g.row = 5;
  const GalleryInput in = gallery_input(g, s.race, s, true, false, false, ALL_UNLOCKED);
  EXPECT_FALSE(in.select_unlocked);
  EXPECT_FALSE(in.show);
  // Row 4 is still within one row of the cursor.
  const auto models = gallery_select(g, s, ALL_UNLOCKED);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].cell, 20u);
  EXPECT_EQ(models[1].cell, 21u);
}

// Entries wait in poses; only `ready` takes a new pose this tick.
GalleryScene one_ready(SimSession& s, std::uint32_t ready) {
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  for (auto& e : g.entries) e.pose_timer = 1000;
  g.entries[ready].pose_timer = 2;
  s.race.rand_cursor = fx().stream + 100;
  return g;
}

TEST(Gallery, PosesKeepToTheirColumnAndDiscardRepeats) {
  struct Case {
    std::uint32_t cell;
    std::uint8_t pose_before;
    std::initializer_list<std::uint8_t> draws;
    std::uint8_t pose;
  };
  // The body springs read 2 bytes a VBlank per entry: 4 per entry before the ready one.
  const Case cases[] = {
      {0, 0, {200, 0, 85, 130, 9}, 1},  // column 0: 2 refused, 0 repeats, 85 is pose 0 again
      {4, 0, {100, 171, 172, 9}, 2},    // column 4: 1 refused
      {2, 1, {86, 171, 0, 9}, 0},       // a repeat costs its byte
      {12, 2, {255, 172, 86, 9}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    SimSession s = fresh();
    GalleryScene g = one_ready(s, c.cell);
    g.entries[c.cell].pose = c.pose_before;
    // Entries are ticked in cell order, so the spring bytes of those before the ready one come
    // first. For cell 4 that is 16 zeros ahead of the draws.
    std::vector<std::uint8_t> stream(4 * c.cell, 0);
    stream.insert(stream.end(), c.draws);
    for (std::uint32_t k = 0; k < stream.size(); ++k) put_stream(s, 100 + k, {stream[k]});
    gallery_tick(g, s.race, s);
    EXPECT_EQ(g.entries[c.cell].pose, c.pose);
    EXPECT_EQ(g.entries[c.cell].pose_timer, 69);
    EXPECT_EQ(g.entries[(c.cell + 1) % 25].pose_timer, 998);
    // The ready entry takes its pose and timer bytes before its own spring bytes, hence 25 - cell
    // entries still to feed. Every case comes to 100 spring bytes plus its draws.
    EXPECT_EQ(s.race.rand_cursor, fx().stream + 100 + stream.size() + 4 * (25 - c.cell));
  }
}

TEST(Gallery, TurnedPosesSwingTheYawDisplay) {
  SimSession s = fresh();
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  // The 20 ticks take only 40 VBlanks off these timers, so the poses set by hand stay for the
  // whole test.
  for (auto& e : g.entries) e.pose_timer = 30000;
  g.entries[1].pose = 1;
  g.entries[3].pose = 2;
  for (int t = 0; t < 20; ++t) gallery_tick(g, s.race, s);
  // Pose 1 swings the yaw to the negative side and pose 2 to the positive. The springs are still
  // moving, so only the direction and a minimum size are checked; pose 0 stays at exactly 0.
  EXPECT_LT(g.entries[1].display[3], -50);
  EXPECT_GT(g.entries[3].display[3], 50);
  EXPECT_EQ(g.entries[0].display[3], 0);
}

TEST(Gallery, SelectListsTheCharacterCellsAroundTheCursor) {
  SimSession s = fresh();
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  struct Case {
    std::uint8_t row, column;
    std::vector<std::uint32_t> cells;
  };
  // The block is one row and one column each way, cut off at the edges and listed in cell order: 9
  // cells from the middle, 4 from a corner.
  const Case cases[] = {
      {0, 0, {0, 1, 5, 6}},
      {2, 2, {6, 7, 8, 11, 12, 13, 16, 17, 18}},
      {4, 4, {18, 19, 23, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.row, c.column));
    g.row = c.row;
    g.column = c.column;
    // Only the first listed character is unlocked. Locked ones are still listed, but their record
    // has scale 0 instead of 4096.
    const auto models = gallery_select(g, s, 1u << grid(s, c.cells[0]));
    ASSERT_EQ(models.size(), c.cells.size());
    for (std::size_t k = 0; k < models.size(); ++k) {
      EXPECT_EQ(models[k].cell, c.cells[k]);
      EXPECT_EQ(models[k].character, grid(s, c.cells[k]));
      EXPECT_EQ(models[k].record.at(1189), models[k].character);
      EXPECT_EQ(rd16(models[k].record, 1044), k == 0 ? 4096 : 0);
    }
  }
}

TEST(Gallery, EmptyCellsHaveNoModel) {
  SimSession s = fresh();
  // Cell 1 no longer holds a character. Of the block 0, 1, 5, 6 around the corner three models
  // remain, so the second one is cell 5.
  s.world.exe.bytes.at(GALLERY_GRID_ADDR + 1 - s.world.exe.base) = 0x80;
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  const auto models = gallery_select(g, s, ALL_UNLOCKED);
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[1].cell, 5u);
  g.column = 1;
  // The measure of 7 must not show up: an empty cell has value 0 and still reports its row and
  // column.
  EXPECT_EQ(gallery_cell(g, s, true, [](std::uint8_t) { return 7; }),
            (GalleryCell{0, 0, 1, false}));
}

TEST(Gallery, EntryRecordLayout) {
  const SimSession& s = fx().session;
  GalleryEntry e;
  e.pos = {1619200, 24000, -29376};
  e.display = {2048, 0, 0, 0, 0};  // a quarter turn about x in the body matrix
  const auto r = gallery_entry_model(s, e, 9, true);
  ASSERT_EQ(r.size(), RECORD_SIZE);
  // The position is stored twice: packed at offset 0, and from 816 with 8 bytes per coordinate.
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(rd32(r, 4 * k), e.pos[k]);
    EXPECT_EQ(rd32(r, 816 + 8 * k), e.pos[k]);
  }
  EXPECT_EQ(rd16(r, 18), 0x4000);
  EXPECT_EQ(rd_matrix(r, 460), (Matrix3{4096, 0, 0, 0, 0, -4096, 0, 4096, 0}));
  EXPECT_EQ(rd_matrix(r, 668), IDENTITY);
  for (std::uint32_t k = 0; k < 18; ++k)
    EXPECT_EQ(r.at(686 + k), exe_u8(s.world.exe, GALLERY_RECORD_BYTES_ADDR + k));
  for (std::size_t at : {1044, 1046, 1048, 1050, 1052, 1054}) EXPECT_EQ(rd16(r, at), 4096);
  // The five display values go in unchanged from 1108, two bytes each, apart from the matrices
  // made from them.
  EXPECT_EQ(rd16(r, 1108), 2048);
  EXPECT_EQ(r.at(1188), 255);
  EXPECT_EQ(r.at(1201), 255);
  EXPECT_EQ(r.at(1189), 9);
  EXPECT_EQ(r.at(1202), 9);
  // Everything else stays zero.
  std::vector<std::uint8_t> rest = r;
  // Half-open ranges of the fields checked or known above. They are blanked in a copy, and the
  // rest must equal a zeroed record, so a write at a wrong offset fails the test. 668 to 704
  // covers both the head matrix and the 18 bytes after it.
  const std::pair<std::size_t, std::size_t> written[] = {
      {0, 12},    {18, 20},     {460, 478},   {668, 704},   {816, 820},  {824, 828},
      {832, 836}, {1044, 1056}, {1108, 1118}, {1188, 1190}, {1201, 1203}};
  for (auto [from, to] : written)
    for (std::size_t k = from; k < to; ++k) rest.at(k) = 0;
  EXPECT_EQ(rest, std::vector<std::uint8_t>(RECORD_SIZE, 0));
}

TEST(Gallery, LockedCharactersGetZeroScale) {
  const SimSession& s = fx().session;
  const auto r = gallery_entry_model(s, GalleryEntry{}, 3, false);
  for (std::size_t at : {1044, 1046, 1048, 1050, 1052, 1054}) EXPECT_EQ(rd16(r, at), 0);
  // A lock affects the scale only; the matrices are still filled in.
  EXPECT_EQ(rd_matrix(r, 460), IDENTITY);
}

TEST(Gallery, TwoCharactersTurnTheirHeadHalfAsFar) {
  const SimSession& s = fx().session;
  GalleryEntry e;
  e.display = {0, 0, 100, -700, 300};
  GalleryEntry half = e;
  // Characters 14 and 32 given -700 must match character 1 given -350.
  half.display[3] = -350;
  for (std::uint8_t c : {14, 32}) {
    SCOPED_TRACE(int(c));
    EXPECT_EQ(rd_matrix(gallery_entry_model(s, e, c, true), 668),
              rd_matrix(gallery_entry_model(s, half, 1, true), 668));
  }
  // Character 1 itself isn't halved. This also proves that the two displays give different
  // matrices, without which the comparisons above would mean nothing.
  EXPECT_NE(rd_matrix(gallery_entry_model(s, e, 1, true), 668),
            rd_matrix(gallery_entry_model(s, half, 1, true), 668));
}

TEST(Gallery, MatrixProductSaturates) {
  const Matrix3 m{-32768, 32767, 5, 0, 1, 0, 0, 0, 1};
  // Both 16-bit extremes must pass through unchanged; clamping starts only beyond them.
  EXPECT_EQ(fixed_matrix_mul(IDENTITY, m), m);
  const Matrix3 big{32767, 32767, 0, 0, 4096, 0, 0, 0, 4096};
  const Matrix3 p = fixed_matrix_mul(big, big);
  // 32767 * 32767 shifted down by 12 is 262128, far past 16 bits, so the entry stops at 32767.
  EXPECT_EQ(p[0], 32767);
  EXPECT_EQ(p[1], 32767);
  const Matrix3 neg{-8, 0, 0, 0, 4096, 0, 0, 0, 4096};
  EXPECT_EQ(fixed_matrix_mul(neg, IDENTITY)[0], -8);
  EXPECT_EQ(
      fixed_matrix_mul(Matrix3{-1, 0, 0, 0, 0, 0, 0, 0, 0}, Matrix3{1, 0, 0, 0, 0, 0, 0, 0, 0})[0],
      -1);  // shifted toward minus infinity
}

TEST(Gallery, CellValueHalvesTheWordAndTheMeasure) {
  SimSession s = fresh();
  GalleryScene g = gallery_new(s.race, s, 1, 3);
  const std::uint8_t ch = grid(s, 8);
  // Each character has 4 bytes in this table, and the value is a signed 16-bit number at their
  // start.
  const std::int32_t word = exe_i16(s.world.exe, GALLERY_CELL_WORD_ADDR + 4u * ch);
  std::uint8_t asked = 255;
  const GalleryCell c = gallery_cell(g, s, true, [&](std::uint8_t x) {
    asked = x;
    return -101;
  });
  EXPECT_EQ(asked, ch);
  // Row 1, column 3 is cell 8. The value is the word minus the measure, halved, and subtracting
  // -101 adds 101.
  EXPECT_EQ(c, (GalleryCell{static_cast<std::uint32_t>((word + 101) / 2), 1, 3, false}));
  g.last_shown = ch;
  EXPECT_TRUE(gallery_cell(g, s, true, [](std::uint8_t) { return 0; }).shown);
  // The mark needs both the flag and a last shown character equal to the one in the cell.
  EXPECT_FALSE(gallery_cell(g, s, false, [](std::uint8_t) { return 0; }).shown);
  // The input step hasn't run, so column 7 is still off the wall. The value is 0 and the column is
  // reported without clamping.
  g.column = 7;
  EXPECT_EQ(gallery_cell(g, s, true, [](std::uint8_t) { return 0; }),
            (GalleryCell{0, 1, 7, false}));
}

TEST(Gallery, CellValueOfANegativeSumTruncatesTowardZero) {
  SimSession s = fresh();
  const std::uint32_t word_at = GALLERY_CELL_WORD_ADDR + 4u * grid(s, 0) - s.world.exe.base;
  s.world.exe.bytes.at(word_at) = 0x9B;  // -101
  s.world.exe.bytes.at(word_at + 1) = 0xFF;
  GalleryScene g = gallery_new(s.race, s, 0, 0);
  // -101 / 2 is -50.5 and becomes -50; a right shift would give -51.
  EXPECT_EQ(gallery_cell(g, s, false, [](std::uint8_t) { return 0; }).value,
            static_cast<std::uint32_t>(-50));
}

TEST(Gallery, VehiclesStartWithTheOwnOneAndSkipNone) {
  SimSession s = fresh();
  const std::uint8_t own = exe_u8(s.world.exe, GALLERY_OWN_VEHICLE_ADDR + 20u * 6);
  // 0xFF marks an empty slot. The 12 in the last slot shows that gaps don't end the scan, which
  // has to cover all 25.
  const std::uint8_t offered[25] = {3,    0xFF, own,  9,    4,    0xFF, 11,   0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12};
  for (std::uint32_t k = 0; k < 25; ++k)
    s.world.exe.bytes.at(GALLERY_VEHICLES_ADDR + k - s.world.exe.base) = offered[k];
  std::vector<std::uint8_t> asked;
  // The own vehicle comes first without being asked about, and its second mention in the list is
  // skipped. The callback turns down 9, which is therefore asked about but not listed.
  const auto list = gallery_character_vehicles(s, 6, [&](std::uint8_t v) {
    asked.push_back(v);
    return v != 9;
  });
  std::vector<std::uint8_t> expect_asked = {3, 9, 4, 11, 12};
  std::vector<std::uint8_t> expect_list = {own, 3, 4, 11, 12};
  // The kit's own vehicle might equal one of the numbers above, so it is taken out of the expected
  // lists. The search in expect_list starts after the first element to keep the leading one.
  expect_asked.erase(std::remove(expect_asked.begin(), expect_asked.end(), own),
                     expect_asked.end());
  expect_list.erase(std::remove(expect_list.begin() + 1, expect_list.end(), own),
                    expect_list.end());
  EXPECT_EQ(asked, expect_asked);
  EXPECT_EQ(list, expect_list);
}

TEST(Gallery, TableCursorPastTheTextFaultsTheTick) {
  SimSession s = fresh();
  const std::uint32_t end = s.world.exe.base + static_cast<std::uint32_t>(s.world.exe.bytes.size());
  // gallery_new needs 25 bytes and only three are left, so the fourth read, at the end address
  // itself, faults.
  s.race.rand_cursor = end - 3;
  try {
    gallery_new(s.race, s, 0, 0);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, fmt::format("address {:08X} outside ZQVX_518.26 text", end));
  }
}

TEST(Gallery, PoseDrawsThatNeverChangeRunOffTheText) {
  SimSession s = fresh();
  GalleryScene g = one_ready(s, 0);
  const std::uint32_t end = s.world.exe.base + static_cast<std::uint32_t>(s.world.exe.bytes.size());
  // Each 200 means pose 2, which column 0 refuses. All six bytes are used up and the seventh read
  // faults, so the redraw loop is ended by the end of the text and not by a limit of its own.
  for (std::uint32_t k = 1; k <= 6; ++k) s.world.exe.bytes.at(s.world.exe.bytes.size() - k) = 200;
  s.race.rand_cursor = end - 6;  // column 0 refuses pose 2 and the entry already faces forward
  g.entries[0].pose = 0;
  try {
    gallery_tick(g, s.race, s);
    FAIL() << "no fault";
  } catch (const base::TickFault& f) {
    EXPECT_EQ(f.text, fmt::format("address {:08X} outside ZQVX_518.26 text", end));
  }
}

}  // namespace
}  // namespace gallery_test
}  // namespace gw::sim
