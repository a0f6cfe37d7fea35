// libs/base/text.hpp: the text forms the game's messages are written in (quoted debug strings,
// float texts such as "4096.0" and "NaN", Some(..)/None), and the text rules its readers follow
// (lossy UTF-8, Latin-1, Unicode trim, line splitting, strict integer parsing).
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw::base {

/// Quoted and escaped like the game's debug form of a text: "a\"b\n" → "\"a\\\"b\\n\"".
std::string debug_str(std::string_view s);

/// Display form of a float: shortest round-trip digits in plain decimal notation (never an
/// exponent), "NaN", "inf", "-inf"; whole numbers print without a fraction ("4096", "-0").
std::string float_display(double v);
std::string float_display(float v);

/// Debug form of a float: as the display form, but whole numbers keep ".0" ("4096.0", "-0.0"),
/// and magnitudes below 1e-4 or from 1e16 up use an exponent ("1e16", "1.5e-5").
std::string float_debug(double v);
std::string float_debug(float v);

/// A float with a fixed number of decimals ("{:.2}" in the game's texts): "NaN", "inf", "-inf"
/// for the special values, and a negative zero keeps its sign ("-0.0").
std::string float_fixed(double v, int decimals);

/// "Some(<inner>)" or "None"; the inner text is the caller's debug form of the value.
std::string debug_option(const std::optional<std::string>& inner);

/// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with one U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
std::string utf8_lossy(std::string_view bytes);
/// True when the bytes are well-formed UTF-8.
bool utf8_valid(std::string_view bytes);
/// Decodes bytes as Latin-1: each byte becomes the code point of the same value.
std::string latin1(std::span<const std::uint8_t> bytes);
/// Appends one code point in UTF-8.
void append_utf8(std::string& out, char32_t cp);

/// Removes Unicode white space at both ends (or one end).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

/// Splits at '\n', dropping one '\r' before each; a final newline adds no empty line.
std::vector<std::string_view> lines(std::string_view s);

/// ASCII case helpers (other bytes unchanged).
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

/// Integer parsing as the game's tools do it: optional leading '+' (or '-' for signed types),
/// decimal digits only, no spaces, no empty text, failure on overflow.
template <std::integral T>
std::optional<T> parse_int(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  if constexpr (std::is_unsigned_v<T>) {
    if (s.front() == '-') return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

/// Float parsing: decimal or exponent notation with an optional sign, "inf", "infinity" and
/// "nan" in any case; no spaces.
std::optional<double> parse_f64(std::string_view s);
std::optional<float> parse_f32(std::string_view s);

}  // namespace gw::base
