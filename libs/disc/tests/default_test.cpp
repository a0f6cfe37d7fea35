// Tests of finding the run's disc image: GWR_DISC, then game.toml in the current folder or above.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "disc/lib.hpp"
#include "testkit/disc.hpp"
#include "testkit/tempdir.hpp"

namespace gw::disc {
namespace default_test {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Each test starts with GWR_DISC unset in a fresh folder tree and leaves the process's current
// folder and environment as they were.
class DiscOpenDefault : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    if (const char* v = std::getenv("GWR_DISC")) saved_env_ = v;
    ::unsetenv("GWR_DISC");
    testkit::DiscBuilder b;
    b.add_file("ZQVX_518.26", testkit::Bytes(100, 5));
    disc_ = b.build();
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    if (saved_env_)
      ::setenv("GWR_DISC", saved_env_->c_str(), 1);
    else
      ::unsetenv("GWR_DISC");
  }
  fs::path make_disc(const fs::path& folder) { return testkit::write_disc(folder, "test", disc_); }

  testkit::TempDir tmp_;
  testkit::BuiltDisc disc_;

 private:
  fs::path saved_cwd_;
  std::optional<std::string> saved_env_;
};

TEST_F(DiscOpenDefault, TakesGwrDiscWithoutFallback) {
  const auto cue = make_disc(tmp_.path() / "disc");
  write_text(tmp_.path() / "game.toml", fmt::format("disc = \"{}\"\n", cue.string()));
  fs::current_path(tmp_.path());

  ::setenv("GWR_DISC", cue.string().c_str(), 1);
  const auto ok = disc_open_default();
  ASSERT_TRUE(ok.has_value()) << display(ok.error());
  EXPECT_EQ(ok->track_path, (tmp_.path() / "disc" / "test.bin").string());

  ::setenv("GWR_DISC", (tmp_.path() / "missing.cue").string().c_str(), 1);
  const auto missing = disc_open_default();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(display(missing.error()), "io: No such file or directory (os error 2)");

  // A value that is not valid Unicode counts as unset: game.toml is used.
  ::setenv("GWR_DISC", "\xFF\xFE", 1);
  EXPECT_TRUE(disc_open_default().has_value());
}

TEST_F(DiscOpenDefault, ReadsDiscLinesOfGameToml) {
  // A folder with a backslash in its name stands in for a Windows path written by TOML.
  const auto cue = make_disc(tmp_.path() / "a\\b");
  const std::string plain = cue.string();
  std::string doubled;
  for (const char c : plain) {
    doubled += c;
    if (c == '\\') doubled += c;
  }
  fs::current_path(tmp_.path());
  const struct {
    const char* what;
    std::string toml;
    std::string error;  // empty: opens
  } cases[] = {
      {"quoted, doubled backslashes", "disc = \"" + doubled + "\"\n", ""},
      {"no blanks, plain value", "disc=" + plain + "\n", ""},
      {"indented, CRLF", "title = 1\r\n   disc   =   " + plain + "  \r\n", ""},
      {"first disc line wins", "disc = \"" + doubled + "\"\ndisc = nowhere.cue\n", ""},
      {"first disc line fails", "disc = nowhere.cue\ndisc = \"" + doubled + "\"\n",
       "io: No such file or directory (os error 2)"},
      {"comment kept in the value", "disc = \"" + doubled + "\" # mine\n",
       "io: No such file or directory (os error 2)"},
      {"single quotes kept", "disc = '" + plain + "'\n",
       "io: No such file or directory (os error 2)"},
      {"upper case key", "DISC = " + plain + "\n", "track: no GWR_DISC and no game.toml disc line"},
      {"longer key", "discs = " + plain + "\n", "track: no GWR_DISC and no game.toml disc line"},
      {"no equals sign", "disc " + plain + "\n", "track: no GWR_DISC and no game.toml disc line"},
      {"no game.toml line", "# disc = " + plain + "\n",
       "track: no GWR_DISC and no game.toml disc line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(tmp_.path() / "game.toml", c.toml);
    const auto r = disc_open_default();
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << display(r.error());
      EXPECT_EQ(r->track_path, (tmp_.path() / "a\\b" / "test.bin").string());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(display(r.error()), c.error);
    }
  }
}

TEST_F(DiscOpenDefault, SearchesParentFoldersAndOpensRelativeToTheCurrentOne) {
  const fs::path inner = tmp_.path() / "outer" / "inner";
  fs::create_directories(inner);
  make_disc(inner);
  // The current folder's game.toml has no disc line and the parent's is not UTF-8: both are
  // passed over. The grandparent's relative value is taken from the current folder.
  write_text(inner / "game.toml", "name = \"x\"\n");
  write_text(tmp_.path() / "outer" / "game.toml", "disc = \xFF\n");
  write_text(tmp_.path() / "game.toml", "disc = test.cue\n");
  fs::current_path(inner);
  const auto r = disc_open_default();
  ASSERT_TRUE(r.has_value()) << display(r.error());
  EXPECT_EQ(r->track_path, "test.bin");
  EXPECT_EQ(disc_read_file(*r, "ZQVX_518.26").value(), testkit::Bytes(100, 5));
}

TEST_F(DiscOpenDefault, FindsNothingWithoutGwrDiscOrGameToml) {
  fs::create_directories(tmp_.path() / "x" / "y");
  fs::current_path(tmp_.path() / "x" / "y");
  const auto r = disc_open_default();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(debug(r.error()), "NotTrack(\"no GWR_DISC and no game.toml disc line\")");
  EXPECT_EQ(display(r.error()), "track: no GWR_DISC and no game.toml disc line");
}

}  // namespace
}  // namespace default_test
}  // namespace gw::disc
