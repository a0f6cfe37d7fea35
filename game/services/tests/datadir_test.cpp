// The data folder: which rule chooses it, its creation, the first-run copies and the messages.
#include "services/datadir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "base/files.hpp"
#include "process_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A made-up machine: an executable folder and a home folder inside one temporary folder.
struct Machine {
  // Declared first because exe and home are built from its path when the members are initialised
  // in order.
  testkit::TempDir root;
  fs::path exe = root.path() / "game";
  fs::path home = root.path() / "home";
  // Only HOME is set, so the default choice is the folder under .local/share that app_folder()
  // names.
  std::map<std::string, std::string> env{{"HOME", home.string()}};

  Machine() {
    fs::create_directories(exe);
    fs::create_directories(home);
  }
  // ASSERT_TRUE returns from this function only; the calling test is marked as failed but carries
  // on.
  void put(const fs::path& p, std::string_view text) const {
    ASSERT_TRUE(base::write_file_atomic(p, text, "tmp"));
  }
  // Runs the choice with this machine's arguments and environment and returns the folder together
  // with what was printed to stderr. The real environment isn't consulted by the lookup passed in;
  // a variable missing from the map counts as unset.
  std::pair<std::optional<fs::path>, std::string> choose(std::vector<std::string> extra = {},
                                                         bool exe_known = true) const {
    std::vector<std::string> args{(exe / "gw-game").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    DataDirSources sources{args, exe_known ? std::optional(exe) : std::nullopt,
                           [env = env](std::string_view name) -> std::optional<std::string> {
                             const auto it = env.find(std::string(name));
                             if (it == env.end()) return std::nullopt;
                             return it->second;
                           }};
    // Capturing starts just before the call and ends in the return statement, so the text holds
    // the messages of this one choice.
    CaptureStderr();
    auto dir = data_dir_choose(sources);
    return {dir, GetCapturedStderr()};
  }
  fs::path app_folder() const { return home / ".local" / "share" / "FuzzleWhirlyrun"; }
};

std::string text_of(const fs::path& p) {
  auto t = base::read_text_file(p);
  return t ? *t : "(missing)";
}

TEST(DataDir, ArgumentWinsOverPortableAndGetsTheCopies) {
  Machine m;
  m.put(m.exe / "portable.txt", "");
  m.put(m.exe / "save.bin", "SAVE");
  m.put(m.exe / "settings.txt", "msaa = 2\n");
  // Neither "custom" nor "deeper" exists yet, so the choice has to create the parent folders too.
  const fs::path wanted = m.root.path() / "custom" / "deeper";
  const auto [dir, console] = m.choose({"--data-dir", wanted.string()});
  EXPECT_EQ(dir, wanted);
  EXPECT_EQ(text_of(wanted / "save.bin"), "SAVE");
  EXPECT_EQ(text_of(wanted / "settings.txt"), "msaa = 2\n");
  EXPECT_EQ(console,
            fmt::format("data folder: copied {0}/save.bin to {1}/save.bin (the original stays)\n"
                        "data folder: copied {0}/settings.txt to {1}/settings.txt (the original "
                        "stays)\n",
                        m.exe.string(), wanted.string()));
  EXPECT_TRUE(fs::exists(m.exe / "save.bin"));
  // The copy goes through a ".tmp" file beside the target, and none may remain after success.
  EXPECT_FALSE(fs::exists(wanted / "save.bin.tmp"));
}

TEST(DataDir, PortableUsesTheExecutableFolderAsItIs) {
  Machine m;
  m.put(m.exe / "portable.txt", "");
  m.put(m.exe / "save.bin", "SAVE");
  // The chosen folder already holds the save, so there is nothing to copy or print, and the
  // application-data folder isn't even created.
  const auto [dir, console] = m.choose();
  EXPECT_EQ(dir, m.exe);
  EXPECT_EQ(console, "");
  EXPECT_FALSE(fs::exists(m.app_folder()));
}

TEST(DataDir, ApplicationDataFolderCopiesOnTheFirstRunOnly) {
  Machine m;
  m.put(m.exe / "save.bin", "SAVE");
  const auto first = m.choose();
  EXPECT_EQ(first.first, m.app_folder());
  EXPECT_EQ(first.second,
            fmt::format("data folder: copied {}/save.bin to {}/save.bin (the original stays)\n",
                        m.exe.string(), m.app_folder().string()));
  EXPECT_EQ(text_of(m.app_folder() / "save.bin"), "SAVE");
  // Changes the original after the first run. The second run must leave the copy at "SAVE", or
  // progress made in the data folder would be overwritten by the file beside the executable.
  m.put(m.exe / "save.bin", "NEWER");
  const auto second = m.choose();
  EXPECT_EQ(second.first, m.app_folder());
  EXPECT_EQ(second.second, "");
  EXPECT_EQ(text_of(m.app_folder() / "save.bin"), "SAVE");
}

TEST(DataDir, ExistingSettingsAreKept) {
  Machine m;
  m.put(m.exe / "settings.txt", "msaa = 2\n");
  fs::create_directories(m.app_folder());
  // An existing target is kept, silently, even though its contents differ from the executable
  // folder's file.
  m.put(m.app_folder() / "settings.txt", "msaa = 8\n");
  const auto [dir, console] = m.choose();
  EXPECT_EQ(console, "");
  EXPECT_EQ(text_of(m.app_folder() / "settings.txt"), "msaa = 8\n");
}

TEST(DataDir, WhichApplicationDataFolder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string expect;  // relative to the machine's root; "" for the executable's folder
  };
  // An absolute XDG_DATA_HOME wins over HOME; an empty or relative one is ignored. With HOME
  // missing or empty as well, the executable's folder is used.
  const Case cases[] = {
      {"XDG_DATA_HOME", {{"HOME", "/unused"}, {"XDG_DATA_HOME", "@/xdg"}}, "xdg/FuzzleWhirlyrun"},
      {"empty XDG_DATA_HOME",
       {{"HOME", "@/home"}, {"XDG_DATA_HOME", ""}},
       "home/.local/share/FuzzleWhirlyrun"},
      {"relative XDG_DATA_HOME",
       {{"HOME", "@/home"}, {"XDG_DATA_HOME", "rel/xdg"}},
       "home/.local/share/FuzzleWhirlyrun"},
      {"no environment", {}, ""},
      {"empty HOME", {{"HOME", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.env.clear();
    // A leading "@" stands for the temporary root, known only at run time: "@/xdg" becomes the
    // root's path plus "/xdg".
    for (const auto& [k, v] : c.env)
      m.env[k] = v.starts_with("@") ? m.root.path().string() + v.substr(1) : v;
    const auto [dir, console] = m.choose();
    EXPECT_EQ(dir, c.expect.empty() ? m.exe : m.root.path() / c.expect);
    EXPECT_EQ(console, "");
  }
}

// The switch has no value after it, so the choice goes on as if it had not been given.
TEST(DataDir, DataDirAsLastArgumentIsIgnored) {
  Machine m;
  const auto [dir, console] = m.choose({"--data-dir"});
  EXPECT_EQ(dir, m.app_folder());
}

TEST(DataDir, RelativeArgumentIsTakenAsItStands) {
  Machine m;
  const fs::path old = fs::current_path();
  // The relative folder is created below the current folder, so that is moved into the temporary
  // root for the call and put back before the checks.
  fs::current_path(m.root.path());
  const auto [dir, console] = m.choose({"--data-dir", "rel"});
  fs::current_path(old);
  // The path is returned as typed, not made absolute, so it depends on the current folder staying
  // the same.
  EXPECT_EQ(dir, fs::path("rel"));
  EXPECT_TRUE(fs::is_directory(m.root.path() / "rel"));
}

TEST(DataDir, NothingKnownGivesNoFolder) {
  Machine m;
  m.env.clear();
  const auto [dir, console] = m.choose({}, /*exe_known=*/false);
  EXPECT_EQ(dir, std::nullopt);
  EXPECT_EQ(console, "");
}

TEST(DataDir, FolderThatCannotBeCreatedFallsBackToTheExecutableFolder) {
  Machine m;
  // A plain file takes the place of the parent folder, so creating "data" below it fails with
  // error 20. The fallback is the folder the save already lies in, hence no copy message.
  m.put(m.root.path() / "blocker", "a file where a folder should be");
  m.put(m.exe / "save.bin", "SAVE");
  const fs::path wanted = m.root.path() / "blocker" / "data";
  const auto [dir, console] = m.choose({"--data-dir", wanted.string()});
  EXPECT_EQ(dir, m.exe);
  EXPECT_EQ(console, fmt::format("data folder: cannot create {}: Not a directory (os error 20); "
                                 "using the executable's folder\n",
                                 wanted.string()));
  // Without a known executable folder there is nothing to fall back to, so the result is empty.
  const auto unknown_exe = m.choose({"--data-dir", wanted.string()}, /*exe_known=*/false);
  EXPECT_EQ(unknown_exe.first, std::nullopt);
}

TEST(DataDir, FailedCopyIsReportedAndLeavesNoFile) {
  Machine m;
  m.put(m.exe / "save.bin", "SAVE");
  m.put(m.exe / "settings.txt", "msaa = 2\n");
  // A folder where the copy's temporary file would go makes the copy fail.
  fs::create_directories(m.app_folder() / "save.bin.tmp");
  const auto [dir, console] = m.choose();
  EXPECT_EQ(dir, m.app_folder());
  // Each file is copied on its own: the save fails with error 21, yet the settings still follow.
  // The target folder existed before this run, so it is the missing files, not a new folder, that
  // lead to copying.
  EXPECT_EQ(console,
            fmt::format("data folder: cannot copy {0}/save.bin: Is a directory (os error 21)\n"
                        "data folder: copied {0}/settings.txt to {1}/settings.txt (the original "
                        "stays)\n",
                        m.exe.string(), m.app_folder().string()));
  EXPECT_FALSE(fs::exists(m.app_folder() / "save.bin"));
}

TEST(DataDir, SameFolderByAnotherNameCopiesNothing) {
  Machine m;
  m.put(m.exe / "save.bin", "SAVE");
  // Adds "/./" to the executable's folder, so the text differs while the folder is the same.
  const auto [dir, console] = m.choose({"--data-dir", (m.exe / "." / "").string()});
  EXPECT_EQ(console, "");
}

TEST(DataDir, ProcessFolderIsChosenOnceFromTheArguments) {
  const fs::path& dir = testing::process_data_dir();
  // process_data_dir() has already resolved the folder, so these calls must return that same one
  // rather than choose again.
  EXPECT_EQ(data_dir(), dir);
  EXPECT_EQ(data_dir_for_report(), dir);
  EXPECT_EQ(data_file_path("crash.txt"), dir / "crash.txt");
  const auto exe = exe_dir();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(fs::is_directory(*exe));
}

}  // namespace
}  // namespace gw::game
