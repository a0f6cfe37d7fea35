// Tests that the test game's disc opens with the disc reader and holds its executable.
#include <gtest/gtest.h>

#include "disc/lib.hpp"
#include "testkit/disc.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace gw::testkit {
namespace {

// Takes the game's files through a full round trip: built into an image, written to disk, opened
// with the reader and compared byte by byte. The equal file counts show that nothing extra is
// listed.
TEST(TestGameDisc, OpensAndHoldsEveryGameFile) {
  const auto files = test_game_files();
  DiscBuilder b;
  for (const auto& f : files) b.add_file(f.path, f.bytes);
  // Declared before the opened disc, so the folder and its image outlast every read below.
  TempDir dir;
  const auto cue = write_disc(dir.path(), "test", b.build());
  const auto disc = disc::disc_open(cue.string());
  ASSERT_TRUE(disc.has_value()) << disc::display(disc.error());
  EXPECT_EQ(disc->files.size(), files.size());
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(disc::disc_read_file(*disc, f.path).value(), f.bytes);
  }
  const auto exe = disc::disc_read_file(*disc, "ZQVX_518.26");
  ASSERT_TRUE(exe.has_value());
  ASSERT_GE(exe->size(), 2048u);
  EXPECT_EQ(std::string(exe->begin(), exe->begin() + 8), "PS-X EXE");
}

}  // namespace
}  // namespace gw::testkit
