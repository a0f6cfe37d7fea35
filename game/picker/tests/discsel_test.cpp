// Tests of the picker's picture: the font's glyph shapes, cell placement and the clipping of rows
// and columns outside the character grid.
#include "picker/discsel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gw::game {
namespace {

// Four bytes per pixel, rows from the top: (1, 1) starts at byte (480 + 1) * 4 = 1924. The
// coordinates are not checked, so callers must stay inside the picture. Alpha is left out and
// tested separately.
Rgb pixel(const std::vector<std::uint8_t>& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * PICKER_WIDTH + x) * 4;
  return {image[at], image[at + 1], image[at + 2]};
}

// The 6 x 9 cell at (left, top) as text: 'X' for `ink`, '.' for the background.
std::vector<std::string> cell_art(const std::vector<std::uint8_t>& image, int left, int top,
                                  Rgb ink) {
  std::vector<std::string> art;
  for (int y = 0; y < CELL_HEIGHT; ++y) {
    std::string line;
    for (int x = 0; x < CELL_WIDTH; ++x) {
      const Rgb c = pixel(image, left + x, top + y);
      // A '?' marks a colour that is neither ink nor background, so blended or wrongly coloured
      // pixels show up in the comparison.
      line += c == ink ? 'X' : c == COLOUR_BACKGROUND ? '.' : '?';
    }
    art.push_back(line);
  }
  return art;
}

// The glyph covers the left five columns and the upper seven rows of its cell; the blank column
// and two blank rows keep neighbours apart.
const std::vector<std::string> ART_A = {".XXX..", "X...X.", "X...X.", "X...X.", "XXXXX.",
                                        "X...X.", "X...X.", "......", "......"};
const std::vector<std::string> ART_QUESTION = {".XXX..", "X...X.", "....X.", "...X..", "..X...",
                                               "......", "..X...", "......", "......"};
const std::vector<std::string> ART_BLANK(9, "......");

TEST(DiscselRender, EmptyPictureIsOpaqueBackground) {
  const std::vector<std::uint8_t> image = discsel_render_lines({});
  ASSERT_EQ(image.size(), 480u * 270u * 4u);
  // Checked as bytes, alpha included, against the numbers of COLOUR_BACKGROUND.
  for (std::size_t i = 0; i < image.size(); i += 4) {
    ASSERT_EQ(image[i], 16);
    ASSERT_EQ(image[i + 1], 16);
    ASSERT_EQ(image[i + 2], 40);
    ASSERT_EQ(image[i + 3], 255);
  }
}

TEST(DiscselRender, GlyphsSitInTheirCellsInTheRowColour) {
  // The second row's letter stands in column 2, so its cell starts at x = 8 + 2 * 6 = 20 and y = 8
  // + 9 = 17.
  const std::vector<ScreenRow> rows = {{"A", COLOUR_HEADING}, {"  a", COLOUR_TYPED}};
  const std::vector<std::uint8_t> image = discsel_render_lines(rows);
  EXPECT_EQ(cell_art(image, 8, 8, COLOUR_HEADING), ART_A);
  // Row 1, column 2: lower case is drawn with the capital's glyph.
  EXPECT_EQ(cell_art(image, 8 + 12, 8 + 9, COLOUR_TYPED), ART_A);
  EXPECT_EQ(cell_art(image, 8, 8 + 9, COLOUR_TYPED), ART_BLANK);
  for (std::size_t i = 3; i < image.size(); i += 4) ASSERT_EQ(image[i], 255);
}

TEST(DiscselRender, CharactersWithoutAGlyphShowAQuestionMark) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The byte FF cannot occur in UTF-8, yet it has to take up a cell like a character and not be
  // skipped.
  const Case cases[] = {{"tilde", "~"},           {"backquote", "`"},  {"brace", "{"},
                        {"accented", "\xC3\xA9"}, {"control", "\x07"}, {"invalid", "\xFF"},
                        {"question", "?"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ScreenRow> rows = {{c.text, COLOUR_TEXT}};
    EXPECT_EQ(cell_art(discsel_render_lines(rows), 8, 8, COLOUR_TEXT), ART_QUESTION);
  }
}

TEST(DiscselRender, FontCoversSpaceToUnderscore) {
  // Begin and end come from two separate calls, which works because both return a view of the same
  // stored glyph.
  EXPECT_EQ(std::vector<std::uint8_t>(discsel_glyph(U' ').begin(), discsel_glyph(U' ').end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(discsel_glyph(U'_').begin(), discsel_glyph(U'_').end()),
            (std::vector<std::uint8_t>{0x40, 0x40, 0x40, 0x40, 0x40}));
  EXPECT_EQ(std::vector<std::uint8_t>(discsel_glyph(U'0').begin(), discsel_glyph(U'0').end()),
            (std::vector<std::uint8_t>{0x3E, 0x51, 0x49, 0x45, 0x3E}));
  // Comparing addresses shows that the glyph is shared, not just equal in shape. 0x60 is the first
  // code past the font's range.
  EXPECT_EQ(discsel_glyph(U'z').data(), discsel_glyph(U'Z').data());
  EXPECT_EQ(discsel_glyph(0x60).data(), discsel_glyph(U'?').data());
}

TEST(DiscselRender, RowsAndColumnsOutsideTheGridAreNotDrawn) {
  // 80 '#' in each of 31 rows: column 77 would start at x = 470, row 29 at y = 269.
  const std::vector<ScreenRow> rows(31, ScreenRow{std::string(80, '#'), COLOUR_MESSAGE});
  const std::vector<std::uint8_t> image = discsel_render_lines(rows);
  // x = 465 and y = 260 lie in the last column and row that are drawn, so the clipping does not
  // take one too many.
  EXPECT_EQ(pixel(image, 8 + 76 * 6 + 1, 8 + 28 * 9), COLOUR_MESSAGE);  // last cell is drawn
  for (int y = 0; y < PICKER_HEIGHT; ++y)
    for (int x = 470; x < PICKER_WIDTH; ++x) ASSERT_EQ(pixel(image, x, y), COLOUR_BACKGROUND);
  // Row 29 would put its top pixels on this last line, and row 30 would start at y = 278, below
  // the picture and past the end of its bytes.
  for (int x = 0; x < PICKER_WIDTH; ++x) ASSERT_EQ(pixel(image, x, 269), COLOUR_BACKGROUND);
}

}  // namespace
}  // namespace gw::game
