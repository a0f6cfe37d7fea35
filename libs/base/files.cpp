// libs/base/files.cpp: whole-file reads and atomic replacement.
#include "base/files.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace gw::base {
namespace {

// Reads whole files into memory and replaces files so that the path shows either the old contents
// or the new, not a partial write. Both public readers go through read_regular and differ in their
// size limit. Failures come back as error codes, taken from errno or from the category defined
// here, and io_error_text words the two differently. errno must be saved through this function
// before any close or unlink, since those may overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  std::string message(int code) const override {
    switch (static_cast<FileError>(code)) {
      case FileError::NotRegular:
        return "not a regular file";
      case FileError::TooLarge:
        return "larger than 1 MiB";
    }
    // Reached for numbers outside the enum, since an error_code can pair any int with this
    // category.
    return "unknown file error";
  }
};

std::expected<std::vector<std::uint8_t>, std::error_code> read_regular(
    const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Opened without blocking, so that a pipe with no writer is refused rather than waited on;
  // the kind is then checked on the descriptor itself, not on a name that may change under us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  std::error_code kind;
  // The order matters: a directory gets the standard error before the general test for regular
  // files, and the size is looked at only for a regular file.
  if (::fstat(fd, &st) != 0)
    kind = last_error();
  else if (S_ISDIR(st.st_mode))
    kind = std::make_error_code(std::errc::is_a_directory);
  else if (!S_ISREG(st.st_mode))
    kind = FileError::NotRegular;
  else if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    kind = FileError::TooLarge;
  if (kind) {
    ::close(fd);
    return std::unexpected(kind);
  }
  std::vector<std::uint8_t> out;
  // The measured size is only a hint for the allocation; the loop reads until end of file,
  // whatever the size said.
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so the read is simply repeated.
      if (errno == EINTR) continue;
      const auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    // The file may have grown since it was measured.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      // Tested before the append, so `out` never exceeds the limit. With a limit of 100000, a
      // first read of 65536 and a second of 34465 make 100001 and are refused.
      return std::unexpected(make_error_code(FileError::TooLarge));
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

}  // namespace

const std::error_category& file_category() {
  // One instance for the whole process: error categories compare by address, and io_error_text
  // relies on that comparison.
  static const FileCategory category;
  return category;
}

std::error_code make_error_code(FileError e) { return {static_cast<int>(e), file_category()}; }

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path) {
  return read_regular(path, std::numeric_limits<std::uint64_t>::max());
}

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_regular(path, TEXT_FILE_MAX);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes,
                                                       std::string_view tmp_ext) {
  std::filesystem::path tmp = path;
  // The temporary file lies beside the target, so the rename stays within one directory: save.dat
  // with "tmp" or ".tmp" is written as save.tmp.
  tmp.replace_extension(std::string(tmp_ext));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may accept only part of the data, so each pass goes on from `done`. Empty input
    // skips the loop and produces an empty file.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_error();
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(ec);
    }
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed whatever fsync says: a writer retried after every failure would
  // otherwise leak one each time.
  std::error_code ec;
  // The data is flushed before the rename, so that the final name is not given to contents still
  // waiting to reach the disk.
  if (::fsync(fd) != 0) ec = last_error();
  // An fsync error is kept over a later close error, as it came first.
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  // Replaces an existing target in one step; if it fails, the old file is still in place and only
  // the temporary is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  return {};
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::string_view text,
                                                       std::string_view tmp_ext) {
  return write_file_atomic(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), tmp_ext);
}

std::string io_error_text(const std::error_code& ec) {
  // Codes of this category are not system error numbers, so none is shown. A missing file, by
  // contrast, reads "No such file or directory (os error 2)".
  if (ec.category() == file_category()) return ec.message();
  // The form the game's io messages use: the system's text and its error number.
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace gw::base
