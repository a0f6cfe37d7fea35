// libs/base/files.cpp: whole-file reads and atomic replacement.
#include "base/files.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace gw::base {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::vector<std::uint8_t> out;
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes,
                                                       std::string_view tmp_ext) {
  std::filesystem::path tmp = path;
  tmp.replace_extension(std::string(tmp_ext));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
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
  if (::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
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
  // The form the game's io messages use: the system's text and its error number.
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace gw::base
