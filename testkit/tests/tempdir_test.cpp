// Tests that a test's temporary folders go away with the process that made them, also those made
// in a death test's child, which ends without running destructors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/tempdir.hpp"

namespace gw::testkit {
namespace tempdir_test {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, LiesInTheProcessFolderAndGoesWithItsValue) {
  fs::path made;
  {
    const TempDir dir;
    made = dir.path();
    ASSERT_TRUE(fs::is_directory(made));
    EXPECT_EQ(made.parent_path(), temp_root());
    std::ofstream(made / "file") << "contents";
    const TempDir other;
    EXPECT_NE(other.path(), made);
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::is_directory(temp_root()));
  EXPECT_EQ(temp_root().filename().string().rfind("gw-test-", 0), 0u) << temp_root();
}

TEST(TempDirDeathTest, AChildMakesItsFoldersInTheProcessFolder) {
  // The child's folder outlives the child; it lies in this process's folder, which this process
  // removes when it ends.
  EXPECT_EXIT(
      {
        const TempDir dir;
        std::fprintf(stderr, "parent=%s\n", dir.path().parent_path().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "parent=" + temp_root().string());
}

TEST(TempDirDeathTest, AChildEndingNormallyLeavesTheProcessFolder) {
  EXPECT_EXIT(
      {
        (void)temp_root();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::is_directory(temp_root()));
  const TempDir dir;
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

}  // namespace
}  // namespace tempdir_test
}  // namespace gw::testkit
