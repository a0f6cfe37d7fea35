/*
 * Runs the whole-file readers and the atomic writer against real files in temporary folders. The
 * writer is judged by what it leaves behind: the target's content, the temporary name and the
 * number of open descriptors. The readers are judged mostly by their error texts, which carry a
 * system error number unless the error is a FileError. Paths such as /proc/self/fd and /dev/zero
 * tie these tests to Linux.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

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
  // The parent folder does not exist and the writer does not create it, so the write fails before
  // there is any file to rename.
  const auto path = dir.path() / "missing-folder" / "x.txt";
  const auto r = write_file_atomic(path, std::string_view("x"), "txt.tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(io_error_text(r.error()), "No such file or directory (os error 2)");
}

// Counts one entry for each open descriptor. The iteration's own descriptor is included, but
// equally in each call, so two results can be compared.
std::ptrdiff_t open_descriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

TEST(WriteFileAtomic, FailedFlushClosesTheTemporaryFile) {
  testkit::TempDir dir;
  const auto path = dir.path() / "save.bin";
  const auto tmp = dir.path() / "save.bin.tmp";
  ASSERT_TRUE(write_file_atomic(path, std::string_view("kept"), "bin.tmp"));
  // The temporary name leads to a device that cannot be flushed, so every write fails at fsync.
  const auto before = open_descriptors();
  // A leak of one descriptor per failed write would raise the count by a hundred.
  for (int i = 0; i < 100; ++i) {
    std::filesystem::create_symlink("/dev/null", tmp);
    const auto r = write_file_atomic(path, std::string_view("new"), "bin.tmp");
    ASSERT_FALSE(r);
    EXPECT_EQ(io_error_text(r.error()), "Invalid argument (os error 22)");
    // is_symlink looks at the link and not at the device behind it. If the link were left over,
    // create_symlink would throw in the next round.
    EXPECT_FALSE(std::filesystem::is_symlink(tmp));
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(*read_text_file(path), "kept");
}

TEST(ReadFile, MissingFileIsAnError) {
  const auto r = read_file("/nonexistent/definitely");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().value(), ENOENT);
}

TEST(ReadFile, OnlyRegularFilesAreRead) {
  testkit::TempDir dir;
  const auto fifo = dir.path() / "pipe";
  // Nothing opens the write end, so an ordinary blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto endless = dir.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", endless);
  const auto dangling = dir.path() / "dangling";
  std::filesystem::create_symlink(dir.path() / "nothing", dangling);
  const struct {
    const char* name;
    std::filesystem::path path;
    const char* text;
  } cases[] = {
      {"a folder", dir.path(), "Is a directory (os error 21)"},
      {"a pipe without a writer (must not block)", fifo, "not a regular file"},
      {"a link to an endless device", endless, "not a regular file"},
      {"a dangling link", dangling, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = read_file(c.path);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(io_error_text(bytes.error()), c.text);
    const auto text = read_text_file(c.path);
    ASSERT_FALSE(text);
    EXPECT_EQ(io_error_text(text.error()), c.text);
  }
}

TEST(ReadTextFile, RefusesMoreThanOneMebibyte) {
  testkit::TempDir dir;
  const auto path = dir.path() / "settings.txt";
  // The limit is inclusive: 1048576 bytes are read and 1048577 are refused.
  ASSERT_TRUE(write_file_atomic(path, std::string(TEXT_FILE_MAX, 'x'), "txt.tmp"));
  EXPECT_EQ(read_text_file(path)->size(), TEXT_FILE_MAX);
  ASSERT_TRUE(write_file_atomic(path, std::string(TEXT_FILE_MAX + 1, 'x'), "txt.tmp"));
  const auto r = read_text_file(path);
  ASSERT_FALSE(r);
  // This comparison compiles because FileError is registered in is_error_code_enum, which lets the
  // enumerator convert to an error_code.
  EXPECT_EQ(r.error(), FileError::TooLarge);
  EXPECT_EQ(io_error_text(r.error()), "larger than 1 MiB");
  // Whole-file reads of data are not capped.
  EXPECT_EQ(read_file(path)->size(), TEXT_FILE_MAX + 1);
}

}  // namespace
}  // namespace gw::base
