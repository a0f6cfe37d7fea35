/*
 * Pins down the exact results of the text helpers, largely through tables of inputs and expected
 * texts. The float tables put display and debug forms side by side, since they differ only in the
 * trailing ".0" and the use of an exponent. The UTF-8 cases count replacement characters, and the
 * parsing cases list texts that must be refused as well as those accepted.
 */
#include "base/text.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace gw::base {
namespace {

TEST(FloatText, DisplayAndDebugForms) {
  struct Case { double v; const char* display; const char* debug; };
  const Case cases[] = {
      {4096.0, "4096", "4096.0"},
      {-0.0, "-0", "-0.0"},
      {0.1, "0.1", "0.1"},
      {1.5e-5, "0.000015", "1.5e-5"},
      {1e16, "10000000000000000", "1e16"},
      {123456.789, "123456.789", "123456.789"},
      {NAN, "NaN", "NaN"},
      {INFINITY, "inf", "inf"},
      {-INFINITY, "-inf", "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(float_display(c.v), c.display);
    EXPECT_EQ(float_debug(c.v), c.debug);
  }
  // The float overloads must not widen first: 0.1f as a double would print as 0.10000000149011612.
  EXPECT_EQ(float_display(0.1f), "0.1");
  EXPECT_EQ(float_debug(1.0f / 3.0f), "0.33333334");
}

TEST(FloatText, FixedDecimals) {
  struct Case {
    double v;
    int decimals;
    const char* text;
  };
  // 0.25 is exact in binary, so it is a true tie and goes to the even digit, giving 0.2. NaN loses
  // its sign, while zero and infinity keep theirs.
  const Case cases[] = {
      {60.0999, 1, "60.1"}, {-0.0, 1, "-0.0"},      {NAN, 1, "NaN"},         {-NAN, 2, "NaN"},
      {INFINITY, 2, "inf"}, {-INFINITY, 1, "-inf"}, {16.666666, 2, "16.67"}, {0.25, 1, "0.2"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_fixed(c.v, c.decimals), c.text);
}

TEST(DebugStr, QuotesAndEscapes) {
  EXPECT_EQ(debug_str("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(debug_str("x\\y\n\t\r"), "\"x\\\\y\\n\\t\\r\"");
  // The length is passed because the text starts with a NUL, which would otherwise end it at once.
  EXPECT_EQ(debug_str(std::string_view("\0\x1b", 2)), "\"\\0\\u{1b}\"");
  EXPECT_EQ(debug_str("é'"), "\"é'\"");
  EXPECT_EQ(debug_option(std::optional<std::string>("3")), "Some(3)");
  EXPECT_EQ(debug_option(std::nullopt), "None");
}

TEST(Utf8Lossy, ReplacesMaximalSubparts) {
  // The Unicode examples: F0 80 80 gives three replacements, F1 80 80 one (a truncated
  // sequence), E1 80 followed by ASCII one.
  EXPECT_EQ(utf8_lossy(std::string_view("\xF0\x80\x80")), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8_lossy(std::string_view("\xF1\x80\x80" "a")), "\uFFFDa");
  EXPECT_EQ(utf8_lossy(std::string_view("\xE1\x80" "b")), "\uFFFDb");
  // ED A0 80 would encode a surrogate. A0 is not allowed after ED, so each of the three bytes is
  // replaced separately.
  EXPECT_EQ(utf8_lossy(std::string_view("\xED\xA0\x80")), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8_lossy(std::string_view("ok \xC3\xA9")), "ok é");
  // C0 AF is an overlong form of "/", which UTF-8 forbids.
  EXPECT_FALSE(utf8_valid("\xC0\xAF"));
  EXPECT_TRUE(utf8_valid("\xEF\xBF\xBD"));
  const std::uint8_t l1[] = {0x41, 0xE9, 0xFF};
  EXPECT_EQ(latin1(l1), "Aéÿ");
}

TEST(TextRules, TrimAndLines) {
  EXPECT_EQ(trim("\u3000 a b\t\u00A0"), "a b");
  EXPECT_EQ(trim_start("  x "), "x ");
  EXPECT_EQ(trim_end("  x \u2028"), "  x");
  const auto ls = lines("a\r\nb\n\nc\r\n");
  ASSERT_EQ(ls.size(), 4u);
  EXPECT_EQ(ls[0], "a");
  EXPECT_EQ(ls[1], "b");
  EXPECT_EQ(ls[2], "");
  EXPECT_EQ(ls[3], "c");
  EXPECT_TRUE(lines("").empty());
  // Only the '\r' next to the newline belongs to the line ending; the one before it is content.
  EXPECT_EQ(lines("x\r\r\n")[0], "x\r");
}

TEST(TextRules, IntegerParsing) {
  EXPECT_EQ(parse_int<int>("+12"), 12);
  EXPECT_EQ(parse_int<int>("-12"), -12);
  // The minus sign itself is refused for unsigned types, even where the value would be zero.
  EXPECT_EQ(parse_int<unsigned>("-0"), std::nullopt);
  EXPECT_EQ(parse_int<int>(""), std::nullopt);
  EXPECT_EQ(parse_int<int>("+"), std::nullopt);
  EXPECT_EQ(parse_int<int>("+-1"), std::nullopt);
  EXPECT_EQ(parse_int<int>(" 1"), std::nullopt);
  EXPECT_EQ(parse_int<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(parse_int<std::int32_t>("2147483647"), std::numeric_limits<std::int32_t>::max());
}

TEST(TextRules, FloatParsing) {
  EXPECT_EQ(parse_f64("1.5"), 1.5);
  EXPECT_EQ(parse_f64("+2e3"), 2000.0);
  EXPECT_EQ(parse_f64(".5"), 0.5);
  EXPECT_EQ(parse_f32("Infinity"), INFINITY);
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  // Overflow is not a parse failure for floats, unlike for integers above.
  EXPECT_EQ(parse_f64("1e999"), INFINITY);
  EXPECT_EQ(parse_f64(""), std::nullopt);
  EXPECT_EQ(parse_f64("1.0 "), std::nullopt);
  EXPECT_EQ(parse_f64("0x10"), std::nullopt);
}

}  // namespace
}  // namespace gw::base
