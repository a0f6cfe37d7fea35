// libs/base/text.cpp: text forms and text rules shared by every library.
#include "base/text.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>

namespace gw::base {
namespace {

// Matches the code points with the Unicode White_Space property. Zero-width characters such as
// U+200B are not among them, so trimming keeps them.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the valid UTF-8 sequence starting at s[i], or the length of the maximal invalid
// subpart there (negated) when it is not valid.
int utf8_step(std::string_view s, std::size_t i, char32_t* cp) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c0 = b(i);
  if (c0 < 0x80) {
    *cp = c0;
    return 1;
  }
  int need = 0;
  // These bounds apply to the second byte only. E0 and F0 raise the lower one to exclude overlong
  // forms, ED lowers the upper one to exclude surrogates, and F4 lowers it to stop at U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  char32_t v = 0;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
    v = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    v = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    v = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes (80 to BF), C0 and C1, which could only begin overlong forms, and
    // F5 upwards can start no sequence, so one byte is skipped.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // The k bytes before this position fit together, so they form the invalid part. For E1 80 'b'
    // the check fails at k = 2 and gives -2, which leaves 'b' to be decoded on its own.
    if (i + k >= s.size()) return -k;
    const std::uint8_t ck = b(i + k);
    const std::uint8_t l = (k == 1) ? lo : 0x80;
    const std::uint8_t h = (k == 1) ? hi : 0xBF;
    if (ck < l || ck > h) return -k;
    v = (v << 6) | (ck & 0x3F);
  }
  *cp = v;
  return need + 1;
}

// Needs i < s.size(). The length is at least 1 even for invalid bytes, so loops that advance by it
// come to an end. U+FFFD as a result may mean invalid bytes or a real U+FFFD in the text.
char32_t decode_at(std::string_view s, std::size_t i, int* len) {
  char32_t cp = 0;
  const int n = utf8_step(s, i, &cp);
  *len = n > 0 ? n : -n;
  return n > 0 ? cp : 0xFFFD;
}

template <typename F>
std::string float_text(F v, bool debug) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation of a double, with its shortest digits, stays below 350 characters even at the
  // ends of its range, so the buffer is large enough and ec is not examined.
  std::array<char, 512> buf{};
  const F mag = std::fabs(v);
  // Zero is kept out of the exponent form, otherwise its debug text would be "0e0" instead of
  // "0.0".
  if (debug && mag != 0 && (mag < F(1e-4) || mag >= F(1e16))) {
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                   std::chars_format::scientific);
    std::string s(buf.data(), end);
    // to_chars writes "1.5e-05" / "1e+16"; the game's form is "1.5e-5" / "1e16".
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    // For "-05" the sign is remembered and cut off, then leading zeros go until one digit is left,
    // giving "5" and in the end "e-5". A plus sign is dropped.
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      neg = exp[0] == '-';
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  std::string s(buf.data(), end);
  // Fixed notation writes whole numbers without a point, so a missing '.' identifies them.
  if (debug && s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string float_fixed(double v, int decimals) {
  // Handled before formatting because fmt writes NaN in lower case and can give it a sign.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return fmt::format("{:.{}f}", v, decimals);
}

std::string debug_str(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    int len = 0;
    // Invalid input arrives here as U+FFFD and is written out as that character, so the result is
    // valid UTF-8 whatever the input was.
    const char32_t cp = decode_at(s, i, &len);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Covers the control characters without a short escape: those below 0x20, DEL, and 0x80 to
        // 0x9F. Other code points stay readable, including accented letters.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          // Doubled braces are fmt's way to write literal ones, so 0x1b comes out as its hex
          // digits in braces.
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          append_utf8(out, cp);
        }
    }
    i += static_cast<std::size_t>(len);
  }
  out += '"';
  return out;
}

std::string float_display(double v) { return float_text(v, false); }
std::string float_display(float v) { return float_text(v, false); }
std::string float_debug(double v) { return float_text(v, true); }
std::string float_debug(float v) { return float_text(v, true); }

std::string debug_option(const std::optional<std::string>& inner) {
  return inner ? "Some(" + *inner + ")" : "None";
}

// Picks the shortest form by range: 0xE9 has two bytes, C0 | 3 = C3 and 80 | 29 = A9 in hex. The
// code point is not checked, so callers must not pass surrogates or values above U+10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    int len = 0;
    const char32_t cp = decode_at(s, i, &len);
    if (cp == 0xFFFD && len > 0) {
      char32_t probe = 0;
      // decode_at returns U+FFFD for both cases; only the sign of utf8_step's result tells a
      // genuine one from invalid bytes.
      if (utf8_step(s, i, &probe) > 0) {
        out.append(s.substr(i, static_cast<std::size_t>(len)));  // a real U+FFFD in the input
      } else {
        append_utf8(out, 0xFFFD);
      }
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(len)));
    }
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool utf8_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    // Uses utf8_step directly, because decode_at would turn an invalid sequence into an ordinary
    // code point.
    const int n = utf8_step(s, i, &cp);
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string latin1(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Bytes from 0x80 up take two bytes in UTF-8, so the output can outgrow the reserved size.
  for (const std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

// The result is a view into the caller's text, as with the other trim functions, so that text must
// outlive it. Invalid bytes decode to U+FFFD, which is not a space, and stop the trimming.
std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    int len = 0;
    const char32_t cp = decode_at(s, i, &len);
    if (!is_unicode_space(cp)) break;
    i += static_cast<std::size_t>(len);
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward so multi-byte spaces are recognised; remember where the last non-space ends.
  std::size_t i = 0, keep = 0;
  while (i < s.size()) {
    int len = 0;
    const char32_t cp = decode_at(s, i, &len);
    i += static_cast<std::size_t>(len);
    // In "  x " followed by U+2028, keep becomes 3 after the x and stays there. A text of spaces
    // alone leaves it at 0 and gives an empty view.
    if (!is_unicode_space(cp)) keep = i;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    const bool last = nl == std::string_view::npos;
    // Without a final newline the line runs to the end of the text, and start then moves past the
    // end, which stops the loop.
    if (last) nl = s.size();
    std::string_view line = s.substr(start, nl - start);
    // A '\r' at the end of an unterminated last line is kept, since no newline follows it.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

// Compares against the letter ranges instead of calling toupper, so the locale has no influence
// and the bytes of multi-byte characters stay intact.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // Comparing sizes first avoids two lowered copies when the texts cannot match; lowering does not
  // change the length.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

namespace {

template <typename F>
std::optional<F> parse_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  // The sign is taken off here because from_chars does not accept a leading '+'.
  if (body.front() == '+' || body.front() == '-') {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  const std::string low = ascii_lower(body);
  if (low == "inf" || low == "infinity") return neg ? -INFINITY : INFINITY;
  if (low == "nan") return neg ? -NAN : NAN;
  // Keeps out letters other than e, so spellings that from_chars knows but this parser does not,
  // such as "nan(1)", are refused.
  for (const char c : body)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return std::nullopt;
  F v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars stops at the first character it cannot use, so "1.2.3" ends early and is refused as
  // a whole.
  if (end != body.data() + body.size()) return std::nullopt;
  // from_chars has consumed the text in this case but leaves v unmodified, so a value has to be
  // chosen here.
  if (ec == std::errc::result_out_of_range) {
    // Out-of-range texts round to infinity or zero, as the game's parser does.
    const auto e = low.find('e');
    const bool tiny = e != std::string::npos && low.find('-', e) != std::string::npos;
    v = tiny ? F(0) : F(INFINITY);
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  // Negating at the end also keeps the sign of zero: "-0" gives -0.0.
  return neg ? -v : v;
}

}  // namespace

std::optional<double> parse_f64(std::string_view s) { return parse_float<double>(s); }
std::optional<float> parse_f32(std::string_view s) { return parse_float<float>(s); }

}  // namespace gw::base
