// Tests of the trace text format, its lenient reader and the kart record sidecar.
#include "trace/trace.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/files.hpp"
#include "testkit/bytes.hpp"
#include "testkit/tempdir.hpp"

namespace gw::trace {
namespace {

// Pins the trace writer to exact strings and the reader to small inline texts, mostly as tables of
// cases run under SCOPED_TRACE so that a failure names its case. The two-row trace built here
// feeds the layout test, the file round trip and the failed write. Tests that touch the disk each
// work in their own TempDir, and the rest stay in memory. Reader and writer errors are compared by
// kind and whole message, so the wording in trace.cpp is fixed from here too. The sidecar tests
// take the path rule, the whole-record rule and the lookup by row in turn.
Trace two_column_trace() {
  Trace t = trace_new("sim", "test", {"x", "y"});
  trace_push_row(t, 1, 0, {100, -20});
  trace_push_row(t, 2, 16384, {103, -20});
  return t;
}

TEST(TraceWrite, MatchesTheFileLayout) {
  EXPECT_EQ(trace_text(two_column_trace()),
            "{\"gwr_trace\":1,\"source\":\"sim\",\"route\":\"test\",\"note\":\"\","
            "\"fields\":[\"x\",\"y\"]}\n"
            "[1,0,100,-20]\n"
            "[2,16384,103,-20]\n");
}

TEST(TraceWrite, NoColumnsAndExtremeNumbers) {
  Trace t = trace_new("a", "b", {});
  // An empty value list is the right count for no columns, and the row still carries its tick and
  // pad. Both are at their unsigned maximum: a tick printed as signed would come out as -1.
  trace_push_row(t, std::numeric_limits<std::uint64_t>::max(), 0xFFFFFFFFu, {});
  EXPECT_EQ(trace_text(t),
            "{\"gwr_trace\":1,\"source\":\"a\",\"route\":\"b\",\"note\":\"\",\"fields\":[]}\n"
            "[18446744073709551615,4294967295]\n");

  Trace w = trace_new("s", "r", {"v"});
  trace_push_row(w, 0, 0, {std::numeric_limits<std::int64_t>::min()});
  trace_push_row(w, 0, 0, {std::numeric_limits<std::int64_t>::max()});
  // Cuts the header off after the first line break, so that the two rows at the ends of the signed
  // 64-bit range are compared alone.
  EXPECT_EQ(trace_text(w).substr(trace_text(w).find('\n') + 1),
            "[0,0,-9223372036854775808]\n[0,0,9223372036854775807]\n");
}

TEST(TraceWrite, QuotesOnlyQuoteBackslashAndLineBreak) {
  Trace t = trace_new("a\"b", "c\\d", {});
  // The line break has to become a backslash and an n, since a raw one would end the header line
  // early. The tab and the byte 0x01 pass through unchanged.
  t.note = "line1\nline2\ttab\x01";
  EXPECT_EQ(trace_text(t),
            "{\"gwr_trace\":1,\"source\":\"a\\\"b\",\"route\":\"c\\\\d\","
            "\"note\":\"line1\\nline2\ttab\x01\",\"fields\":[]}\n");
}

TEST(TraceWrite, RoundTripsThroughAFile) {
  testkit::TempDir dir;
  const auto path = dir.path() / "run.trace.jsonl";
  Trace t = two_column_trace();
  // Puts every escaped character into the header, so the round trip proves that string_value
  // undoes append_quoted.
  t.source = "quote \" and \\ back";
  t.note = "two\nlines";
  ASSERT_TRUE(trace_write(t, path));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "run.trace.jsonl.tmp"));
  const auto back = trace_read(path);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, t);

  // A second write replaces the first.
  ASSERT_TRUE(trace_write(trace_new("x", "y", {}), path));
  EXPECT_EQ(trace_read(path)->source, "x");
  // The second text is shorter than the first; no rows here means the old file was replaced, not
  // just overwritten at its start.
  EXPECT_TRUE(trace_read(path)->rows.empty());
}

TEST(TraceWrite, FailureIsReportedAndLeavesNoFile) {
  testkit::TempDir dir;
  // The directory "missing" is never created, so the write fails with ENOENT, the error 2 of the
  // expected message.
  const auto path = dir.path() / "missing" / "run.trace.jsonl";
  const auto r = trace_write(two_column_trace(), path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (TraceError{TraceErrorKind::Io, "No such file or directory (os error 2)"}));
}

TEST(TracePushRow, WrongValueCountIsFatal) {
  Trace t = trace_new("s", "r", {"a", "b"});
  // EXPECT_DEATH runs the call in a child process and matches its stderr, so base::fatal must both
  // print this text and end the process.
  EXPECT_DEATH(trace_push_row(t, 0, 0, {1}), "trace row of 1 values for 2 columns");
}

TEST(TraceColumnIndex, FirstExactMatch) {
  // "x" stands at 0 and 2 to show that the first one wins; "cam_x" and "X" rule out substring and
  // case-blind matches.
  const Trace t = trace_new("s", "r", {"x", "cam_x", "x", "X"});
  EXPECT_EQ(trace_column_index(t, "x"), 0u);
  EXPECT_EQ(trace_column_index(t, "X"), 3u);
  EXPECT_EQ(trace_column_index(t, "cam_x"), 1u);
  EXPECT_EQ(trace_column_index(t, "cam"), std::nullopt);
}

TEST(TraceParse, HeaderRules) {
  // An expected "" or {} covers a missing key, a rejected value and an empty one alike, because a
  // Trace does not tell them apart.
  struct Case {
    const char* name;
    const char* header;
    const char* source;
    const char* route;
    const char* note;
    std::vector<std::string> fields;
  };
  // In the case where the source reads "route", the search for the quoted key stops at that value;
  // a comma follows it instead of a colon, so the route stays empty. In the list without its
  // bracket, the last item is "b"} with its quotes: the leading quote goes, but the '}' at the end
  // shields the other one.
  const Case cases[] = {
      {"written form",
       R"({"gwr_trace":1,"source":"sim","route":"test","note":"","fields":["x","y"]})",
       "sim",
       "test",
       "",
       {"x", "y"}},
      {"any version, other keys ignored",
       R"({"gwr_trace":7,"extra":5,"note":"n","source":"s","fields":[]})",
       "s",
       "",
       "n",
       {}},
      {"source reading route hides the route key",
       R"({"source":"route","route":"r","note":"","fields":[]})",
       "route",
       "",
       "",
       {}},
      {"spaces around the colon", R"({"source" :  "s", "route":"r"})", "s", "r", "", {}},
      {"escapes: \\n is a line break, \\t is t",
       R"({"note":"a\nb\tc\"d\\e"})",
       "",
       "",
       "a\nb"
       "tc\"d\\e",
       {}},
      {"unterminated string is absent", R"({"source":"abc)", "", "", "", {}},
      {"value that is not a string is absent", R"({"source":12,"route":"r"})", "", "r", "", {}},
      {"no colon after the first occurrence", R"({"source","source":"s"})", "", "", "", {}},
      {"list items trimmed, quotes stripped, empties dropped",
       R"({"fields":[ "a" , b,"",  , "c d"]})",
       "",
       "",
       "",
       {"a", "b", "c d"}},
      {"list without its bracket runs to the line end",
       R"({"fields":["a","b"})",
       "",
       "",
       "",
       {"a", "b\"}"}},
      {"list that is not a list is empty", R"({"fields":"x"})", "", "", "", {}},
      {"list escapes are not read", R"({"fields":["a\"b","c"]})", "", "", "", {"a\\\"b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = trace_parse(c.header);
    // An assertion, not an expectation, because the checks below read through t.
    ASSERT_TRUE(t) << t.error().text;
    EXPECT_EQ(t->source, c.source);
    EXPECT_EQ(t->route, c.route);
    EXPECT_EQ(t->note, c.note);
    EXPECT_EQ(t->fields, c.fields);
    EXPECT_TRUE(t->rows.empty());
  }
}

TEST(TraceParse, RowRules) {
  struct Case {
    const char* name;
    const char* line;
    // Values come first in the struct though last in the text: {{100, -20}, 1, 0} is tick 1 and
    // pad 0.
    TraceRow row;
  };
  // In the unsigned case, -1 wraps to 64 one bits, and 4294967298 is 2^32 + 2, of which the low 32
  // bits leave 2.
  const Case cases[] = {
      {"plain", "[1,0,100,-20]", {{100, -20}, 1, 0}},
      {"brackets in any number and mix", "[[1,2,3]]", {{3}, 1, 2}},
      {"mixed brackets", "][1,2][", {{}, 1, 2}},
      {"spaces around pieces and line", " [1 , 2] ", {{}, 1, 2}},
      {"leading plus", "[+5,+6,+7]", {{7}, 5, 6}},
      {"negative tick taken as unsigned, pad cut to 32 bits",
       "[-1,4294967298]",
       {{}, 0xFFFFFFFFFFFFFFFFull, 2}},
      {"no brackets at all", "3,4,5", {{5}, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "{}" line takes the header's place; without it the row under test would be read as the
    // header and lost. It names no columns, and the value count is not held against that.
    const auto t = trace_parse(std::string("{}\n") + c.line + "\n");
    ASSERT_TRUE(t) << t.error().text;
    ASSERT_EQ(t->rows.size(), 1u);
    EXPECT_EQ(t->rows[0], c.row);
  }
}

TEST(TraceParse, MalformedRowsAreErrors) {
  struct Case {
    const char* name;
    const char* text;
    TraceError error;
  };
  const Case cases[] = {
      {"trailing comma",
       "{}\n[1,2,]\n",
       {TraceErrorKind::RowInteger,
        "trace row integer: cannot parse integer from empty string (line 2)"}},
      {"letters",
       "{}\n\n[1,2,x3]\n",
       {TraceErrorKind::RowInteger, "trace row integer: invalid digit found in string (line 3)"}},
      {"inner space",
       "{}\n[1,2,3 4]\n",
       {TraceErrorKind::RowInteger, "trace row integer: invalid digit found in string (line 2)"}},
      {"sign alone",
       "{}\n[1,2,-]\n",
       {TraceErrorKind::RowInteger, "trace row integer: invalid digit found in string (line 2)"}},
      {"decimal point",
       "{}\n[1,2,1.5]\n",
       {TraceErrorKind::RowInteger, "trace row integer: invalid digit found in string (line 2)"}},
      {"too large",
       "{}\n[1,2,9223372036854775808]\n",
       {TraceErrorKind::RowInteger,
        "trace row integer: number too large to fit in target type (line 2)"}},
      {"too small",
       "{}\n[1,2,-9223372036854775809]\n",
       {TraceErrorKind::RowInteger,
        "trace row integer: number too small to fit in target type (line 2)"}},
      {"empty brackets",
       "{}\n[]\n",
       {TraceErrorKind::RowInteger,
        "trace row integer: cannot parse integer from empty string (line 2)"}},
      {"tick without pad",
       "{}\n[7]\n",
       {TraceErrorKind::RowShort, "trace row without its tick and pad word (line 2)"}},
      {"invalid UTF-8",
       "{}\n[1,2]\n\"\xC3\x28\"\n",
       {TraceErrorKind::Utf8, "stream did not contain valid UTF-8 (line 3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = trace_parse(c.text);
    // The UTF-8 case has a good row before its bad line and still yields only an error: rows
    // already read are dropped.
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), c.error);
  }
}

TEST(TraceParse, LinesBlankAndWindowsEnds) {
  // Holds an empty line and one of spaces alone between the rows, so both kinds of blank line are
  // met with either line end.
  const std::string unix_text = "{\"source\":\"s\",\"fields\":[\"x\"]}\n[1,0,5]\n\n   \n[2,1,6]\n";
  const std::string dos_text =
      "{\"source\":\"s\",\"fields\":[\"x\"]}\r\n[1,0,5]\r\n\r\n   \r\n[2,1,6]\r\n";
  const auto a = trace_parse(unix_text);
  const auto b = trace_parse(dos_text);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Equality covers the header texts, the columns and the rows, so a '\r' kept in any of them
  // would show.
  EXPECT_EQ(*a, *b);
  ASSERT_EQ(a->rows.size(), 2u);
  EXPECT_EQ(a->rows[1], (TraceRow{{6}, 2, 1}));
  // No final line end is the same too.
  EXPECT_EQ(*trace_parse(unix_text.substr(0, unix_text.size() - 1)), *a);
}

TEST(TraceParse, FirstLineIsAlwaysTheHeader) {
  // A first line that is a row is read as a header with no known keys, and its row is lost.
  const auto t = trace_parse("[1,0,5]\n[2,0,6]\n");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->fields.empty());
  ASSERT_EQ(t->rows.size(), 1u);
  EXPECT_EQ(t->rows[0].tick, 2u);

  // A blank first line leaves no header: every later line is a row.
  const auto blank = trace_parse("\n[3,1]\n");
  ASSERT_TRUE(blank);
  // Tick and pad with no values make the shortest row that is accepted.
  ASSERT_EQ(blank->rows.size(), 1u);
  EXPECT_EQ(blank->rows[0].tick, 3u);

  // A header alone: no rows. The row count is not compared with the columns.
  const auto alone = trace_parse("{\"fields\":[\"a\",\"b\"]}\n[1,2,3]\n");
  ASSERT_TRUE(alone);
  // One value under two columns is accepted here, while trace_push_row stops the program on the
  // same mismatch.
  EXPECT_EQ(alone->rows[0].values.size(), 1u);
  EXPECT_TRUE(trace_parse("{\"fields\":[\"a\"]}")->rows.empty());
  // Empty text is no error: it gives the default trace.
  EXPECT_EQ(*trace_parse(""), Trace{});
}

TEST(TraceRead, MissingFileIsTheSystemsError) {
  testkit::TempDir dir;
  const auto r = trace_read(dir.path() / "none.trace.jsonl");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (TraceError{TraceErrorKind::Io, "No such file or directory (os error 2)"}));
  // Formatting goes through the fmt::formatter specialisation, which prints the message text
  // without the kind.
  EXPECT_EQ(fmt::format("read --replay trace: {}", r.error()),
            "read --replay trace: No such file or directory (os error 2)");
}

TEST(KartSidecar, PathOnlyBesideATraceName) {
  EXPECT_EQ(kart_sidecar_path("run.trace.jsonl"), std::filesystem::path("run.kart.bin"));
  // The directory name contains the suffix as well; only the end of the path is tested and
  // replaced, so the directory stays as it is.
  EXPECT_EQ(kart_sidecar_path("/d/a.trace.jsonl.x/run.trace.jsonl"),
            std::filesystem::path("/d/a.trace.jsonl.x/run.kart.bin"));
  EXPECT_EQ(kart_sidecar_path("run.jsonl"), std::nullopt);
  EXPECT_EQ(kart_sidecar_path("run.trace.jsonl.bak"), std::nullopt);
  EXPECT_EQ(kart_sidecar_path("run"), std::nullopt);
}

TEST(KartSidecar, WholeRecordsOnly) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    std::size_t size;
    bool used;
  };
  // The record size is written out as 1284 so that a changed constant fails here. 1283 and 1285
  // miss a whole record by one byte on either side, and zero bytes count as zero whole records.
  const Case cases[] = {
      {"empty", 0, true},          {"one record", 1284, true},  {"three records", 3 * 1284, true},
      {"1285 bytes", 1285, false}, {"1283 bytes", 1283, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::Bytes bytes(c.size);
    // Steps of 7 modulo 256 repeat only after 256 bytes, so a read shifted by one byte would not
    // compare equal.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    // The cases share one path, so each write has to replace the file of the case before.
    const auto path = dir.path() / "run.kart.bin";
    ASSERT_TRUE(base::write_file_atomic(path, bytes, "bin.tmp"));
    const auto read = kart_sidecar_read(path);
    ASSERT_EQ(read.has_value(), c.used);
    if (c.used) {
      EXPECT_EQ(*read, bytes);
    }
  }
  EXPECT_EQ(kart_sidecar_read(dir.path() / "missing.kart.bin"), std::nullopt);
}

TEST(KartSidecar, RecordByRow) {
  testkit::Bytes bytes(2 * 1284);
  // Marks the first and last bytes of record 1, offsets 1284 and 2567, so a view that is one byte
  // off misses a mark.
  bytes[1284] = 0xAB;
  bytes[2 * 1284 - 1] = 0xCD;
  const auto r1 = kart_sidecar_record(bytes, 1);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->size(), 1284u);
  EXPECT_EQ(r1->front(), 0xAB);
  EXPECT_EQ(r1->back(), 0xCD);
  EXPECT_EQ(kart_sidecar_record(bytes, 2), std::nullopt);
  // This row times 1284 would overflow, so it has to be refused by comparison before any offset is
  // computed.
  EXPECT_EQ(kart_sidecar_record(bytes, std::numeric_limits<std::uint64_t>::max()), std::nullopt);
  EXPECT_EQ(kart_sidecar_record({}, 0), std::nullopt);
}

}  // namespace
}  // namespace gw::trace
