// libs/trace/trace.cpp: the trace writer (by hand: the number and quoting forms are fixed) and
// the lenient reader the comparison tools' files need.
#include "trace/trace.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iterator>

#include "base/fault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace gw::trace {
namespace {

// Turns a Trace into text and back, and locates, loads and slices the sidecar. trace_write hands
// the text of trace_text to the atomic file writer; trace_read loads the file and passes it to
// trace_parse, which takes the header from line one through find_key and sends each later line
// that is not blank to parse_row. Reading and writing failures come back as TraceError values,
// while a wrong value count in trace_push_row ends the program. Nothing is kept between calls.
constexpr std::string_view TRACE_SUFFIX = ".trace.jsonl";
constexpr std::string_view SIDECAR_SUFFIX = ".kart.bin";

// string_value reads these escapes back, so the two must change together.
void append_quoted(std::string& out, std::string_view s) {
  // Only the three characters a reader of our own files must not misread are escaped; control
  // characters other than the line break stay as they are.
  out.push_back('"');
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      // A raw line break would end the header line, and trace_parse would take the rest of it for
      // a row.
      case '\n':
        out += "\\n";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('"');
}

// The code itself is not kept: callers see the kind Io and can tell one system error from another
// only by the text.
TraceError io_error(const std::error_code& ec) {
  return TraceError{TraceErrorKind::Io, base::io_error_text(ec)};
}

// Position just after `"key"` : (spaces around the colon skipped); only the first occurrence of
// the quoted key is looked at.
std::optional<std::size_t> find_key(std::string_view line, std::string_view key) {
  // Searching with the quotes included keeps a key from matching inside a longer name, but a value
  // spelled like the key still matches.
  const std::string quoted = fmt::format("\"{}\"", key);
  const std::size_t at = line.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + quoted.size();
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != ':') return std::nullopt;
  ++i;
  while (i < line.size() && line[i] == ' ') ++i;
  // This can equal line.size() when nothing follows the colon, so callers test the bound before
  // they index.
  return i;
}

std::string string_value(std::string_view line, std::string_view key) {
  const auto at = find_key(line, key);
  if (!at || *at >= line.size() || line[*at] != '"') return {};
  std::string out;
  for (std::size_t i = *at + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return out;
    if (c == '\\') {
      // Steps onto the escaped character; a backslash at the very end has none, and the value then
      // counts as unterminated.
      if (++i >= line.size()) break;
      // Only n has a special meaning. Any other character stands for itself, which covers the
      // quote and the backslash and turns \t into the letter t.
      out.push_back(line[i] == 'n' ? '\n' : line[i]);
    } else {
      out.push_back(c);
    }
  }
  return {};  // no closing quote on the line: the value counts as absent
}

std::vector<std::string> list_value(std::string_view line, std::string_view key) {
  std::vector<std::string> out;
  const auto at = find_key(line, key);
  if (!at || *at >= line.size() || line[*at] != '[') return out;
  std::string_view body = line.substr(*at + 1);
  // Without a ']' find gives npos, and substr then keeps the rest of the line.
  body = body.substr(0, body.find(']'));
  while (true) {
    const std::size_t comma = body.find(',');
    // For the last item comma is npos, so this takes all that is left and the loop ends below.
    std::string_view item = base::trim(body.substr(0, comma));
    while (!item.empty() && item.front() == '"') item.remove_prefix(1);
    while (!item.empty() && item.back() == '"') item.remove_suffix(1);
    // Dropped items leave no gap: "a",,"b" gives columns 0 and 1.
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    body.remove_prefix(comma + 1);
  }
  return out;
}

// The fault kinds of a decimal number, worded as the system's integer parser words them.
std::expected<std::int64_t, std::string_view> parse_i64(std::string_view s) {
  if (s.empty()) return std::unexpected("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = s;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  // Checked after one sign is removed, so "+-5" fails here; from_chars would accept the "-5" that
  // remains.
  for (const char c : digits)
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
  std::int64_t v = 0;
  // from_chars takes a '-' but not a '+': hand it the sign it understands.
  const std::string_view text = negative ? s : digits;
  // The '-' is parsed together with its digits, so -9223372036854775808 fits although its
  // magnitude alone would not.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec == std::errc::result_out_of_range)
    return std::unexpected(negative ? "number too small to fit in target type"
                                    : "number too large to fit in target type");
  // The checks above leave only digits with an optional '-', so range is the one error from_chars
  // should meet; this guards the rest.
  if (ec != std::errc{} || end != text.data() + text.size())
    return std::unexpected("invalid digit found in string");
  return v;
}

// line_no counts from zero, as in trace_parse, and the messages add one.
std::expected<TraceRow, TraceError> parse_row(std::string_view line, std::size_t line_no) {
  while (!line.empty() && (line.front() == '[' || line.front() == ']')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '[' || line.back() == ']')) line.remove_suffix(1);
  std::vector<std::int64_t> numbers;
  while (true) {
    const std::size_t comma = line.find(',');
    const auto n = parse_i64(base::trim(line.substr(0, comma)));
    if (!n)
      return std::unexpected(
          TraceError{TraceErrorKind::RowInteger,
                     fmt::format("trace row integer: {} (line {})", n.error(), line_no + 1)});
    numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  // Tested only after every piece has parsed, so [x] reports a bad integer, while [7] arrives here
  // with one number.
  if (numbers.size() < 2)
    return std::unexpected(
        TraceError{TraceErrorKind::RowShort,
                   fmt::format("trace row without its tick and pad word (line {})", line_no + 1)});
  TraceRow row;
  // Both casts wrap instead of failing: a tick of -1 becomes 2^64 - 1, and a pad of 4294967298
  // keeps its low 32 bits, 2.
  row.tick = static_cast<std::uint64_t>(numbers[0]);
  row.pad = static_cast<std::uint32_t>(numbers[1]);
  // The size check above makes begin() + 2 valid; with exactly two numbers it equals end() and the
  // row has no values.
  row.values.assign(numbers.begin() + 2, numbers.end());
  return row;
}

}  // namespace

std::string display(const TraceError& e) { return e.text; }

Trace trace_new(std::string source, std::string route, std::vector<std::string> fields) {
  // The initialisers go by member order: source, route, note, fields, rows. Swapping string
  // members in Trace would still compile and fill the wrong ones.
  return Trace{std::move(source), std::move(route), {}, std::move(fields), {}};
}

void trace_push_row(Trace& trace, std::uint64_t tick, std::uint32_t pad,
                    std::vector<std::int64_t> values) {
  // Checked only as a row is added: rows already stored are not looked at again, so the columns
  // have to be settled before the first push.
  if (values.size() != trace.fields.size())
    base::fatal(
        fmt::format("trace row of {} values for {} columns", values.size(), trace.fields.size()));
  trace.rows.push_back(TraceRow{std::move(values), tick, pad});
}

std::optional<std::size_t> trace_column_index(const Trace& trace, std::string_view name) {
  for (std::size_t i = 0; i < trace.fields.size(); ++i)
    if (trace.fields[i] == name) return i;
  return std::nullopt;
}

std::string trace_text(const Trace& trace) {
  std::string out;
  out += "{\"gwr_trace\":1,\"source\":";
  append_quoted(out, trace.source);
  out += ",\"route\":";
  append_quoted(out, trace.route);
  out += ",\"note\":";
  append_quoted(out, trace.note);
  out += ",\"fields\":[";
  for (std::size_t i = 0; i < trace.fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_quoted(out, trace.fields[i]);
  }
  out += "]}\n";
  // The inserter appends through the string itself, so it stays valid as out grows and may be
  // mixed with +=.
  auto sink = std::back_inserter(out);
  for (const TraceRow& row : trace.rows) {
    // Tick and pad open each row, so every value can bring its own leading comma without a
    // first-item case.
    fmt::format_to(sink, "[{},{}", row.tick, row.pad);
    for (const std::int64_t v : row.values) fmt::format_to(sink, ",{}", v);
    out += "]\n";
  }
  return out;
}

std::expected<void, TraceError> trace_write(const Trace& trace, const std::filesystem::path& path) {
  const auto written = base::write_file_atomic(path, trace_text(trace), "jsonl.tmp");
  if (!written) return std::unexpected(io_error(written.error()));
  return {};
}

std::expected<Trace, TraceError> trace_parse(std::string_view text) {
  Trace trace;
  const std::vector<std::string_view> all = base::lines(text);
  for (std::size_t n = 0; n < all.size(); ++n) {
    // Checked on the untrimmed line and one line at a time, so the message can name the line and
    // the first fault in file order is the one returned.
    if (!base::utf8_valid(all[n]))
      return std::unexpected(
          TraceError{TraceErrorKind::Utf8,
                     fmt::format("stream did not contain valid UTF-8 (line {})", n + 1)});
    const std::string_view line = base::trim(all[n]);
    if (line.empty()) continue;
    // n counts blank lines as well, so a blank line one uses up the header's place and the texts
    // and columns stay empty.
    if (n == 0) {
      trace.source = string_value(line, "source");
      trace.route = string_value(line, "route");
      trace.note = string_value(line, "note");
      trace.fields = list_value(line, "fields");
      continue;
    }
    auto row = parse_row(line, n);
    if (!row) return std::unexpected(std::move(row.error()));
    trace.rows.push_back(std::move(*row));
  }
  return trace;
}

std::expected<Trace, TraceError> trace_read(const std::filesystem::path& path) {
  // A long race writes more than a settings-sized text, so the trace is read uncapped.
  const auto bytes = base::read_file(path);
  if (!bytes) return std::unexpected(io_error(bytes.error()));
  // The temporary string lives until trace_parse returns, and the result owns its strings, so no
  // view into it survives.
  return trace_parse(std::string(bytes->begin(), bytes->end()));
}

std::optional<std::filesystem::path> kart_sidecar_path(const std::filesystem::path& trace_path) {
  std::string name = trace_path.string();
  if (!name.ends_with(TRACE_SUFFIX)) return std::nullopt;
  // ends_with has shown the name to be at least this long, so the subtraction cannot wrap.
  name.resize(name.size() - TRACE_SUFFIX.size());
  name += SIDECAR_SUFFIX;
  return std::filesystem::path(name);
}

std::optional<std::vector<std::uint8_t>> kart_sidecar_read(const std::filesystem::path& path) {
  auto bytes = base::read_file(path);
  // A read failure and a partial record give the same absent result. An empty file passes, since 0
  // % 1284 is 0.
  if (!bytes || bytes->size() % SIDECAR_RECORD_SIZE != 0) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::span<const std::uint8_t>> kart_sidecar_record(
    std::span<const std::uint8_t> sidecar, std::uint64_t row) {
  const std::uint64_t records = sidecar.size() / SIDECAR_RECORD_SIZE;
  // Comparing with the record count first keeps the product below within the sidecar's size, so it
  // cannot overflow. The division leaves a partial record at the end out of the count.
  if (row >= records) return std::nullopt;
  // A view, not a copy: it is valid only while the caller keeps the sidecar bytes alive and in
  // place.
  return sidecar.subspan(static_cast<std::size_t>(row) * SIDECAR_RECORD_SIZE, SIDECAR_RECORD_SIZE);
}

}  // namespace gw::trace
