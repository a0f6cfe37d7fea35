#include "base/files.hpp"

#include <gtest/gtest.h>

#include "testkit/tempdir.hpp"

namespace gw::base {
namespace {

TEST(WriteFileAtomic, ReplacesThroughTemporaryName) {
  testkit::TempDir dir;
  const auto path = dir.path() / "save.bin";
  ASSERT_TRUE(write_file_atomic(path, std::string_view("old"), "bin.tmp"));
  ASSERT_TRUE(write_file_atomic(path, std::string_view("new"), "bin.tmp"));
  EXPECT_EQ(*read_text_file(path), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "save.bin.tmp"));
}

TEST(WriteFileAtomic, FailureLeavesTargetAlone) {
  testkit::TempDir dir;
  const auto path = dir.path() / "missing-folder" / "x.txt";
  const auto r = write_file_atomic(path, std::string_view("x"), "txt.tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(io_error_text(r.error()), "No such file or directory (os error 2)");
}

TEST(ReadFile, MissingFileIsAnError) {
  const auto r = read_file("/nonexistent/definitely");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), ENOENT);
}

}  // namespace
}  // namespace gw::base
