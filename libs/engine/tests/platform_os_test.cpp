// Process services: data folder choice, memory parsing, UTC text, thread names, fatal signals.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "engine/platform/fatal_signals.hpp"
#include "engine/platform/os.hpp"

namespace gw::engine {
namespace {

// Checks the process services with fixed inputs where the function takes them, and against the
// running test program where it does not. Folder choice, memory texts and dates are tables of
// input and expected result. Thread tests rely on a joining thread at the end of a block, and the
// signal tests install their handlers inside a child process, so the test runner's own handling is
// unchanged.
TEST(ApplicationDataFolder, FollowsTheEnvironment) {
  struct Case {
    const char* name;
    DataFolderEnv env;
    std::optional<std::filesystem::path> folder;
  };
  // The order is APPDATA, then XDG_DATA_HOME, then HOME with .local/share added. A value that is
  // empty or relative is passed over and the next one is tried.
  const Case cases[] = {
      {"APPDATA wins", {"/w/AppData", "/x/data", "/home/u"}, "/w/AppData"},
      {"XDG_DATA_HOME", {std::nullopt, "/x/data", "/home/u"}, "/x/data"},
      {"relative XDG_DATA_HOME is ignored",
       {std::nullopt, "rel/data", "/home/u"},
       "/home/u/.local/share"},
      {"empty values count as unset", {"", "", "/home/u"}, "/home/u/.local/share"},
      {"HOME only", {std::nullopt, std::nullopt, "/home/u"}, "/home/u/.local/share"},
      {"nothing", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(application_data_folder(c.env), c.folder);
  }
}

TEST(ExecutablePath, IsThisTestProgram) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  // Tied to the name of the built test binary, so renaming that target needs a change here.
  EXPECT_EQ(exe->filename(), "gw-engine-tests");
  EXPECT_EQ(executable_folder(), exe->parent_path());
}

TEST(PrivateMemory, ParsesProcTexts) {
  const std::string smaps =
      "55d0a0000000-7ffd00000000 ---p 00000000 00:00 0    [rollup]\n"
      "Rss:               12000 kB\n"
      "Private_Clean:       300 kB\n"
      "Private_Dirty:      4000 kB\n"
      "Swap:                 20 kB\n";
  // Clean, dirty and swapped private memory add up: 300 + 4000 + 20. Rss is left out because it
  // also counts shared pages.
  EXPECT_EQ(private_kib_from_smaps(smaps), 4320u);
  const std::string status = "Name:\tgw\nVmRSS:\t  9000 kB\nRssAnon:\t  5000 kB\nVmSwap:\t 7 kB\n";
  // The other source uses RssAnon plus VmSwap, 5000 + 7, and passes over VmRSS.
  EXPECT_EQ(private_kib_from_status(status), 5007u);
  // No matching line gives no value rather than 0, so a caller can tell unknown from none.
  EXPECT_EQ(private_kib_from_smaps("Rss: 5 kB\n"), std::nullopt);
  EXPECT_EQ(private_kib_from_status("RssAnon:\tlots kB\n"), std::nullopt);
  const auto live = private_memory_kib();
  ASSERT_TRUE(live.has_value());
  EXPECT_GT(*live, 0u);
}

TEST(UtcTimeText, FormatsGregorianDates) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Times before the epoch are shown as the epoch. 2000 is a leap year because 400 divides it;
  // 2100 is not, so its last second of February falls on the 28th.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00"},          {-5, "1970-01-01 00:00:00"},
      {1791878709, "2026-10-13 08:05:09"}, {951782400, "2000-02-29 00:00:00"},
      {4107542399, "2100-02-28 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(utc_time_text(c.seconds), c.text);
  }
  const SystemTime now = system_time();
  EXPECT_GT(now.seconds, 1'700'000'000);
  EXPECT_LT(now.nanos, 1'000'000'000u);
}

TEST(ThreadNames, NamedThreadsKnowTheirNames) {
  std::optional<std::string> inside;
  {
    // Linux itself keeps only 15 characters of a thread name, so getting all 28 back shows the
    // full name is stored elsewhere. The block's end joins the thread before inside is read.
    auto t = spawn_named("gw-a-rather-long-thread-name", [&] { inside = current_thread_name(); });
  }
  EXPECT_EQ(inside, "gw-a-rather-long-thread-name");
  // Starts with a value, so the empty result below proves that the thread wrote it.
  std::optional<std::string> unnamed = "set";
  {
    std::jthread t([&] { unnamed = current_thread_name(); });
  }
  EXPECT_EQ(unnamed, std::nullopt);
  bool stopped = false;
  {
    // The loop ends only on a stop request, so leaving the block must both request the stop and
    // wait for the thread; otherwise the test would hang or read stopped too early.
    auto t = spawn_named("gw-stop", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped = true;
    });
  }
  EXPECT_TRUE(stopped);
}

TEST(Backtrace, ListsFrames) {
  const std::string text = backtrace_text();
  EXPECT_TRUE(text.starts_with("  0: ")) << text;
  EXPECT_TRUE(text.ends_with("\n"));
}

void report_to_stderr(std::string_view message) {
  // A string_view need not end in a zero byte, so the length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "report: %.*s\n", static_cast<int>(message.size()), message.data());
}

// A report callback that itself raises a fatal signal, used to check that the handler copes with a
// second fault.
void report_that_faults(std::string_view) { std::raise(SIGSEGV); }

TEST(FatalSignalsDeathTest, ReportAndExit101) {
  struct Case {
    int signal;
    const char* text;
  };
  // The texts are regular expressions, hence the escaped parentheses.
  const Case cases[] = {
      {SIGSEGV, "report: fatal signal SIGSEGV \\(invalid memory access\\)"},
      {SIGABRT, "report: fatal signal SIGABRT \\(abort\\)"},
      {SIGFPE, "report: fatal signal SIGFPE \\(arithmetic error\\)"},
      {SIGILL, "report: fatal signal SIGILL \\(illegal instruction\\)"},
      {SIGBUS, "report: fatal signal SIGBUS \\(bus error\\)"},
  };
  // This style starts the test program afresh for each death test instead of only forking, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    EXPECT_EXIT(
        {
          install_fatal_signal_handlers(&report_to_stderr);
          std::raise(c.signal);
        },
        testing::ExitedWithCode(101), c.text);
  }
}

TEST(FatalSignalsDeathTest, FaultInsideTheReportStillExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SIGSEGV arrives while SIGABRT is still being handled. The process must still end with 101 and
  // not with the second signal.
  EXPECT_EXIT(
      {
        install_fatal_signal_handlers(&report_that_faults);
        std::raise(SIGABRT);
      },
      testing::ExitedWithCode(101), "");
}

TEST(FatalSignalsDeathTest, WithoutReportPrintsTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With no callback the handler writes the text itself, with "fatal: " in front.
  EXPECT_EXIT(
      {
        install_fatal_signal_handlers(nullptr);
        std::raise(SIGFPE);
      },
      testing::ExitedWithCode(101), "fatal: fatal signal SIGFPE \\(arithmetic error\\)");
  EXPECT_EQ(fatal_signal_text(SIGBUS), "fatal signal SIGBUS (bus error)");
  // A signal outside the named set is shown by its number. SIGUSR1 is 10 on common Linux targets,
  // but not on every platform.
  EXPECT_EQ(fatal_signal_text(SIGUSR1), "fatal signal 10");
}

}  // namespace
}  // namespace gw::engine
