// The crash report: its text, the time and course texts, when the dialog is shown, and whole
// fatal errors in child processes (report file, console lines, dialog, exit code 101).
#include "services/crash.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/fault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "process_fixture.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;

// No location is set here, and the report then blames a failed simulation tick. A line break
// inside the message is passed through unchanged.
TEST(CrashText, ReportLayout) {
  CrashFacts f;
  f.time = "2026-10-13 08:05:09";
  f.message = "simulation tick failed: division by zero\n(second line)";
  f.thread = "main";
  f.course = "DOCK (course 3)";
  f.logic_rate = 60;
  f.app_tick = 1234;
  f.simulation_ticks = 1200;
  f.race_clock = 5000;
  f.game_mode = 3;
  f.command_line = {"/opt/gw/gw-game", "--route", "r.json"};
  f.backtrace = "   0: frame zero\n   1: frame one";
  EXPECT_EQ(crash_report_text(f),
            "Gearwhirl Racing 0.1.0 stopped on an error.\n"
            "time (UTC): 2026-10-13 08:05:09\n"
            "message: simulation tick failed: division by zero\n(second line)\n"
            "at: (no panic location: a failed simulation tick)\n"
            "thread: main\n"
            "course: DOCK (course 3)\n"
            "logic: 60 Hz; app tick 1234, simulation ticks 1200, race clock 5000, game mode 0x3\n"
            "command line: /opt/gw/gw-game --route r.json\n"
            "\n"
            "backtrace:\n"
            "   0: frame zero\n   1: frame one\n");

  // Leaves everything but message and location at its default: the course reads "(no race yet)"
  // and the absent game mode prints as "-", which keeps it apart from mode 0.
  CrashFacts before;
  before.message = "boom";
  before.location = "src/x.cpp:1:2";
  const std::string text = crash_report_text(before);
  EXPECT_NE(text.find("\nat: src/x.cpp:1:2\n"), std::string::npos);
  EXPECT_NE(text.find("\ncourse: (no race yet)\n"), std::string::npos);
  EXPECT_NE(text.find("\nlogic: 0 Hz; app tick 0, simulation ticks 0, race clock 0, game mode -\n"),
            std::string::npos);
  // The mode is printed as upper-case hex without padding: 3 gave 0x3 above and 31 gives 0x1F.
  before.game_mode = 0x1F;
  EXPECT_NE(crash_report_text(before).find("game mode 0x1F\n"), std::string::npos);
}

TEST(CrashText, UtcTime) {
  // Times before 1970 are held at the epoch. The other rows sit on leap-year edges: 2000 and 2024
  // have a 29 February, while 2100 has none, so 4107585600 falls on 1 March.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01 00:00:00"},          {-1, "1970-01-01 00:00:00"},
      {1791878709, "2026-10-13 08:05:09"}, {1709251199, "2024-02-29 23:59:59"},
      {951868800, "2000-03-01 00:00:00"},  {946684799, "1999-12-31 23:59:59"},
      {4107585600, "2100-03-01 12:00:00"},
  };
  for (const auto& [secs, text] : cases) {
    SCOPED_TRACE(secs);
    EXPECT_EQ(utc_time_text_at(secs), text);
  }
  // The current time can't be predicted, so only its length is checked: 10 characters of date, a
  // space and 8 of time.
  EXPECT_EQ(utc_time_text().size(), 19u);
}

TEST(CrashText, CourseAndLocation) {
  // The title is the special case, in lower case and with its number in hex (30 is 0x1E); the
  // other courses keep their name and a decimal number.
  EXPECT_EQ(crash_course_text("TITLE", 30), "title (course 0x1E)");
  EXPECT_EQ(crash_course_text("DOCK", 3), "DOCK (course 3)");
  EXPECT_EQ(crash_course_text("ENDING", 29), "ENDING (course 29)");
  const auto here = std::source_location::current();
  EXPECT_EQ(crash_location_text(here),
            fmt::format("{}:{}:{}", here.file_name(), here.line(), here.column()));
}

TEST(CrashDialog, ToolRuns) {
  using Args = std::vector<std::string>;
  // A tool run is recognised by certain switches, matched with their exact case, so "--Route"
  // doesn't count. Switches such as --ghost or --autopilot still leave it a normal run.
  const std::pair<Args, bool> cases[] = {
      {{"gw-game"}, false},
      {{"gw-game", "--route", "r.json"}, true},
      {{"gw-game", "--fps-log", "10"}, true},
      {{"gw-game", "--title-shot"}, true},
      {{"gw-game", "--replay-capture", "dir"}, true},
      {{"gw-game", "--ghost", "g.trace.jsonl"}, false},
      {{"gw-game", "--autopilot", "--trace-out", "t", "--oracle-grid", "--record-route", "x"},
       false},
      {{"gw-game", "--Route"}, false},
  };
  for (const auto& [args, tool] : cases) {
    SCOPED_TRACE(fmt::format("{}", args.size() > 1 ? args[1] : "(none)"));
    EXPECT_EQ(crash_is_tool_run(args), tool);
  }
}

TEST(CrashFile, WhereTheReportGoes) {
  // A known data path is used as given, the executable's folder is the second choice, and with
  // neither there is no path at all.
  EXPECT_EQ(crash_file_path(fs::path("/data/crash.txt"), fs::path("/exe")),
            fs::path("/data/crash.txt"));
  EXPECT_EQ(crash_file_path(std::nullopt, fs::path("/exe")), fs::path("/exe/crash.txt"));
  EXPECT_EQ(crash_file_path(std::nullopt, std::nullopt), std::nullopt);
}

// ---- whole reports, each in a child process --------------------------------------------------

fs::path g_dialog_log;  // set by the parent before each child starts

// Runs in the child, whose memory the parent can't see, so each dialog is appended to a file. The
// parent later counts or compares these records.
void record_dialog(std::string_view caption, std::string_view text) {
  if (std::FILE* f = std::fopen(g_dialog_log.c_str(), "a")) {
    // A string_view need not end in a null byte, so the length is passed along with the pointer.
    std::fprintf(f, "%.*s|%.*s\n--\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fclose(f);
  }
}

// Clean starting state for one child run. Create it before EXPECT_EXIT, because the child takes
// the dialog log's path from the global set here. The member order matters too: report is built
// from dir.
struct CrashRun {
  fs::path dir = testing::process_data_dir();
  fs::path report = dir / "crash.txt";
  CrashRun() {
    std::error_code ec;
    // remove_all() also clears a folder left at the report's path, which one of the tests creates
    // on purpose. The error code keeps a failure from throwing.
    fs::remove_all(report, ec);
    g_dialog_log = dir / "dialog.log";
    fs::remove(g_dialog_log, ec);
  }
  // "(missing)" tells a report that was not written from one that is empty.
  std::string report_text() const {
    auto t = base::read_text_file(report);
    return t ? *t : "(missing)";
  }
  // A log that can't be read counts as no dialog, since record_dialog() creates the file only when
  // it is called.
  std::string dialogs() const {
    auto t = base::read_text_file(g_dialog_log);
    return t ? *t : "";
  }
};

// The child's start: hook and dialog installed, no switch from the tester's environment.
void child_setup() {
  ::unsetenv("GWR_NO_CRASH_DIALOG");
  crash_install_hook();
  crash_set_dialog(&record_dialog);
}

// Copies each line into its own string, because callers pass a temporary report text that is gone
// after the call.
std::vector<std::string> report_lines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string_view line : base::lines(text)) out.emplace_back(line);
  return out;
}

void fail_before_race() {
  child_setup();
  base::fatal("the step cannot go on");
}

TEST(CrashReportDeathTest, FailureBeforeAnyRace) {
  CrashRun run;
  // The expected text is a regular expression searched for in the child's stderr. base::fatal()
  // prints its own "fatal:" line first, then the hook adds the two "===" lines.
  EXPECT_EXIT(fail_before_race(), ExitedWithCode(101),
              "fatal: the step cannot go on\n\n=== Fuzzle Whirlyrun stopped on an error: the step "
              "cannot go on\n=== Details: " +
                  run.report.string() + "\n");
  const auto lines = report_lines(run.report_text());
  // The checks below index up to lines[10], so at least 11 lines must exist before going on.
  ASSERT_GE(lines.size(), 11u) << run.report_text();
  EXPECT_EQ(lines[0], "Gearwhirl Racing 0.1.0 stopped on an error.");
  EXPECT_TRUE(lines[1].starts_with("time (UTC): 20")) << lines[1];
  EXPECT_EQ(lines[2], "message: the step cannot go on");
  // The location is the place that called base::fatal(), hence this test file. The line number is
  // left open so that edits above don't break the check.
  EXPECT_TRUE(lines[3].starts_with(fmt::format("at: {}:", __FILE__))) << lines[3];
  EXPECT_EQ(lines[4], "thread: main");
  EXPECT_EQ(lines[5], "course: (no race yet)");
  EXPECT_EQ(lines[6], "logic: 0 Hz; app tick 0, simulation ticks 0, race clock 0, game mode -");
  // These are the arguments process_data_dir() set for this process, not the real command line of
  // the test binary.
  EXPECT_EQ(lines[7], "command line: gw-game-tests --data-dir " + run.dir.string());
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "backtrace:");
  EXPECT_FALSE(lines[10].empty());
  EXPECT_EQ(run.dialogs(),
            "Fuzzle Whirlyrun|Fuzzle Whirlyrun stopped on an error and has to "
            "close.\n\nthe step cannot go on\n\nDetails: " +
                run.report.string() + "\n--\n");
}

// Reports two contexts before failing. The numbers come from the latest one (6, 5, 105) and its
// false gives 30 Hz, but the course text stays that of the first.
void fail_a_tick() {
  child_setup();
  crash_context_set({5, 4, 100, 3, true}, crash_course_text("DOCK", 3));
  crash_context_set({6, 5, 105, 3, false}, crash_course_text("BOG", 4));
  crash_tick_failed("simulation tick failed: camera: unreachable");
}

TEST(CrashReportDeathTest, FailedTickAfterARace) {
  CrashRun run;
  // The leading "^\n===" shows that this path, unlike base::fatal(), prints no "fatal:" line
  // before the summary.
  EXPECT_EXIT(fail_a_tick(), ExitedWithCode(101),
              "^\n=== Fuzzle Whirlyrun stopped on an error: simulation tick failed: camera: "
              "unreachable\n");
  const auto lines = report_lines(run.report_text());
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[3], "at: (no panic location: a failed simulation tick)");
  EXPECT_EQ(lines[5], "course: DOCK (course 3)");  // the first race's, kept
  EXPECT_EQ(lines[6],
            "logic: 30 Hz; app tick 6, simulation ticks 5, race clock 105, game mode 0x3");
}

// A null env leaves the switch unset, which differs from an empty string. An empty relaunch list
// keeps the process arguments, and those don't count as a tool run.
void fail_with(const char* env, std::vector<std::string> relaunch) {
  child_setup();
  // Has to come after child_setup(), which removes this variable.
  if (env != nullptr) ::setenv("GWR_NO_CRASH_DIALOG", env, 1);
  if (!relaunch.empty()) args_set_relaunch(std::move(relaunch));
  base::fatal("boom");
}

TEST(CrashReportDeathTest, WhenTheDialogIsShown) {
  struct Case {
    const char* name;
    const char* env;
    std::vector<std::string> relaunch;
    bool dialog;
  };
  // The mere presence of the variable switches the dialog off, even with an empty value. Otherwise
  // the arguments decide, by the same rule as crash_is_tool_run().
  const Case cases[] = {
      {"plain run", nullptr, {}, true},
      {"switched off by an empty value", "", {}, false},
      {"switched off", "1", {}, false},
      {"route tool run", nullptr, {"gw-game", "--route", "r.json"}, false},
      {"frame-rate log", nullptr, {"gw-game", "--fps-log", "5"}, false},
      {"ghost alone", nullptr, {"gw-game", "--ghost", "g.trace.jsonl"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new CrashRun on each pass removes the previous child's report and dialog log, which would
    // otherwise decide the checks below.
    CrashRun run;
    EXPECT_EXIT(fail_with(c.env, c.relaunch), ExitedWithCode(101), "=== Details: ");
    EXPECT_EQ(run.dialogs().empty(), !c.dialog);
    // Suppressing the dialog must not suppress the report.
    EXPECT_NE(run.report_text(), "(missing)");
  }
}

TEST(CrashReportDeathTest, UnwritableReportIsNamedInConsoleAndDialog) {
  CrashRun run;
  // A folder with something in it at the report's own path makes writing the file fail.
  fs::create_directories(run.report / "in-the-way");
  // The parentheses are escaped because this is a regular expression; the dialog check below
  // compares plain text and needs no escapes.
  EXPECT_EXIT(fail_before_race(), ExitedWithCode(101),
              "=== Fuzzle Whirlyrun stopped on an error: the step cannot go on\n=== \\(could not "
              "write " +
                  run.report.string() + "\\)\n");
  EXPECT_EQ(run.dialogs(),
            "Fuzzle Whirlyrun|Fuzzle Whirlyrun stopped on an error and has to "
            "close.\n\nthe step cannot go on\n\n(could not write " +
                run.report.string() + ")\n--\n");
  fs::remove_all(run.report);
}

// An exception that leaves a thread's function ends in std::terminate(). On the main thread
// googletest would catch it first and the hook would not see it.
void throw_uncaught(bool tick_fault) {
  child_setup();
  std::thread worker([tick_fault] {
    if (tick_fault) throw base::TickFault{"index 7 out of range"};
    throw std::runtime_error("bad thing");
  });
  worker.join();
}

TEST(CrashReportDeathTest, UncaughtExceptions) {
  {
    CrashRun run;
    EXPECT_EXIT(throw_uncaught(false), ExitedWithCode(101),
                "=== Fuzzle Whirlyrun stopped on an error: bad thing\n");
    EXPECT_NE(run.report_text().find("\nat: (no location: an uncaught exception)\n"),
              std::string::npos);
  }
  {
    CrashRun run;
    EXPECT_EXIT(throw_uncaught(true), ExitedWithCode(101),
                "=== Fuzzle Whirlyrun stopped on an error: index 7 out of range\n");
  }
}

void fault() {
  child_setup();
  // raise() delivers the signal to the calling thread, which is why the report names "main".
  std::raise(SIGSEGV);
}

TEST(CrashReportDeathTest, FatalSignalWritesTheReport) {
  CrashRun run;
  // "^" and "$" pin the whole output: nothing comes before the summary and nothing after the
  // details line.
  EXPECT_EXIT(fault(), ExitedWithCode(101),
              "^\n=== Fuzzle Whirlyrun stopped on an error: fatal signal SIGSEGV \\(invalid memory "
              "access\\)\n=== Details: " +
                  run.report.string() + "\n$");
  const auto lines = report_lines(run.report_text());
  ASSERT_GE(lines.size(), 5u) << run.report_text();
  EXPECT_EQ(lines[2], "message: fatal signal SIGSEGV (invalid memory access)");
  EXPECT_EQ(lines[3], "at: (no location: a fatal signal)");
  EXPECT_EQ(lines[4], "thread: main");
  EXPECT_EQ(run.dialogs(),
            "Fuzzle Whirlyrun|Fuzzle Whirlyrun stopped on an error and has to close.\n\nfatal "
            "signal SIGSEGV (invalid memory access)\n\nDetails: " +
                run.report.string() + "\n--\n");
}

void failing_dialog(std::string_view, std::string_view) { base::fatal("the dialog failed too"); }

void fail_inside_the_report() {
  child_setup();
  // Must follow child_setup(), which installs the recording dialog that this one replaces.
  crash_set_dialog(&failing_dialog);
  base::fatal("first");
}

TEST(CrashReportDeathTest, FailureWhileReportingEndsAtOnce) {
  CrashRun run;
  // The "$" right after the details line proves that the dialog's own failure printed nothing
  // more. The exit code is still 101, and the report keeps the first message.
  EXPECT_EXIT(fail_inside_the_report(), ExitedWithCode(101),
              "stopped on an error: first\n=== Details: [^\n]*\n$");
  EXPECT_NE(run.report_text().find("\nmessage: first\n"), std::string::npos);
}

// Either thread may fail first, so the test accepts both messages. The joins only keep the child
// alive until one of them has ended the process.
void two_threads_fail() {
  child_setup();
  std::thread a([] { base::fatal("from thread a"); });
  std::thread b([] { base::fatal("from thread b"); });
  a.join();
  b.join();
}

TEST(CrashReportDeathTest, TwoFailingThreadsGiveOneReportAndOneDialog) {
  CrashRun run;
  EXPECT_EXIT(two_threads_fail(), ExitedWithCode(101), "stopped on an error: from thread");
  const std::string dialogs = run.dialogs();
  // record_dialog() writes one "|" between caption and text, so counting that character counts the
  // dialogs.
  EXPECT_EQ(std::count(dialogs.begin(), dialogs.end(), '|'), 1) << dialogs;
  EXPECT_NE(run.report_text().find("\nmessage: from thread "), std::string::npos);
}

}  // namespace
}  // namespace gw::game
