// libs/trace/trace.hpp: per-tick race traces as JSON-lines text (.trace.jsonl) and the kart
// record sidecar (.kart.bin) that may sit beside one.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw::trace {

/// One tick of a trace: one value per column name, the tick's number and its pad word.
struct TraceRow {
  std::vector<std::int64_t> values;
  std::uint64_t tick = 0;
  std::uint32_t pad = 0;  // a PadWord in the low 16 bits
  bool operator==(const TraceRow&) const = default;
};

struct Trace {
  std::string source;               // what produced the trace
  std::string route;                // the route or scenario it belongs to
  std::string note;                 // free remark
  std::vector<std::string> fields;  // column names, in column order
  std::vector<TraceRow> rows;       // in tick order
  bool operator==(const Trace&) const = default;
};

enum class TraceErrorKind {
  Io,          // the operating system refused an open, read, write or rename
  Utf8,        // a line is not valid UTF-8
  RowInteger,  // a row piece is not a signed 64-bit decimal number
  RowShort,    // a row without its tick and pad word
};

/// `text` is the whole message, e.g. "No such file or directory (os error 2)" or
/// "trace row integer: invalid digit found in string (line 3)".
struct TraceError {
  TraceErrorKind kind = TraceErrorKind::Io;
  std::string text;
  bool operator==(const TraceError&) const = default;
};

std::string display(const TraceError& e);

/// A trace with an empty note and no rows.
Trace trace_new(std::string source, std::string route, std::vector<std::string> fields);

/// Appends a row. `values` must hold exactly one value per column; anything else is a
/// programming error and stops the program.
void trace_push_row(Trace& trace, std::uint64_t tick, std::uint32_t pad,
                    std::vector<std::int64_t> values);

/// The position of the first column named exactly `name`.
std::optional<std::size_t> trace_column_index(const Trace& trace, std::string_view name);

/// The file's text: the header line, then one line per row, each ended by '\n'.
std::string trace_text(const Trace& trace);

/// Writes the file, replacing an old one through a temporary "<name>.jsonl.tmp" so that a failed
/// write leaves the old file in place. Every failure, the final flush included, is returned.
std::expected<void, TraceError> trace_write(const Trace& trace, const std::filesystem::path& path);

/// Reads a trace leniently: "\r\n" or "\n" line ends, blank lines skipped, header keys found by
/// their first quoted occurrence (missing keys give empty texts), rows with any number of
/// brackets around them. A row piece that is not a number, a row without tick and pad, a line
/// that is not UTF-8 and every I/O failure return an error and no trace.
std::expected<Trace, TraceError> trace_read(const std::filesystem::path& path);

/// The same rules over text already in memory.
std::expected<Trace, TraceError> trace_parse(std::string_view text);

/// Bytes of one PlayStation kart record in a sidecar.
inline constexpr std::size_t SIDECAR_RECORD_SIZE = 1284;

/// The sidecar beside a trace: "run.trace.jsonl" gives "run.kart.bin". Only a name that ends in
/// ".trace.jsonl" has one; for any other name the result is absent, so that a trace file is
/// never taken for its own records.
std::optional<std::filesystem::path> kart_sidecar_path(const std::filesystem::path& trace_path);

/// The sidecar's bytes when the file can be read and holds whole records (an empty file counts);
/// absent otherwise, and the replay then places karts from the trace alone.
std::optional<std::vector<std::uint8_t>> kart_sidecar_read(const std::filesystem::path& path);

/// Record `row` of sidecar bytes (offset 1284 × row), absent past the end.
std::optional<std::span<const std::uint8_t>> kart_sidecar_record(
    std::span<const std::uint8_t> sidecar, std::uint64_t row);

}  // namespace gw::trace

template <>
struct fmt::formatter<gw::trace::TraceError> : fmt::formatter<std::string_view> {
  auto format(const gw::trace::TraceError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(gw::trace::display(e), ctx);
  }
};
